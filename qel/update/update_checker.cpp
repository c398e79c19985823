/*
 * Checks periodically for a newer release over HTTP on a thread of its own. start_check arms an
 * asio timer and starts a thread that runs the event loop. Each expiry runs do_check, then re-arms
 * the timer with a delay drawn from Drand48. do_check copies the host and proxy settings under the
 * config lock, fetches check_path, reads "QELVER <number>", and replaces estado_ under mutex_ so
 * that page threads see one whole result.
 */
#include "qel/update/update_checker.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <thread>

#include "qel/config/config.hpp"
#include "torvi/texto.hpp"

namespace QEL {

double Drand48::next() {
    // Masking keeps the state to 48 bits. The 64-bit product may wrap, but wrapping modulo 2^64
    // leaves the low 48 bits unchanged.
    state_ = (0x5DEECE66Dull * state_ + 11) & mask;
    // The top 31 bits, scaled into [0, 1).
    return static_cast<double>(state_ >> 17) / static_cast<double>(std::uint64_t{1} << 31);
}

struct UpdateChecker::Loop {
    boost::asio::io_context io;
    boost::asio::steady_timer timer{io};
    std::thread thread;
};

namespace {

// QELUPS_UPDATE_FIRST_DELAY_MS replaces the 10 s before the first check, so
// that tests of the home page's update area need not wait for it.
UpdateChecker::Schedule schedule_from_environment() {
    UpdateChecker::Schedule schedule;
    // A missing or empty variable keeps the 10 s default without a message.
    const char* text = std::getenv("QELUPS_UPDATE_FIRST_DELAY_MS");
    if (!text || !*text) return schedule;
    char* end = nullptr;
    // errno is cleared first so that an ERANGE from strtol shows an overflow rather than a stale
    // error.
    errno = 0;
    const long ms = std::strtol(text, &end, 10);
    // A non-NUL *end rejects trailing text, so "500ms" and "5 " are refused, as is anything above
    // one day.
    if (errno != 0 || *end != '\0' || ms < 0 || ms > 86400000L) {
        Torvi::Diagnostico() << "UpdateChecker: QELUPS_UPDATE_FIRST_DELAY_MS invalido (" << text
                             << "), esperado de 0 a 86400000 ms; primeira verificacao em 10 s";
        return schedule;
    }
    schedule.first_delay = std::chrono::milliseconds(ms);
    return schedule;
}

}  // namespace

UpdateChecker::UpdateChecker(Server::Config& config) : UpdateChecker(config, schedule_from_environment()) {}

UpdateChecker::UpdateChecker(Server::Config& config, Schedule schedule)
    : loop_(std::make_unique<Loop>()), config_(config), schedule_(schedule) {}

UpdateChecker::~UpdateChecker() {
    // stop() makes io.run() return in the thread, and the join waits for a check that is already
    // running.
    loop_->io.stop();
    if (loop_->thread.joinable()) loop_->thread.join();
}

bool UpdateChecker::configurado(const Server::Config& config) {
    const std::string host = config.get(&Server::Config::update_servidor_);
    return !host.empty() && host != Server::Config::default_update_servidor;
}

void UpdateChecker::start_check() {
    // A second call while the thread exists, or after the checker was switched off, does nothing,
    // so the message is written once.
    if (loop_->thread.joinable() || desligado_) return;
    // The placeholder host of a default file names no real server: asking
    // it would only fail at every start.
    if (!configurado(config_)) {
        desligado_ = true;
        Torvi::Diagnostico() << "UpdateChecker: verificação de atualizações desligada: nenhum servidor de "
                                "atualização configurado (defina \"servidor\" na seção [update] de "
                             << config_.path() << " para ligá-la).";
        return;
    }
    // The context must be restarted before it can run again after a previous stop. The timer is
    // armed before the thread starts so that run() has pending work and does not return at once.
    loop_->io.restart();
    arm(schedule_.first_delay);
    loop_->thread = std::thread([this] { loop_->io.run(); });
}

void UpdateChecker::arm(std::chrono::microseconds delay) {
    loop_->timer.expires_after(delay);
    // The handler captures this, which holds only because the destructor stops the loop and joins
    // the thread before members go away.
    loop_->timer.async_wait([this](const boost::system::error_code& error) {
        update_timer_timeout(error == boost::asio::error::operation_aborted);
    });
}

void UpdateChecker::update_timer_timeout(bool cancelled) {
    // A cancelled wait does not re-arm, so the loop's work runs out.
    if (cancelled) return;
    try {
        // An error is logged and the timer is still re-armed, so a failed check is simply retried
        // at the next drawn delay.
        do_check();
    } catch (const Poco::Exception& e) {
        // what() of a POCO exception is only its class name.
        Torvi::Diagnostico() << "UpdateChecker::update_timer_timeout(): " << e.displayText();
    } catch (const std::exception& e) {
        Torvi::Diagnostico() << "UpdateChecker::update_timer_timeout(): " << e.what();
    }
    // With the default unit of one second, a draw of 50000 waits 50000 s.
    arm(schedule_.unit * next_delay_seconds(generator_));
}

int UpdateChecker::next_delay_seconds(Drand48& generator) {
    double u;
    do {
        u = generator.next();
    } while (u >= 1.0);
    return static_cast<int>(u * 86400) + 43200;
}

UpdateChecker::Estado UpdateChecker::estado() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // Returns a copy taken under the lock, so a reader never sees fields from two different
    // checks.
    return estado_;
}

void UpdateChecker::do_check() {
    std::string host, proxy;
    int port, proxy_port;
    {
        // The settings are copied under the config lock so that the network exchange runs without
        // holding it.
        auto guard = config_.lock();
        host = config_.update_servidor_;
        port = config_.update_porta_;
        proxy = config_.proxy_servidor_;
        proxy_port = config_.proxy_porta_;
    }

    Poco::Net::HTTPClientSession session(host, static_cast<Poco::UInt16>(port));
    if (!proxy.empty()) session.setProxy(proxy, static_cast<Poco::UInt16>(proxy_port));
    // Timespan(10, 0) is 10 seconds and 0 microseconds, applied to each network operation of the
    // session.
    session.setTimeout(Poco::Timespan(10, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, check_path,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);

    Torvi::Diagnostico() << "Versão Atual:" << versao_atual << "\n"
                         << "Caminho para verificar atualização: " << check_path << "\n"
                         << "Caminho para binario da atualização: " << setup_path;

    const int status = response.getStatus();
    auto fail = [&] {
        // update_needed keeps what the last good check found.
        {
            std::lock_guard<std::mutex> guard(mutex_);
            estado_.check_succeeded = false;
        }
        Torvi::Diagnostico() << "UpdateChecker::do_check() error: " << status;
    };
    // A non-2xx status such as 404 counts as a failed check.
    if (status < 200 || status > 299) return fail();

    std::string word;
    int versao = 0;
    // The body must start with the word "QELVER" and a number. For example, "QELVER 32 ..." gives
    // 32, which is above 31, so an update is needed.
    body >> word;
    // A file whose number is missing or unreadable is not a valid check
    // file: it must not announce an update to "version 0".
    if (word != "QELVER" || !(body >> versao)) return fail();

    Torvi::Diagnostico() << "Versão Website: " << versao << "\n"
                         << "Versão Website: " << versao;

    Estado novo;
    novo.check_succeeded = true;
    // Only a newer release is an update: an older number (a stale mirror, a
    // replayed answer) must never offer to install a downgrade.
    novo.update_needed = versao > versao_atual;
    if (versao == versao_atual) {
        Torvi::Diagnostico() << "Software atualizado";
    } else if (novo.update_needed) {
        Torvi::Diagnostico() << "Atualizacao necessaria (atual=" << versao_atual << ", nova=" << versao << ")";
        // The notes are everything left in the body after the number, including the whitespace
        // that follows it. They stay empty when no update is needed.
        novo.release_notes.assign(std::istreambuf_iterator<char>(body), {});
    } else {
        Torvi::Diagnostico() << "Versao do site mais antiga que a instalada (atual=" << versao_atual << ", site=" << versao
                             << "); nada a atualizar";
    }
    // The whole Estado is replaced under one lock, so check_succeeded, update_needed and
    // release_notes always come from the same check.
    std::lock_guard<std::mutex> guard(mutex_);
    estado_ = std::move(novo);
}

} // namespace QEL
