#include "qel/client/discoverer.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "torvi/exception.hpp"
#include "torvi/texto.hpp"

namespace QEL { namespace Client {

namespace asio = boost::asio;
using asio::ip::udp;

struct Discoverer::Impl {
    asio::io_context io;
    udp::socket socket{io};
    udp::endpoint remetente;
    char buffer[1];
    std::thread worker;

    void start_receive() {
        socket.async_receive_from(asio::buffer(buffer), remetente,
                                  [this](const boost::system::error_code& error, std::size_t tamanho) {
                                      handle_receive(error, tamanho);
                                  });
    }

    void handle_receive(const boost::system::error_code& error, std::size_t tamanho) {
        if (error == asio::error::operation_aborted) return;
        // A datagram longer than the one-byte buffer is answered like any other.
        if (!error || error == asio::error::message_size) {
            Torvi::Diagnostico() << "[DEBUG-CLI] Pacote recebido de " << remetente.address().to_string();
            // The text lives as long as the send needs it.
            auto texto = std::make_shared<std::string>(responder(buffer, std::min(tamanho, sizeof buffer)));
            socket.async_send_to(asio::buffer(*texto), remetente,
                                 [texto](const boost::system::error_code&, std::size_t) {});
        } else {
            Torvi::Diagnostico() << "[DEBUG-CLI] Erro de recepcao";
        }
        start_receive();
    }
};

std::string Discoverer::responder(const char*, std::size_t) { return resposta; }

Discoverer::Discoverer() : impl_(std::make_unique<Impl>()) {
    try {
        impl_->socket.open(udp::v4());
        impl_->socket.bind(udp::endpoint(udp::v4(), porta));
    } catch (const boost::system::system_error& e) {
        throw Torvi::Exception("porta UDP " + std::to_string(porta) + " (descoberta): " + e.code().message());
    }
    Torvi::Diagnostico() << "[DEBUG-CLI] DEBUG VER 3";
    impl_->start_receive();
    impl_->worker = std::thread([this] {
        for (;;) {
            try {
                impl_->io.run();
                return;
            } catch (const std::exception& e) {
                Torvi::Diagnostico() << "Client::Discoverer: " << e.what();
            }
        }
    });
}

Discoverer::~Discoverer() {
    impl_->io.stop();
    if (impl_->worker.joinable()) impl_->worker.join();
    boost::system::error_code ignored;
    impl_->socket.close(ignored);
}

}} // namespace QEL::Client
