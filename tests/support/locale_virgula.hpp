#pragma once
// A pt_BR locale in ISO-8859-1 (decimal comma, thousands grouped with a
// dot) for the tests of number formatting under the environment's locale.
// The build compiles it once into test-locales/ of the build tree, since
// localedef takes seconds; where that did not work, the test compiles its
// own copy into a directory of its own.

#include <cstdlib>
#include <string>

#include "support/process.hpp"

namespace qeltest {

struct LocaleVirgula {
    std::string locpath;  // for LOCPATH
    std::string nome;     // for LC_ALL; empty when the locale cannot be had
};

inline LocaleVirgula locale_virgula(const std::string& diretorio_proprio) {
    const std::string nome = "pt_BR.ISO-8859-1";
    const std::string da_construcao = QELUPS_BINARY_DIR "/test-locales";
    if (file_exists(da_construcao + "/" + nome + "/LC_NUMERIC")) return {da_construcao, nome};
    const std::string cmd =
        "localedef -i pt_BR -f ISO-8859-1 '" + diretorio_proprio + "/" + nome + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {diretorio_proprio, ""};
    return {diretorio_proprio, nome};
}

} // namespace qeltest
