#pragma once
#include <istream>
#include <map>
#include <string>
#include <vector>

namespace boost { namespace program_options { class options_description; } }

namespace QEL { namespace Server {

// Checks a settings file line by line, the way the option parser reads it
// (sections in brackets, "key = value", "#" comments), so that every
// mistake names the file, the line and the key:
//   - a section or key the options do not declare is a warning (the parser
//     ignores it);
//   - a value that is not an integer for an integer option throws (the
//     start cannot go on with a setting it cannot read).
// Warnings are UTF-8 texts, kept in order.
class VerificacaoConfig {
public:
    VerificacaoConfig(std::string path, const boost::program_options::options_description& opcoes);

    void ler(std::istream& in);

    // The line that last set `chave` ("secao.chave"), 0 when none did.
    int linha(const std::string& chave) const;
    // The value the file gives `chave`, as written.
    std::string valor(const std::string& chave) const;
    // "<arquivo>:<linha>: " for the line of `chave` (or "<arquivo>: ").
    std::string onde(const std::string& chave) const;

    void avisar(const std::string& texto) { avisos_.push_back(texto); }
    const std::vector<std::string>& avisos() const { return avisos_; }

private:
    std::string path_;
    const boost::program_options::options_description& opcoes_;
    std::map<std::string, std::pair<int, std::string>> linhas_;
    std::vector<std::string> avisos_;
};

}} // namespace QEL::Server
