/*
 * Scans a settings file the way boost's config-file parser reads it, so that mistakes are reported
 * with a file and line before that parser runs. ler() first takes the known section names from the
 * declared option names. It then walks the lines, tracking the current section, and warns once per
 * unknown section and once per unknown key. It records the line and trimmed value of each known
 * key in linhas_, and throws for an int option whose text is not an integer. linha(), valor() and
 * onde() look up linhas_ afterwards, so Config can point its range warnings at the right line.
 */
#include "qel/config/verificacao.hpp"

#include <boost/lexical_cast.hpp>
#include <boost/program_options.hpp>

#include <set>
#include <stdexcept>

namespace po = boost::program_options;

namespace QEL { namespace Server {

namespace {

// Trims spaces, tabs and carriage returns, so lines ending in CRLF still match; all-blank text
// gives an empty string.
std::string aparar(const std::string& s) {
    const auto inicio = s.find_first_not_of(" \t\r");
    if (inicio == std::string::npos) return {};
    const auto fim = s.find_last_not_of(" \t\r");
    return s.substr(inicio, fim - inicio + 1);
}

// An option counts as an integer when its value semantic is typed_value<int>, which is what
// po::value on an int member creates.
bool inteiro(const po::option_description& opcao) {
    return dynamic_cast<const po::typed_value<int>*>(opcao.semantic().get()) != nullptr;
}

} // namespace

VerificacaoConfig::VerificacaoConfig(std::string path, const po::options_description& opcoes)
    : path_(std::move(path)), opcoes_(opcoes) {}

void VerificacaoConfig::ler(std::istream& in) {
    std::set<std::string> secoes;
    for (const auto& opcao : opcoes_.options()) {
        const std::string& nome = opcao->long_name();
        const auto ponto = nome.find('.');
        // Only names with a dot define a section: "smtp.porta" adds "smtp".
        if (ponto != std::string::npos) secoes.insert(nome.substr(0, ponto));
    }
    std::string secao;
    // True before any header, so keys outside a section are still looked up, by their bare names.
    bool secao_conhecida = true;
    std::string linha;
    int numero = 0;
    while (std::getline(in, linha)) {
        ++numero;
        // Everything from the first '#' on is dropped, including a '#' inside a value.
        const auto comentario = linha.find('#');
        if (comentario != std::string::npos) linha.erase(comentario);
        linha = aparar(linha);
        if (linha.empty()) continue;
        const std::string lugar = path_ + ":" + std::to_string(numero) + ": ";
        // A header needs brackets at both ends after trimming.
        if (linha.front() == '[' && linha.back() == ']') {
            secao = aparar(linha.substr(1, linha.size() - 2));
            secao_conhecida = secoes.count(secao) > 0;
            if (!secao_conhecida)
                avisar(lugar + "seção [" + secao + "] desconhecida; suas opções são ignoradas (confira o nome).");
            continue;
        }
        const auto igual = linha.find('=');
        if (igual == std::string::npos) continue; // the parser itself reports it
        const std::string chave = aparar(linha.substr(0, igual));
        const std::string valor = aparar(linha.substr(igual + 1));
        const std::string nome = secao.empty() ? chave : secao + "." + chave;
        // Tested after the name is built; lines in an unknown section are skipped without a
        // warning of their own.
        if (!secao_conhecida) continue; // said once, at the section
        const po::option_description* opcao = opcoes_.find_nothrow(nome, false);
        if (!opcao) {
            avisar(lugar + "opção \"" + chave + "\" desconhecida" +
                   (secao.empty() ? std::string(" fora de seção") : " na seção [" + secao + "]") +
                   "; ignorada (confira o nome).");
            continue;
        }
        // A repeated key overwrites its entry, so linha() gives the last line that set it.
        linhas_[nome] = {numero, valor};
        if (inteiro(*opcao)) {
            // lexical_cast<int> refuses surrounding text and values beyond int, such as "25x" or
            // "99999999999"; the throw stops load() and names the line.
            try {
                (void)boost::lexical_cast<int>(valor);
            } catch (const boost::bad_lexical_cast&) {
                throw std::runtime_error(lugar + "o valor \"" + valor + "\" de \"" + nome +
                                         "\" não é um número inteiro; corrija-o, ou apague a linha para usar "
                                         "o valor padrão.");
            }
        }
    }
}

int VerificacaoConfig::linha(const std::string& chave) const {
    const auto it = linhas_.find(chave);
    return it == linhas_.end() ? 0 : it->second.first;
}

std::string VerificacaoConfig::valor(const std::string& chave) const {
    const auto it = linhas_.find(chave);
    return it == linhas_.end() ? std::string() : it->second.second;
}

std::string VerificacaoConfig::onde(const std::string& chave) const {
    const int n = linha(chave);
    // A key the file never set, whose value came from the default, gives just the path.
    return n > 0 ? path_ + ":" + std::to_string(n) + ": " : path_ + ": ";
}

}} // namespace QEL::Server
