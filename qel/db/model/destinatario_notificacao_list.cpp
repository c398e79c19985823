#include "qel/db/model/destinatario_notificacao_list.hpp"

namespace QEL { namespace DB { namespace Model {

const boost::regex DestinatarioNotificacaoList::email_re_("^.+@.+\\..+$");

bool DestinatarioNotificacaoList::eh_email(const std::string& endereco) {
    return boost::regex_search(endereco, email_re_);
}

}}} // namespace QEL::DB::Model
