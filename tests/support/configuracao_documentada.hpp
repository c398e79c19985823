#pragma once
#include <sstream>
#include <string>

#include "support/process.hpp"

namespace qeltest {

// The defaults as the manual documents them (docs/operacao.md): the indented
// block after "The defaults:" in its section on the configuration file,
// without the indent. The file ends with the empty line that closes every section, which the
// block cannot show.
inline std::string configuracao_documentada() {
    std::istringstream readme(read_file(QELUPS_SOURCE_DIR "/docs/operacao.md"));
    std::string linha;
    while (std::getline(readme, linha) && linha != "## The configuration file") {
    }
    const std::string marca = "The defaults:";
    auto termina_na_marca = [&] {
        return linha.size() >= marca.size() && linha.compare(linha.size() - marca.size(), marca.size(), marca) == 0;
    };
    while (std::getline(readme, linha) && !termina_na_marca()) {
    }
    if (!readme) return "(docs/operacao.md: no \"The defaults:\" in \"## The configuration file\")";
    std::string bloco;
    while (std::getline(readme, linha) && (linha.empty() || linha.rfind("    ", 0) == 0))
        bloco += linha.empty() ? "\n" : linha.substr(4) + "\n";
    while (bloco.size() > 1 && bloco.compare(bloco.size() - 2, 2, "\n\n") == 0) bloco.pop_back();
    while (!bloco.empty() && bloco.front() == '\n') bloco.erase(0, 1);
    return bloco + "\n";
}

} // namespace qeltest
