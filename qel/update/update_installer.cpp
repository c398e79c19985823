/*
 * Checks an update archive's signature, unpacks it and reads its version inside a private
 * directory, then writes and launches a shell script that moves the unpacked release over the
 * working installation between a stop and a start of the services. DiretorioPrivado keeps an open
 * descriptor on that directory, and gravar and remover act through it. preparar and
 * execute_installer both take that object. The script moves preparar's nome_novo/nome_release into
 * place, so preparar has to succeed before execute_installer runs. Failures surface as Falha with
 * an HTTP status: 500 for local errors, 422 for a refused archive or signature, 503 for key
 * problems and 409 when the service cannot be restarted.
 */
#include "qel/update/update_installer.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

// Passed to posix_spawnp, so spawned programs inherit this process's environment.
extern char** environ;

namespace QEL { namespace UpdateUtils {

// Names relative to the private directory; preparar and script_instalador both build paths from
// them, so renaming one moves where the generated script looks too.
const char* const nome_arquivo = "qelsetup.tmp";
const char* const nome_novo = "novo";
const char* const nome_release = "qelups_release";
const char* const nome_versao = "VERSAO";
const char* const nome_script = "qelupdate.sh";
const char* const nome_saida = "qelupdate.out";
const char* const nome_anterior = "anterior";

namespace {

// Status for local failures, as opposed to 422 for an archive that is refused.
constexpr int erro_interno = 500;
constexpr int recusada = 422;

// Must run right after the failing call, before errno can change; for example "mkdir /x:
// Permission denied".
std::string erro_sistema(const std::string& o_que) { return o_que + ": " + std::strerror(errno); }

// Texts of the page are ISO-8859-1.
Falha falha_local(const std::string& texto) {
    return Falha(erro_interno, "Falha ao preparar a atualiza\xe7\xe3o (" + texto + ").");
}

// Runs a program (looked up in PATH) with these arguments, its standard
// input from /dev/null and its output into `saida` (or /dev/null); waits for
// it and returns its exit status (-1 when it could not run or was killed).
int executar(const std::vector<std::string>& argv, const std::string& saida) {
    // The pointers refer into argv's strings, which outlive the spawn; the final nullptr ends the
    // array as posix_spawnp needs.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
    const char* destino = saida.empty() ? "/dev/null" : saida.c_str();
    // The output file is created 0600 and truncated, and a symbolic link as its last component is
    // refused.
    posix_spawn_file_actions_addopen(&acoes, 1, destino, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    // Standard error shares the output file, so tar's messages land where preparar reads its first
    // line.
    posix_spawn_file_actions_adddup2(&acoes, 1, 2);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &acoes, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&acoes);
    if (rc != 0) return -1;
    int status = 0;
    // Only EINTR is retried; any other waitpid error gives -1 with no status.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child killed by a signal reports -1, like one that never started; preparar tells the two
    // apart only by tar.err's contents.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A text as one word of a POSIX shell.
std::string aspas(const std::string& texto) {
    // Each quote becomes close-quote, escaped quote, reopen: it's becomes 'it'\''s'.
    std::string saida = "'";
    for (char c : texto) {
        if (c == '\'')
            saida += "'\\''";
        else
            saida += c;
    }
    return saida + "'";
}

// With no newline, find gives npos and substr keeps the whole text.
std::string primeira_linha(const std::string& texto) {
    const auto fim = texto.find('\n');
    return texto.substr(0, fim);
}

// One read of at most limite bytes; a missing file, a link or a read error gives an empty string.
// With AT_FDCWD the name may be a full path, as preparar uses it.
std::string ler_pequeno(int dirfd, const char* nome, std::size_t limite) {
    const int fd = ::openat(dirfd, nome, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::string();
    std::string texto(limite, '\0');
    const ssize_t n = ::read(fd, &texto[0], limite);
    ::close(fd);
    texto.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return texto;
}

struct Chave {
    EVP_PKEY* pkey = nullptr;
    ~Chave() { EVP_PKEY_free(pkey); }
};

struct Contexto {
    // May be null if allocation fails; verificar_assinatura checks it before use.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Contexto() { EVP_MD_CTX_free(ctx); }
};

} // namespace

DiretorioPrivado::DiretorioPrivado(std::string caminho) : caminho_(std::move(caminho)) {
    // mkdir never follows a link in the last component: a link there makes
    // it fail with EEXIST, and the open below refuses it.
    if (::mkdir(caminho_.c_str(), 0700) != 0 && errno != EEXIST)
        throw falha_local(erro_sistema("mkdir " + caminho_));
    fd_ = ::open(caminho_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) throw falha_local(erro_sistema("open " + caminho_));
    struct stat st;
    // Refuses a path owned by another user even though mkdir found it existing.
    if (::fstat(fd_, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd_);
        throw falha_local(caminho_ + " n\xe3o \xe9 um diret\xf3rio deste usu\xe1rio");
    }
    // The 07777 mask includes setuid and sticky bits, so 0755 or 01700 are both reset to 0700.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd_, 0700) != 0) {
        ::close(fd_);
        throw falha_local(erro_sistema("chmod " + caminho_));
    }
}

DiretorioPrivado::~DiretorioPrivado() {
    if (fd_ >= 0) ::close(fd_);
}

void DiretorioPrivado::gravar(const std::string& nome, const std::string& conteudo, unsigned modo) const {
    remover(nome);
    // O_EXCL after remover: if something reappears under the name, open fails instead of writing
    // through it.
    const int fd = ::openat(fd_, nome.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modo);
    if (fd < 0) throw falha_local(erro_sistema("open " + arquivo(nome)));
    const char* p = conteudo.data();
    std::size_t resta = conteudo.size();
    while (resta > 0) {
        const ssize_t n = ::write(fd, p, resta);
        // A write of zero bytes counts as an error, so the loop cannot spin forever.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string erro = erro_sistema("write " + arquivo(nome));
            ::close(fd);
            throw falha_local(erro);
        }
        p += n;
        resta -= static_cast<std::size_t>(n);
    }
    // The mode asked for, whatever the umask.
    const bool ok = ::fchmod(fd, modo) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    // A failing fchmod is reported under the same label, with its own errno.
    if (!ok) throw falha_local(erro_sistema("fsync " + arquivo(nome)));
}

void DiretorioPrivado::remover(const std::string& nome) const {
    struct stat st;
    // Absent names are not an error; with AT_SYMLINK_NOFOLLOW a link is removed itself.
    if (::fstatat(fd_, nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        // remove_all() removes links themselves, never what they name.
        std::error_code erro;
        // Unlike the other removals, this goes by the full path string, not through fd_.
        std::filesystem::remove_all(arquivo(nome), erro);
        if (erro) throw falha_local("remover " + arquivo(nome) + ": " + erro.message());
    } else if (::unlinkat(fd_, nome.c_str(), 0) != 0) {
        throw falha_local(erro_sistema("unlink " + arquivo(nome)));
    }
}

void verificar_assinatura(const std::string& chave, const std::string& dados, const std::string& assinatura) {
    Chave k;
    {
        // The "e" mode opens the key close-on-exec; the file is closed at the end of this block,
        // once the key is read.
        std::unique_ptr<FILE, int (*)(FILE*)> arquivo(std::fopen(chave.c_str(), "re"), &std::fclose);
        if (!arquivo)
            throw Falha(503, "Nenhuma chave p\xfa" "blica para verificar atualiza\xe7\xf5" "es em " + chave +
                                 " ([update] chave-publica): " + std::strerror(errno) +
                                 ". Instale a chave p\xfa" "blica das vers\xf5" "es e tente de novo.");
        // A null key here is turned into a 503 below, just like a missing file.
        k.pkey = PEM_read_PUBKEY(arquivo.get(), nullptr, nullptr, nullptr);
    }
    if (!k.pkey)
        throw Falha(503, "O arquivo " + chave + " n\xe3o cont\xe9m uma chave p\xfa" "blica PEM v\xe1lida.");
    Contexto c;
    if (!c.ctx) throw falha_local("EVP_MD_CTX_new");
    const int tipo = EVP_PKEY_id(k.pkey);
    bool iniciado = false;
    if (tipo == EVP_PKEY_ED25519) {
        // Ed25519 hashes the message itself.
        iniciado = EVP_DigestVerifyInit(c.ctx, nullptr, nullptr, nullptr, k.pkey) == 1;
    } else if (tipo == EVP_PKEY_RSA || tipo == EVP_PKEY_RSA_PSS) {
        EVP_PKEY_CTX* pctx = nullptr;
        // pctx belongs to c.ctx and is freed with it. RSA is checked with SHA-256 and PSS padding,
        // with the salt length taken from the signature.
        iniciado = EVP_DigestVerifyInit(c.ctx, &pctx, EVP_sha256(), nullptr, k.pkey) == 1 &&
                   EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) > 0 &&
                   EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_AUTO) > 0;
    } else {
        throw Falha(503, "A chave de " + chave + " n\xe3o \xe9 Ed25519 nem RSA.");
    }
    if (!iniciado) throw falha_local("EVP_DigestVerifyInit");
    // One-shot verify; only 1 means a match, while 0 and negative values both become the 422
    // refusal.
    const int ok = EVP_DigestVerify(c.ctx, reinterpret_cast<const unsigned char*>(assinatura.data()),
                                    assinatura.size(), reinterpret_cast<const unsigned char*>(dados.data()),
                                    dados.size());
    if (ok != 1)
        throw Falha(recusada, "A assinatura do arquivo de atualiza\xe7\xe3o n\xe3o confere com a chave p\xfa" "blica "
                              "instalada: o arquivo foi alterado ou n\xe3o vem do fornecedor. Nada foi instalado.");
}

int preparar(const DiretorioPrivado& dir, int versao_instalada) {
    // Leftovers of an earlier attempt go first, so the mkdir below can demand a fresh directory.
    dir.remover(nome_novo);
    dir.remover("tar.err");
    const std::string novo = dir.arquivo(nome_novo);
    if (::mkdir(novo.c_str(), 0700) != 0) throw falha_local(erro_sistema("mkdir " + novo));
    // Removes the partial unpack before handing back the Falha, so each refusal leaves no
    // nome_novo behind.
    auto recusar = [&](const std::string& texto) {
        dir.remover(nome_novo);
        return Falha(recusada, texto + " Nada foi instalado.");
    };
    // --no-same-owner makes the extracted files belong to this user rather than to the owners
    // recorded in the archive.
    const int rc = executar({"tar", "--no-same-owner", "-xzf", dir.arquivo(nome_arquivo), "-C", novo},
                            dir.arquivo("tar.err"));
    if (rc != 0) {
        std::string motivo = primeira_linha(ler_pequeno(AT_FDCWD, dir.arquivo("tar.err").c_str(), 512));
        // With empty tar.err, rc -1 gives the could-not-run text, and rc 2 gives the text ending
        // in 2.
        if (motivo.empty()) motivo = rc < 0 ? "tar n\xe3o p\xf4" "de ser executado" : "tar terminou com " + std::to_string(rc);
        throw recusar("O arquivo de atualiza\xe7\xe3o n\xe3o p\xf4" "de ser descompactado: " + motivo + ".");
    }
    const std::string release = novo + "/" + nome_release;
    struct stat st;
    // lstat, so a symbolic link named qelups_release is refused rather than followed.
    if (::lstat(release.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw recusar(std::string("O arquivo de atualiza\xe7\xe3o n\xe3o tem o diret\xf3rio ") + nome_release + ".");
    const int fd = ::open(release.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const std::string texto = fd < 0 ? std::string() : ler_pequeno(fd, nome_versao, 32);
    if (fd >= 0) ::close(fd);
    std::size_t pos = 0;
    int versao = -1;
    try {
        // stoi skips leading blanks and throws on no digits or overflow. For "7\n", versao is 7
        // and pos is 1, leaving only whitespace. "7a" fails the check below, and "-3" fails versao
        // < 0.
        versao = std::stoi(texto, &pos);
    } catch (const std::exception&) {
        versao = -1;
    }
    if (versao < 0 || texto.find_first_not_of(" \t\r\n", pos) != std::string::npos)
        throw recusar(std::string("O arquivo de atualiza\xe7\xe3o n\xe3o informa sua vers\xe3o (") + nome_release + "/" +
                      nome_versao + ").");
    // An equal version is refused too: installed 7 and archive 7 stop here.
    if (versao <= versao_instalada)
        throw recusar("O arquivo de atualiza\xe7\xe3o traz a vers\xe3o " + std::to_string(versao) +
                      ", que n\xe3o \xe9 mais nova que a instalada (" + std::to_string(versao_instalada) + ").");
    return versao;
}

std::string script_instalador(const Instalacao& i) {
    // Every value put into the script passes through aspas, so spaces or quotes in paths stay one
    // word.
    const std::string privado = i.diretorio_privado;
    std::string s;
    s += "#!/bin/sh\n";
    s += "# Generated by qelupsserver: installs a verified release in place of the working directory.\n";
    // A fixed PATH, independent of the server's environment.
    s += "PATH=/bin:/usr/bin:/sbin:/usr/sbin\n";
    // Appends; execute_installer empties this file before the script starts.
    s += "exec >>" + aspas(privado + "/" + nome_saida) + " 2>&1\n";
    s += "echo \"==> Executando atualização...\"\n";
    s += "servico=" + aspas(i.comando_servico) + "\n";
    s += "novo=" + aspas(privado + "/" + nome_novo + "/" + nome_release) + "\n";
    s += "destino=" + aspas(i.destino) + "\n";
    s += "anterior=" + aspas(privado + "/" + nome_anterior) + "\n";
    // Lets the page that started the update reach the browser first.
    s += "sleep 1\n";
    s += "cliente=0\n";
    // Remembers whether the client agent was running, so iniciar restarts it only in that case.
    s += "\"$servico\" qelupsclient status >/dev/null 2>&1 && cliente=1\n";
    s += "\"$servico\" qelupsserver stop\n";
    s += "\"$servico\" qelupsclient stop\n";
    s += "sleep 2\n";
    s += "iniciar() {\n";
    s += "  \"$servico\" qelupsserver start\n";
    s += "  if [ \"$cliente\" = 1 ]; then \"$servico\" qelupsclient start; fi\n";
    s += "}\n";
    // Clears an earlier leftover so that mv renames destino instead of moving it inside an
    // existing directory.
    s += "rm -rf \"$anterior\"\n";
    // When destino is absent, nothing is moved aside and the install goes on; a failed move
    // restarts the services untouched.
    s += "if [ -e \"$destino\" ] && ! mv \"$destino\" \"$anterior\"; then\n";
    s += "  echo \"==> Falha: a instalação atual não pôde ser movida; nada mudou.\"\n";
    s += "  iniciar\n";
    s += "  exit 1\n";
    s += "fi\n";
    s += "if ! mv \"$novo\" \"$destino\"; then\n";
    s += "  echo \"==> Falha ao instalar a nova versão; a anterior foi restaurada.\"\n";
    // Removes whatever the failed mv left before restoring the old tree.
    s += "  rm -rf \"$destino\"\n";
    s += "  if [ -e \"$anterior\" ]; then mv \"$anterior\" \"$destino\"; fi\n";
    s += "  iniciar\n";
    s += "  exit 1\n";
    s += "fi\n";
    s += "iniciar\n";
    // The old installation is deleted only after the services were started again.
    s += "rm -rf \"$anterior\"\n";
    s += "echo \"==> Atualização concluída.\"\n";
    return s;
}

namespace {

bool servico_systemd() {
    const char* invocacao = std::getenv("INVOCATION_ID");
    // systemd sets INVOCATION_ID for processes of a unit, and /run/systemd/system exists only when
    // systemd is the init system.
    return invocacao && *invocacao && ::access("/run/systemd/system", F_OK) == 0;
}

bool existe(const char* caminho) { return ::access(caminho, F_OK) == 0; }

} // namespace

std::string como_reiniciar(const std::string& comando_servico) {
    // Any command other than "service" is accepted as is, with no checks.
    if (comando_servico != "service") return "pelo comando " + comando_servico;
    if (servico_systemd() && (existe("/etc/systemd/system/qelupsserver.service") ||
                              existe("/lib/systemd/system/qelupsserver.service") ||
                              existe("/usr/lib/systemd/system/qelupsserver.service")))
        return "pelo systemd (servi\xe7o qelupsserver)";
    // The init.d script counts only outside systemd; under systemd without the unit file, the 409
    // below is thrown.
    if (!servico_systemd() && existe("/etc/init.d/qelupsserver")) return "pelo script /etc/init.d/qelupsserver";
    throw Falha(409, "Este servidor n\xe3o foi iniciado como servi\xe7o (nem pelo systemd como qelupsserver.service, "
                     "nem por /etc/init.d/qelupsserver): a instala\xe7\xe3o n\xe3o poderia par\xe1-lo e inici\xe1-lo "
                     "de novo. Nada foi baixado nem alterado. Para atualizar, pare o servidor, instale a nova vers\xe3o "
                     "(o pacote qelups-server, ou a partir do c\xf3" "digo-fonte) e inicie-o de novo; ou informe em "
                     "[update] comando-servico o comando que o para e o inicia.");
}

namespace {

// In a new session, with the descriptors of the server closed (a listening
// socket held by the installer would keep the new server from binding its
// port), reparented away from the server by a double fork.
void iniciar_separado(const std::string& script) {
    long maximo = ::sysconf(_SC_OPEN_MAX);
    // Fallback when the limit is indeterminate.
    if (maximo < 0) maximo = 1024;
    const pid_t filho = ::fork();
    if (filho < 0) throw falha_local(erro_sistema("fork"));
    if (filho == 0) {
        // Only async-signal-safe calls from here on.
        const pid_t neto = ::fork();
        // The intermediate child exits at once and is reaped below, leaving the grandchild
        // orphaned; exit 1 reports that the second fork failed.
        if (neto != 0) ::_exit(neto < 0 ? 1 : 0);
        ::setsid();
        // Closes every inherited descriptor from 3 up, including listening sockets.
        for (long fd = 3; fd < maximo; ++fd) ::close(static_cast<int>(fd));
        // Standard descriptors go to /dev/null; the script redirects its own output to nome_saida.
        const int nulo = ::open("/dev/null", O_RDWR);
        if (nulo >= 0) {
            ::dup2(nulo, 0);
            ::dup2(nulo, 1);
            ::dup2(nulo, 2);
            if (nulo > 2) ::close(nulo);
        }
        ::execl("/bin/sh", "sh", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(filho, &status, 0) < 0 && errno == EINTR) {
    }
    // Only a failed second fork is seen here; an exec failure in the grandchild is not reported.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw falha_local("fork do instalador");
}

} // namespace

void execute_installer(const DiretorioPrivado& dir, const Instalacao& instalacao) {
    // Empties the output file, which the script then appends to.
    dir.gravar(nome_saida, "", 0600);
    dir.gravar(nome_script, script_instalador(instalacao), 0700);
    const std::string script = dir.arquivo(nome_script);
    if (servico_systemd()) {
        // The unit name carries the current time in seconds.
        const std::string unidade = "--unit=qelups-atualizacao-" + std::to_string(std::time(nullptr));
        // --collect unloads the unit even when the script fails; the script runs in its own unit,
        // outside the server's.
        if (executar({"systemd-run", "--quiet", "--collect", unidade, "/bin/sh", script}, std::string()) != 0)
            throw falha_local("systemd-run n\xe3o iniciou o instalador");
        return;
    }
    iniciar_separado(script);
}

}} // namespace QEL::UpdateUtils
