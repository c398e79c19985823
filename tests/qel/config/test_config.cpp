/*
 * Exercises the server's configuration file, an INI-style text of bracketed sections and "key =
 * value" lines. A Config built on a path loads that file, or uses the defaults when it is missing,
 * and writes the full documented text when saved or destroyed. save() returns an error message, or
 * an empty string on success. alterar() takes a batch of "section.key" texts, checks all of them,
 * applies the batch only when it is valid and then saves. Mistakes in a loaded file become
 * avisos() warnings naming the file and line, while a non-integer value for an integer key makes
 * the constructor throw.
 */
#include "qel/config/config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>
#include <sys/stat.h>

#include "support/configuracao_documentada.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using QEL::Server::Config;
using qeltest::read_file;
using qeltest::write_file;

// dir is declared before path, so it is constructed first and dir.file() is valid in path's
// initializer; each test gets its own fixture and temporary directory.
class ConfigTest : public ::testing::Test {
protected:
    qeltest::TempDir dir;
    std::string path = dir.file("qelupsserver.cfg");
};

// The braces end the Config's lifetime, so its destructor has written the file before it is read.
TEST_F(ConfigTest, MissingFileGivesDefaultsAndDestructionWritesTheDocumentedText) {
    { Config c(path); }
    EXPECT_EQ(read_file(path), qeltest::configuracao_documentada());
}

TEST_F(ConfigTest, FileIsPrivateToItsOwner) {
    // The file starts readable by group and others; after the Config's lifetime only the owner may
    // read and write it.
    write_file(path, "[com]\nporta = AUTO\n");
    ::chmod(path.c_str(), 0644);
    { Config c(path); }
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    // No leftover file named path plus ".tmp" remains once writing is done.
    EXPECT_FALSE(qeltest::file_exists(path + ".tmp"));
}

TEST_F(ConfigTest, RoundTripKeepsEveryKey) {
    {
        // The fields are public and are assigned directly; a second Config on the same path must
        // read back every one of them, including a password with spaces and a non-ASCII letter.
        Config c(path);
        c.com_porta_ = "AUTO";
        c.smtp_servidor_ = "mail.qel.local";
        c.smtp_usar_ssl_ = 1;
        c.smtp_porta_ = 465;
        c.smtp_metodo_login_ = "cram-md5";
        c.smtp_login_ = "ups@qel.local";
        c.smtp_senha_ = "s3gr3do com espaço";
        c.smtp_remetente_ = "alerta@qel.local";
        c.proxy_servidor_ = "proxy.qel.local";
        c.proxy_porta_ = 3128;
        c.gsm_porta_ = "/dev/ttyUSB0";
        c.gsm_local_ = "Sala 2";
        c.gsm_contato_ = "Maria";
        c.timeout_falha_rede_ = 5;
        c.timeout_desligamento_ = 120;
        c.habilitar_deslig_option_ = "N";
        c.habilitar_deslig_mode_ = "rede";
        c.autentic_req_ = "Y";
        c.save();
    }
    Config r(path);
    EXPECT_EQ(r.com_porta_, "AUTO");
    EXPECT_EQ(r.smtp_servidor_, "mail.qel.local");
    EXPECT_EQ(r.smtp_usar_ssl_, 1);
    EXPECT_EQ(r.smtp_porta_, 465);
    EXPECT_EQ(r.smtp_metodo_login_, "cram-md5");
    EXPECT_EQ(r.smtp_login_, "ups@qel.local");
    EXPECT_EQ(r.smtp_senha_, "s3gr3do com espaço");
    EXPECT_EQ(r.smtp_remetente_, "alerta@qel.local");
    EXPECT_EQ(r.proxy_servidor_, "proxy.qel.local");
    EXPECT_EQ(r.proxy_porta_, 3128);
    EXPECT_EQ(r.gsm_porta_, "/dev/ttyUSB0");
    EXPECT_EQ(r.gsm_local_, "Sala 2");
    EXPECT_EQ(r.gsm_contato_, "Maria");
    EXPECT_EQ(r.timeout_falha_rede_, 5);
    EXPECT_EQ(r.timeout_desligamento_, 120);
    EXPECT_EQ(r.habilitar_deslig_option_, "N");
    EXPECT_EQ(r.habilitar_deslig_mode_, "rede");
    EXPECT_EQ(r.autentic_req_, "Y");
}

// An SMTP field emptied on a page or the console stays empty: the line was
// once dropped, and the next start brought the default back.
TEST_F(ConfigTest, EmptiedKeyStaysEmptyAfterARestart) {
    {
        Config c(path);
        // set() takes a pointer to the member; save() returns an empty string on success.
        c.set(&Config::smtp_login_, "");
        EXPECT_EQ(c.save(), "");
    }
    // The emptied key is kept as "login = " with nothing after it rather than being omitted, and
    // its neighbour metodo-login keeps its default "login".
    EXPECT_NE(read_file(path).find("\nlogin = \n"), std::string::npos) << read_file(path);
    EXPECT_NE(read_file(path).find("\nmetodo-login = login\n"), std::string::npos);
    Config r(path);
    EXPECT_EQ(r.get(&Config::smtp_login_), "");
    // An empty login is neither replaced nor warned about on the next load.
    EXPECT_TRUE(r.avisos().empty());
}

TEST_F(ConfigTest, ExtraKeysCommentsAndSectionsLoadAndAreDroppedOnSave) {
    write_file(path,
               "# comentario\n"
               "[com]\n"
               "porta = /dev/ttyACM0\n"
               "velocidade = 2400\n"
               "[outra]\n"
               "chave = valor\n");
    {
        Config c(path);
        EXPECT_EQ(c.com_porta_, "/dev/ttyACM0");
        // smtp.porta is absent from the file, so its default 25 applies.
        EXPECT_EQ(c.smtp_porta_, 25);
    }
    const std::string text = read_file(path);
    EXPECT_EQ(text.find("velocidade"), std::string::npos);
    EXPECT_EQ(text.find("[outra]"), std::string::npos);
    // Offset 6 is the length of "[com]\n": the saved text starts with the com section, porta is
    // its first key, and the leading comment is gone.
    EXPECT_EQ(text.find("porta = /dev/ttyACM0\n"), 6u);
}

TEST_F(ConfigTest, BadIntegerFailsConstruction) {
    struct Case {
        const char* text;
        const char* key;
    } cases[] = {
        {"[smtp]\nporta = vinte\n", "smtp.porta"},
        {"[timeout]\nfalha-rede = 3x\n", "timeout.falha-rede"},
        {"[proxy]\nporta = \n", "proxy.porta"},
    };
    for (const auto& c : cases) {
        write_file(path, c.text);
        try {
            Config config(path);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
        }
    }
}

TEST_F(ConfigTest, UnwritableLocationIsReported) {
    const std::string arquivo = dir.file("missing/dir/qelupsserver.cfg");
    // Construction on a path inside a missing directory does not fail; only save() reports the
    // problem.
    Config c(arquivo);
    const std::string erro = c.save();
    EXPECT_NE(erro.find("Não foi possível gravar a configuração em " + arquivo), std::string::npos) << erro;
    // The message carries the system's error text after the path, and save() creates no
    // directories.
    EXPECT_NE(erro.find("No such file or directory"), std::string::npos) << erro;
    EXPECT_FALSE(qeltest::file_exists(dir.file("missing")));
}

// A change from a page or the console: checked whole before anything is
// applied, and undone when it cannot be saved.
TEST_F(ConfigTest, ChangesAreCheckedWholeAndUndoneWhenTheSaveFails) {
    Config c(path);
    ASSERT_TRUE(c.save().empty());
    const std::string antes = read_file(path);
    // One bad value refuses the whole batch: 3601 exceeds the 0 to 3600 range of
    // timeout.desligamento, so the valid 45 is not applied either and the file is unchanged.
    std::string erro = c.alterar({{"timeout.falha-rede", "45"}, {"timeout.desligamento", "3601"}});
    EXPECT_NE(erro.find("\"timeout.desligamento\" = 3601 fora do intervalo de 0 a 3600"), std::string::npos) << erro;
    EXPECT_EQ(c.timeout_falha_rede_, 30) << "the good value of a refused change is not applied";
    EXPECT_EQ(read_file(path), antes);
    // A trailing space makes "2525 " no integer, and an unknown key is refused by name.
    EXPECT_NE(c.alterar({{"smtp.porta", "2525 "}}).find("não é um número inteiro de 1 a 65535"), std::string::npos);
    EXPECT_NE(c.alterar({{"nao.existe", "1"}}).find("\"nao.existe\" não existe"), std::string::npos);

    // A leading plus sign is accepted ("+587" becomes 587) and 2 is a valid usar-ssl.
    EXPECT_EQ(c.alterar({{"timeout.falha-rede", "45"}, {"smtp.usar-ssl", "2"}, {"smtp.porta", "+587"}}), "");
    EXPECT_EQ(c.timeout_falha_rede_, 45);
    Config relida(path);
    EXPECT_EQ(relida.timeout_falha_rede_, 45);
    EXPECT_EQ(relida.smtp_usar_ssl_, 2);
    EXPECT_EQ(relida.smtp_porta_, 587);

    std::vector<std::string> avisados;  // outlives the object that writes to it
    Config sem_lugar(dir.file("missing/qelupsserver.cfg"));
    // The callback receives the text of a failed save.
    sem_lugar.ao_falhar_gravacao([&](const std::string& texto) { avisados.push_back(texto); });
    EXPECT_NE(sem_lugar.alterar({{"smtp.porta", "0"}}), "");
    EXPECT_TRUE(avisados.empty()) << "a refusal is no failed save";
    // The save fails, so the callback runs once, alterar returns that same text followed by " Nada
    // foi alterado.", and the fields fall back to what the file holds: the defaults 30 and "N".
    erro = sem_lugar.alterar({{"timeout.falha-rede", "45"}, {"autentic.req", "Y"}});
    ASSERT_EQ(avisados.size(), 1u);
    EXPECT_EQ(avisados[0] + " Nada foi alterado.", erro);
    EXPECT_NE(erro.find("Não foi possível gravar"), std::string::npos) << erro;
    EXPECT_NE(erro.find("Nada foi alterado."), std::string::npos) << erro;
    EXPECT_EQ(sem_lugar.timeout_falha_rede_, 30) << "the value in force is what the file holds";
    EXPECT_EQ(sem_lugar.autentic_req_, "N");
}

// The sections a default file leaves out: each appears, after the default
// text, with only the keys whose values differ from their defaults, and a
// file without it reads as the defaults.
struct Campo {
    const char* chave;
    // The member is either an int or a string field of Config, so one table can drive both kinds.
    std::variant<int Config::*, std::string Config::*> membro;
    // The default value written as text, in the form ler() produces.
    std::string padrao;
};

struct CasoSecao {
    std::vector<std::string> valores;  // one per field, as text
    const char* escrito;               // what save() appends to the default text
};

struct SecaoOpcional {
    const char* nome;
    std::vector<Campo> campos;
    std::vector<CasoSecao> casos;
    const char* nao_inteiro;  // a file with a key that is not an integer; null without integer keys
};

// An int member receives std::stoi of the text, so every value listed for an int field must be
// numeric; a string member receives the text unchanged.
void atribuir(Config& c, const Campo& campo, const std::string& valor) {
    if (auto m = std::get_if<int Config::*>(&campo.membro))
        c.set(*m, std::stoi(valor));
    else
        c.set(std::get<std::string Config::*>(campo.membro), valor);
}

// Reads are turned back into text, ints through std::to_string, so expectations compare as
// strings.
std::string ler(const Config& c, const Campo& campo) {
    if (auto m = std::get_if<int Config::*>(&campo.membro)) return std::to_string(c.get(*m));
    return c.get(std::get<std::string Config::*>(campo.membro));
}

TEST_F(ConfigTest, OptionalSectionsHoldOnlyTheValuesThatDifferFromTheirDefaults) {
    // The update server's default, so a case that assigns it writes no servidor line.
    const std::string atualizacao = Config::default_update_servidor;
    // In update and telnet only the differing keys are written, but in login all three keys are
    // written as soon as any one differs; every written section ends with a blank line, and an
    // all-default case appends nothing.
    const SecaoOpcional secoes[] = {
        {"update",
         {{"servidor", &Config::update_servidor_, atualizacao}, {"porta", &Config::update_porta_, "80"}},
         {{{"127.0.0.1", "80"}, "[update]\nservidor = 127.0.0.1\n\n"},
          {{atualizacao, "8080"}, "[update]\nporta = 8080\n\n"},
          {{"ups.qel.local", "8081"}, "[update]\nservidor = ups.qel.local\nporta = 8081\n\n"},
          {{atualizacao, "80"}, ""}},
         "[update]\nporta = oitenta\n"},
        {"login",
         {{"falhas", &Config::login_falhas_, "5"},
          {"bloqueio", &Config::login_bloqueio_, "30"},
          {"bloqueio-maximo", &Config::login_bloqueio_maximo_, "300"}},
         {{{"3", "30", "300"}, "[login]\nfalhas = 3\nbloqueio = 30\nbloqueio-maximo = 300\n\n"},
          {{"5", "1", "300"}, "[login]\nfalhas = 5\nbloqueio = 1\nbloqueio-maximo = 300\n\n"},
          {{"5", "30", "600"}, "[login]\nfalhas = 5\nbloqueio = 30\nbloqueio-maximo = 600\n\n"},
          {{"5", "30", "300"}, ""}},
         "[login]\nbloqueio = meio minuto\n"},
        {"snmp",
         {{"comunidade", &Config::snmp_comunidade_, "public"}},
         {{{"s3gr3do"}, "[snmp]\ncomunidade = s3gr3do\n\n"}, {{"public"}, ""}},
         nullptr},
        {"telnet",
         {{"prazo-login", &Config::telnet_prazo_login_, "60"}, {"inatividade", &Config::telnet_inatividade_, "600"}},
         {{{"60", "120"}, "[telnet]\ninatividade = 120\n\n"},
          {{"5", "600"}, "[telnet]\nprazo-login = 5\n\n"},
          {{"5", "2"}, "[telnet]\nprazo-login = 5\ninatividade = 2\n\n"},
          {{"60", "600"}, ""}},
         "[telnet]\ninatividade = dez minutos\n"},
    };
    for (const SecaoOpcional& s : secoes) {
        SCOPED_TRACE(s.nome);
        // Removing the file makes each section start from a freshly written default file.
        std::filesystem::remove(path);
        {
            Config c(path);
            for (const Campo& campo : s.campos) EXPECT_EQ(ler(c, campo), campo.padrao) << campo.chave;
        }
        const std::string padrao = read_file(path);
        // The default text contains no header for the optional section.
        EXPECT_EQ(padrao.find(std::string("[") + s.nome + "]"), std::string::npos) << padrao;
        for (const CasoSecao& caso : s.casos) {
            ASSERT_EQ(caso.valores.size(), s.campos.size());
            {
                Config w(path);
                // Each case writes through a new Config over the previous case's file, so keys
                // returned to their defaults must disappear again.
                for (std::size_t i = 0; i < s.campos.size(); ++i) atribuir(w, s.campos[i], caso.valores[i]);
                w.save();
            }
            // The saved file is exactly the default text with the section appended.
            EXPECT_EQ(read_file(path), padrao + caso.escrito);
            Config r(path);
            for (std::size_t i = 0; i < s.campos.size(); ++i)
                EXPECT_EQ(ler(r, s.campos[i]), caso.valores[i]) << s.campos[i].chave << " after " << caso.escrito;
        }
        // snmp has only a string key and no non-integer case, so it is skipped here.
        if (s.nao_inteiro) {
            write_file(path, s.nao_inteiro);
            // A non-integer in these sections throws from the constructor, as for the other
            // integer keys.
            EXPECT_THROW(Config bad(path), std::exception) << s.nao_inteiro;
        }
    }
}

} // namespace

namespace {

// Mistakes in the file: each is a warning naming the file, the line and the
// key; a value that cannot work keeps its default. Nothing fails the load.
TEST_F(ConfigTest, MistakesAreWarningsNamingFileLineAndKey) {
    struct Case {
        const char* name;
        std::string text;
        int line;
        std::vector<std::string> fragments;
        std::function<bool(const Config&)> holds;
    } cases[] = {
        {"unknown key", "[com]\nporta = /dev/ttyS1\nvelocidade = 2400\n", 3, {"\"velocidade\"", "[com]", "desconhecida"},
         [](const Config& c) { return c.com_porta_ == "/dev/ttyS1"; }},
        {"unknown section", "# x\n[nobreak]\nporta = /dev/ttyS1\n", 2, {"[nobreak]", "desconhecida"},
         [](const Config& c) { return c.com_porta_ == "/dev/ttyS0"; }},
        {"key outside sections", "porta = 1\n[com]\nporta = /dev/ttyS2\n", 1, {"\"porta\"", "fora de seção"},
         [](const Config& c) { return c.com_porta_ == "/dev/ttyS2"; }},
        {"autentic.req not Y/N", "[autentic]\nreq = S\n", 2, {"\"autentic.req\"", "\"S\"", "Y ou N", "padrão N"},
         [](const Config& c) { return c.autentic_req_ == "N"; }},
        {"mode not rede/bateria", "[habilitar_deslig]\noption = Y\nmode = energia\n", 3,
         {"\"habilitar_deslig.mode\"", "bateria ou rede", "padrão bateria"},
         [](const Config& c) { return c.habilitar_deslig_mode_ == "bateria"; }},
        {"option not Y/N", "[habilitar_deslig]\noption = talvez\n", 2, {"\"habilitar_deslig.option\"", "padrão Y"},
         [](const Config& c) { return c.habilitar_deslig_option_ == "Y"; }},
        {"negative timeout", "[timeout]\nfalha-rede = -5\n", 2, {"\"timeout.falha-rede\"", "-5", "padrão 30"},
         [](const Config& c) { return c.timeout_falha_rede_ == 30; }},
        {"absurd timeout", "[timeout]\n\ndesligamento = 999999\n", 3, {"\"timeout.desligamento\"", "padrão 60"},
         [](const Config& c) { return c.timeout_desligamento_ == 60; }},
        {"port 0", "[smtp]\nporta = 0\n", 2, {"\"smtp.porta\"", "1 a 65535", "padrão 25"},
         [](const Config& c) { return c.smtp_porta_ == 25; }},
        {"port above 65535", "[proxy]\nservidor = p\nporta = 70000\n", 3, {"\"proxy.porta\"", "padrão 80"},
         [](const Config& c) { return c.proxy_porta_ == 80 && c.proxy_servidor_ == "p"; }},
        {"encryption mode 3", "[smtp]\nusar-ssl = 3\n", 2, {"\"smtp.usar-ssl\"", "0 a 2", "padrão 0"},
         [](const Config& c) { return c.smtp_usar_ssl_ == 0; }},
        {"empty SNMP community", "[snmp]\ncomunidade =\n", 2, {"\"snmp.comunidade\"", "vazio", "padrão public"},
         [](const Config& c) { return c.snmp_comunidade_ == "public"; }},
        {"place longer than an SMS allows", "[gsm]\nlocal = Sala 3 do predio principal\n", 2,
         {"\"gsm.local\"", "20 caracteres", "padrão IP"}, [](const Config& c) { return c.gsm_local_ == "IP"; }},
        {"unknown login method", "[smtp]\nmetodo-login = plain\n", 2,
         {"\"smtp.metodo-login\"", "login, cram-md5, none, nenhum ou vazio"},
         [](const Config& c) { return c.smtp_metodo_login_ == "login"; }},
    };
    for (const auto& c : cases) {
        write_file(path, c.text);
        Config config(path);
        // Exactly one warning is expected, which also shows that the remaining valid lines, such
        // as proxy.servidor, load without complaint.
        ASSERT_EQ(config.avisos().size(), 1u) << c.name;
        const std::string& aviso = config.avisos()[0];
        // rfind with position 0 tests that the warning begins with "path:line: ".
        EXPECT_EQ(aviso.rfind(path + ":" + std::to_string(c.line) + ": ", 0), 0u) << c.name << ": " << aviso;
        for (const auto& f : c.fragments)
            EXPECT_NE(aviso.find(f), std::string::npos) << c.name << ": " << aviso;
        EXPECT_TRUE(c.holds(config)) << c.name;
    }
}

TEST_F(ConfigTest, AFileWithoutMistakesGivesNoWarning) {
    { Config c(path); }
    Config c(path);
    EXPECT_TRUE(c.avisos().empty());
    // These are the boundary values that must be accepted: falha-rede 0, port 65535, usar-ssl 2,
    // and "nenhum" as the login method.
    write_file(path, "[autentic]\nreq = Y\n[timeout]\nfalha-rede = 0\n[smtp]\nporta = 65535\nusar-ssl = 2\n"
                     "metodo-login = nenhum\n");
    Config d(path);
    // gtest evaluates the streamed message only on failure, so avisos()[0] is read only when a
    // warning exists.
    EXPECT_TRUE(d.avisos().empty()) << d.avisos()[0];
    EXPECT_EQ(d.smtp_porta_, 65535);
}

TEST_F(ConfigTest, BadIntegerNamesFileAndLine) {
    write_file(path, "[com]\nporta = /dev/ttyS0\n\n[smtp]\nporta = vinte\n");
    try {
        Config config(path);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind(path + ":5: ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("\"vinte\""), std::string::npos) << e.what();
    }
}

} // namespace
