#include "torvi/telnet/session.hpp"

#include <algorithm>

#include "torvi/telnet/exception.hpp"

namespace Torvi { namespace Telnet {

const char* const Session::aviso_linha_longa = "Linha recusada: mais de 4096 caracteres.\n";

namespace {

// How long a warning written on the way out may wait for the client.
constexpr std::chrono::seconds espera_aviso{1};

bool aceito(Byte b) { return b == 0 || b == 8 || b == 10 || b == 13 || (b >= 32 && b <= 127); }

} // namespace

Session::Session(Canal& canal, const std::string& banner, std::optional<Prazo> prazo)
    : canal_(canal), options_(output_), prazo_(std::move(prazo)) {
    // Echo is what the negotiation waits for: character-at-a-time input
    // with the server's echo is the mode every other step relies on. The
    // options refused here are those with which a client would send data of
    // its own (window size, terminal type...), which nothing here reads.
    auto& client = options_.client();
    auto& server = options_.server();
    client.add_option(OptionCode::ECHO, OptionConfigValue::on);
    client.add_option(OptionCode::REMOTE_FLOW_CONTROL, OptionConfigValue::on);
    server.add_option(OptionCode::ECHO, OptionConfigValue::on);
    server.add_option(OptionCode::SUPPRESS_GO_AHEAD, OptionConfigValue::on);
    for (OptionCode off : {OptionCode::WINDOW_SIZE, OptionCode::TERMINAL_SPEED, OptionCode::TERMINAL_TYPE,
                           OptionCode::ENVIRONMENT_VARIABLES, OptionCode::NEW_ENVIRONMENT, OptionCode::LINEMODE})
        client.add_option(off, OptionConfigValue::off);

    while (next_item()) {
        if (machine_.item() != StateMachine::Item::option) continue;
        const Option option = machine_.option();
        options_.process(option);
        if (option.code == OptionCode::ECHO) {
            print(banner);
            return;
        }
    }
    if (expirou_) throw Exception("Negociacao inicial nao concluida no prazo.");
    throw Exception("Client connection terminated unexpectedly.");
}

void Session::definir_ociosidade(std::chrono::milliseconds espera, std::string aviso) {
    ociosidade_ = espera;
    aviso_ociosidade_ = std::move(aviso);
}

Canal::Limite Session::limite(bool* do_prazo) const {
    Canal::Limite limite;
    if (prazo_) limite = prazo_->limite;
    if (do_prazo) *do_prazo = prazo_.has_value();
    if (ociosidade_) {
        const auto ocioso = Relogio::now() + *ociosidade_;
        if (!limite || ocioso < *limite) {
            limite = ocioso;
            if (do_prazo) *do_prazo = false;
        }
    }
    return limite;
}

void Session::expirar(const std::string& aviso) {
    closed_ = true;
    expirou_ = true;
    std::string texto = aviso;
    adjust_line_breaks(texto);
    output_ += texto;
    canal_.escrever(output_, Relogio::now() + espera_aviso);
    output_.clear();
}

bool Session::flush() {
    if (output_.empty()) return true;
    const bool ok = canal_.escrever(output_, limite());
    output_.clear();
    if (!ok) closed_ = true;
    return ok;
}

bool Session::next_byte(Byte& byte) {
    while (input_pos_ == input_.size()) {
        input_.clear();
        input_pos_ = 0;
        if (closed_ || !flush()) return false;
        bool do_prazo = false;
        switch (canal_.ler(input_, limite(&do_prazo))) {
        case Canal::Leitura::dados: break;
        case Canal::Leitura::fim: closed_ = true; return false;
        case Canal::Leitura::prazo: expirar(do_prazo ? prazo_->aviso : aviso_ociosidade_); return false;
        }
    }
    byte = static_cast<Byte>(input_[input_pos_++]);
    return true;
}

bool Session::next_item() {
    Byte byte;
    while (next_byte(byte))
        if (machine_.process(byte)) return true;
    return false;
}

bool Session::peek(char& c) {
    if (closed_) return false;
    while (next_item()) {
        switch (machine_.item()) {
        case StateMachine::Item::option: options_.process(machine_.option()); break;
        case StateMachine::Item::command:
            if (machine_.command().code == CommandCode::SB) {
                subnegociacao_ = true;
                bytes_subnegociacao_ = 0;
            } else if (machine_.command().code == CommandCode::SE) {
                subnegociacao_ = false;
            }
            break;
        case StateMachine::Item::character: {
            const Byte b = machine_.character().value;
            if (subnegociacao_) {
                // No option that sends data is agreed to, so a long one is a
                // client that never sends SE: give up on it rather than eat
                // everything typed afterwards.
                if (bytes_subnegociacao_ < limite_subnegociacao) {
                    ++bytes_subnegociacao_;
                    break;
                }
                subnegociacao_ = false;
            }
            if (b == 3) {  // Ctrl-C
                closed_ = true;
                return false;
            }
            if (aceito(b)) {
                c = static_cast<char>(b);
                return true;
            }
            break;
        }
        case StateMachine::Item::none: break;
        }
    }
    return false;
}

std::string Session::readline(const std::string& prompt, bool echo) {
    print(prompt);
    std::string line;
    bool recusada = false;
    bool cr = false;  // the last byte taken was CR
    char c;
    while (peek(c)) {
        if (c == 127 || c == 8) {
            if (!recusada && !line.empty()) {
                line.pop_back();
                if (echo) output_ += "\b \b";
            }
            cr = !line.empty() && line.back() == '\r';
            continue;
        }
        if ((c == '\n' || c == '\0') && cr) {
            if (echo) output_ += "\r\n";
            if (recusada) {
                print(aviso_linha_longa);
                return "\r\n";
            }
            // The echo is seen before whatever the line starts.
            flush();
            line.back() = '\r';
            line += '\n';
            return line;
        }
        cr = c == '\r';
        // A NUL carries nothing outside CR NUL; it never reaches the text.
        if (c == '\0') continue;
        if (recusada) continue;
        if (line.size() >= limite_linha && c != '\r') {
            // Refused whole: the rest of the line is read and dropped, so
            // none of it is taken for the next line.
            recusada = true;
            line.clear();
            continue;
        }
        line += c;
        if (echo && c != '\n' && c != '\r') output_ += c;
    }
    return std::string();
}

void Session::print(const std::string& text) {
    if (closed_) return;
    std::string texto(text.c_str());  // up to the first NUL
    adjust_line_breaks(texto);
    for (char b : texto) {
        output_ += b;
        if (static_cast<Byte>(b) == IAC) output_ += b;
    }
    flush();
}

bool Session::pausar(std::chrono::milliseconds duracao) {
    if (closed_ || !flush()) return false;
    if (canal_.pausar(duracao)) return true;
    closed_ = true;
    return false;
}

void Session::adjust_line_breaks(std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    text.swap(out);
}

}} // namespace Torvi::Telnet
