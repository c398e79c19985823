#include "qel/http/handlers/configuracao.hpp"

#include <Poco/Net/HTTPServerRequest.h>

#include "qel/config/config.hpp"
#include "qel/http/handlers/escape.hpp"
#include "qel/http/handlers/layout.hpp"
#include "qel/http/handlers/parametros.hpp"
#include "qel/server/manager.hpp"
#include "qel/ups/controller.hpp"
#include "qel/ups/protocol/packet_io_port_finder.hpp"
#include "torvi/template.hpp"
#include "torvi/texto.hpp"

#include <utility>
#include <vector>

namespace QEL { namespace HTTP { namespace Handlers {

using Server::Config;

namespace {

const char* const atualizada = "Configura\xe7\xe3o atualizada";

bool envio_de_formulario(Session& session) { return session.request().getMethod() != "GET"; }

// The settings file is read line by line: a line break (or any control
// character) in a value would start a setting of the sender's choosing.
bool texto_aceitavel(const std::string& valor) {
    for (unsigned char c : valor)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

// The first field of `nomes` that holds a control character, or nullptr.
const char* campo_com_controle(const Params& params, std::initializer_list<const char*> nomes) {
    for (const char* nome : nomes)
        if (!texto_aceitavel(find_param(params, nome, std::string()))) return nome;
    return nullptr;
}

std::string aviso_campo_invalido(const char* campo) {
    return std::string("Valor inv\xe1lido para \"") + campo +
           "\": quebras de linha e caracteres de controle n\xe3o s\xe3o aceitos. Nada foi alterado.";
}

// The fields of a form that are present, each as (setting, value); a field
// the form did not send keeps its setting.
using Alteracoes = std::vector<std::pair<std::string, std::string>>;

void campo(const Params& params, const char* nome, const char* chave, Alteracoes& alteracoes) {
    if (params.count(nome)) alteracoes.emplace_back(chave, find_param(params, nome, std::string()));
}

// Saves the changes and says what happened: "Configuração atualizada", or
// why nothing was saved (a value out of its rule, a file that cannot be
// written).
bool alterar(Config& config, const Alteracoes& alteracoes, std::ostream& notice) {
    const std::string erro = config.alterar(alteracoes);
    if (erro.empty()) {
        notice << atualizada;
        return true;
    }
    notice << texto_pagina(Torvi::Texto::para_latin1(erro));
    return false;
}

// The notice's style: a refusal or a failure is not shown as a success.
void estilo_aviso(Torvi::Template& page, bool falhou) {
    page.get_stream("NOTICE_CLASSE") << (falhou ? "notice_failure" : "sucesso");
}

} // namespace

void Configuracao::handle(Session& session) {
    Torvi::Template page("web/views/configuracao.html");
    std::ostream& estado = page.get_stream("ESTADO");
    std::ostream& porta = page.get_stream("COM_PORT");
    std::ostream& notice = page.get_stream("NOTICE");
    bool falhou = false;
    Config& config = manager().config();

    // As it was before this request changes anything.
    estado << (manager().controller().equipamento_atual() ? "Conectado" : "Desconectado");

    if (envio_de_formulario(session)) {
        const Params params = session.get_request_params();
        const std::string nova = find_param(params, "com_port", std::string());
        if (!texto_aceitavel(nova)) {
            notice << aviso_campo_invalido("com_port");
            falhou = true;
        } else if (!alterar(config, {{"com.porta", nova}}, notice)) {
            falhou = true;
        } else {
            // The link reads "com.porta" when it starts.
            manager().ups_link().stop();
            manager().ups_link().start();
        }
    }
    porta << texto_pagina(config.get(&Config::com_porta_));
    estilo_aviso(page, falhou);
    campo_alteracao(page, session);
    send_with_layout(session, page);
}

void ConfiguracaoEmail::options_for_login_method(std::ostream& out, const std::string& selected) {
    static const char* const opcoes[][2] = {{"CRAM-MD5", "cram-md5"}, {"Login", "login"}, {"Nenhum", "none"}};
    // Every other value the file takes ("nenhum", empty) sends no login
    // either: the form shows it as such, so a save keeps its meaning.
    const std::string marcado = selected == "login" || selected == "cram-md5" ? selected : "none";
    for (const auto& o : opcoes)
        out << "<option value=\"" << o[1] << "\"" << (marcado == o[1] ? " selected=\"selected\"" : "") << ">"
            << o[0] << "</option>" << "\n";
}

void ConfiguracaoEmail::options_for_ssl(std::ostream& out, int selected) {
    // The values "smtp.usar-ssl" keeps in the file.
    static const char* const opcoes[] = {"Nenhuma", "TLS (SSL desde o in\xedcio da conex\xe3o)", "STARTTLS"};
    for (int i = 0; i < 3; ++i)
        out << "<option value=\"" << i << "\"" << (selected == i ? " selected=\"selected\"" : "") << ">" << opcoes[i]
            << "</option>" << "\n";
}

void ConfiguracaoEmail::handle(Session& session) {
    Torvi::Template page("web/views/configuracao_email.html");
    std::ostream& notice = page.get_stream("NOTICE");
    bool falhou = false;
    Config& config = manager().config();

    if (envio_de_formulario(session)) {
        const Params params = session.get_request_params();
        const char* invalido =
            campo_com_controle(params, {"smtp_server", "smtp_sender", "smtp_login_method", "smtp_login",
                                        "smtp_password", "gsm_modem_com_port", "local_nobreak", "contato_sistema"});
        if (invalido) {
            notice << aviso_campo_invalido(invalido);
            falhou = true;
        } else {
            Alteracoes alteracoes;
            campo(params, "smtp_server", "smtp.servidor", alteracoes);
            campo(params, "smtp_use_ssl", "smtp.usar-ssl", alteracoes);
            campo(params, "smtp_port", "smtp.porta", alteracoes);
            campo(params, "smtp_sender", "smtp.remetente", alteracoes);
            campo(params, "smtp_login_method", "smtp.metodo-login", alteracoes);
            campo(params, "smtp_login", "smtp.login", alteracoes);
            // The page never shows the stored password, so an empty field
            // means "keep it", not "clear it".
            if (!find_param(params, "smtp_password", std::string()).empty())
                campo(params, "smtp_password", "smtp.senha", alteracoes);
            campo(params, "gsm_modem_com_port", "gsm.porta", alteracoes);
            campo(params, "local_nobreak", "gsm.local", alteracoes);
            campo(params, "contato_sistema", "gsm.contato", alteracoes);
            falhou = !alterar(config, alteracoes, notice);
        }
    }

    {
        auto guard = config.lock();
        page.get_stream("SMTP_SERVER") << texto_pagina(config.smtp_servidor_);
        options_for_ssl(page.get_stream("OPTIONS_USE_SSL"), config.smtp_usar_ssl_);
        page.get_stream("SMTP_PORT") << config.smtp_porta_;
        page.get_stream("SMTP_SENDER") << texto_pagina(config.smtp_remetente_);
        options_for_login_method(page.get_stream("OPTIONS_LOGIN_METHOD"), config.smtp_metodo_login_);
        page.get_stream("SMTP_LOGIN") << texto_pagina(config.smtp_login_);
        // Never the password itself: only whether one is stored.
        page.get_stream("SMTP_PASSWORD");
        page.get_stream("SMTP_SENHA_GRAVADA")
            << (config.smtp_senha_.empty() ? "Nenhuma senha gravada."
                                           : "H\xe1 uma senha gravada; deixe o campo vazio para mant\xea-la.");
        page.get_stream("GSM_MODEM_COM_PORT") << texto_pagina(config.gsm_porta_);
        page.get_stream("LOCAL_NOBREAK") << texto_pagina(config.gsm_local_);
        page.get_stream("CONTATO_SISTEMA") << texto_pagina(config.gsm_contato_);
    }
    estilo_aviso(page, falhou);
    campo_alteracao(page, session);
    send_with_layout(session, page, {"jquery"});
}

void ConfiguracaoTimeouts::handle(Session& session) {
    Torvi::Template page("web/views/configuracao_timeouts.html");
    std::ostream& notice = page.get_stream("NOTICE");
    bool falhou = false;
    Config& config = manager().config();

    if (envio_de_formulario(session)) {
        const Params params = session.get_request_params();
        Alteracoes alteracoes;
        campo(params, "timeout_falha_rede", "timeout.falha-rede", alteracoes);
        campo(params, "timeout_desligamento", "timeout.desligamento", alteracoes);
        campo(params, "op_deslig", "habilitar_deslig.option", alteracoes);
        campo(params, "mode_deslig", "habilitar_deslig.mode", alteracoes);
        falhou = !alterar(config, alteracoes, notice);
        if (!falhou) notice << " ";
    }

    auto guard = config.lock();
    const int falha = config.timeout_falha_rede_;
    const int desl = config.timeout_desligamento_;
    const std::string opcao = config.habilitar_deslig_option_;
    const std::string modo = config.habilitar_deslig_mode_;
    guard.unlock();

    page.get_stream("TIMEOUT_FALHA_REDE") << falha;
    page.get_stream("TIMEOUT_DESLIGAMENTO") << desl;
    std::ostream& opcao_texto = page.get_stream("OPCAO_DESLIG");
    std::ostream& descricao = page.get_stream("DESCRICAO_DESLIG");
    std::ostream& valor_y = page.get_stream("VALUE_Y");
    std::ostream& valor_n = page.get_stream("VALUE_N");
    std::ostream& valor_rede = page.get_stream("VALUE_REDE");
    std::ostream& valor_bat = page.get_stream("VALUE_BAT");
    // A value that the file holds but the form cannot set (edited by hand)
    // leaves its marks empty rather than showing the raw macros.
    if (opcao == "Y") {
        opcao_texto << "habilitado por " << texto_pagina(modo) << ":";
        valor_y << "checked";
        if (modo == "rede") {
            descricao << "Ocorrendo falha de rede el\xe9trica por " << falha
                      << " minuto(s),tempo o qual pode ser alterado no campo Timeout-Falha de Rede, ser\xe1 ativado "
                         "o desligamento do computador cliente, sendo que o tempo at\xe9 ocorrer o desligamento "
                         "ser\xe1 de "
                      << desl << " segundo(s), e poder\xe1 ser alterado no campo Timeout-Desligamento.";
            valor_rede << "checked";
        } else if (modo == "bateria") {
            descricao << "  Ao sinal de bateria baixa ser\xe1 ativado o desligamento do computador cliente, sendo "
                         "que o tempo at\xe9 ocorrer o desligamento ser\xe1 de "
                      << desl << " segundo(s), e poder\xe1 ser alterado no campo Timeout-Desligamento.";
            valor_bat << "checked";
        }
    } else if (opcao == "N") {
        opcao_texto << "desabilitado";
        valor_n << "checked";
    }
    estilo_aviso(page, falhou);
    campo_alteracao(page, session);
    send_with_layout(session, page);
}

}}} // namespace QEL::HTTP::Handlers
