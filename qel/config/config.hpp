#pragma once
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace QEL { namespace Server {

class VerificacaoConfig;

// The server's settings that do not live in the database, kept in
// "qelupsserver.cfg" in the data directory. Users read and assign the members
// directly; since web, console and link threads share the object, they hold
// lock() around access to the text members (get()/set() do it for one
// member) and call save() after a change.
class Config {
public:
    // Loads the file at `path`; a missing file gives the defaults, a value
    // that is not an integer where one is expected throws.
    explicit Config(std::string path);
    // Saves the file; a failure is reported and swallowed.
    ~Config();
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    // Also checks the file: unknown sections and keys, and values outside
    // what they allow (which keep their default), are warnings naming the
    // file, the line and the key, written to standard error and kept in
    // avisos(); a value that is not an integer where one is expected throws
    // naming them too.
    void load();
    const std::vector<std::string>& avisos() const { return avisos_; }
    // Rewrites the whole file (mode 0600: it holds the SMTP password)
    // through a temporary file in the same directory, synced and renamed
    // over it, so the file is either the old one or the new one, whole.
    // Empty when saved; otherwise what failed and where (UTF-8), also
    // written to standard error. A file that cannot be written is left as
    // it was.
    std::string save();
    // Also told of every failed save (its text), from the thread that saved
    // and outside lock(); the server writes it into the activity log. Clear
    // it before what it uses is gone.
    void ao_falhar_gravacao(std::function<void(const std::string&)> aviso) {
        auto guard = lock();
        ao_falhar_gravacao_ = std::move(aviso);
    }

    // A change from the web or the console: each (key, value as typed),
    // key as in the file ("timeout.falha-rede"). Every value is checked
    // against its rule first; one that breaks it changes nothing. Then all
    // are applied and saved at once. When the save fails, the values they
    // replaced are put back, so the running settings always are what the
    // file holds. Empty when saved; otherwise why not (UTF-8), ending with
    // what was left as it was.
    std::string alterar(const std::vector<std::pair<std::string, std::string>>& valores);

    // Empty when `valor` is acceptable for `chave` ("secao.nome");
    // otherwise what is wrong with it, naming the key and what it accepts
    // (UTF-8). The file loader, the web pages and the console all check
    // through here.
    static std::string problema(const std::string& chave, const std::string& valor);
    // The text save() writes.
    std::string to_text() const;

    std::unique_lock<std::recursive_mutex> lock() const {
        return std::unique_lock<std::recursive_mutex>(mutex_);
    }
    template <class T>
    T get(T Config::*member) const {
        auto guard = lock();
        return this->*member;
    }
    template <class T, class V>
    void set(T Config::*member, V&& value) {
        auto guard = lock();
        this->*member = std::forward<V>(value);
    }

    const std::string& path() const { return path_; }

    std::string com_porta_;
    std::string smtp_servidor_;
    int smtp_usar_ssl_ = 0;
    int smtp_porta_ = 25;
    std::string smtp_metodo_login_;
    std::string smtp_login_;
    std::string smtp_senha_;
    std::string smtp_remetente_;
    std::string proxy_servidor_;
    int proxy_porta_ = 80;
    std::string gsm_porta_;
    std::string gsm_local_;
    std::string gsm_contato_;
    int timeout_falha_rede_ = 30;
    int timeout_desligamento_ = 60;
    std::string habilitar_deslig_option_;
    std::string habilitar_deslig_mode_;
    std::string autentic_req_;
    // The host the update checker asks for new releases ("[update]" section).
    // save() writes these only when they differ from their defaults, so a
    // default file has no "[update]" section.
    std::string update_servidor_;
    int update_porta_ = default_update_porta;
    // The public key (PEM) that signs release archives: "/update" installs
    // nothing that it does not verify. Written only when not the default.
    std::string update_chave_publica_ = default_update_chave_publica;
    // The program the installer runs as "<program> qelupsserver stop" and
    // the like (the system's "service", which systemd answers). Tests name a
    // recorder here. Written only when not the default.
    std::string update_comando_servico_ = default_update_comando_servico;

    // The SNMP community ("[snmp]" section): requests with another one get
    // no answer, and traps carry it. Written only when not the default.
    std::string snmp_comunidade_ = default_snmp_comunidade;

    static constexpr const char* default_update_servidor = "atualizacao.example.com";
    static constexpr const char* default_snmp_comunidade = "public";
    static constexpr int default_update_porta = 80;
    static constexpr const char* default_update_chave_publica = "/etc/qelups/atualizacao.pem";
    static constexpr const char* default_update_comando_servico = "service";

    // How wrong logins are slowed ("[login]" section): the wrong logins in a
    // row an address may make before it is locked out, the first lockout
    // and the longest, in seconds. Written only when they differ from their
    // defaults.
    int login_falhas_ = default_login_falhas;
    int login_bloqueio_ = default_login_bloqueio;
    int login_bloqueio_maximo_ = default_login_bloqueio_maximo;

    static constexpr int default_login_falhas = 5;
    static constexpr int default_login_bloqueio = 30;
    static constexpr int default_login_bloqueio_maximo = 300;

    // The telnet console ("[telnet]" section), in seconds: how long a
    // connection may take to log in, and how long a logged-in session may
    // stay idle. Written only when they differ from their defaults.
    int telnet_prazo_login_ = default_telnet_prazo_login;
    int telnet_inatividade_ = default_telnet_inatividade;

    static constexpr int default_telnet_prazo_login = 60;
    static constexpr int default_telnet_inatividade = 600;

    static void save_var(std::ostream& out, const std::string& value, const char* name);

private:
    void verificar_valores(VerificacaoConfig& verificacao);
    // save() without telling ao_falhar_gravacao (the caller holds the lock).
    std::string gravar();
    void avisar_falha(const std::string& erro);

    std::vector<std::string> avisos_;
    std::function<void(const std::string&)> ao_falhar_gravacao_;
    std::string path_;
    mutable std::recursive_mutex mutex_;
};

}} // namespace QEL::Server
