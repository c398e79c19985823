#include "qel/notificacao/gsm_modem.hpp"

#include <chrono>

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>

#include "qel/db/model/destinatario_notificacao_list.hpp"
#include "qel/db/model/equipamento.hpp"
#include "torvi/texto.hpp"
#include "qel/config/config.hpp"
#include "qel/notificacao/texto_notificacao.hpp"

namespace QEL {

namespace asio = boost::asio;
using TextoNotificacao::visivel;

// Multiline, so that a search also finds a phone number on one line of an
// address that carries more lines (the diagnostic for such an address).
const std::regex GSMModem::phone_no_re_("^\\+\\d{8,}$", std::regex::ECMAScript | std::regex::multiline);

bool GSMModem::eh_telefone(const std::string& endereco) {
    // The whole address: a search would accept a phone number on one line of
    // an address that carries more lines.
    return std::regex_match(endereco, phone_no_re_);
}

struct GSMModem::Linha {
    asio::io_context io;
    asio::steady_timer timer{io};
    // Empty until the modem has been set up successfully; closed again
    // after a failure or when the configured port changes.
    std::shared_ptr<asio::serial_port> porta;
    // The device it was opened on.
    std::string nome;
    // After a failure: the port is not opened again before this.
    std::chrono::steady_clock::time_point reabrir_apos{};
};

// One AT exchange: writes the text, then reads until the end of a modem
// answer, or until the time limit. Kept alive by its own handlers.
class GSMModem::Command : public std::enable_shared_from_this<Command> {
public:
    enum Status { PENDENTE = 0, TEMPO_ESGOTADO = 1, ERRO_LEITURA = 2, RESPONDIDO = 3 };

    // The end of an answer: reading stops at its first match.
    static const std::regex answer_re_;
    // A successful answer, searched anywhere in the text received.
    static const std::regex answer_re_ok_;

    // The match condition of the read: the whole text received so far is
    // searched again after each read (answers are short), so an end split
    // between two reads is still found.
    struct FimDaResposta {
        using iterator = asio::buffers_iterator<asio::streambuf::const_buffers_type>;
        using result_type = std::pair<iterator, bool>;
        result_type operator()(iterator begin, iterator end) const {
            std::match_results<iterator> m;
            if (std::regex_search(begin, end, m, answer_re_)) return {m[0].second, true};
            return {begin, false};
        }
    };

    Command(asio::serial_port& porta, asio::steady_timer& timer, std::string texto, std::chrono::milliseconds limite)
        : porta_(porta), timer_(timer), texto_(std::move(texto)), limite_(limite), buffer_(64 * 1024) {
        buffer_.prepare(128);
    }

    void start() {
        auto self = shared_from_this();
        timer_.expires_after(limite_);
        timer_.async_wait([self](const boost::system::error_code& ec) {
            if (!ec && self->status_ == PENDENTE) self->status_ = TEMPO_ESGOTADO;
        });
        asio::async_write(porta_, asio::buffer(texto_), [self](const boost::system::error_code& ec, std::size_t) {
            self->escrito_ = true;
            if (ec) {
                if (self->status_ == PENDENTE) self->status_ = ERRO_LEITURA;
                return;
            }
            asio::async_read_until(self->porta_, self->buffer_, FimDaResposta(),
                                   [self](const boost::system::error_code& ec, std::size_t) {
                                       if (self->status_ != PENDENTE) return;
                                       if (ec) {
                                           self->status_ = ERRO_LEITURA;
                                           return;
                                       }
                                       const auto dados = self->buffer_.data();
                                       self->recebido_.assign(asio::buffers_begin(dados), asio::buffers_end(dados));
                                       self->status_ = RESPONDIDO;
                                   });
        });
    }

    Status status() const { return status_; }
    bool escrito() const { return escrito_; }
    const std::string& recebido() const { return recebido_; }
    bool sucesso() const { return status_ == RESPONDIDO && std::regex_search(recebido_, answer_re_ok_); }

private:
    asio::serial_port& porta_;
    asio::steady_timer& timer_;
    std::string texto_;
    std::chrono::milliseconds limite_;
    asio::streambuf buffer_;
    Status status_ = PENDENTE;
    bool escrito_ = false;
    std::string recebido_;
};

const std::regex GSMModem::Command::answer_re_("\\r\\n(OK\\r\\n|ERROR\\r\\n|> ?)");
const std::regex GSMModem::Command::answer_re_ok_("\\r\\n(OK\\r\\n|> ?)");

const GSMModem::Limites GSMModem::limites_do_servidor{std::chrono::seconds(2), std::chrono::seconds(15),
                                                      std::chrono::seconds(5)};

GSMModem::GSMModem(DB::BasicORMapper& mapper, Server::Config& config)
    : GSMModem(mapper, config, limites_do_servidor) {}

GSMModem::GSMModem(DB::BasicORMapper& mapper, Server::Config& config, Limites limites)
    : mapper_(mapper), config_(config), limites_(limites), linha_(std::make_unique<Linha>()) {}

GSMModem::~GSMModem() {
    std::size_t descartados = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        parar_ = true;
        parando_ = true;
        descartados = queue_.size();
        queue_.clear();
    }
    condition_.notify_all();
    // Wakes a command waiting for the modem's answer; one still writing is
    // let finish.
    asio::post(linha_->io, [] {});
    if (thread_.joinable()) thread_.join();
    fechar_porta();
    if (descartados > 0)
        Torvi::diagnostico("GSMModem: " + std::to_string(descartados) + " evento(s) nao enviado(s) por SMS ao encerrar");
}

void GSMModem::event_arrived(const DB::Model::Equipamento& equipamento, TipoEvento tipo) {
    const std::string descricao = equipamento.modelo_id->descricao.value();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (parar_) return;
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        queue_.emplace_back(descricao, tipo);
    }
    condition_.notify_one();
}

std::size_t GSMModem::pendentes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

void GSMModem::run() {
    while (!parando_) {
        try {
            Pendente pendente;
            if (get_evento(pendente)) send_messages(pendente);
        } catch (const std::exception& e) {
            Torvi::diagnostico(std::string("GSMModem::run(): ") + e.what());
        }
    }
}

bool GSMModem::get_evento(Pendente& pendente) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (queue_.empty()) condition_.wait_for(lock, std::chrono::seconds(30), [this] { return parar_ || !queue_.empty(); });
    if (parar_ || queue_.empty()) return false;
    pendente = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

void GSMModem::send_messages(const Pendente& pendente) {
    const std::vector<std::string> enderecos =
        DB::Model::DestinatarioNotificacaoList::enderecos_inscritos(mapper_, pendente.second);
    for (const std::string& endereco : enderecos) {
        if (!eh_telefone(endereco)) {
            if (TextoNotificacao::tem_controle(endereco) && std::regex_search(endereco, phone_no_re_))
                Torvi::diagnostico("GSMModem: endereco recusado, contem caractere de controle: \"" + visivel(endereco) +
                            "\"");
            continue;
        }
        if (parando_) {
            Torvi::diagnostico("GSMModem: servidor encerrando; SMS para " + endereco + " nao enviado");
            envios_.falhou();
            continue;
        }
        if (!init_port()) {
            envios_.falhou();
            continue;
        }
        std::string local, contato;
        {
            auto guard = config_.lock();
            local = config_.gsm_local_;
            contato = config_.gsm_contato_;
        }
        // The modem was told AT+CSCS="IRA": ASCII only.
        const std::string texto =
            TextoNotificacao::texto_ira(TextoNotificacao::texto_sms(pendente.first, pendente.second, local, contato));
        std::string answer;
        // Once AT+CMGS is written the message is under way: a stop waits for
        // the prompt and writes the text whole.
        const bool ok = send_command(TextoNotificacao::comando_cmgs(endereco), limites_.comando, answer, false) &&
                        send_command(texto, limites_.texto, answer);
        if (ok) {
            envios_.enviado();
            continue;
        }
        envios_.falhou();
        if (parando_) {
            Torvi::diagnostico("GSMModem: servidor encerrando; confirmacao do SMS para " + endereco + " nao aguardada");
        } else {
            Torvi::diagnostico("Falha ao enviar mensagem para " + endereco);
            fechar_apos_falha();
        }
    }
}

bool GSMModem::init_port() {
    const std::string nome = config_.get(&Server::Config::gsm_porta_);
    if (linha_->porta) {
        if (nome != linha_->nome) {
            Torvi::diagnostico("GSMModem: porta do modem alterada de " + visivel(linha_->nome) + " para " +
                               visivel(nome) + "; a anterior foi fechada");
            fechar_porta();
        } else if (porta_perdida()) {
            Torvi::diagnostico("GSMModem: modem em " + visivel(nome) +
                               " desconectado; a porta sera aberta de novo");
            fechar_porta();
        } else {
            return true;
        }
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        condition_.wait_until(lock, linha_->reabrir_apos, [this] { return parar_; });
        if (parar_) return false;
    }
    auto porta = std::make_shared<asio::serial_port>(linha_->io);
    boost::system::error_code ec;
    porta->open(nome, ec);
    // A child process of the server must not keep the line open: the modem
    // would never see it closed, nor a new port be the only user.
    if (!ec && ::fcntl(porta->native_handle(), F_SETFD, FD_CLOEXEC) != 0)
        ec.assign(errno, boost::system::system_category());
    if (!ec) porta->set_option(asio::serial_port_base::baud_rate(38400), ec);
    if (!ec) porta->set_option(asio::serial_port_base::character_size(8), ec);
    if (!ec) porta->set_option(asio::serial_port_base::parity(asio::serial_port_base::parity::none), ec);
    if (!ec) porta->set_option(asio::serial_port_base::stop_bits(asio::serial_port_base::stop_bits::one), ec);
    if (!ec)
        porta->set_option(asio::serial_port_base::flow_control(asio::serial_port_base::flow_control::hardware), ec);
    if (ec) {
        Torvi::diagnostico("GSMModem::init_port(): " + ec.message() + "; port_name=" + visivel(nome));
        Torvi::diagnostico("GSMModem: confira gsm.porta (comando cfggsm ou pagina de e-mail) e se o modem esta "
                           "ligado; nova tentativa na proxima mensagem");
        linha_->reabrir_apos = std::chrono::steady_clock::now() + limites_.pausa;
        return false;
    }
    linha_->porta = porta;
    linha_->nome = nome;
    std::string answer;
    const auto limite = limites_.comando;
    const bool ok = send_command("AT\r\n", limite, answer) && send_command("AT+CREG?\r\n", limite, answer) &&
                    send_command("AT+CSQ\r\n", limite, answer) && send_command("AT+CMGF=1\r\n", limite, answer) &&
                    send_command("AT+CSCS=\"IRA\"\r\n", limite, answer);
    if (!ok) {
        Torvi::diagnostico("Falha ao configurar modem em " + visivel(nome));
        fechar_apos_falha();
        return false;
    }
    return true;
}

void GSMModem::fechar_apos_falha() {
    if (!linha_->porta) return;
    const auto ms = limites_.pausa.count();
    const std::string pausa = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    Torvi::diagnostico("GSMModem: porta " + visivel(linha_->nome) +
                       " fechada; o modem sera configurado de novo antes da proxima mensagem, apos " + pausa);
    fechar_porta();
    linha_->reabrir_apos = std::chrono::steady_clock::now() + limites_.pausa;
}

bool GSMModem::porta_perdida() const {
    pollfd p{linha_->porta->native_handle(), 0, 0};
    return ::poll(&p, 1, 0) < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool GSMModem::send_command(const std::string& text, std::chrono::milliseconds limite, std::string& answer,
                            bool interrompivel) {
    answer.clear();
    asio::serial_port& porta = *linha_->porta;
    // An answer that came after its command's limit would otherwise be read
    // as the answer to this one.
    ::tcflush(porta.native_handle(), TCIFLUSH);
    asio::io_context& io = linha_->io;
    io.restart();
    auto command = std::make_shared<Command>(porta, linha_->timer, text, limite);
    command->start();
    // One handler at a time until one of them settles the command. A stop
    // request ends the wait for the answer, never a write in progress.
    while (command->status() == Command::PENDENTE && !(interrompivel && parando_ && command->escrito()))
        if (io.run_one() == 0) break;
    answer = command->recebido();
    // Let the read and the timer end now, so their handlers never run during
    // the next command.
    boost::system::error_code ignorado;
    linha_->timer.cancel();
    porta.cancel(ignorado);
    io.restart();
    io.poll();
    return command->sucesso();
}

void GSMModem::fechar_porta() {
    if (!linha_->porta) return;
    boost::system::error_code ignorado;
    linha_->porta->close(ignorado);
    linha_->porta.reset();
}

} // namespace QEL
