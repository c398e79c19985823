/*
 * Builds the notice texts as plain strings: the ISO-8859-1 mail subject and body, the SMS text
 * ended by Ctrl-Z, the AT+CMGS command, and an ASCII form of Latin-1 text for the modem. It does
 * no I/O. The single test `controle` decides which bytes count as control bytes, and texto_sms,
 * tem_controle, sem_controle and visivel all use it, so they agree on the same set of bytes.
 */
#include "qel/notificacao/texto_notificacao.hpp"

#include <cstdio>
#include <sstream>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "qel/db/model/equipamento.hpp"
#include "qel/report/estado.hpp"
#include "qel/config/config.hpp"

namespace QEL { namespace TextoNotificacao {

const char* const assunto_email = "QEL UPS Server - Notifica\xe7\xe3o";

namespace {

// The parameter is unsigned char, so bytes 0x80 and above (the Latin-1 letters) never count; TAB,
// CR, LF and ESC do.
bool controle(unsigned char c) { return c < 0x20 || c == 0x7F; }

std::string data_br(const boost::posix_time::ptime& agora) {
    const boost::gregorian::date d = agora.date();
    char texto[32];
    // Day, month and year are zero-padded: 5 February 2013 gives "05/02/2013".
    std::snprintf(texto, sizeof texto, "%02d/%02d/%04d", static_cast<int>(d.day()), static_cast<int>(d.month()),
                  static_cast<int>(d.year()));
    return texto;
}

} // namespace

std::string hora_c(const boost::posix_time::ptime& agora) {
    const boost::posix_time::time_duration t = agora.time_of_day();
    // Hours run 0 to 23, and 0 to 11 get AM: 00:30:00 gives "00:30:00 AM".
    const int hora = static_cast<int>(t.hours());
    char texto[32];
    // The C locale's %X is the 24-hour time; %p adds AM or PM after it.
    std::snprintf(texto, sizeof texto, "%02d:%02d:%02d %s", hora, static_cast<int>(t.minutes()),
                  static_cast<int>(t.seconds()), hora < 12 ? "AM" : "PM");
    return texto;
}

std::string corpo_email(const DB::Model::Equipamento& equipamento, UPS::Types::TipoEvento tipo,
                        const Server::Config& config, const boost::posix_time::ptime& agora) {
    std::ostringstream os;
    os << "\n"
       << ">>>>>>>>>>>>>>>>>>> QEL Vigilux 3.0 - Notificador <<<<<<<<<<<<<<<<<<<<<<<\n"
       << "\n"
       << "Status: " << UPS::Types::tipo_evento_text(tipo) << "\n"
       << "Localiza\xe7\xe3o : " << config.get(&Server::Config::gsm_local_) << "\n"
       << "Contato: " << config.get(&Server::Config::gsm_contato_) << "\n"
       << "Data do sistema : " << data_br(agora) << "\n"
       << "Hora do sistema : " << hora_c(agora) << "\n"
       << "\n"
       << "QEL Equipamentos Eletr\xf4nicos - https://www.qel.example.com\n"
       << "Copyright (c) QEL Equipamentos Eletr\xf4nicos. Todos os direitos reservados.\n"
       << "Tecnologia 100% Nacional ! \n"
       << std::string(82, '*') << " \n"
       << "\n";
    // Width 0 leaves the report's labels unpadded. If the report throws, the exception leaves this
    // function and the partly built text is dropped.
    Report::Estado::print(os, equipamento, config, 0);
    return os.str();
}

std::string texto_sms(const std::string& descricao_modelo, UPS::Types::TipoEvento tipo, const std::string& local,
                      const std::string& contato) {
    // Only the three free texts are cleaned. The Ctrl-Z is appended after the cleaning, so it
    // stays the only control byte and ends the message.
    return "**QEL UPS Server Notificador**\nNobreak: " + sem_controle(descricao_modelo) + "\nStatus: " +
           UPS::Types::tipo_evento_text(tipo) + "\nLocal: " + sem_controle(local) + "\nContato: " +
           sem_controle(contato) + "\x1a";
}

std::string texto_ira(const std::string& latin1) {
    // 0xA0 to 0xFF; "" where nothing near exists (written "?").
    static const char* const tabela[96] = {
        " ", "!", "c", "L", "", "Y", "|", "S", "\"", "(c)", "a", "<<", "!", "-", "(R)", "-",     // A0
        "o", "+-", "2", "3", "'", "u", "P", ".", ",", "1", "o", ">>", "1/4", "1/2", "3/4", "?", // B0
        "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",       // C0
        "D", "N", "O", "O", "O", "O", "O", "x", "O", "U", "U", "U", "U", "Y", "Th", "ss",      // D0
        "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",       // E0
        "d", "n", "o", "o", "o", "o", "o", "/", "o", "u", "u", "u", "u", "y", "th", "y",       // F0
    };
    std::string ascii;
    ascii.reserve(latin1.size());
    // Bytes below 0x80 are copied as they are. Bytes 0x80 to 0x9F have no row and become '?'. From
    // 0xA0 on, the byte indexes the table at c - 0xA0, and an empty entry also gives '?'. An entry
    // can hold several characters, so the output may be longer than the reserved size.
    for (unsigned char c : latin1) {
        if (c < 0x80) {
            ascii.push_back(static_cast<char>(c));
        } else if (c >= 0xA0 && *tabela[c - 0xA0] != '\0') {
            ascii += tabela[c - 0xA0];
        } else {
            ascii.push_back('?');
        }
    }
    return ascii;
}

std::string comando_cmgs(const std::string& numero) { return "AT+CMGS=\"" + numero + "\"\r\n"; }

bool tem_controle(const std::string& texto) {
    for (unsigned char c : texto)
        if (controle(c)) return true;
    return false;
}

std::string sem_controle(const std::string& texto) {
    std::string limpo;
    limpo.reserve(texto.size());
    for (unsigned char c : texto)
        if (!controle(c)) limpo.push_back(static_cast<char>(c));
    return limpo;
}

std::string visivel(const std::string& texto) {
    std::string saida;
    for (unsigned char c : texto) {
        if (controle(c)) {
            char codigo[8];
            // Two uppercase hex digits: CR becomes the four characters \x0D, which with the
            // terminator fit the 8-byte buffer.
            std::snprintf(codigo, sizeof codigo, "\\x%02X", c);
            saida += codigo;
        } else {
            saida.push_back(static_cast<char>(c));
        }
    }
    return saida;
}

}} // namespace QEL::TextoNotificacao
