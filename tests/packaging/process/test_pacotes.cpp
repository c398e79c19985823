// The Debian packages of the programs (server, agent, simulators), built by
// CPack from this build tree into a scratch directory: their metadata and
// contents read back with dpkg-deb, their manual pages read by man as
// lintian reads them, lintian's verdict where lintian is installed, and a whole
// install, remove and purge in a disposable root (tests/packaging/
// raiz-descartavel: overlays in a private mount namespace), never on this
// machine's own root, and with no service started.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Saida {
    int status = -1;
    std::string out, err;
};

Saida run(const std::vector<std::string>& argv, std::chrono::seconds limite = 300s,
          std::map<std::string, std::string> env = {}) {
    env["LC_ALL"] = "C.UTF-8";
    qeltest::Process p(argv, env);
    Saida s;
    s.status = p.wait(limite).value_or(-1);
    s.out = p.out();
    s.err = p.err();
    return s;
}

const std::string raiz_descartavel = QELUPS_SOURCE_DIR "/tests/packaging/raiz-descartavel";

// Whether a Depends field names that package (with or without a version).
bool depende_de(const std::string& depends, const std::string& pacote) {
    std::istringstream in(depends);
    for (std::string item; std::getline(in, item, ',');) {
        item.erase(0, item.find_first_not_of(' '));
        if (item == pacote || item.rfind(pacote + " ", 0) == 0) return true;
    }
    return false;
}

class Pacotes : public ::testing::Test {
protected:
    // The packages of the fixture test (packaging:construir-pacotes) when it
    // ran; otherwise built here.
    static void SetUpTestSuite() {
        std::string origem = QELUPS_PACOTES_TESTE;
        if (!procurar(origem)) {
            dir = new qeltest::TempDir;
            const Saida s = run({CPACK_BIN, "--config", QELUPS_BINARY_DIR "/CPackConfig.cmake", "-G", "DEB", "-B",
                                 dir->path()});
            construcao = s.out + s.err;
            procurar(dir->path());
        }
    }
    static bool procurar(const std::string& origem) {
        servidor.clear();
        agente.clear();
        simuladores.clear();
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(origem, ec)) {
            const std::string nome = e.path().filename();
            if (e.path().extension() != ".deb") continue;
            if (nome.rfind("qelups-server_", 0) == 0) servidor = e.path();
            if (nome.rfind("qelups-agent_", 0) == 0) agente = e.path();
            if (nome.rfind("qelups-simulators_", 0) == 0) simuladores = e.path();
        }
        return !servidor.empty() && !agente.empty() && !simuladores.empty();
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        ASSERT_FALSE(servidor.empty()) << construcao;
        ASSERT_FALSE(agente.empty()) << construcao;
        ASSERT_FALSE(simuladores.empty()) << construcao;
    }

    static std::string campo(const std::string& deb, const std::string& nome) {
        const Saida s = run({"/usr/bin/dpkg-deb", "-f", deb, nome});
        EXPECT_EQ(s.status, 0) << s.err;
        return s.out.empty() ? s.out : s.out.substr(0, s.out.size() - 1);
    }
    // "path" of each entry, without the leading ".".
    static std::vector<std::string> conteudo(const std::string& deb) {
        const Saida s = run({"/usr/bin/dpkg-deb", "-c", deb});
        EXPECT_EQ(s.status, 0) << s.err;
        std::vector<std::string> caminhos;
        std::istringstream in(s.out);
        for (std::string linha; std::getline(in, linha);) {
            const auto at = linha.find(" ./");
            if (at == std::string::npos) continue;
            std::string caminho = linha.substr(at + 2);
            if (const auto seta = caminho.find(" -> "); seta != std::string::npos) caminho.resize(seta);
            caminhos.push_back(caminho);
        }
        return caminhos;
    }
    static bool tem(const std::vector<std::string>& caminhos, const std::string& caminho) {
        return std::find(caminhos.begin(), caminhos.end(), caminho) != caminhos.end();
    }

    static qeltest::TempDir* dir;
    static std::string construcao;
    static std::string servidor, agente, simuladores;
};

qeltest::TempDir* Pacotes::dir = nullptr;
std::string Pacotes::construcao, Pacotes::servidor, Pacotes::agente, Pacotes::simuladores;

TEST_F(Pacotes, MetadataNamesTheDebianDependencies) {
    struct Caso {
        const std::string& deb;
        const char* nome;
        std::vector<const char*> dependencias;  // each must be in Depends
        std::vector<const char*> ausentes;      // none may be
    };
    const Caso casos[] = {
        {servidor, "qelups-server",
         {"libc6", "libstdc++6", "libsqlite3-0", "libssl3", "libpoconet80", "libpoconetssl80",
          "libboost-program-options1.74.0", "adduser", "libjs-jquery", "libjs-jquery-flot", "libjs-dojo-core"},
         {}},
        {agente, "qelups-agent",
         {"libc6", "libstdc++6", "libpoconet80", "libboost-program-options1.74.0"},
         {"libsqlite3-0", "adduser", "libjs-"}},
        {simuladores, "qelups-simulators",
         {"libc6", "libstdc++6", "libboost-program-options1.74.0"},
         {"libsqlite3-0", "adduser", "libjs-", "libpoco"}},
    };
    for (const Caso& c : casos) {
        EXPECT_EQ(campo(c.deb, "Package"), c.nome);
        EXPECT_EQ(campo(c.deb, "Version"), "0.1-1");
        EXPECT_EQ(campo(c.deb, "Section"), "admin");
        std::string arquitetura = run({"/usr/bin/dpkg", "--print-architecture"}).out;
        arquitetura.erase(arquitetura.find_last_not_of('\n') + 1);
        EXPECT_EQ(campo(c.deb, "Architecture"), arquitetura);
        EXPECT_NE(campo(c.deb, "Maintainer"), "");
        const std::string depends = campo(c.deb, "Depends");
        for (const char* d : c.dependencias)
            EXPECT_TRUE(depende_de(depends, d)) << c.nome << " lacks " << d << ": " << depends;
        for (const char* d : c.ausentes) EXPECT_EQ(depends.find(d), std::string::npos) << c.nome << ": " << depends;
    }
}

TEST_F(Pacotes, ContentsAreTheProgramsUnitsRulesWebFilesAndNoCopiedLibrary) {
    const auto s = conteudo(servidor);
    const auto a = conteudo(agente);
    const auto m = conteudo(simuladores);
    for (const char* caminho :
         {"/usr/sbin/qelupsserver", "/lib/systemd/system/qelupsserver.service", "/etc/logrotate.d/qelups-server",
          "/usr/share/qelups/web/views/status.html", "/usr/share/qelups/web/public/stylesheet/qel.css",
          "/usr/share/qelups/web/public/javascript/jquery.js", "/usr/share/doc/qelups-server/copyright",
          "/usr/share/doc/qelups-server/changelog.Debian.gz"})
        EXPECT_TRUE(tem(s, caminho)) << caminho;
    for (const char* caminho : {"/usr/sbin/qelupsclient", "/lib/systemd/system/qelupsclient.service",
                                "/etc/logrotate.d/qelups-agent", "/usr/share/doc/qelups-agent/copyright"})
        EXPECT_TRUE(tem(a, caminho)) << caminho;
    for (const char* caminho : {"/usr/bin/qelupssim", "/usr/bin/qelgsmsim", "/usr/share/doc/qelups-simulators/copyright",
                                "/usr/share/doc/qelups-simulators/changelog.Debian.gz"})
        EXPECT_TRUE(tem(m, caminho)) << caminho;
    // The manual beside each README, whose links lead into docs/.
    for (const auto& [lista, pacote] : {std::pair{&s, "qelups-server"}, std::pair{&a, "qelups-agent"},
                                        std::pair{&m, "qelups-simulators"}})
        for (const char* doc : {"README.md", "docs/instalacao.md", "docs/seguranca-integracao.md"})
            EXPECT_TRUE(tem(*lista, std::string("/usr/share/doc/") + pacote + "/" + doc)) << pacote << " " << doc;
    for (const auto* lista : {&s, &a, &m})
        for (const std::string& c : *lista) {
            EXPECT_EQ(c.find("/usr/local"), std::string::npos) << c;
            EXPECT_EQ(c.find(".so"), std::string::npos) << "copied library " << c;
        }
    // The simulators stay off the machines that run the daemons.
    for (const auto* lista : {&s, &a})
        for (const std::string& c : *lista) {
            EXPECT_EQ(c.find("qelupssim"), std::string::npos) << c;
            EXPECT_EQ(c.find("qelgsmsim"), std::string::npos) << c;
        }
    EXPECT_FALSE(tem(a, "/usr/sbin/qelupsserver"));
    EXPECT_FALSE(tem(s, "/usr/sbin/qelupsclient"));
    EXPECT_FALSE(tem(m, "/usr/sbin/qelupsserver"));
    EXPECT_FALSE(tem(m, "/usr/sbin/qelupsclient"));
}

// Each package ships the manual pages of its programs and files, compressed,
// in the directory of their section, and no other package's; man reads each
// one without a warning, as lintian has it read them (manpage-has-errors-
// from-man), here even where lintian is not installed.
TEST_F(Pacotes, EachPackageShipsItsManualPagesAndManReadsThemWithoutWarning) {
    struct Caso {
        const std::string& deb;
        std::vector<std::string> paginas;  // relative to /usr/share/man
    };
    const Caso casos[] = {
        {servidor, {"man8/qelupsserver.8.gz", "man5/qelupsserver.cfg.5.gz"}},
        {agente, {"man8/qelupsclient.8.gz", "man5/qelupsclient.cfg.5.gz"}},
        {simuladores, {"man1/qelupssim.1.gz", "man1/qelgsmsim.1.gz"}},
    };
    const bool tem_man = fs::exists("/usr/bin/man");
    for (const Caso& c : casos) {
        const auto lista = conteudo(c.deb);
        // Exactly its own pages: another package's page would clash on install.
        std::vector<std::string> achadas;
        for (const std::string& caminho : lista)
            if (caminho.rfind("/usr/share/man/", 0) == 0 && caminho.back() != '/')
                achadas.push_back(caminho.substr(std::string("/usr/share/man/").size()));
        std::vector<std::string> esperadas = c.paginas;
        std::sort(achadas.begin(), achadas.end());
        std::sort(esperadas.begin(), esperadas.end());
        EXPECT_EQ(achadas, esperadas) << c.deb;

        qeltest::TempDir raiz;
        ASSERT_EQ(run({"/usr/bin/dpkg-deb", "-x", c.deb, raiz.path()}).status, 0) << c.deb;
        for (const std::string& pagina : c.paginas) {
            const std::string arquivo = raiz.file("usr/share/man/" + pagina);
            const std::string bytes = qeltest::read_file(arquivo);
            ASSERT_GE(bytes.size(), 2u) << pagina;
            EXPECT_EQ(bytes.substr(0, 2), "\x1f\x8b") << pagina << " is not gzip";
            // The .TH line names the page and the section of its directory.
            const Saida texto = run({"/bin/gzip", "-dc", arquivo});
            ASSERT_EQ(texto.status, 0) << pagina << ": " << texto.err;
            const std::string base = fs::path(pagina).filename().string();  // qelupsserver.cfg.5.gz
            const std::string nome = base.substr(0, base.rfind('.', base.size() - 4));
            const std::string secao = pagina.substr(3, pagina.find('/') - 3);
            std::string titulo = nome;
            std::transform(titulo.begin(), titulo.end(), titulo.begin(), ::toupper);
            EXPECT_EQ(texto.out.rfind(".TH " + titulo + " " + secao + " ", 0), 0u)
                << pagina << ": " << texto.out.substr(0, texto.out.find('\n'));
            EXPECT_EQ(texto.out.find("@PROJECT_VERSION@"), std::string::npos) << pagina;
            EXPECT_NE(texto.out.find(".SH NAME\n" + nome + " \\- "), std::string::npos) << pagina;
            if (!tem_man) continue;
            const Saida man = run({"/usr/bin/man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", arquivo}, 60s,
                                  {{"MANWIDTH", "80"}, {"MANROFFSEQ", ""}});
            EXPECT_EQ(man.status, 0) << pagina << ": " << man.err;
            EXPECT_EQ(man.err, "") << pagina;
        }
    }
    if (!tem_man) GTEST_SKIP() << "man ausente: páginas não lidas pelo man (instale o pacote man-db)";
}

TEST_F(Pacotes, ControlFilesMarkTheRulesAsConffilesAndTheScriptsParse) {
    for (const auto& [deb, regra] : {std::pair{servidor, "/etc/logrotate.d/qelups-server"},
                                     std::pair{agente, "/etc/logrotate.d/qelups-agent"}}) {
        qeltest::TempDir controle;
        ASSERT_EQ(run({"/usr/bin/dpkg-deb", "-e", deb, controle.file("DEBIAN")}).status, 0);
        EXPECT_EQ(qeltest::read_file(controle.file("DEBIAN/conffiles")), std::string(regra) + "\n");
        for (const char* script : {"postinst", "prerm", "postrm"}) {
            const std::string caminho = controle.file(std::string("DEBIAN/") + script);
            struct stat st {};
            ASSERT_EQ(::stat(caminho.c_str(), &st), 0) << deb << " " << script;
            EXPECT_EQ(st.st_mode & 0777, 0755u) << script;
            const Saida s = run({"/bin/sh", "-n", caminho});
            EXPECT_EQ(s.status, 0) << script << ": " << s.err;
        }
    }
}

// lintian, when the machine has it: no error. Its warnings are shown.
TEST_F(Pacotes, LintianFindsNoError) {
    if (!fs::exists("/usr/bin/lintian")) GTEST_SKIP() << "lintian ausente: instale o pacote lintian";
    // The packages in one run: lintian's start (its checks and profile)
    // is most of its time.
    // Its caches in a directory of the test's own: lintian leaves some of
    // them behind, and a run would otherwise litter /tmp.
    const qeltest::TempDir tmp;
    const Saida s = run({"/usr/bin/lintian", "--tag-display-limit", "0", servidor, agente, simuladores}, 600s,
                        {{"TMPDIR", tmp.path()}});
    std::istringstream in(s.out);
    for (std::string linha; std::getline(in, linha);) {
        EXPECT_NE(linha.rfind("E: ", 0), 0u) << linha;
        if (linha.rfind("W: ", 0) == 0) std::cout << "lintian: " << linha << "\n";
    }
    EXPECT_EQ(s.status, 0) << s.out << s.err;
}

// ---------------------------------------------------------------------------
// Install, remove and purge in a disposable root.

struct Raiz {
    qeltest::TempDir dir;
    std::string var(const std::string& p) const { return dir.path() + "/root" + p; }
    std::string etc(const std::string& p) const { return dir.path() + "/etc-upper" + p; }
    std::string usr(const std::string& p) const { return dir.path() + "/usr-upper" + p; }
    Saida dpkg(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {raiz_descartavel, dir.path()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }
};

struct stat estado(const std::string& caminho) {
    struct stat st {};
    if (::lstat(caminho.c_str(), &st) != 0) st.st_mode = 0;
    return st;
}

// The uid of a user in a passwd file, or -1.
long uid_de(const std::string& passwd, const std::string& usuario) {
    std::istringstream in(passwd);
    for (std::string linha; std::getline(in, linha);)
        if (linha.rfind(usuario + ":", 0) == 0) {
            std::istringstream campos(linha);
            std::string nome, x, uid;
            std::getline(campos, nome, ':');
            std::getline(campos, x, ':');
            std::getline(campos, uid, ':');
            return std::stol(uid);
        }
    return -1;
}

// The lines of the machine's own dpkg log that name these packages.
int linhas_qelups_no_log_da_maquina() {
    std::ifstream in("/var/log/dpkg.log");
    int n = 0;
    for (std::string linha; std::getline(in, linha);) n += linha.find(" qelups-") != std::string::npos;
    return n;
}

TEST_F(Pacotes, InstallRemoveAndPurgeInADisposableRoot) {
    ASSERT_FALSE(fs::exists("/usr/sbin/qelupsserver")) << "this machine has the package installed; test refused";
    const int log_da_maquina = linhas_qelups_no_log_da_maquina();
    Raiz raiz;
    Saida s = raiz.dpkg({"-i", servidor, agente});
    ASSERT_EQ(s.status, 0) << s.out << s.err;

    // The programs and units are in the root, the enable links made, the
    // system user created, the data directories private.
    EXPECT_TRUE(fs::exists(raiz.usr("/sbin/qelupsserver")));
    EXPECT_TRUE(fs::exists(raiz.usr("/sbin/qelupsclient")));
    for (const char* unit : {"qelupsserver.service", "qelupsclient.service"}) {
        const std::string link = raiz.etc(std::string("/systemd/system/multi-user.target.wants/") + unit);
        EXPECT_TRUE(fs::is_symlink(link)) << unit;
        if (fs::is_symlink(link)) {
            EXPECT_EQ(fs::read_symlink(link), std::string("/lib/systemd/system/") + unit);
        }
    }
    const long uid = uid_de(qeltest::read_file(raiz.etc("/passwd")), "qelups");
    ASSERT_GT(uid, 0) << "no system user qelups";
    EXPECT_LT(uid, 1000) << "qelups must be a system user";
    struct stat dados = estado(raiz.var("/var/lib/qelups"));
    EXPECT_TRUE(S_ISDIR(dados.st_mode));
    EXPECT_EQ(dados.st_mode & 0777, 0750u);
    EXPECT_EQ(static_cast<long>(dados.st_uid), uid);
    struct stat agente_dados = estado(raiz.var("/var/lib/qelupsclient"));
    EXPECT_TRUE(S_ISDIR(agente_dados.st_mode));
    EXPECT_EQ(agente_dados.st_mode & 0777, 0700u);
    EXPECT_EQ(agente_dados.st_uid, 0u);
    // No service was started, on this machine or in the root.
    EXPECT_FALSE(fs::exists("/usr/sbin/qelupsserver"));
    EXPECT_FALSE(fs::exists(raiz.var("/var/lib/qelups/qelupsserver.dat")));

    // Data the server and the agent would have written.
    qeltest::write_file(raiz.var("/var/lib/qelups/qelupsserver.dat"), "historico");
    qeltest::write_file(raiz.var("/var/lib/qelups/qelupsserver.err"), "erros");
    qeltest::write_file(raiz.var("/var/lib/qelupsclient/qelupsclient.cfg"), "[servidor]\n");

    // Removing keeps the data.
    s = raiz.dpkg({"-r", "qelups-server", "qelups-agent"});
    ASSERT_EQ(s.status, 0) << s.out << s.err;
    EXPECT_FALSE(fs::exists(raiz.usr("/sbin/qelupsserver")));
    EXPECT_EQ(qeltest::read_file(raiz.var("/var/lib/qelups/qelupsserver.dat")), "historico");
    EXPECT_TRUE(fs::exists(raiz.var("/var/lib/qelupsclient/qelupsclient.cfg")));

    // Purging, asked by name, deletes it, and nothing else of the directory.
    qeltest::write_file(raiz.var("/var/lib/qelups/outro-arquivo"), "de outro programa");
    s = raiz.dpkg({"-P", "qelups-server", "qelups-agent"});
    ASSERT_EQ(s.status, 0) << s.out << s.err;
    EXPECT_FALSE(fs::exists(raiz.var("/var/lib/qelups/qelupsserver.dat")));
    EXPECT_FALSE(fs::exists(raiz.var("/var/lib/qelups/qelupsserver.err")));
    EXPECT_TRUE(fs::exists(raiz.var("/var/lib/qelups/outro-arquivo")));
    EXPECT_FALSE(fs::exists(raiz.var("/var/lib/qelupsclient")));
    EXPECT_FALSE(fs::exists(raiz.etc("/systemd/system/multi-user.target.wants/qelupsserver.service")));

    // dpkg logged the three steps in the root, and nothing in this machine's log.
    const std::string log = qeltest::read_file(raiz.var("/var/log/dpkg.log"));
    for (const char* passo : {" install qelups-server:", " remove qelups-server:", " purge qelups-agent:"})
        EXPECT_NE(log.find(passo), std::string::npos) << passo << "\n" << log;
    EXPECT_EQ(linhas_qelups_no_log_da_maquina(), log_da_maquina) << "dpkg wrote to /var/log/dpkg.log";
}

} // namespace
