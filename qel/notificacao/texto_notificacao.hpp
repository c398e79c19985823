#pragma once
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

#include "qel/ups/types.hpp"

namespace QEL {
namespace DB { namespace Model { class Equipamento; } }
namespace Server { class Config; }

// The texts of the e-mail and SMS notices, and the checks that keep outside
// text from steering the SMTP dialogue or the modem. No I/O here: the mail
// job and the modem sender own the sockets and ports.
namespace TextoNotificacao {

// "QEL UPS Server - Notificação" in ISO-8859-1.
extern const char* const assunto_email;

// The mail body in ISO-8859-1, every line ending in "\n": the banner, the
// event, the place and contact ("gsm.local", "gsm.contato"), the date and
// time of `agora`, the footer, then the device's state report. The device
// must have its model and configuration loaded.
std::string corpo_email(const DB::Model::Equipamento& equipamento, UPS::Types::TipoEvento tipo,
                        const Server::Config& config, const boost::posix_time::ptime& agora);

// "%X %p" of the C locale: "14:05:09 PM".
std::string hora_c(const boost::posix_time::ptime& agora);

// The text of one SMS, ended by Ctrl-Z (0x1A), which tells the modem to
// send. Control characters inside the three free texts are dropped, so a
// Ctrl-Z or ESC typed into a setting can neither send the message early nor
// cancel it.
std::string texto_sms(const std::string& descricao_modelo, UPS::Types::TipoEvento tipo, const std::string& local,
                      const std::string& contato);

// The SMS text as the modem is told to take it (AT+CSCS="IRA", plain
// ASCII): each ISO-8859-1 letter becomes its letter without the accent
// ("\xe7\xe3" "ca"), ligatures and symbols the nearest ASCII ("\xe6" "ae",
// "\xba" "o"), anything else above 0x7E "?". ASCII bytes, control bytes
// included, are kept as they are.
std::string texto_ira(const std::string& latin1);

// "AT+CMGS=\"<numero>\"\r\n".
std::string comando_cmgs(const std::string& numero);

// True when the text holds a byte below 0x20 or DEL: in an SMTP command or
// header such a byte (CR, LF) would end the line and start another.
bool tem_controle(const std::string& texto);

// The text without those bytes.
std::string sem_controle(const std::string& texto);

// The text with those bytes written as "\xNN", for diagnostics and log rows
// that must not carry them.
std::string visivel(const std::string& texto);

} // namespace TextoNotificacao
} // namespace QEL
