// The settings' rules hold wherever a value comes from: the web pages, the
// console and the settings file refuse the same values with the same
// explanation, and a refused value changes nothing. A save that cannot
// write is told as a failure by the page and the console, and the value in
// force stays what the file holds.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "admin_support.hpp"
#include "qel/config/config.hpp"
#include "qel/telnet/process/console.hpp"
#include "support/disco_pequeno.hpp"
#include "support/temp_dir.hpp"
#include "torvi/texto.hpp"

namespace {

using qeltest::DiscoPequeno;

using namespace std::chrono_literals;
using qeltest::AdminRig;
using qeltest::RespostaCurl;

// A page's text as the operator reads it: "&quot;" and the like undone.
std::string sem_entidades(std::string texto) {
    const std::pair<const char*, const char*> entidades[] = {
        {"&quot;", "\""}, {"&#34;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto& [de, para] : entidades)
        for (std::size_t p; (p = texto.find(de)) != std::string::npos;) texto.replace(p, std::strlen(de), para);
    return texto;
}

// One refused value and where each side sets its key ("" where that side
// cannot set it).
struct Recusa {
    const char* chave;
    std::string valor;
    const char* aceito;       // what the explanation says is allowed
    const char* pagina;       // web page and the field that carries the value
    const char* campo;
    const char* console;      // the console command, the value appended
};

const std::vector<Recusa> kRecusas = {
    {"timeout.falha-rede", "5000", "de 0 a 1440", "/configuracao_timeouts", "timeout_falha_rede",
     "timeout --falha-rede="},
    {"timeout.falha-rede", "-1", "de 0 a 1440", "/configuracao_timeouts", "timeout_falha_rede",
     "timeout --falha-rede="},
    {"timeout.desligamento", "-7", "de 0 a 3600", "/configuracao_timeouts", "timeout_desligamento",
     "timeout --desligamento="},
    {"timeout.desligamento", "9999", "de 0 a 3600", "/configuracao_timeouts", "timeout_desligamento",
     "timeout --desligamento="},
    {"smtp.porta", "0", "de 1 a 65535", "/configuracao_email", "smtp_port", "cfgsmtp --porta="},
    {"smtp.porta", "70000", "de 1 a 65535", "/configuracao_email", "smtp_port", "cfgsmtp --porta="},
    {"smtp.usar-ssl", "3", "de 0 a 2", "/configuracao_email", "smtp_use_ssl", "cfgsmtp --usar-ssl="},
    {"smtp.usar-ssl", "-1", "de 0 a 2", "/configuracao_email", "smtp_use_ssl", "cfgsmtp --usar-ssl="},
    {"habilitar_deslig.mode", "energia", "bateria ou rede", "/configuracao_timeouts", "mode_deslig", ""},
    {"autentic.req", "S", "Y ou N", "/cadastro_usuario", "_action=autentic&evento_", ""},
    {"gsm.local", "Sala 3 do predio principal", "20 caracteres", "/configuracao_email", "local_nobreak", ""},
    {"snmp.comunidade", "", "vazio", "", "", ""},
};

// The explanation the file loader gives for a value, without the place
// before it and the default after it.
std::string recusa_do_arquivo(const Recusa& r, std::string& aviso) {
    qeltest::TempDir dir;
    const std::string path = dir.file("qelupsserver.cfg");
    const std::string chave = r.chave;
    const auto ponto = chave.find('.');
    qeltest::write_file(path, "[" + chave.substr(0, ponto) + "]\n" + chave.substr(ponto + 1) + " = " + r.valor + "\n");
    QEL::Server::Config config(path);
    if (config.avisos().size() != 1) return "(" + std::to_string(config.avisos().size()) + " avisos)";
    aviso = config.avisos()[0];
    const std::string lugar = path + ":2: ";
    if (aviso.rfind(lugar, 0) != 0) return "(sem lugar: " + aviso + ")";
    const auto fim = aviso.find("; usado o padrão ");
    if (fim == std::string::npos) return "(sem padrão: " + aviso + ")";
    return aviso.substr(lugar.size(), fim - lugar.size());
}

TEST(ConfigRules, EachBadValueIsRefusedAlikeByThePagesTheConsoleAndTheFile) {
    AdminRig rig;
    rig.start_without_device();
    ASSERT_TRUE(consoletest::esperar_console()) << rig.server_err();
    auto console = consoletest::entrar();
    ASSERT_TRUE(console) << rig.server_err();
    const std::string arquivo = rig.config_file();

    for (const Recusa& r : kRecusas) {
        SCOPED_TRACE(std::string(r.chave) + " = \"" + r.valor + "\"");
        // The file: a warning, and the default in force.
        std::string aviso;
        const std::string explicacao = recusa_do_arquivo(r, aviso);
        EXPECT_NE(explicacao.find(std::string("\"") + r.chave + "\""), std::string::npos) << aviso;
        EXPECT_NE(explicacao.find(r.aceito), std::string::npos) << aviso;
        // The pages and the console hold ISO-8859-1.
        const std::string esperado = Torvi::Texto::para_latin1(explicacao) + ". Nada foi alterado.";

        if (*r.pagina) {
            std::string valor = r.valor;
            for (char& c : valor)
                if (c == ' ') c = '+';
            const RespostaCurl resposta = rig.post(r.pagina, std::string(r.campo) + "=" + valor);
            EXPECT_EQ(resposta.status, 200);
            const std::string pagina = sem_entidades(resposta.corpo);
            EXPECT_NE(pagina.find(esperado), std::string::npos) << esperado << "\n" << resposta.corpo;
            EXPECT_EQ(pagina.find("Configura\xe7\xe3o atualizada"), std::string::npos);
            EXPECT_EQ(pagina.find("Configura\xe7\xe3o salva"), std::string::npos);
            EXPECT_EQ(rig.config_file(), arquivo) << "the page wrote a refused value";
        }
        if (*r.console) {
            const std::string saida = consoletest::executar(*console, r.console + r.valor);
            EXPECT_EQ(saida, esperado + "\n");
            EXPECT_EQ(rig.config_file(), arquivo) << "the console wrote a refused value";
        }
    }
    // What runs is still what the file holds.
    EXPECT_EQ(consoletest::executar(*console, "timeout -l"), "Falha de rede: 30 min\nDesligamento: 60 s\n");
    const std::string smtp = consoletest::executar(*console, "cfgsmtp");
    EXPECT_NE(smtp.find("  porta:           25\n"), std::string::npos) << smtp;
    EXPECT_NE(smtp.find("  criptografia:    nenhuma (usar-ssl = 0)\n"), std::string::npos) << smtp;
}

TEST(ConfigRules, ASaveThatCannotWriteIsToldAndChangesNothing) {
    AdminRig rig;
    DiscoPequeno disco(rig.data(), "2m");
    ASSERT_TRUE(disco.erro().empty()) << disco.erro();
    rig.start_without_device();
    ASSERT_TRUE(consoletest::esperar_console()) << rig.server_err();
    auto console = consoletest::entrar();
    ASSERT_TRUE(console) << rig.server_err();
    const std::string arquivo = rig.config_file();
    ASSERT_GT(disco.encher(), 0);

    const char* const falhou = "N\xe3o foi poss\xedvel gravar a configura\xe7\xe3o em ";
    RespostaCurl r = rig.post("/configuracao_timeouts", "timeout_falha_rede=45&timeout_desligamento=90");
    EXPECT_EQ(r.status, 200);
    const std::string aviso = qeltest::elemento(r.corpo, "notice");
    EXPECT_NE(aviso.find(falhou), std::string::npos) << aviso;
    EXPECT_NE(aviso.find("Nada foi alterado."), std::string::npos) << aviso;
    EXPECT_EQ(aviso.find("Configura\xe7\xe3o atualizada"), std::string::npos) << aviso;
    EXPECT_TRUE(r.tem("<p class=\"notice_failure aviso-form\" id=\"notice\">")) << "shown as a failure";
    // The page shows the values in force: the old ones.
    EXPECT_NE(r.corpo.find("name=\"timeout_falha_rede\" value=\"30\""), std::string::npos);
    EXPECT_EQ(rig.config_file(), arquivo);

    r = rig.post("/cadastro_usuario", "_action=autentic&evento_=Y");
    EXPECT_NE(r.corpo.find(falhou), std::string::npos) << r.corpo;
    EXPECT_EQ(r.corpo.find("Configura\xe7\xe3o salva"), std::string::npos);
    EXPECT_EQ(rig.config_file(), arquivo);
    // Still no login asked: the value in force is the old one.
    EXPECT_EQ(rig.get("/configuracao_timeouts").status, 200);

    std::string saida = consoletest::executar(*console, "timeout --desligamento=120");
    EXPECT_EQ(saida.rfind(falhou, 0), 0u) << saida;
    EXPECT_NE(saida.find("Nada foi alterado."), std::string::npos) << saida;
    EXPECT_EQ(consoletest::executar(*console, "timeout -l"), "Falha de rede: 30 min\nDesligamento: 60 s\n");
    saida = consoletest::executar(*console, "cfgsmtp --porta 587");
    EXPECT_EQ(saida.rfind(falhou, 0), 0u) << saida;
    EXPECT_EQ(rig.config_file(), arquivo);
    // The server's standard error (its log) says it too.
    EXPECT_NE(rig.server_err().find("Config::save(): Não foi possível gravar a configuração"), std::string::npos)
        << rig.server_err();

    // With room again, the same change goes through.
    disco.esvaziar();
    r = rig.post("/configuracao_timeouts", "timeout_falha_rede=45&timeout_desligamento=90");
    EXPECT_EQ(qeltest::elemento(r.corpo, "notice"), "Configura\xe7\xe3o atualizada ");
    EXPECT_TRUE(r.tem("<p class=\"sucesso aviso-form\" id=\"notice\">"));
    EXPECT_EQ(rig.setting("timeout", "falha-rede"), "45");
    EXPECT_EQ(rig.setting("timeout", "desligamento"), "90");
    EXPECT_EQ(consoletest::executar(*console, "timeout -l"), "Falha de rede: 45 min\nDesligamento: 90 s\n");
}

// The activity log keeps the failure too: here the temporary file's name is
// taken by a directory, so the save fails at its first step while the
// database still takes rows.
TEST(ConfigRules, AFailedSaveIsWrittenIntoTheActivityLog) {
    AdminRig rig;
    rig.start_without_device();
    std::filesystem::create_directory(rig.data() + "/qelupsserver.cfg.tmp");
    const RespostaCurl r = rig.post("/configuracao_timeouts", "timeout_desligamento=90");
    const std::string aviso = qeltest::elemento(r.corpo, "notice");
    EXPECT_NE(aviso.find("N\xe3o foi poss\xedvel gravar a configura\xe7\xe3o em " + rig.data() +
                         "/qelupsserver.cfg (criar " + rig.data() + "/qelupsserver.cfg.tmp: Is a directory)"),
              std::string::npos)
        << aviso;
    EXPECT_TRUE(qeltest::wait_for([&] {
        return rig.count("SELECT COUNT(*) FROM log WHERE mensagem LIKE 'N_o foi poss_vel gravar a configura__o em %'") ==
               1;
    })) << rig.server_err();
    EXPECT_EQ(rig.setting("timeout", "desligamento"), "(ausente)");
}

} // namespace
