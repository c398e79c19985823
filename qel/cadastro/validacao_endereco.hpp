#pragma once
#include <string>

// What the registration pages accept as an address, judged the way its
// readers will read it: the e-mail and SMS notifiers and the SNMP agent for
// a recipient, the client jobs (a host to connect to) for a client. The
// texts say what is wrong, in ISO-8859-1, for the pages' notices; an empty
// text means the address is good.
namespace QEL { namespace ValidacaoEndereco {

// A recipient: an e-mail address (the notifier's pattern), a mobile number
// in international form (the SMS sender's), or a trap receiver (an IP
// address with an optional port, as the SNMP agent reads it). Blanks, line
// breaks and control characters are refused first: in an SMTP command or an
// AT command they would end the line and start another.
std::string problema_destino(const std::string& endereco);

// A client computer: an IPv4 or IPv6 address, or a host name of letters,
// digits and hyphens in dot-separated labels (at most 63 characters each,
// 253 in all, no hyphen at either end of a label).
std::string problema_cliente(const std::string& endereco);

}} // namespace QEL::ValidacaoEndereco
