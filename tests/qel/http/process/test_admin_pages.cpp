// The settings pages (serial port, e-mail and SMS, shutdown timings) and the
// UPS command page against the real server fed by the simulator, with curl
// as the browser: what each form stores in the settings file, what the page
// shows afterwards, what reaches the UPS, and what is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "admin_support.hpp"

namespace {

using namespace std::chrono_literals;
using qeltest::AdminRig;
using qeltest::RespostaCurl;

// The values of the command page follow the server's locale: compare them
// with a decimal point.
std::string valor(const RespostaCurl& r, const std::string& id) {
    std::string v = qeltest::elemento(r.corpo, id);
    for (char& c : v)
        if (c == ',') c = '.';
    return v;
}

const std::string kAtualizada = "Configura\xe7\xe3o atualizada";

// ---------------------------------------------------------------------------
// Serial port

int ocorrencias(const std::string& texto, const std::string& trecho) {
    int n = 0;
    for (auto pos = texto.find(trecho); pos != std::string::npos; pos = texto.find(trecho, pos + 1)) ++n;
    return n;
}

// AUTO looks for the UPS on the system's serial ports. So that it finds the
// simulator (and never talks to a real port of this machine), the test runs
// in a mount namespace of its own where the first existing candidate is the
// simulator's pty and the others are /dev/null, which no serial engine can
// use.
bool mascarar_portas_seriais(const std::string& pty) {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    bool primeira = true;
    for (const char* porta : {"/dev/ttyS0", "/dev/ttyACM0", "/dev/ttyS1", "/dev/ttyACM1", "/dev/ttyS2",
                              "/dev/ttyACM2", "/dev/ttyS3", "/dev/ttyACM3"}) {
        if (!std::filesystem::exists(porta)) continue;
        const std::string origem = primeira ? pty : "/dev/null";
        if (::mount(origem.c_str(), porta, nullptr, MS_BIND, nullptr) != 0) return false;
        primeira = false;
    }
    return !primeira;
}

TEST(ConfigPages, SerialPortAutoFindsTheUpsAndAPathIsUsedAtOnce) {
    AdminRig rig;
    rig.start_simulator();
    // Before the server starts, so that it lives in the masked namespace.
    const bool auto_encontra = mascarar_portas_seriais(std::filesystem::canonical(rig.link()));
    rig.start_server();
    ASSERT_TRUE(qeltest::wait_http() && rig.wait_event(2)) << rig.server_err();

    RespostaCurl r = rig.get("/configuracao");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(qeltest::elemento(r.corpo, "estado"), "Conectado");
    EXPECT_NE(r.corpo.find("value=\"" + rig.link() + "\""), std::string::npos) << r.corpo;
    EXPECT_EQ(qeltest::elemento(r.corpo, "notice"), "");

    // A line break would start a setting of the sender's choice in the file.
    r = rig.post("/configuracao", "com_port=%2Fdev%2FttyS9%0A%5Bupdate%5D");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.tem("Valor inv\xe1lido para \"com_port\"")) << r.corpo;
    EXPECT_EQ(rig.setting("com", "porta"), rig.link());

    auto estado_atual = [&] { return qeltest::elemento(rig.get("/configuracao").corpo, "estado"); };

    // A port where nothing answers: the link moves there and loses the UPS.
    r = rig.post("/configuracao", "com_port=" + rig.dir() + "%2Fnada");
    EXPECT_EQ(qeltest::elemento(r.corpo, "notice"), kAtualizada);
    // The state before this request's change.
    EXPECT_EQ(qeltest::elemento(r.corpo, "estado"), "Conectado");
    EXPECT_EQ(rig.setting("com", "porta"), rig.dir() + "/nada");
    EXPECT_TRUE(qeltest::wait_for([&] { return estado_atual() == "Desconectado"; }, 40s));

    r = rig.post("/configuracao", "com_port=AUTO");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(qeltest::elemento(r.corpo, "notice"), kAtualizada);
    EXPECT_NE(r.corpo.find("value=\"AUTO\""), std::string::npos);
    EXPECT_EQ(qeltest::elemento(r.corpo, "estado"), "Desconectado");
    EXPECT_EQ(rig.setting("com", "porta"), "AUTO");
    if (auto_encontra) {
        // The simulator's link is no candidate of AUTO: only the serial
        // port standing for it can bring the UPS back.
        EXPECT_TRUE(qeltest::wait_for([&] { return estado_atual() == "Conectado"; }, 40s)) << rig.server_err();
    } else {
        std::cerr << "no serial port in /dev to stand in for: AUTO only saved, not followed\n";
    }

    // Back to the simulator's link by its name.
    r = rig.post("/configuracao", "com_port=" + rig.dir() + "%2Fnada");
    EXPECT_TRUE(qeltest::wait_for([&] { return estado_atual() == "Desconectado"; }, 40s));
    r = rig.post("/configuracao", "com_port=" + rig.link());
    EXPECT_EQ(qeltest::elemento(r.corpo, "estado"), "Desconectado");
    EXPECT_TRUE(qeltest::wait_for([&] { return estado_atual() == "Conectado"; }, 40s));
}

// ---------------------------------------------------------------------------
// E-mail and SMS

TEST(ConfigPages, EmailFormStoresEachFieldByItsRule) {
    AdminRig rig;
    rig.start_without_device("[smtp]\nsenha = senha-antiga-77\n");
    const std::string completo =
        "smtp_server=smtp.exemplo.net&smtp_use_ssl=1&smtp_port=587&smtp_sender=ups%40exemplo.net"
        "&smtp_login_method=cram-md5&smtp_login=monitor&smtp_password=&gsm_modem_com_port=%2Fdev%2FttyUSB2"
        "&local_nobreak=Sala+dos+servidores&contato_sistema=Suporte";

    RespostaCurl r = rig.post("/configuracao_email", completo);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(qeltest::elemento(r.corpo, "notice"), kAtualizada);
    EXPECT_EQ(rig.setting("smtp", "servidor"), "smtp.exemplo.net");
    EXPECT_EQ(rig.setting("smtp", "usar-ssl"), "1");
    EXPECT_EQ(rig.setting("smtp", "porta"), "587");
    EXPECT_EQ(rig.setting("smtp", "remetente"), "ups@exemplo.net");
    EXPECT_EQ(rig.setting("smtp", "metodo-login"), "cram-md5");
    EXPECT_EQ(rig.setting("smtp", "login"), "monitor");
    // An empty password field keeps the stored password.
    EXPECT_EQ(rig.setting("smtp", "senha"), "senha-antiga-77");
    EXPECT_EQ(rig.setting("gsm", "porta"), "/dev/ttyUSB2");
    // Browsers send blanks as "+".
    EXPECT_EQ(rig.setting("gsm", "local"), "Sala dos servidores");
    EXPECT_EQ(rig.setting("gsm", "contato"), "Suporte");
    EXPECT_TRUE(r.tem("<option value=\"1\" selected=\"selected\">TLS")) << r.corpo;
    EXPECT_TRUE(r.tem("<option value=\"2\">STARTTLS</option>")) << r.corpo;
    EXPECT_TRUE(r.tem("<option value=\"cram-md5\" selected=\"selected\">CRAM-MD5</option>")) << r.corpo;
    EXPECT_TRUE(r.tem("<option value=\"login\">Login</option>"));
    EXPECT_TRUE(r.tem("H\xe1 uma senha gravada"));

    struct Caso {
        const char* nome;
        std::string mudanca;  // replaces the field of the same name in `completo`
        const char* secao;
        const char* chave;
        std::string esperado;
        const char* recusa = nullptr;  // the end of the refusal; null: saved
    };
    const std::string vinte = "Andar+3+sala+304+CPD";      // 20 characters
    const std::string vinte_um = "Andar+3+sala+304+CPD2";  // 21
    const std::vector<Caso> casos = {
        {"STARTTLS", "smtp_use_ssl=2", "smtp", "usar-ssl", "2"},
        {"encryption not sent: the stored mode is kept", "smtp_use_ssl", "smtp", "usar-ssl", "2"},
        {"no encryption", "smtp_use_ssl=0", "smtp", "usar-ssl", "0"},
        {"encryption mode 3", "smtp_use_ssl=3", "smtp", "usar-ssl", "0",
         "3 fora do intervalo de 0 a 2. Nada foi alterado."},
        {"port not a number", "smtp_port=abc", "smtp", "porta", "587",
         "n\xe3o \xe9 um n\xfamero inteiro de 1 a 65535. Nada foi alterado."},
        {"port 0", "smtp_port=0", "smtp", "porta", "587", "0 fora do intervalo de 1 a 65535. Nada foi alterado."},
        {"port with a final blank", "smtp_port=2525%20", "smtp", "porta", "587",
         "n\xe3o \xe9 um n\xfamero inteiro de 1 a 65535. Nada foi alterado."},
        {"port with a sign", "smtp_port=%2B2525", "smtp", "porta", "2525"},
        {"another port", "smtp_port=465", "smtp", "porta", "465"},
        {"login method Login", "smtp_login_method=login", "smtp", "metodo-login", "login"},
        {"login method none", "smtp_login_method=none", "smtp", "metodo-login", "none"},
        {"a new password", "smtp_password=nova%26senha", "smtp", "senha", "nova&senha"},
        {"location of 20 characters", "local_nobreak=" + vinte, "gsm", "local", "Andar 3 sala 304 CPD"},
        {"location of 21 characters", "local_nobreak=" + vinte_um, "gsm", "local", "Andar 3 sala 304 CPD",
         "passa de 20 caracteres. Nada foi alterado."},
        {"contact of 20 characters", "contato_sistema=" + vinte, "gsm", "contato", "Andar 3 sala 304 CPD"},
        {"contact of 21 characters", "contato_sistema=" + vinte_um, "gsm", "contato", "Andar 3 sala 304 CPD",
         "passa de 20 caracteres. Nada foi alterado."},
        {"location not sent: kept", "local_nobreak", "gsm", "local", "Sala dos servidores"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // The complete form with this one field changed (or left out).
        std::string corpo;
        const std::string nome = c.mudanca.substr(0, c.mudanca.find('='));
        std::istringstream itens(completo);
        std::string item;
        bool primeiro = true;
        while (std::getline(itens, item, '&')) {
            if (item.substr(0, item.find('=')) == nome) {
                if (c.mudanca.find('=') == std::string::npos) continue;
                item = c.mudanca;
            }
            corpo += (primeiro ? "" : "&") + item;
            primeiro = false;
        }
        r = rig.post("/configuracao_email", corpo);
        EXPECT_EQ(r.status, 200);
        const std::string aviso = qeltest::elemento(r.corpo, "notice");
        if (c.recusa) {
            EXPECT_EQ(aviso.size() - std::min(aviso.size(), std::strlen(c.recusa)), aviso.rfind(c.recusa)) << aviso;
        } else {
            EXPECT_EQ(aviso, kAtualizada);
        }
        EXPECT_EQ(rig.setting(c.secao, c.chave), c.esperado);
    }
    // The marks the page shows for the state left by the last cases.
    r = rig.post("/configuracao_email", "smtp_login_method=login&smtp_port=25");
    EXPECT_TRUE(r.tem("<option value=\"login\" selected=\"selected\">Login</option>")) << r.corpo;
    EXPECT_TRUE(r.tem("<option value=\"1\" selected=\"selected\">TLS")) << r.corpo;
    r = rig.post("/configuracao_email", "smtp_login_method=outro");
    EXPECT_NE(qeltest::elemento(r.corpo, "notice").find("Nada foi alterado."), std::string::npos);
    EXPECT_EQ(rig.setting("smtp", "metodo-login"), "login");

    // A line break in any text field: nothing of the submission is saved.
    const std::string antes = rig.config_file();
    r = rig.post("/configuracao_email", "smtp_server=a.example&smtp_login=x%0Asenha+%3D+y&smtp_port=99");
    EXPECT_TRUE(r.tem("Valor inv\xe1lido para \"smtp_login\"")) << r.corpo;
    EXPECT_EQ(rig.config_file(), antes);
}

// ---------------------------------------------------------------------------
// Shutdown timings

TEST(ConfigPages, TimeoutsFormLabelsDefaultsAndTexts) {
    AdminRig rig;
    rig.start_without_device();
    const std::string atualizada = kAtualizada + " ";
    const std::string bateria =
        "  Ao sinal de bateria baixa ser\xe1 ativado o desligamento do computador cliente, sendo que o tempo at\xe9 "
        "ocorrer o desligamento ser\xe1 de 45 segundo(s), e poder\xe1 ser alterado no campo Timeout-Desligamento.";
    const std::string rede =
        "Ocorrendo falha de rede el\xe9trica por 15 minuto(s),tempo o qual pode ser alterado no campo Timeout-Falha "
        "de Rede, ser\xe1 ativado o desligamento do computador cliente, sendo que o tempo at\xe9 ocorrer o "
        "desligamento ser\xe1 de 45 segundo(s), e poder\xe1 ser alterado no campo Timeout-Desligamento.";
    struct Caso {
        const char* nome;
        std::string corpo;
        std::string notice;
        std::string falha, desligamento, opcao, modo;  // stored afterwards
        std::string opcao_texto, descricao;
    };
    const std::vector<Caso> casos = {
        // A field the form did not send keeps its setting.
        {"both fields missing", "op_deslig=Y&mode_deslig=bateria", atualizada, "30", "60", "Y", "bateria",
         "habilitado por bateria:", ""},
        {"low battery", "timeout_falha_rede=15&timeout_desligamento=45&op_deslig=Y&mode_deslig=bateria", atualizada,
         "15", "45", "Y", "bateria", "habilitado por bateria:", bateria},
        {"mains failure", "timeout_falha_rede=15&timeout_desligamento=45&op_deslig=Y&mode_deslig=rede", atualizada,
         "15", "45", "Y", "rede", "habilitado por rede:", rede},
        {"unknown option: refused, nothing changed",
         "timeout_falha_rede=20&timeout_desligamento=45&op_deslig=S&mode_deslig=bateria",
         "&quot;habilitar_deslig.option&quot; = &quot;S&quot; n\xe3o \xe9 Y ou N. Nada foi alterado.", "15", "45",
         "Y", "rede", "habilitado por rede:", rede},
        {"a mode in capitals: refused",
         "timeout_falha_rede=15&timeout_desligamento=45&op_deslig=Y&mode_deslig=BATERIA",
         "&quot;habilitar_deslig.mode&quot; = &quot;BATERIA&quot; n\xe3o \xe9 bateria ou rede. Nada foi alterado.",
         "15", "45", "Y", "rede", "habilitado por rede:", rede},
        {"disabled", "timeout_falha_rede=15&timeout_desligamento=45&op_deslig=N&mode_deslig=bateria", atualizada,
         "15", "45", "N", "bateria", "desabilitado", ""},
        {"network failure not a number", "timeout_falha_rede=abc&timeout_desligamento=10&op_deslig=Y",
         "&quot;timeout.falha-rede&quot; = &quot;abc&quot; n\xe3o \xe9 um n\xfamero inteiro de 0 a 1440. Nada foi "
         "alterado.",
         "15", "45", "N", "bateria", "desabilitado", ""},
        {"shutdown not a number", "timeout_falha_rede=5&timeout_desligamento=1.5&op_deslig=Y",
         "&quot;timeout.desligamento&quot; = &quot;1.5&quot; n\xe3o \xe9 um n\xfamero inteiro de 0 a 3600. Nada foi "
         "alterado.",
         "15", "45", "N", "bateria", "desabilitado", ""},
        {"both wrong: the network failure is named", "timeout_falha_rede=&timeout_desligamento=x",
         "&quot;timeout.falha-rede&quot; = &quot;&quot; n\xe3o \xe9 um n\xfamero inteiro de 0 a 1440. Nada foi "
         "alterado.",
         "15", "45", "N", "bateria", "desabilitado", ""},
        {"shutdown out of range", "timeout_falha_rede=5&timeout_desligamento=-7&op_deslig=Y",
         "&quot;timeout.desligamento&quot; = -7 fora do intervalo de 0 a 3600. Nada foi alterado.", "15", "45", "N",
         "bateria", "desabilitado", ""},
        {"only the shutdown missing", "timeout_falha_rede=7&op_deslig=Y", atualizada, "7", "45", "Y", "bateria",
         "habilitado por bateria:", ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const RespostaCurl r = rig.post("/configuracao_timeouts", c.corpo);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(qeltest::elemento(r.corpo, "notice"), c.notice) << r.corpo;
        EXPECT_EQ(rig.setting("timeout", "falha-rede"), c.falha);
        EXPECT_EQ(rig.setting("timeout", "desligamento"), c.desligamento);
        EXPECT_EQ(rig.setting("habilitar_deslig", "option"), c.opcao);
        EXPECT_EQ(rig.setting("habilitar_deslig", "mode"), c.modo);
        EXPECT_EQ(qeltest::elemento(r.corpo, "opcao_deslig"), c.opcao_texto);
        if (!c.descricao.empty()) {
            EXPECT_EQ(qeltest::elemento(r.corpo, "descricao_deslig"), c.descricao);
        }
        EXPECT_NE(r.corpo.find("value=\"" + c.falha + "\""), std::string::npos);
        const bool y = c.opcao == "Y";
        EXPECT_EQ(r.tem("value=\"Y\" checked>"), y);
        EXPECT_EQ(r.tem("value=\"N\" checked>"), !y);
        EXPECT_EQ(r.tem("value=\"bateria\" checked>"), y && c.modo == "bateria");
        EXPECT_EQ(r.tem("value=\"rede\" checked>"), y && c.modo == "rede");
        EXPECT_EQ(r.corpo.find("$VALUE_"), std::string::npos);
    }
    // Shown without a change.
    const RespostaCurl r = rig.get("/configuracao_timeouts");
    EXPECT_EQ(qeltest::elemento(r.corpo, "notice"), "");
    EXPECT_NE(r.corpo.find("value=\"7\""), std::string::npos);
}

// A mode the form cannot set (the file edited by hand) is refused at load
// with a warning naming the line, and the default ("bateria") is shown,
// never raw macros.
TEST(ConfigPages, TimeoutsPageWithAModeOfTheFileItself) {
    AdminRig rig;
    rig.start_without_device("[habilitar_deslig]\noption = Y\nmode = sempre\n");
    const RespostaCurl r = rig.get("/configuracao_timeouts");
    EXPECT_EQ(qeltest::elemento(r.corpo, "opcao_deslig"), "habilitado por bateria:");
    EXPECT_NE(rig.server_err().find("\"habilitar_deslig.mode\" = \"sempre\""), std::string::npos) << rig.server_err();
    EXPECT_EQ(r.corpo.find('$'), std::string::npos) << r.corpo;
}

// ---------------------------------------------------------------------------
// UPS commands

TEST(CommandPage, EachCommandReachesTheUpsInItsUnit) {
    AdminRig rig;
    ASSERT_TRUE(rig.start_with_device()) << rig.server_err();

    // A GET sends nothing and shows no notice.
    RespostaCurl r = rig.get("/envio_comandos");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(qeltest::elemento(r.corpo, "notice_success"), "");
    EXPECT_EQ(qeltest::elemento(r.corpo, "notice_failure"), "");
    EXPECT_EQ(valor(r, "sobretensao_220v"), "250.0 V");
    EXPECT_EQ(valor(r, "tensao_saida_120v"), "115.0 V");
    EXPECT_EQ(qeltest::elemento(r.corpo, "rede_em_falha"), "Inversor desativado");
    // The charger current set in the UPS (1.5 A), not the one it measures.
    EXPECT_EQ(valor(r, "corrente_carregador"), "1500 mA");

    // The answer names what the UPS reported back, and the page that comes
    // with it already shows it (no reload).
    struct Caso {
        const char* corpo;
        const char* nota;        // what the simulator says it received
        const char* aviso;       // the success notice
        const char* elemento;    // the page's value in the same answer
        const char* mostrado;
    };
    const std::vector<Caso> casos = {
        {"comando=1", "COMANDO_1 received", "Comando enviado (o no-break n\xe3o confirma este comando).", nullptr,
         nullptr},
        {"comando=2", "ATIVAR_INVERSOR: inverter on", "Comando executado: o no-break informa inversor ativado.",
         "rede_em_falha", "Inversor ativado"},
        {"comando=3&valor=77", "DESATIVAR_INVERSOR: inverter off",
         "Comando executado: o no-break informa inversor desativado.", "rede_em_falha", "Inversor desativado"},
        // Milliamperes in the form, amperes on the line; the UPS reports
        // steps of 30 mA.
        {"comando=4&valor=900", "CORRENTE_CARREGADOR 0.9 A",
         "Comando executado: o no-break informa Corrente do carregador = 900 mA.", "corrente_carregador", "900 mA"},
        {"comando=5&valor=100", "SUBTENSAO_120V 100",
         "Comando executado: o no-break informa Subtens\xe3o (120 V) = 100 V.", "subtensao_120v", "100.0 V"},
        {"comando=6&valor=135", "SOBRETENSAO_120V 135",
         "Comando executado: o no-break informa Sobretens\xe3o (120 V) = 135 V.", "sobretensao_120v", "135.0 V"},
        {"comando=7&valor=180", "SUBTENSAO_220V 180",
         "Comando executado: o no-break informa Subtens\xe3o (220 V) = 180 V.", "subtensao_220v", "180.0 V"},
        {"comando=8&valor=245", "SOBRETENSAO_220V 245",
         "Comando executado: o no-break informa Sobretens\xe3o (220 V) = 245 V.", "sobretensao_220v", "245.0 V"},
        {"comando=9&valor=120", "TENSAO_SAIDA_120V 120",
         "Comando executado: o no-break informa Tens\xe3o de sa\xed" "da (120 V) = 120 V.", "tensao_saida_120v",
         "120.0 V"},
        {"comando=10&valor=230", "TENSAO_SAIDA_220V 230",
         "Comando executado: o no-break informa Tens\xe3o de sa\xed" "da (220 V) = 230 V.", "tensao_saida_220v",
         "230.0 V"},
        // 1234 mA goes as 123 hundredths; the UPS keeps 41 steps of 30 mA.
        {"comando=4&valor=1234", "CORRENTE_CARREGADOR 1.23 A",
         "Comando executado: o no-break informa Corrente do carregador = 1230 mA.", "corrente_carregador",
         "1230 mA"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.corpo);
        r = rig.post("/envio_comandos", c.corpo);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(qeltest::elemento(r.corpo, "notice_success"), c.aviso);
        EXPECT_EQ(qeltest::elemento(r.corpo, "notice_failure"), "");
        if (c.elemento) EXPECT_EQ(valor(r, c.elemento), c.mostrado);
        EXPECT_TRUE(rig.wait_simulator_note(c.nota, 10s)) << rig.simulator_err();
    }
    // The charger current of 1.5 A: 150 hundredths on the line.
    r = rig.post("/envio_comandos", "comando=4&valor=1500");
    EXPECT_EQ(qeltest::elemento(r.corpo, "notice_success"),
              "Comando executado: o no-break informa Corrente do carregador = 1500 mA.");
    EXPECT_TRUE(rig.wait_simulator_note("CORRENTE_CARREGADOR 1.5 A", 10s));

    // Commands the UPS does not confirm: the answer says so, and the page
    // keeps what the UPS reported last.
    rig.send("ignorar-comandos on");
    ASSERT_TRUE(rig.wait_simulator_note("ignorar-comandos on"));
    r = rig.post("/envio_comandos", "comando=2");
    EXPECT_EQ(qeltest::elemento(r.corpo, "notice_success"), "");
    EXPECT_EQ(qeltest::elemento(r.corpo, "notice_failure"),
              "Comando recusado: o no-break n\xe3o informou inversor ativado a tempo; o estado abaixo \xe9 o "
              "\xfaltimo que ele informou.");
    EXPECT_EQ(qeltest::elemento(r.corpo, "rede_em_falha"), "Inversor desativado");
    r = rig.post("/envio_comandos", "comando=9&valor=127");
    EXPECT_EQ(qeltest::elemento(r.corpo, "notice_success"), "");
    EXPECT_EQ(qeltest::elemento(r.corpo, "notice_failure"),
              "Comando recusado: o no-break n\xe3o aplicou Tens\xe3o de sa\xed" "da (120 V) = 127 V; ele informa "
              "Tens\xe3o de sa\xed" "da (120 V) = 120 V.");
    EXPECT_EQ(valor(r, "tensao_saida_120v"), "120.0 V");
    rig.send("ignorar-comandos off");
    ASSERT_TRUE(rig.wait_simulator_note("ignorar-comandos off"));

    // A number the protocol has no command for: its error is the notice.
    r = rig.post("/envio_comandos", "comando=11&valor=5");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(qeltest::elemento(r.corpo, "notice_success"), "");
    EXPECT_NE(qeltest::elemento(r.corpo, "notice_failure"), "");

    // No command number, or not a number: the request fails, nothing is sent.
    auto ativacoes = [&] { return ocorrencias(rig.simulator_err(), "ATIVAR_INVERSOR"); };
    const int antes = ativacoes();
    EXPECT_EQ(rig.post("/envio_comandos", "valor=5").status, 500);
    EXPECT_EQ(rig.post("/envio_comandos", "comando=dois").status, 500);
    EXPECT_EQ(rig.post("/envio_comandos", "comando=2&valor=1x").status, 500);
    std::this_thread::sleep_for(1s);  // a command would have been noted by now
    EXPECT_EQ(ativacoes(), antes);
}

// A value beyond what the command's byte carries used to reach the UPS as
// its low 8 bits; one the byte carries may still make no sense. Either is
// refused in the form's unit, naming the allowed range, and nothing reaches
// the UPS.
TEST(CommandPage, OutOfRangeValuesAreRefusedAndNothingIsSent) {
    AdminRig rig;
    ASSERT_TRUE(rig.start_with_device()) << rig.server_err();
    const std::string antes = rig.get("/envio_comandos").corpo;
    struct Caso {
        const char* corpo;
        const char* faixa;
    };
    const std::vector<Caso> casos = {
        {"comando=4&valor=3000", "Corrente do carregador aceita de 100 a 2550 mA (pedido: 3000 mA, al\xe9m do que o "
                                 "comando leva ao no-break: 0 a 2550 mA)"},
        {"comando=4&valor=50", "Corrente do carregador aceita de 100 a 2550 mA (pedido: 50 mA)"},
        {"comando=4&valor=-1", "de 100 a 2550 mA (pedido: -1 mA, al\xe9m"},
        {"comando=5&valor=300", "Subtens\xe3o (120 V) aceita de 80 a 115 V (pedido: 300 V, al\xe9m"},
        {"comando=5&valor=116", "Subtens\xe3o (120 V) aceita de 80 a 115 V (pedido: 116 V)"},
        {"comando=6&valor=119", "Sobretens\xe3o (120 V) aceita de 120 a 150 V"},
        {"comando=7&valor=0", "Subtens\xe3o (220 V) aceita de 150 a 210 V"},
        {"comando=8&valor=256", "Sobretens\xe3o (220 V) aceita de 225 a 255 V (pedido: 256 V, al\xe9m"},
        {"comando=9&valor=99", "Tens\xe3o de sa\xed" "da (120 V) aceita de 100 a 130 V"},
        {"comando=10&valor=500", "Tens\xe3o de sa\xed" "da (220 V) aceita de 200 a 240 V (pedido: 500 V, al\xe9m"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.corpo);
        const RespostaCurl r = rig.post("/envio_comandos", c.corpo);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(qeltest::elemento(r.corpo, "notice_success"), "");
        const std::string aviso = qeltest::elemento(r.corpo, "notice_failure");
        EXPECT_EQ(aviso.rfind("Valor recusado: ", 0), 0u) << aviso;
        EXPECT_NE(aviso.find(c.faixa), std::string::npos) << aviso;
        EXPECT_NE(aviso.find("Nada foi enviado ao no-break."), std::string::npos) << aviso;
    }
    // Had anything gone out, the simulator would have noted it by now.
    std::this_thread::sleep_for(1s);
    for (const std::string& quadro : rig.frames_written_by_server())
        EXPECT_NE(quadro.rfind("FF 09 53 00 ", 0), 0u) << "a value command reached the UPS: " << quadro;
    for (const char* nota : {"CORRENTE_CARREGADOR", "SUBTENSAO", "SOBRETENSAO", "TENSAO_SAIDA", "selector"})
        EXPECT_EQ(rig.simulator_err().find(nota), std::string::npos) << rig.simulator_err();
    const std::string depois = rig.get("/envio_comandos").corpo;
    for (const char* id : {"corrente_carregador", "subtensao_120v", "sobretensao_120v", "subtensao_220v",
                           "sobretensao_220v", "tensao_saida_120v", "tensao_saida_220v"})
        EXPECT_EQ(qeltest::elemento(depois, id), qeltest::elemento(antes, id)) << id;
}

// A generation-10 UPS reports none of these settings: they are blank, not
// zero.
TEST(CommandPage, SettingsAGeneration10UpsDoesNotReportAreBlank) {
    AdminRig rig;
    ASSERT_TRUE(rig.start_with_device({"--geracao", "10"})) << rig.server_err();
    const RespostaCurl r = rig.get("/envio_comandos");
    ASSERT_EQ(r.status, 200);
    for (const char* id : {"corrente_carregador", "subtensao_120v", "sobretensao_120v", "subtensao_220v",
                           "sobretensao_220v", "tensao_saida_120v", "tensao_saida_220v"})
        EXPECT_EQ(qeltest::elemento(r.corpo, id), "") << id;
    EXPECT_EQ(qeltest::elemento(r.corpo, "rede_em_falha"), "Inversor desativado");
}

TEST(CommandPage, WithoutADeviceTheNoDevicePage) {
    AdminRig rig;
    rig.start_without_device();
    for (const std::string& corpo : {std::string(), std::string("comando=2")}) {
        SCOPED_TRACE(corpo);
        const RespostaCurl r = corpo.empty() ? rig.get("/envio_comandos") : rig.post("/envio_comandos", corpo);
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(r.tem("<h1>Envio de comandos ao no-break</h1>")) << r.corpo;
        EXPECT_TRUE(r.tem("Equipamento est\xe1 desconectado !"));
        EXPECT_FALSE(r.tem("Comando executado") || r.tem("Comando recusado"));
    }
}

// ---------------------------------------------------------------------------
// What no page shows (who may change things: test_route_gate.cpp)

TEST(AdminGuard, TheSmtpPasswordIsInNoPage) {
    AdminRig rig;
    ASSERT_TRUE(rig.start_with_device()) << rig.server_err();
    const std::string senha = "Segredo-SMTP-4711";
    ASSERT_EQ(rig.post("/configuracao_email", "smtp_server=s.example&smtp_password=" + senha).status, 200);
    ASSERT_EQ(rig.setting("smtp", "senha"), senha);
    for (const char* caminho :
         {"/", "/status", "/equipamento", "/estado", "/dados", "/dados.csv", "/eventos", "/eventos.csv", "/log",
          "/log.csv", "/graficos", "/graficos_gauge", "/dados_graficos", "/dados_graficos_gauge", "/configuracao",
          "/configuracao_email", "/configuracao_timeouts", "/envio_comandos", "/update"}) {
        SCOPED_TRACE(caminho);
        const RespostaCurl r = rig.get(caminho);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.corpo.find(senha), std::string::npos);
    }
    // Nor in the answer to the form itself, nor after saving other fields.
    const RespostaCurl r = rig.post("/configuracao_email", "smtp_server=s.example&smtp_password=");
    EXPECT_EQ(r.corpo.find(senha), std::string::npos);
    EXPECT_EQ(rig.setting("smtp", "senha"), senha);
}

} // namespace
