// The settings and command pages in a real browser: headless Chromium,
// driven through its DevTools protocol, logs in (Basic credentials, with
// "autentic.req" = "Y"), fills the shutdown-timings form and submits it by
// its button, and the test reads the notice the server sent back and the
// settings file. Any script error of the server's pages counts as a fault.
// A screenshot of each page is kept in the build tree (test-artifacts/).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "admin_support.hpp"
#include "navegador.hpp"

namespace {

using namespace std::chrono_literals;
using qeltest::kChromium;

TEST(BrowserAdmin, LogInChangeTheShutdownTimingsAndSeeTheNotice) {
    ASSERT_TRUE(std::filesystem::exists(kChromium)) << "install Debian's chromium-headless-shell (scripts/bootstrap.sh test)";
    ASSERT_TRUE(std::filesystem::exists(QELUPS_SOURCE_DIR "/web/public/javascript/jquery.js"))
        << "the web assets are not linked: run scripts/link-web-assets.sh";
    qeltest::AdminRig rig;
    rig.start_simulator();
    rig.start_server("[autentic]\nreq = Y\n");
    ASSERT_TRUE(rig.wait_event(2)) << rig.server_err();

    qeltest::Navegador navegador;
    const auto aba = navegador.aba();
    qeltest::Devtools& dt = aba->dt();

    // The login: the browser answers the server's challenge with these.
    dt.navegar("http://admin:tulpo@127.0.0.1:2001/configuracao_timeouts");
    ASSERT_EQ(dt.avaliar("document.querySelector('h1').textContent"), "Desligamento dos computadores clientes")
        << dt.avaliar("document.body.innerText");
    dt.screenshot("configuracao_timeouts");

    // Fill the form and press its button, as a person would.
    dt.avaliar("document.getElementById('timeout_falha_rede').value = '25';"
               "document.getElementById('timeout_desligamento').value = '90';"
               "document.querySelector('input[name=op_deslig][value=Y]').checked = true;"
               "document.querySelector('input[name=mode_deslig][value=rede]').checked = true;"
               "document.querySelector('#form_configuracao_timeouts button[type=submit]').click(); 'ok'");
    ASSERT_TRUE(dt.esperar("Page.loadEventFired"));
    // The page is ISO-8859-1; the protocol speaks UTF-8.
    EXPECT_EQ(dt.avaliar("document.getElementById('notice').textContent"), "Configura\xc3\xa7\xc3\xa3o atualizada ")
        << dt.avaliar("document.body.innerText");
    EXPECT_EQ(dt.avaliar("document.getElementById('opcao_deslig').textContent"), "habilitado por rede:");
    EXPECT_NE(dt.avaliar("document.getElementById('descricao_deslig').textContent").find("por 25 minuto(s)"),
              std::string::npos);
    EXPECT_EQ(rig.setting("timeout", "falha-rede"), "25");
    EXPECT_EQ(rig.setting("timeout", "desligamento"), "90");
    EXPECT_EQ(rig.setting("habilitar_deslig", "mode"), "rede");
    dt.screenshot("configuracao_timeouts_salva");

    // Every other new page, as the menu reaches it.
    for (const char* pagina : {"configuracao", "configuracao_email", "envio_comandos"}) {
        SCOPED_TRACE(pagina);
        dt.navegar(std::string("http://127.0.0.1:2001/") + pagina);
        EXPECT_EQ(dt.avaliar(std::string("document.querySelector('a[href=\"/") + pagina + "\"]') !== null"), "true");
        EXPECT_EQ(dt.avaliar("document.querySelector('form') !== null"), "true")
            << dt.avaliar("document.body.innerText");
        dt.screenshot(pagina);
    }
    dt.navegar("http://127.0.0.1:2001/update");
    EXPECT_EQ(dt.avaliar("document.querySelector('h1').textContent"), "Atualiza\xc3\xa7\xc3\xa3o do software");
    dt.screenshot("update");

    // The e-mail page's script hides the user and password when the server
    // asks for no login.
    dt.navegar("http://127.0.0.1:2001/configuracao_email");
    dt.avaliar("jQuery('#smtp_login_method').val('none').trigger('change'); 'ok'");
    EXPECT_EQ(dt.avaliar("String(jQuery('#smtp_password').is(':visible'))"), "false");

    const std::string erros = dt.erros_novos();
    EXPECT_TRUE(erros.empty()) << erros;
}

} // namespace
