#pragma once
#include <string>

#include <boost/regex.hpp>

namespace QEL { namespace DB { namespace Model {

// The recipients of notices. One table serves e-mail, SMS and SNMP trap
// receivers; each sender keeps the addresses that match its own pattern.
// The e-mail sender's operations join this class with the notifications.
class DestinatarioNotificacaoList {
public:
    // One or more characters, "@", one or more characters, a dot, one or
    // more characters.
    static const boost::regex email_re_;

    // True when the expression finds a match in the address.
    static bool eh_email(const std::string& endereco);
};

}}} // namespace QEL::DB::Model
