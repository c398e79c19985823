#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "torvi/telnet/canal.hpp"
#include "torvi/telnet/option_config.hpp"
#include "torvi/telnet/state_machine.hpp"

namespace Torvi { namespace Telnet {

// A line-oriented session over one telnet connection in character-at-a-time
// mode with server echo: a prompt, an edited input line, and output with
// telnet line breaks.
//
// Waiting for input is bounded two ways, both optional: an absolute
// deadline (the server sets one for the negotiation; the application may
// keep it, for a login, or lift it) and an idle time, the longest wait for
// the next byte. When either passes, the session writes the warning given
// with it and closes.
class Session {
public:
    using Relogio = Canal::Relogio;

    struct Prazo {
        Relogio::time_point limite;
        std::string aviso;  // written to the client when the deadline passes
    };

    // Longest input line; a longer one is refused whole.
    static constexpr std::size_t limite_linha = 4096;
    // Bytes taken as a subnegotiation's data after SB before it is given up
    // for lost (a client that sends SB and never SE).
    static constexpr std::size_t limite_subnegociacao = 64;
    // Written when a line over the limit is refused.
    static const char* const aviso_linha_longa;

    // Runs the opening negotiation: offers server echo and suppressed go
    // ahead, refuses the client options that would send data of their own,
    // and waits for the client to answer about echo; then prints the
    // banner. Throws Exception "Client connection terminated unexpectedly."
    // when the connection ends first, or one naming the deadline when that
    // passes first.
    Session(Canal& canal, const std::string& banner, std::optional<Prazo> prazo = std::nullopt);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Prints the prompt and reads one edited line. Returns it with its final
    // "\r\n" (a line ends with CR LF or CR NUL, the latter given back as
    // CR LF), or "" when the session closed meanwhile. Backspace and DEL
    // erase; with echo every other byte but CR, LF and NUL is written back.
    // A line longer than limite_linha is refused whole: it comes back as
    // "\r\n" after aviso_linha_longa.
    std::string readline(const std::string& prompt, bool echo);
    std::string readline(const std::string& prompt) { return readline(prompt, true); }

    // Writes at once; every LF not preceded by CR becomes CR LF, a NUL ends
    // the text and a data byte 255 is doubled, as telnet requires.
    void print(const std::string& text);

    // The next data character: NUL, BS, LF, CR and 32 to 127. Options are
    // answered, commands and other bytes dropped, and so is the data of a
    // subnegotiation. False when the session is over (the client left, typed
    // Ctrl-C, or a deadline passed); the closed flag is set then.
    bool peek(char& c);

    // Waits without reading (what the client types meanwhile stays queued);
    // false when the connection is being closed.
    bool pausar(std::chrono::milliseconds duracao);

    static void adjust_line_breaks(std::string& text);

    bool closed() const { return closed_; }
    // True when it closed because a deadline or the idle time passed.
    bool expirou() const { return expirou_; }

    void definir_prazo(Prazo prazo) { prazo_ = std::move(prazo); }
    void remover_prazo() { prazo_.reset(); }
    // The longest wait for input; `aviso` is written when it passes.
    void definir_ociosidade(std::chrono::milliseconds espera, std::string aviso);

    std::string endereco_remoto() const { return canal_.endereco_remoto(); }
    const OptionManager& options() const { return options_; }

private:
    // Parses the next item; false at the end of the input (closed_ set).
    bool next_item();
    bool next_byte(Byte& byte);
    // Sends what waits in output_ (echo, option replies).
    bool flush();
    // The nearer of the deadline and the idle limit; `do_prazo` tells
    // whether it is the deadline.
    Canal::Limite limite(bool* do_prazo = nullptr) const;
    void expirar(const std::string& aviso);

    Canal& canal_;
    StateMachine machine_;
    std::string output_;
    OptionManager options_;
    std::string input_;
    std::size_t input_pos_ = 0;
    std::optional<Prazo> prazo_;
    std::optional<std::chrono::milliseconds> ociosidade_;
    std::string aviso_ociosidade_;
    bool closed_ = false;
    bool expirou_ = false;
    bool subnegociacao_ = false;
    std::size_t bytes_subnegociacao_ = 0;
};

}} // namespace Torvi::Telnet
