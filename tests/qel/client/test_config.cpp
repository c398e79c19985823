// The agent's configuration file: defaults, what a file sets, and the exact
// bytes written back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "qel/client/config.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using QEL::Client::Config;

// Config is built on a path that does not exist yet, and the file is read only after the inner
// scope ends, so the test checks what the object had written to disk by the time it was gone.
TEST(ClientConfig, AFreshInstallGetsTheDefaultsWrittenBack) {
    qeltest::TempDir dir;
    const std::string path = dir.file("qelupsclient.cfg");
    {
        Config config(path);
        EXPECT_EQ(config.preferir_hibernar_, "N");
        EXPECT_EQ(config.servidor_enderecos_, "");
        // A fresh file sets neither a halt nor a hibernation command, so both fall back to
        // comando_padrao(), and neither key appears in the text written back below.
        EXPECT_EQ(config.comando_desligamento(), Config::comando_padrao());
        EXPECT_EQ(config.comando_hibernacao(), Config::comando_padrao());
    }
    EXPECT_EQ(qeltest::read_file(path),
              "[desligamento]\n"
              "preferir_hibernar = N\n"
              "\n"
              "[servidor]\n"
              "enderecos = \n"
              "\n");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the permission bits are compared: 0600 gives the owner read and write and gives group
    // and others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file names a command run as root";
}

TEST(ClientConfig, TheDefaultHaltFollowsTheInitRule) {
    struct stat st;
    // The expected default depends on the machine: the absolute /sbin/init path when that file
    // exists, otherwise the bare name init.
    const bool init_existe = ::stat("/sbin/init", &st) == 0;
    EXPECT_EQ(Config::comando_padrao(), init_existe ? "/sbin/init 0" : "init 0");
}

TEST(ClientConfig, AFileSetsEveryKeyAndUnknownKeysAreIgnored) {
    qeltest::TempDir dir;
    const std::string path = dir.file("qelupsclient.cfg");
    // The [servidor] value has two blanks between its first two addresses, and the assertions
    // below show it is kept verbatim rather than split or normalised. The key outra and the whole
    // [desconhecida] section are unknown and must not reach to_text().
    qeltest::write_file(path,
                        "[desligamento]\n"
                        "preferir_hibernar = S\n"
                        "comando = /opt/parar agora\n"
                        "outra = 1\n"
                        "[servidor]\n"
                        "enderecos = 192.0.2.10  2001:db8::10 nobreak.example.com\n"
                        "[desconhecida]\n"
                        "x = y\n");
    Config config(path);
    EXPECT_EQ(config.preferir_hibernar_, "S");
    EXPECT_EQ(config.comando_desligamento(), "/opt/parar agora");
    EXPECT_EQ(config.comando_hibernacao(), "/opt/parar agora") << "hibernation halts unless told otherwise";
    EXPECT_EQ(config.servidor_enderecos_, "192.0.2.10  2001:db8::10 nobreak.example.com");
    // Setting the public member directly changes what comando_hibernacao() returns and adds a
    // comando_hibernar line to the text.
    config.comando_hibernar_ = "/opt/hibernar";
    EXPECT_EQ(config.comando_hibernacao(), "/opt/hibernar");
    // to_text() writes the known keys of each section in a fixed order, closes each section with a
    // blank line, and leaves out every unknown key read from the file.
    EXPECT_EQ(config.to_text(),
              "[desligamento]\n"
              "preferir_hibernar = S\n"
              "comando = /opt/parar agora\n"
              "comando_hibernar = /opt/hibernar\n"
              "\n"
              "[servidor]\n"
              "enderecos = 192.0.2.10  2001:db8::10 nobreak.example.com\n"
              "\n");
}

TEST(ClientConfig, ARepeatedKeyIsAnError) {
    qeltest::TempDir dir;
    const std::string path = dir.file("qelupsclient.cfg");
    qeltest::write_file(path, "[desligamento]\ncomando = /bin/true\ncomando = /sbin/init 0\n");
    // A duplicate key must make construction throw, so that neither of the two values silently
    // wins. The exception type is not pinned.
    EXPECT_ANY_THROW(Config config(path));
}

TEST(ClientConfig, SaveNeverFollowsALinkPlantedAtItsTemporaryFile) {
    qeltest::TempDir dir;
    const std::string path = dir.file("qelupsclient.cfg");
    const std::string alvo = dir.file("alvo");
    qeltest::write_file(alvo, "intacto");
    // A symlink is planted where the temporary file goes, pointing at another file. Saving must
    // not write through it: alvo keeps its content and the real file still gets the full
    // configuration.
    ASSERT_EQ(::symlink(alvo.c_str(), (path + ".tmp").c_str()), 0);
    { Config config(path); }
    EXPECT_EQ(qeltest::read_file(alvo), "intacto");
    EXPECT_NE(qeltest::read_file(path).find("[servidor]"), std::string::npos);
}

} // namespace
