// The pieces of the update installer on their own: the private directory
// that no symbolic link can redirect, the unpacking that refuses what is not
// a newer release, and the generated script, run here directly with a
// recorder as the service program, on its way in and on its way back when
// the new release cannot be moved into place.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qel/update/update_installer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace QEL::UpdateUtils;

unsigned modo(const std::string& caminho) {
    struct stat st;
    EXPECT_EQ(::lstat(caminho.c_str(), &st), 0) << caminho;
    return st.st_mode & 07777;
}

TEST(DiretorioPrivado, NeverFollowsALink) {
    qeltest::TempDir tmp;
    const std::string alvo = tmp.file("alvo");
    fs::create_directory(alvo);

    // The directory itself a link: refused, the target untouched.
    fs::create_directory_symlink(alvo, tmp.file("link"));
    EXPECT_THROW(DiretorioPrivado(tmp.file("link")), Falha);

    // An existing directory open to others is closed to them.
    fs::create_directory(tmp.file("aberto"));
    fs::permissions(tmp.file("aberto"), fs::perms::all);
    {
        DiretorioPrivado dir(tmp.file("aberto"));
        EXPECT_EQ(modo(tmp.file("aberto")), 0700u);

        // A link in place of a file is replaced, never written through.
        qeltest::write_file(alvo + "/vitima", "original");
        fs::create_symlink(alvo + "/vitima", dir.arquivo("qelsetup.tmp"));
        dir.gravar("qelsetup.tmp", "novo", 0600);
        EXPECT_EQ(qeltest::read_file(alvo + "/vitima"), "original");
        EXPECT_FALSE(fs::is_symlink(dir.arquivo("qelsetup.tmp")));
        EXPECT_EQ(qeltest::read_file(dir.arquivo("qelsetup.tmp")), "novo");
        EXPECT_EQ(modo(dir.arquivo("qelsetup.tmp")), 0600u);

        // A linked directory is removed as a link, its target kept.
        fs::create_directory_symlink(alvo, dir.arquivo("novo"));
        dir.remover("novo");
        EXPECT_FALSE(fs::exists(dir.arquivo("novo")));
        EXPECT_TRUE(fs::exists(alvo + "/vitima"));
    }
}

// An archive of `arvore` (relative path -> contents) in the directory.
void empacotar(const DiretorioPrivado& dir, const qeltest::TempDir& tmp,
               const std::vector<std::pair<std::string, std::string>>& arvore) {
    const std::string raiz = tmp.file("montagem");
    fs::remove_all(raiz);
    fs::create_directories(raiz);
    for (const auto& [caminho, conteudo] : arvore) {
        fs::create_directories(fs::path(raiz + "/" + caminho).parent_path());
        qeltest::write_file(raiz + "/" + caminho, conteudo);
    }
    const std::string arquivo = tmp.file("r.tar.gz");
    qeltest::Process tar({"/bin/tar", "-czf", arquivo, "-C", raiz, "."});
    ASSERT_EQ(tar.wait(30s), 0) << tar.err();
    dir.gravar(nome_arquivo, qeltest::read_file(arquivo), 0600);
}

TEST(Preparar, OnlyAReleaseNewerThanThisOne) {
    qeltest::TempDir tmp;
    DiretorioPrivado dir(tmp.file("privado"));
    struct Caso {
        const char* nome;
        std::vector<std::pair<std::string, std::string>> arvore;
        int versao;  // -1: refused
        const char* motivo;
    };
    const std::vector<Caso> casos = {
        {"newer", {{"qelups_release/VERSAO", "32\n"}, {"qelups_release/bin/x", "x"}}, 32, ""},
        {"same", {{"qelups_release/VERSAO", "31\n"}}, -1, "n\xe3o \xe9 mais nova que a instalada (31)"},
        {"older", {{"qelups_release/VERSAO", "12"}}, -1, "n\xe3o \xe9 mais nova"},
        {"no number", {{"qelups_release/VERSAO", "trinta e dois"}}, -1, "n\xe3o informa sua vers\xe3o"},
        {"number and more", {{"qelups_release/VERSAO", "32 beta"}}, -1, "n\xe3o informa sua vers\xe3o"},
        {"no version file", {{"qelups_release/bin/x", "x"}}, -1, "n\xe3o informa sua vers\xe3o"},
        {"another top directory", {{"outro/VERSAO", "32"}}, -1, "n\xe3o tem o diret\xf3rio qelups_release"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        empacotar(dir, tmp, c.arvore);
        if (c.versao > 0) {
            EXPECT_EQ(preparar(dir, 31), c.versao);
            EXPECT_EQ(qeltest::read_file(dir.arquivo("novo/qelups_release/bin/x")), "x");
            continue;
        }
        try {
            preparar(dir, 31);
            ADD_FAILURE() << "accepted";
        } catch (const Falha& f) {
            EXPECT_EQ(f.status(), 422);
            EXPECT_NE(std::string(f.what()).find(c.motivo), std::string::npos) << f.what();
        }
        EXPECT_FALSE(fs::exists(dir.arquivo("novo")));
    }
    // Not an archive at all.
    dir.gravar(nome_arquivo, "isto n\xe3o \xe9 um tar.gz", 0600);
    EXPECT_THROW(preparar(dir, 31), Falha);
    EXPECT_FALSE(fs::exists(dir.arquivo("novo")));
}

// Runs the generated script and waits for it; the recorder's lines.
struct Execucao {
    int status;
    std::string servico;
    std::string saida;
};

Execucao rodar(const qeltest::TempDir& tmp, const Instalacao& i) {
    const std::string script = tmp.file("script.sh");
    qeltest::write_file(script, script_instalador(i));
    qeltest::Process sh({"/bin/sh", script});
    const auto fim = sh.wait(60s);
    return {fim ? *fim : -1, qeltest::read_file(tmp.file("servico.log")),
            qeltest::read_file(i.diretorio_privado + "/" + nome_saida)};
}

class Script : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(privado_);
        fs::create_directories(destino_);
        qeltest::write_file(destino_ + "/programa", "antigo");
        // The client agent is not running: "status" fails.
        qeltest::write_file(servico_, "#!/bin/sh\necho \"$*\" >> '" + tmp_.file("servico.log") +
                                          "'\n[ \"$2\" = status ] && exit 3\nexit 0\n");
        fs::permissions(servico_, fs::perms::owner_all);
    }

    qeltest::TempDir tmp_;
    const std::string privado_ = tmp_.file("privado");
    // A name with a blank and a quote: the script quotes what it is given.
    const std::string destino_ = tmp_.file("instala\xe7\xe3o d'ele");
    const std::string servico_ = tmp_.file("servico");
};

TEST_F(Script, PutsTheReleaseInPlaceBetweenStopAndStart) {
    fs::create_directories(privado_ + "/novo/qelups_release");
    qeltest::write_file(privado_ + "/novo/qelups_release/programa", "novo");
    const Execucao e = rodar(tmp_, {privado_, destino_, servico_});
    EXPECT_EQ(e.status, 0) << e.saida;
    EXPECT_EQ(qeltest::read_file(destino_ + "/programa"), "novo");
    EXPECT_EQ(e.servico, "qelupsclient status\nqelupsserver stop\nqelupsclient stop\nqelupsserver start\n");
    EXPECT_FALSE(fs::exists(privado_ + "/anterior"));
    EXPECT_NE(e.saida.find("==> Atualiza\xc3\xa7\xc3\xa3o conclu\xc3\xad" "da."), std::string::npos) << e.saida;
}

TEST_F(Script, PutsTheOldInstallationBackWhenTheReleaseCannotMove) {
    // No unpacked release: the move fails after the old one went aside.
    const Execucao e = rodar(tmp_, {privado_, destino_, servico_});
    EXPECT_EQ(e.status, 1) << e.saida;
    EXPECT_EQ(qeltest::read_file(destino_ + "/programa"), "antigo");
    // The server is started again all the same.
    EXPECT_EQ(e.servico, "qelupsclient status\nqelupsserver stop\nqelupsclient stop\nqelupsserver start\n");
    EXPECT_NE(e.saida.find("a anterior foi restaurada"), std::string::npos) << e.saida;
}

} // namespace
