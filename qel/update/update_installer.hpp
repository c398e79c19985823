#pragma once
#include <stdexcept>
#include <string>

// Installing a release: the signed archive is checked, unpacked and given a
// version in a private directory of the server, and a generated shell
// script, detached from the server, swaps it in for the working directory
// between a stop and a start of the services.
namespace QEL { namespace UpdateUtils {

// Why an update was refused or could not start, in ISO-8859-1 for the page,
// with the HTTP status the page answers with.
class Falha : public std::runtime_error {
public:
    Falha(int status, const std::string& texto) : std::runtime_error(texto), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// The server's own directory for updates: created mode 0700 if missing and
// opened without following a symbolic link, so nobody can point it (or a
// file in it) elsewhere; refused unless it is a directory of this process's
// user. Files are written in it through openat(), never by a name that a
// link could redirect.
class DiretorioPrivado {
public:
    explicit DiretorioPrivado(std::string caminho);
    ~DiretorioPrivado();
    DiretorioPrivado(const DiretorioPrivado&) = delete;
    DiretorioPrivado& operator=(const DiretorioPrivado&) = delete;

    const std::string& caminho() const { return caminho_; }
    std::string arquivo(const std::string& nome) const { return caminho_ + "/" + nome; }

    // Replaces the file `nome` (an existing one is unlinked first, so a link
    // in its place is never followed) with `conteudo`, mode `modo`.
    void gravar(const std::string& nome, const std::string& conteudo, unsigned modo) const;
    // Removes `nome` (a file or a whole tree) if present.
    void remover(const std::string& nome) const;

private:
    std::string caminho_;
    int fd_ = -1;
};

// Where a release comes from, where it goes and how the services are
// driven.
struct Instalacao {
    std::string diretorio_privado;  // DiretorioPrivado's path
    std::string destino;            // the working directory to replace
    std::string comando_servico;    // "service", or a stand-in in tests
};

// Names inside the private directory.
extern const char* const nome_arquivo;      // the downloaded archive
extern const char* const nome_novo;         // where it is unpacked
extern const char* const nome_release;      // the archive's top directory
extern const char* const nome_versao;       // its version file
extern const char* const nome_script;       // the generated installer
extern const char* const nome_saida;        // the installer's output
extern const char* const nome_anterior;     // the replaced installation, until the end

// Throws Falha unless `assinatura` is a valid signature of `dados` by the
// public key in the PEM file `chave`: Ed25519, or RSA-PSS over SHA-256.
void verificar_assinatura(const std::string& chave, const std::string& dados, const std::string& assinatura);

// Unpacks the archive (already in the directory under nome_arquivo) into
// nome_novo with the system's tar, and returns the version its
// "qelups_release/VERSAO" names. Throws Falha when the archive cannot be
// unpacked, lacks that directory or file, or names a version not above
// `versao_instalada`; nothing is left unpacked then.
int preparar(const DiretorioPrivado& dir, int versao_instalada);

// The installer script for `instalacao`: stops both services, moves the
// installation aside, moves the unpacked release into its place, starts the
// server (and the client agent again if it was running), and puts the old
// installation back if the move fails. Its output goes to nome_saida.
std::string script_instalador(const Instalacao& instalacao);

// How the installer will stop and start this server, for the page: by the
// configured service command (`comando_servico` other than "service"), by
// systemd when this server runs as its unit qelupsserver.service, or by the
// service script /etc/init.d/qelupsserver. Throws Falha (409) when it runs
// in none of these ways (started by hand, from a source install): the
// installer could not stop it, and would swap its files under it. Asked
// before anything is downloaded, so a refusal leaves everything as it was.
std::string como_reiniciar(const std::string& comando_servico);

// Writes the script into the private directory (mode 0700) and starts it
// detached from the server: through systemd-run when the server runs as a
// systemd service, since stopping the service would end every process of
// its control group, the installer included; otherwise in a new session of
// its own, with no descriptor of the server open. Returns at once. Throws
// Falha when it cannot be started.
void execute_installer(const DiretorioPrivado& dir, const Instalacao& instalacao);

}} // namespace QEL::UpdateUtils
