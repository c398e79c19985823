#pragma once
#include <string>

namespace qeltest {

// The line a server without an update host of its own writes once, after
// it has started, for the settings file at `cfg`.
inline std::string aviso_update_desligado(const std::string& cfg) {
    return "UpdateChecker: verificação de atualizações desligada: nenhum servidor de atualização configurado "
           "(defina \"servidor\" na seção [update] de " +
           cfg + " para ligá-la).\n";
}

} // namespace qeltest
