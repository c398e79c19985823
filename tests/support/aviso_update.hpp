#pragma once
#include <string>

namespace qeltest {

// The line a server without an update host of its own writes once, at the
// end of its start, for the settings file at `cfg`.
inline std::string aviso_update_desligado(const std::string& cfg) {
    return "UpdateChecker: verificação de atualizações desligada: nenhum servidor de atualização configurado "
           "(defina \"servidor\" na seção [update] de " +
           cfg + " para ligá-la).\n";
}

// `saida` without that line, or "(no update notice)" and `saida` when it
// lacks it. A signal sent as soon as the handler is in place may be said
// before or after the notice, so tests of the other lines take it out.
inline std::string sem_aviso_update(const std::string& saida, const std::string& cfg) {
    const std::string aviso = aviso_update_desligado(cfg);
    const auto em = saida.find(aviso);
    if (em == std::string::npos) return "(no update notice)" + saida;
    return saida.substr(0, em) + saida.substr(em + aviso.size());
}

} // namespace qeltest
