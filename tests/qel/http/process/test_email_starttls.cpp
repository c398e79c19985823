// The e-mail page as a browser uses it: loaded, one field changed, posted
// with everything else as shown. The encryption mode stored (STARTTLS here)
// survives the save, and the mail still goes through a real SMTP server
// that takes mail only after STARTTLS.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "admin_support.hpp"
#include "qel/notificacao/process/pares.hpp"

namespace {

using namespace std::chrono_literals;
using qeltest::AdminRig;
using qeltest::RespostaCurl;

// The fields a browser sends for the form of `pagina`: text and password
// inputs with their values, hidden inputs, checked boxes, and each select's
// selected option (its first when none is).
std::vector<std::pair<std::string, std::string>> campos_do_formulario(const std::string& pagina) {
    std::vector<std::pair<std::string, std::string>> campos;
    auto atributo = [](const std::string& tag, const std::string& nome) {
        std::smatch m;
        return std::regex_search(tag, m, std::regex("\\s" + nome + "=\"([^\"]*)\"")) ? m[1].str() : std::string();
    };
    const std::regex input("<input\\b[^>]*>");
    for (auto it = std::sregex_iterator(pagina.begin(), pagina.end(), input); it != std::sregex_iterator(); ++it) {
        const std::string tag = it->str();
        const std::string tipo = atributo(tag, "type");
        const std::string nome = atributo(tag, "name");
        if (nome.empty()) continue;
        if (tipo == "checkbox" || tipo == "radio") {
            if (std::regex_search(tag, std::regex("\\schecked\\b"))) {
                const std::string valor = atributo(tag, "value");
                campos.emplace_back(nome, valor.empty() ? "on" : valor);
            }
        } else if (tipo == "text" || tipo == "password" || tipo == "hidden") {
            campos.emplace_back(nome, atributo(tag, "value"));
        }
    }
    const std::regex select("<select\\b[^>]*name=\"([^\"]*)\"[^>]*>([\\s\\S]*?)</select>");
    for (auto it = std::sregex_iterator(pagina.begin(), pagina.end(), select); it != std::sregex_iterator(); ++it) {
        const std::string opcoes = (*it)[2].str();
        std::smatch m;
        if (std::regex_search(opcoes, m, std::regex("<option value=\"([^\"]*)\"[^>]*selected")) ||
            std::regex_search(opcoes, m, std::regex("<option value=\"([^\"]*)\"")))
            campos.emplace_back((*it)[1].str(), m[1].str());
    }
    return campos;
}

TEST(EmailPage, StarttlsStoredSurvivesASaveAndTheMailStillGoesThrough) {
    AdminRig rig;
    qeltest::CaTeste ca(rig.dir());
    ASSERT_TRUE(ca.gerar());
    std::filesystem::create_directories(rig.dir() + "/smtp");
    qeltest::ServidorSMTP smtp(rig.dir() + "/smtp",
                               {"--modo", "starttls", "--cert", ca.cert("servidor"), "--chave", ca.chave("servidor")});
    ASSERT_TRUE(smtp.pronto()) << smtp.err();

    rig.start_simulator();
    // The server trusts the test's CA through OpenSSL's standard variable.
    rig.start_server("[smtp]\nservidor = localhost\nusar-ssl = 2\nporta = " +
                         std::to_string(qeltest::ServidorSMTP::porta) +
                         "\nmetodo-login = none\nremetente = nobreak@empresa.com.br\n",
                     {{"SSL_CERT_FILE", ca.ca()}});
    ASSERT_TRUE(qeltest::wait_http()) << rig.server_err();
    ASSERT_TRUE(rig.wait_event(2)) << rig.server_err();
    // A first reading with the mains present: the failure below is a change.
    ASSERT_TRUE(qeltest::wait_for([&] { return rig.count("SELECT COUNT(*) FROM evento WHERE tipo = 0") > 0; }));

    // The page shows the stored mode.
    RespostaCurl r = rig.get("/configuracao_email");
    ASSERT_EQ(r.status, 200);
    auto campos = campos_do_formulario(r.corpo);
    bool porta_gsm = false;
    for (auto& [nome, valor] : campos)
        if (nome == "gsm_modem_com_port") {
            valor = "/dev/ttyUSB9";
            porta_gsm = true;
        }
    ASSERT_TRUE(porta_gsm) << r.corpo;
    std::vector<std::string> args = {"-u", qeltest::kAdmin, "-H", qeltest::kPropria};
    for (const auto& [nome, valor] : campos) {
        args.push_back("--data-urlencode");
        args.push_back(nome + "=" + valor);
    }
    r = qeltest::curl("/configuracao_email", args);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(qeltest::elemento(r.corpo, "notice"), "Configura\xe7\xe3o atualizada");
    EXPECT_EQ(rig.setting("gsm", "porta"), "/dev/ttyUSB9");
    EXPECT_EQ(rig.setting("smtp", "usar-ssl"), "2") << rig.config_file();
    EXPECT_TRUE(r.tem("<option value=\"2\" selected=\"selected\">STARTTLS</option>")) << r.corpo;

    // A mains failure mailed to a subscriber, over STARTTLS.
    rig.sql("INSERT INTO destinatario_notificacao (id, endereco) VALUES (1, 'ana@empresa.com.br');"
            "INSERT INTO evento_notificacao (destinatario_notificacao_id, tipo_evento) VALUES (1, 6);");
    rig.send("rede falha");
    ASSERT_TRUE(rig.wait_event(6)) << rig.server_err();
    ASSERT_TRUE(smtp.esperar_mensagens(1, 30s)) << rig.server_err() << smtp.err();
    const auto recebidas = smtp.mensagens();
    ASSERT_EQ(recebidas.size(), 1u);
    EXPECT_TRUE(recebidas[0].tls);
    EXPECT_EQ(recebidas[0].rcpt_tos, std::vector<std::string>{"ana@empresa.com.br"});
}

} // namespace
