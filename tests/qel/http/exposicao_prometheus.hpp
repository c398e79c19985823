#pragma once
// "/metrics" read as a Prometheus scraper reads the text format (0.0.4): every
// line a HELP, a TYPE or a sample; every family with one HELP (a non-empty
// text) and one TYPE of a known kind, both before its samples, and its
// samples together; names and label names of the format's alphabet, label
// values and HELP texts escaped as it requires; every value a finite number;
// no sample twice. The first fault found is kept in `erro`, naming the line.
#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace qeltest {

struct Exposicao {
    // Samples by name and labels as written ("a{b=\"c\"}").
    std::map<std::string, double> amostras;
    // Families by name, with their TYPE.
    std::map<std::string, std::string> tipos;
    std::string erro;

    explicit Exposicao(const std::string& texto) {
        static const std::string nome = "[a-zA-Z_:][a-zA-Z0-9_:]*";
        static const std::regex help("# HELP (" + nome + R"() ((?:[^\\\n]|\\[\\n])+))");
        static const std::regex type("# TYPE (" + nome + R"() (counter|gauge|histogram|summary|untyped))");
        static const std::string rotulo = R"([a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\[\\"n])*")";
        static const std::regex amostra("(" + nome + ")(\\{" + rotulo + "(?:," + rotulo +
                                        ")*\\})? ([^ ]+)(?: -?[0-9]+)?");
        std::set<std::string> com_help;
        std::set<std::string> encerradas;  // families whose samples are behind
        std::string atual;                 // the family of the lines being read
        if (texto.empty() || texto.back() != '\n') erro = "the text does not end in a line feed";
        std::istringstream in(texto);
        std::smatch m;
        for (std::string linha; erro.empty() && std::getline(in, linha);) {
            std::string familia;
            if (std::regex_match(linha, m, help)) {
                familia = m[1];
                if (!com_help.insert(familia).second) erro = "HELP twice: " + linha;
                if (tipos.count(familia) && familia != atual) erro = "HELP apart from its family: " + linha;
            } else if (std::regex_match(linha, m, type)) {
                familia = m[1];
                if (!tipos.emplace(familia, m[2]).second) erro = "TYPE twice: " + linha;
                if (m[2] == "counter" && !std::regex_search(familia, std::regex("_total$")))
                    erro = "a counter without _total: " + linha;
            } else if (std::regex_match(linha, m, amostra)) {
                familia = de_amostra(m[1]);
                if (!tipos.count(familia)) erro = "sample before its TYPE: " + linha;
                char* fim = nullptr;
                const std::string v = m[3];
                const double valor = std::strtod(v.c_str(), &fim);
                if (fim != v.c_str() + v.size() || !std::isfinite(valor)) erro = "not a number: " + linha;
                if (!amostras.emplace(std::string(m[1]) + std::string(m[2]), valor).second)
                    erro = "sample twice: " + linha;
            } else {
                erro = "not the text format: \"" + linha + "\"";
            }
            if (!erro.empty()) break;
            if (familia != atual) {
                if (encerradas.count(familia)) erro = "family split in two: " + linha;
                if (!atual.empty()) encerradas.insert(atual);
                atual = familia;
            }
        }
        if (!erro.empty()) return;
        for (const auto& [f, t] : tipos)
            if (!com_help.count(f)) erro = "TYPE without HELP: " + f;
        for (const auto& f : com_help)
            if (!tipos.count(f)) erro = "HELP without TYPE: " + f;
    }

    double operator[](const std::string& chave) const {
        auto it = amostras.find(chave);
        return it == amostras.end() ? NAN : it->second;
    }
    bool tem(const std::string& chave) const { return amostras.count(chave) > 0; }

    // The samples of one family, by their labels ("" without any).
    std::map<std::string, double> da_familia(const std::string& familia) const {
        std::map<std::string, double> out;
        for (const auto& [chave, valor] : amostras) {
            const std::string nome = chave.substr(0, chave.find('{'));
            if (nome == familia) out.emplace(chave.substr(nome.size()), valor);
        }
        return out;
    }

private:
    // The family a sample belongs to: its own name, or for a histogram or a
    // summary the name without _bucket, _sum or _count.
    std::string de_amostra(const std::string& nome) const {
        if (tipos.count(nome)) return nome;
        for (const char* sufixo : {"_bucket", "_sum", "_count"}) {
            const std::string s = sufixo;
            if (nome.size() > s.size() && nome.compare(nome.size() - s.size(), s.size(), s) == 0) {
                const std::string base = nome.substr(0, nome.size() - s.size());
                auto it = tipos.find(base);
                if (it != tipos.end() && (it->second == "histogram" || it->second == "summary")) return base;
            }
        }
        return nome;
    }
};

} // namespace qeltest
