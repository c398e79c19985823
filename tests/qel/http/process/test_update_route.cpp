// "/update" against a stand-in update host in the test's namespace: a
// release signed with a key made here is verified, unpacked and installed
// by the detached installer into a scratch working directory, with the
// service program replaced by a recorder; a tampered, an unsigned, an
// unverifiable or an older release changes nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "admin_support.hpp"
#include "support/update_host.hpp"

namespace {

using namespace std::chrono_literals;
using qeltest::RespostaCurl;
namespace fs = std::filesystem;

const std::string kArquivo = "/downloads/webupdate/qelups_setup_dbg.exe";
const std::string kAssinatura = kArquivo + ".sig";

void executar(const std::vector<std::string>& argv) {
    qeltest::Process p(argv);
    const auto fim = p.wait(60s);
    ASSERT_TRUE(fim && *fim == 0) << argv[0] << " " << argv[1] << ": " << p.err();
}

// A key pair made by openssl for this test only, and what signs with it.
struct Chave {
    std::string privada, publica;
    bool ed25519;

    Chave(const std::string& dir, bool ed) : privada(dir + "/privada.pem"), publica(dir + "/publica.pem"), ed25519(ed) {
        if (ed)
            executar({"/usr/bin/openssl", "genpkey", "-algorithm", "ed25519", "-out", privada});
        else
            executar({"/usr/bin/openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                      privada});
        executar({"/usr/bin/openssl", "pkey", "-in", privada, "-pubout", "-out", publica});
    }

    // The detached signature of `arquivo`, as the README tells a publisher
    // to make it.
    std::string assinar(const std::string& arquivo) const {
        const std::string sig = arquivo + ".sig";
        if (ed25519)
            executar({"/usr/bin/openssl", "pkeyutl", "-sign", "-rawin", "-inkey", privada, "-in", arquivo, "-out", sig});
        else
            executar({"/usr/bin/openssl", "dgst", "-sha256", "-sigopt", "rsa_padding_mode:pss", "-sigopt",
                      "rsa_pss_saltlen:-1", "-sign", privada, "-out", sig, arquivo});
        return qeltest::read_file(sig);
    }
};

// A release archive: qelups_release/ with VERSAO and one program file.
std::string release(const std::string& dir, const std::string& versao, const std::string& conteudo) {
    const std::string raiz = dir + "/montagem-" + versao;
    fs::remove_all(raiz);
    fs::create_directories(raiz + "/qelups_release/bin");
    qeltest::write_file(raiz + "/qelups_release/VERSAO", versao + "\n");
    qeltest::write_file(raiz + "/qelups_release/bin/programa", conteudo);
    const std::string arquivo = dir + "/release-" + versao + ".tar.gz";
    executar({"/bin/tar", "-czf", arquivo, "-C", raiz, "qelups_release"});
    return arquivo;
}

class UpdateRoute : public ::testing::Test {
protected:
    // `servidor` and `extra` (more sections) for the settings' [update];
    // without `servico_proprio`, the default service command ("service").
    void iniciar(bool ed25519, const std::string& servidor = "127.0.0.1", const std::string& extra = "",
                 bool servico_proprio = true) {
        chave_ = std::make_unique<Chave>(rig_.dir(), ed25519);
        instalacao_ = rig_.dir() + "/instalacao";
        fs::create_directories(instalacao_ + "/bin");
        qeltest::write_file(instalacao_ + "/bin/programa", "versao 31");
        servico_log_ = rig_.dir() + "/servico.log";
        const std::string servico = rig_.dir() + "/servico";
        // "status" answers that the client agent runs, so it is restarted.
        qeltest::write_file(servico, "#!/bin/sh\necho \"$*\" >> '" + servico_log_ + "'\nexit 0\n");
        fs::permissions(servico, fs::perms::owner_all);
        const std::string porta = servidor == "127.0.0.1" ? std::to_string(host_.port()) : "80";
        rig_.start_without_device("[update]\nservidor = " + servidor + "\nporta = " + porta +
                                      "\nchave-publica = " + chave_->publica + "\n" +
                                      (servico_proprio ? "comando-servico = " + servico + "\n" : std::string()) + extra,
                                  {{"QELUPS_WORK_DIR", instalacao_}, {"INVOCATION_ID", ""}});
    }

    void servir(const std::string& arquivo, int status_sig, const std::string& sig) {
        host_.answer(kArquivo, 200, arquivo);
        host_.answer(kAssinatura, status_sig, sig);
    }

    RespostaCurl atualizar() { return rig_.post("/update", ""); }

    // The installation as it was, and nothing run.
    void nada_mudou() {
        EXPECT_EQ(qeltest::read_file(instalacao_ + "/bin/programa"), "versao 31");
        EXPECT_FALSE(fs::exists(servico_log_));
        EXPECT_FALSE(fs::exists(privado() + "/qelupdate.sh"));
    }

    std::string privado() const { return rig_.data() + "/atualizacao"; }

    bool instalado() {
        return qeltest::wait_for(
            [&] {
                return qeltest::read_file(privado() + "/qelupdate.out").find("==> Atualiza\xc3\xa7\xc3\xa3o conclu\xc3\xad" "da.") !=
                       std::string::npos;
            },
            30s);
    }

    void confere_instalacao() {
        ASSERT_TRUE(instalado()) << qeltest::read_file(privado() + "/qelupdate.out") << rig_.server_err();
        EXPECT_EQ(qeltest::read_file(instalacao_ + "/bin/programa"), "versao 32");
        EXPECT_EQ(qeltest::read_file(instalacao_ + "/VERSAO"), "32\n");
        EXPECT_EQ(qeltest::read_file(servico_log_),
                  "qelupsclient status\nqelupsserver stop\nqelupsclient stop\nqelupsserver start\nqelupsclient start\n");
        // The old installation is gone; the private directory is private.
        EXPECT_FALSE(fs::exists(privado() + "/anterior"));
        struct stat st;
        ASSERT_EQ(::lstat(privado().c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }

    qeltest::AdminRig rig_;
    qeltest::UpdateHost host_;
    std::unique_ptr<Chave> chave_;
    std::string instalacao_, servico_log_;
};

TEST_F(UpdateRoute, RefusedReleasesChangeNothingAndASignedOneInstalls) {
    iniciar(true);
    const std::string nova = release(rig_.dir(), "32", "versao 32");
    const std::string arquivo = qeltest::read_file(nova);
    const std::string assinatura = chave_->assinar(nova);
    std::string adulterado = arquivo;
    adulterado[adulterado.size() / 2] ^= 0x01;
    const std::string antiga = release(rig_.dir(), "31", "versao 31 de novo");
    const std::string assinatura_antiga = chave_->assinar(antiga);

    // A GET downloads nothing.
    EXPECT_EQ(rig_.get("/update").status, 200);
    EXPECT_EQ(host_.requests(), 0u);

    struct Caso {
        const char* nome;
        std::string arquivo;
        int status_sig;
        std::string assinatura;
        int status;
        std::string motivo;
    };
    const std::vector<Caso> casos = {
        {"tampered", adulterado, 200, assinatura, 422, "n\xe3o confere com a chave p\xfa" "blica"},
        {"unsigned (no signature file)", arquivo, 404, "", 502, "respondeu 404 para http://127.0.0.1:"},
        {"unsigned (empty signature)", arquivo, 200, "", 422, "n\xe3o confere com a chave p\xfa" "blica"},
        {"signed by another release", arquivo, 200, assinatura_antiga, 422, "n\xe3o confere"},
        {"signed, but not newer", qeltest::read_file(antiga), 200, assinatura_antiga, 422,
         "traz a vers\xe3o 31, que n\xe3o \xe9 mais nova que a instalada (31)"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        servir(c.arquivo, c.status_sig, c.assinatura);
        const RespostaCurl r = atualizar();
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.tem("<h1>Atualiza\xe7\xe3o n\xe3o realizada</h1>")) << r.corpo;
        EXPECT_TRUE(r.tem(c.motivo)) << r.corpo;
        EXPECT_TRUE(r.tem("Nada foi instalado")) << r.corpo;
        nada_mudou();
        // Nothing unpacked is left behind.
        EXPECT_FALSE(fs::exists(privado() + "/novo"));
    }

    // The archive itself missing on the host.
    host_.answer(kArquivo, 404, "");
    RespostaCurl r = atualizar();
    EXPECT_EQ(r.status, 502);
    EXPECT_TRUE(r.tem("respondeu 404")) << r.corpo;
    nada_mudou();

    // No public key installed: nothing can be verified, nothing installs.
    servir(arquivo, 200, assinatura);
    fs::rename(chave_->publica, chave_->publica + ".fora");
    r = atualizar();
    EXPECT_EQ(r.status, 503);
    EXPECT_TRUE(r.tem("Nenhuma chave p\xfa" "blica para verificar atualiza\xe7\xf5" "es em " + chave_->publica)) << r.corpo;
    nada_mudou();
    fs::rename(chave_->publica + ".fora", chave_->publica);

    // The private directory replaced by a link elsewhere: not followed.
    fs::remove_all(privado());
    const std::string alvo = rig_.dir() + "/alvo";
    fs::create_directory(alvo);
    fs::create_directory_symlink(alvo, privado());
    r = atualizar();
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(r.tem(privado())) << r.corpo;
    EXPECT_TRUE(fs::is_empty(alvo));
    nada_mudou();
    fs::remove(privado());

    // The signed release installs.
    r = atualizar();
    EXPECT_EQ(r.status, 200) << r.corpo;
    EXPECT_TRUE(r.tem("<h1>Atualiza\xe7\xe3o iniciada</h1>")) << r.corpo;
    EXPECT_TRUE(r.tem("A vers\xe3o 32 foi verificada")) << r.corpo;
    EXPECT_TRUE(r.tem("ser\xe1 reiniciado pelo comando " + rig_.dir() + "/servico")) << r.corpo;
    confere_instalacao();
}

// The download honours "[proxy]" as the check does: the update host's name
// resolves nowhere here, so only the proxy can fetch its files.
TEST_F(UpdateRoute, TheDownloadGoesThroughTheConfiguredProxy) {
    iniciar(true, "atualizacao.invalid",
            "[proxy]\nservidor = 127.0.0.1\nporta = " + std::to_string(host_.port()) + "\n");
    const std::string nova = release(rig_.dir(), "32", "versao 32");
    // A proxy gets the absolute form of the target.
    host_.answer("http://atualizacao.invalid:80" + kArquivo, 200, qeltest::read_file(nova));
    host_.answer("http://atualizacao.invalid:80" + kAssinatura, 200, chave_->assinar(nova));
    const RespostaCurl r = atualizar();
    EXPECT_EQ(r.status, 200) << r.corpo;
    confere_instalacao();
    for (const std::string& alvo : host_.targets())
        EXPECT_EQ(alvo.rfind("http://atualizacao.invalid:80/", 0), 0u) << alvo;
}

// Started by hand (no systemd unit, no service script, no service command
// of its own), the server could not be stopped and started again by the
// installer: the update is refused before anything is fetched or touched.
TEST_F(UpdateRoute, AServerTheInstallerCannotRestartIsLeftUntouched) {
    if (fs::exists("/etc/init.d/qelupsserver"))
        GTEST_SKIP() << "/etc/init.d/qelupsserver existe nesta m\xe1quina: o servidor seria reiniciado por ele";
    iniciar(true, "127.0.0.1", "", false);
    const std::string nova = release(rig_.dir(), "32", "versao 32");
    servir(qeltest::read_file(nova), 200, chave_->assinar(nova));
    const RespostaCurl r = atualizar();
    EXPECT_EQ(r.status, 409) << r.corpo;
    EXPECT_TRUE(r.tem("n\xe3o foi iniciado como servi\xe7o")) << r.corpo;
    EXPECT_TRUE(r.tem("Nada foi baixado nem alterado")) << r.corpo;
    EXPECT_TRUE(r.tem("[update] comando-servico")) << r.corpo;
    EXPECT_EQ(host_.requests(), 0u);
    nada_mudou();
    EXPECT_FALSE(fs::exists(privado()));
}

TEST_F(UpdateRoute, AnRsaPssSignatureInstallsToo) {
    iniciar(false);
    const std::string nova = release(rig_.dir(), "32", "versao 32");
    servir(qeltest::read_file(nova), 200, chave_->assinar(nova));
    const RespostaCurl r = atualizar();
    EXPECT_EQ(r.status, 200) << r.corpo;
    confere_instalacao();
}

} // namespace
