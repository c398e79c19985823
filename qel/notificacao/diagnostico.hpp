#pragma once
#include <iostream>
#include <string>

namespace QEL {

// One line to standard error in a single write, so lines from the
// notifiers' threads never interleave in the error file.
inline void diagnostico(const std::string& linha) {
    const std::string texto = linha + "\n";
    std::cerr.write(texto.data(), static_cast<std::streamsize>(texto.size()));
    std::cerr.flush();
}

} // namespace QEL
