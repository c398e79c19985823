/*
 * Loads, checks, edits and writes the server's settings file. load() declares every option with
 * its default and binds each one to a member. It lets VerificacaoConfig scan the file for unknown
 * keys and unreadable integers, and lets boost::program_options fill the members. It then checks
 * each member against the rule table and gives back the default to any member that breaks its
 * rule. alterar() checks all pairs through the same rules, applies them under lock() and writes
 * the file, restoring the old values if writing fails. Every write goes through gravar(), which
 * puts to_text() in a temporary file renamed over the real one.
 */
#include "qel/config/config.hpp"
#include "qel/config/verificacao.hpp"
#include "torvi/texto.hpp"

#include <boost/program_options.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace po = boost::program_options;

namespace QEL { namespace Server {

// Loading in the constructor lets an exception from load() escape, so no Config exists with a
// half-read file.
Config::Config(std::string path) : path_(std::move(path)) { load(); }

Config::~Config() {
    // A destructor must not throw: save() returns most failures as text, and anything that still
    // escapes it is only logged here.
    try {
        save();
    } catch (...) {
        Torvi::Diagnostico() << "Config::~Config(): Erro ao salvar configuracao.";
    }
}

void Config::load() {
    // Held across parsing and checking, because po::notify writes straight into members that other
    // threads read under this same lock.
    auto guard = lock();
    po::options_description desc("", 80);
    // Each value is bound to a member, so po::notify assigns either the file's value or the
    // default given here. The int bindings make boost reject text that is not a number.
    desc.add_options()
        ("com.porta", po::value(&com_porta_)->default_value("/dev/ttyS0"))
        ("smtp.servidor", po::value(&smtp_servidor_)->default_value("smtp.example.com"))
        ("smtp.usar-ssl", po::value(&smtp_usar_ssl_)->default_value(0))
        ("smtp.porta", po::value(&smtp_porta_)->default_value(25))
        ("smtp.metodo-login", po::value(&smtp_metodo_login_)->default_value("login"))
        ("smtp.login", po::value(&smtp_login_)->default_value("nobreak@example.com"))
        ("smtp.senha", po::value(&smtp_senha_)->default_value("morvinta"))
        ("smtp.remetente", po::value(&smtp_remetente_)->default_value("monitor@example.com"))
        ("proxy.servidor", po::value(&proxy_servidor_)->default_value(""))
        ("proxy.porta", po::value(&proxy_porta_)->default_value(80))
        ("gsm.porta", po::value(&gsm_porta_)->default_value("/dev/ttyS3"))
        ("gsm.local", po::value(&gsm_local_)->default_value("IP"))
        ("gsm.contato", po::value(&gsm_contato_)->default_value("Nome"))
        ("timeout.falha-rede", po::value(&timeout_falha_rede_)->default_value(30))
        ("timeout.desligamento", po::value(&timeout_desligamento_)->default_value(60))
        ("habilitar_deslig.option", po::value(&habilitar_deslig_option_)->default_value("Y"))
        ("habilitar_deslig.mode", po::value(&habilitar_deslig_mode_)->default_value("bateria"))
        ("autentic.req", po::value(&autentic_req_)->default_value("N"))
        ("update.servidor", po::value(&update_servidor_)->default_value(default_update_servidor))
        ("update.porta", po::value(&update_porta_)->default_value(default_update_porta))
        ("update.chave-publica", po::value(&update_chave_publica_)->default_value(default_update_chave_publica))
        ("update.comando-servico",
         po::value(&update_comando_servico_)->default_value(default_update_comando_servico))
        ("login.falhas", po::value(&login_falhas_)->default_value(default_login_falhas))
        ("login.bloqueio", po::value(&login_bloqueio_)->default_value(default_login_bloqueio))
        ("login.bloqueio-maximo", po::value(&login_bloqueio_maximo_)->default_value(default_login_bloqueio_maximo))
        ("snmp.comunidade", po::value(&snmp_comunidade_)->default_value(default_snmp_comunidade))
        ("telnet.prazo-login", po::value(&telnet_prazo_login_)->default_value(default_telnet_prazo_login))
        ("telnet.inatividade", po::value(&telnet_inatividade_)->default_value(default_telnet_inatividade));

    // The checker keeps a reference to desc, which outlives it in this scope.
    VerificacaoConfig verificacao(path_, desc);
    po::variables_map vm;
    std::ifstream in(path_);
    try {
        if (in) {
            // The checker reads the whole stream first, so unknown keys are reported and an
            // unreadable integer throws with its file and line before boost parses. clear() and
            // seekg(0) then rewind the stream that reading left at end-of-file.
            verificacao.ler(in);
            in.clear();
            in.seekg(0);
            // The true argument lets unregistered options through instead of throwing; the checker
            // has already warned about them.
            po::store(po::parse_config_file(in, desc, true), vm);
        } else {
            // A file that could not be opened: storing an empty parse still makes store() record
            // every default, which notify() then writes into the members.
            po::store(po::parsed_options(&desc), vm);
        }
        po::notify(vm);
    } catch (const po::error& e) {
        // Prefixing the path names the file the parser complained about. The checker's
        // std::runtime_error is not a po::error and passes through unchanged.
        throw po::error(path_ + ": " + e.what());
    }
    // Runs after notify, so the rules see the values really in the members, whether from the file
    // or the defaults.
    verificar_valores(verificacao);
    avisos_ = verificacao.avisos();
    for (const auto& aviso : avisos_) Torvi::Diagnostico() << aviso;
}

namespace {

// The rule of one setting, whoever sets it: the file, a web page or the
// console. An integer setting has a range; a text setting may list the only
// values it takes, a longest length, or refuse being empty. No text takes a
// control character: the file is read line by line.
struct Regra {
    const char* chave;
    // Exactly one of inteiro and texto is set and the other is null; every check branches on
    // inteiro.
    int Config::*inteiro;
    std::string Config::*texto;
    // Inclusive bounds, used only by integer rules.
    int minimo, maximo;
    // Empty admits any text. Otherwise an exact, case-sensitive match is required, and an empty
    // string in the list admits an empty value.
    std::vector<std::string> aceitos;
    std::size_t tamanho_maximo;  // 0: any length
    bool obrigatorio;
    const char* padrao;  // what the loader uses instead of a value it refuses
};

// An integer rule: no text member, no accepted list and no length limit.
Regra inteiro(const char* chave, int Config::*membro, int minimo, int maximo, const char* padrao) {
    return {chave, membro, nullptr, minimo, maximo, {}, 0, false, padrao};
}

// A text rule; with the defaulted arguments it takes free text of any length, empty included.
Regra texto(const char* chave, std::string Config::*membro, const char* padrao, std::vector<std::string> aceitos = {},
            std::size_t tamanho_maximo = 0, bool obrigatorio = false) {
    return {chave, nullptr, membro, 0, 0, std::move(aceitos), tamanho_maximo, obrigatorio, padrao};
}

// Built once, on the first call, and never changed afterwards, so pointers that regra() returns
// into it stay valid. Only keys listed here are checked by verificar_valores() or accepted by
// alterar(); the login and telnet options that load() reads have no entry.
const std::vector<Regra>& regras() {
    static const std::vector<Regra> tabela = {
        texto("com.porta", &Config::com_porta_, "/dev/ttyS0"),
        texto("smtp.servidor", &Config::smtp_servidor_, "smtp.example.com"),
        // 0: no encryption; 1: TLS from the first byte; 2: STARTTLS.
        inteiro("smtp.usar-ssl", &Config::smtp_usar_ssl_, 0, 2, "0"),
        inteiro("smtp.porta", &Config::smtp_porta_, 1, 65535, "25"),
        // Anything but "login" and "cram-md5" sends no login; "nenhum" and
        // an empty value are found in files written by hand.
        texto("smtp.metodo-login", &Config::smtp_metodo_login_, "login", {"login", "cram-md5", "none", "nenhum", ""}),
        texto("smtp.login", &Config::smtp_login_, "nobreak@example.com"),
        texto("smtp.senha", &Config::smtp_senha_, "morvinta"),
        texto("smtp.remetente", &Config::smtp_remetente_, "monitor@example.com"),
        texto("proxy.servidor", &Config::proxy_servidor_, ""),
        inteiro("proxy.porta", &Config::proxy_porta_, 1, 65535, "80"),
        texto("gsm.porta", &Config::gsm_porta_, "/dev/ttyS3"),
        // Place and contact go into every SMS.
        texto("gsm.local", &Config::gsm_local_, "IP", {}, 20),
        texto("gsm.contato", &Config::gsm_contato_, "Nome", {}, 20),
        // Minutes on battery before the clients go (a day at most) and the
        // seconds they wait (an hour at most).
        inteiro("timeout.falha-rede", &Config::timeout_falha_rede_, 0, 1440, "30"),
        inteiro("timeout.desligamento", &Config::timeout_desligamento_, 0, 3600, "60"),
        texto("habilitar_deslig.option", &Config::habilitar_deslig_option_, "Y", {"Y", "N"}),
        texto("habilitar_deslig.mode", &Config::habilitar_deslig_mode_, "bateria", {"bateria", "rede"}),
        texto("autentic.req", &Config::autentic_req_, "N", {"Y", "N"}),
        texto("update.servidor", &Config::update_servidor_, Config::default_update_servidor),
        inteiro("update.porta", &Config::update_porta_, 1, 65535, "80"),
        texto("update.chave-publica", &Config::update_chave_publica_, Config::default_update_chave_publica),
        texto("update.comando-servico", &Config::update_comando_servico_, Config::default_update_comando_servico),
        // Requests with another community get no answer: an empty one
        // would be a password nobody has to know.
        texto("snmp.comunidade", &Config::snmp_comunidade_, Config::default_snmp_comunidade, {}, 0, true),
    };
    return tabela;
}

// A linear search by exact key. An unknown key gives null, which problema() turns into a message.
const Regra* regra(const std::string& chave) {
    for (const Regra& r : regras())
        if (chave == r.chave) return &r;
    return nullptr;
}

// A strict decimal integer: an optional sign and digits, nothing around.
bool ler_inteiro(const std::string& texto, long long& valor) {
    // i skips one leading sign; for "-" alone, i equals the size and the next check refuses the
    // text.
    std::size_t i = texto.empty() || (texto[0] != '+' && texto[0] != '-') ? 0 : 1;
    // At most 12 digits keeps stoll far from long long overflow, so it cannot throw here; the
    // range check decides whether the value fits. Example: "+0065535" has 7 digits and reads as
    // 65535.
    if (i == texto.size() || texto.size() - i > 12) return false;
    for (std::size_t j = i; j < texto.size(); ++j)
        if (texto[j] < '0' || texto[j] > '9') return false;
    valor = std::stoll(texto);
    return true;
}

// Joins with commas and puts "ou" before the last item: {"Y","N"} gives "Y ou N" and {"a","b","c"}
// gives "a, b ou c". An empty entry shows as "vazio".
std::string lista(const std::vector<std::string>& aceitos) {
    std::string s;
    for (std::size_t i = 0; i < aceitos.size(); ++i)
        s += (i == 0 ? "" : i + 1 == aceitos.size() ? " ou " : ", ") + (aceitos[i].empty() ? "vazio" : aceitos[i]);
    return s;
}

// Checks run in a fixed order. Control characters come first for every rule; then integer syntax
// and range, or, for text, the accepted list, emptiness and length. Only the first problem is
// reported, and an empty result means the value is acceptable.
std::string problema_regra(const Regra& r, const std::string& valor) {
    const std::string nome = std::string("\"") + r.chave + "\"";
    // Reading bytes as unsigned char keeps UTF-8 bytes above 0x7f from looking negative and being
    // refused.
    for (unsigned char c : valor)
        if (c < 0x20 || c == 0x7f)
            return nome + " não aceita quebras de linha nem caracteres de controle";
    if (r.inteiro) {
        long long n = 0;
        if (!ler_inteiro(valor, n))
            return nome + " = \"" + valor + "\" não é um número inteiro de " + std::to_string(r.minimo) + " a " +
                   std::to_string(r.maximo);
        // The range is compared in long long, so 99999999999 is reported as out of range and is
        // not wrapped into an int.
        if (n < r.minimo || n > r.maximo)
            return nome + " = " + valor + " fora do intervalo de " + std::to_string(r.minimo) + " a " +
                   std::to_string(r.maximo);
        return {};
    }
    if (!r.aceitos.empty() && std::find(r.aceitos.begin(), r.aceitos.end(), valor) == r.aceitos.end())
        return nome + " = \"" + valor + "\" não é " + lista(r.aceitos);
    if (r.obrigatorio && valor.empty()) return nome + " não pode ficar vazio";
    if (r.tamanho_maximo > 0 && valor.size() > r.tamanho_maximo)
        return nome + " = \"" + valor + "\" passa de " + std::to_string(r.tamanho_maximo) + " caracteres";
    return {};
}

// Integers are rendered in decimal, so the same text check applies to values already in the
// members.
std::string valor_regra(const Config& config, const Regra& r) {
    return r.inteiro ? std::to_string(config.*r.inteiro) : config.*r.texto;
}

// Callers pass only text that problema_regra() accepted, or a rule's padrao, which is a decimal
// literal for every integer rule, so the cast keeps the value.
void aplicar(Config& config, const Regra& r, const std::string& valor) {
    if (r.inteiro)
        config.*r.inteiro = static_cast<int>(std::stoll(valor));
    else
        config.*r.texto = valor;
}

} // namespace

// Static because it needs only the rule table, so web and console code can check a value without a
// Config or its lock.
std::string Config::problema(const std::string& chave, const std::string& valor) {
    const Regra* r = regra(chave);
    if (!r) return "a opção \"" + chave + "\" não existe";
    return problema_regra(*r, valor);
}

// Called from load() while load() holds the lock. Example: smtp.porta = 70000 fails the 1 to 65535
// range, gets a warning prefixed with the file and line from v.onde(), and the member is reset to
// 25.
void Config::verificar_valores(VerificacaoConfig& v) {
    // Values that cannot work keep their default, and the file says where.
    for (const Regra& r : regras()) {
        const std::string erro = problema_regra(r, valor_regra(*this, r));
        if (erro.empty()) continue;
        v.avisar(v.onde(r.chave) + erro + "; usado o padrão " + r.padrao + ".");
        aplicar(*this, r, r.padrao);
    }
}

std::string Config::alterar(const std::vector<std::pair<std::string, std::string>>& valores) {
    // Every pair is checked before the lock is taken and before anything changes, so one bad value
    // anywhere leaves all members as they were.
    for (const auto& [chave, valor] : valores) {
        const std::string erro = problema(chave, valor);
        if (!erro.empty()) return erro + ". Nada foi alterado.";
    }
    std::string erro;
    {
        // Held from the first assignment to the end of the write, so no other thread sees old and
        // new values mixed or saves in between.
        auto guard = lock();
        std::vector<std::pair<const Regra*, std::string>> anteriores;
        for (const auto& [chave, valor] : valores) {
            const Regra* r = regra(chave);
            // The old text is saved before each assignment. For a key given twice, the second
            // entry records the first new value, and the reverse walk below still ends on the
            // original.
            anteriores.emplace_back(r, valor_regra(*this, *r));
            aplicar(*this, *r, valor);
        }
        // gravar() locks again; the mutex is recursive.
        erro = gravar();
        if (erro.empty()) return {};
        // The file still holds the old values: so does the running server,
        // and the caller tells the operator that nothing changed.
        for (auto it = anteriores.rbegin(); it != anteriores.rend(); ++it) aplicar(*this, *it->first, it->second);
    }
    // Called after the lock is released, for the reason given in avisar_falha().
    avisar_falha(erro);
    return erro + " Nada foi alterado.";
}

void Config::save_var(std::ostream& out, const std::string& value, const char* name) {
    out << name << " = " << value << "\n";
    out.flush();
}

// The lock makes the text one consistent snapshot; gravar() already holds it, and the recursive
// mutex allows this. Sections left at their defaults ([update], [login], [snmp], [telnet]) are
// omitted, and load() fills those defaults back in, so the values survive the round trip.
std::string Config::to_text() const {
    auto guard = lock();
    std::ostringstream out;
    // Skips empty values. An absent proxy.servidor reads back as its default, which is itself
    // empty.
    auto optional = [&out](const std::string& value, const char* name) {
        if (!value.empty()) save_var(out, value, name);
    };
    out << "[com]\n";
    out << "porta = " << com_porta_ << "\n";
    out << "\n";
    out << "[smtp]\n";
    // Written even when empty: a missing line would read back as the
    // default, not as the empty value in force.
    save_var(out, smtp_servidor_, "servidor");
    out << "usar-ssl = " << smtp_usar_ssl_ << "\n";
    out << "porta = " << smtp_porta_ << "\n";
    out << "metodo-login = " << smtp_metodo_login_ << "\n";
    save_var(out, smtp_login_, "login");
    save_var(out, smtp_senha_, "senha");
    save_var(out, smtp_remetente_, "remetente");
    out << "\n";
    out << "[proxy]\n";
    optional(proxy_servidor_, "servidor");
    out << "porta = " << proxy_porta_ << "\n";
    out << "\n";
    out << "[gsm]\n";
    out << "porta = " << gsm_porta_ << "\n";
    out << "local = " << gsm_local_ << "\n";
    out << "contato = " << gsm_contato_ << "\n";
    out << "[timeout]\n";
    out << "falha-rede = " << timeout_falha_rede_ << "\n";
    out << "desligamento = " << timeout_desligamento_ << "\n";
    out << "[habilitar_deslig]\n";
    out << "option = " << habilitar_deslig_option_ << "\n";
    out << "mode = " << habilitar_deslig_mode_ << "\n";
    out << "\n";
    out << "[autentic]\n";
    save_var(out, autentic_req_, "req");
    out << "\n";
    // Comparing std::string with a const char* default compares the text. Each [update] key is
    // written only when it differs from its default.
    const bool servidor_proprio = update_servidor_ != default_update_servidor;
    const bool porta_propria = update_porta_ != default_update_porta;
    const bool chave_propria = update_chave_publica_ != default_update_chave_publica;
    const bool servico_proprio = update_comando_servico_ != default_update_comando_servico;
    if (servidor_proprio || porta_propria || chave_propria || servico_proprio) {
        out << "[update]\n";
        if (servidor_proprio) save_var(out, update_servidor_, "servidor");
        if (porta_propria) out << "porta = " << update_porta_ << "\n";
        if (chave_propria) save_var(out, update_chave_publica_, "chave-publica");
        if (servico_proprio) save_var(out, update_comando_servico_, "comando-servico");
        out << "\n";
    }
    // Unlike [update], the [login] section writes all three keys once any one of them differs.
    const bool login_proprio = login_falhas_ != default_login_falhas || login_bloqueio_ != default_login_bloqueio ||
                               login_bloqueio_maximo_ != default_login_bloqueio_maximo;
    if (login_proprio) {
        out << "[login]\n";
        out << "falhas = " << login_falhas_ << "\n";
        out << "bloqueio = " << login_bloqueio_ << "\n";
        out << "bloqueio-maximo = " << login_bloqueio_maximo_ << "\n";
        out << "\n";
    }
    if (snmp_comunidade_ != default_snmp_comunidade) {
        out << "[snmp]\n";
        save_var(out, snmp_comunidade_, "comunidade");
        out << "\n";
    }
    const bool prazo_proprio = telnet_prazo_login_ != default_telnet_prazo_login;
    const bool inatividade_propria = telnet_inatividade_ != default_telnet_inatividade;
    if (prazo_proprio || inatividade_propria) {
        out << "[telnet]\n";
        if (prazo_proprio) out << "prazo-login = " << telnet_prazo_login_ << "\n";
        if (inatividade_propria) out << "inatividade = " << telnet_inatividade_ << "\n";
        out << "\n";
    }
    return out.str();
}

// The lock is taken and released inside gravar(); the failure is reported after that, outside it.
std::string Config::save() {
    const std::string erro = gravar();
    avisar_falha(erro);
    return erro;
}

// Copies the callback under the lock, so a concurrent ao_falhar_gravacao() cannot replace it
// during the call, then calls the copy without the lock.
void Config::avisar_falha(const std::string& erro) {
    if (erro.empty()) return;
    std::function<void(const std::string&)> aviso;
    {
        auto guard = lock();
        aviso = ao_falhar_gravacao_;
    }
    // Outside the lock: the activity log takes the database's, and a thread
    // holding that one may be waiting for a setting.
    if (!aviso) return;
    try {
        aviso(erro);
    } catch (const std::exception& e) {
        Torvi::Diagnostico() << "Config::save(): " << e.what();
    }
}

// Errors come back as text and are never thrown; each failing step names itself and the errno
// message. Once erro is set the later steps are skipped, but the descriptor is still closed and
// the temporary is removed.
std::string Config::gravar() {
    auto guard = lock();
    const std::string text = to_text();
    // Written beside the file and renamed over it, so a crash or power cut
    // in the middle of a save never leaves a truncated configuration.
    const std::string tmp = path_ + ".tmp";
    auto falha = [&](const std::string& passo, int erro) {
        const std::string texto = "Não foi possível gravar a configuração em " + path_ + " (" + passo + ": " +
                                  std::strerror(erro) + "); confira o espaço livre e as permissões do diretório.";
        Torvi::Diagnostico() << "Config::save(): " << texto;
        return texto;
    };
    // O_TRUNC discards a temporary left by an interrupted save; the 0600 mode applies only when
    // the file is created.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return falha("criar " + tmp, errno);
    std::string erro;
    // fchmod also covers a temporary that already existed, and unlike open's mode it is not
    // reduced by the umask.
    if (::fchmod(fd, 0600) != 0) erro = falha("proteger " + tmp, errno);
    const char* p = text.data();
    std::size_t left = text.size();
    // write may take fewer bytes than asked, so the loop moves on by n. EINTR retries, and a zero
    // return is reported as ENOSPC.
    while (erro.empty() && left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            erro = falha("escrever " + tmp, n < 0 ? errno : ENOSPC);
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Syncing before the rename puts the data on disk before the real name points at it.
    if (erro.empty() && ::fsync(fd) != 0) erro = falha("sincronizar " + tmp, errno);
    // close always runs, but its error is reported only if no earlier step failed.
    if (::close(fd) != 0 && erro.empty()) erro = falha("fechar " + tmp, errno);
    // A rename within one directory replaces the old file in a single step, so readers see the old
    // file or the new one.
    if (erro.empty() && std::rename(tmp.c_str(), path_.c_str()) != 0)
        erro = falha("renomear " + tmp + " para " + path_, errno);
    if (!erro.empty()) {
        ::unlink(tmp.c_str());
        return erro;
    }
    // The rename itself lasts once the directory is on disk.
    const auto barra = path_.rfind('/');
    // Example: "/etc/q.cfg" gives "/etc", "/q.cfg" gives "/", and "q.cfg" gives ".".
    const std::string dir = barra == std::string::npos ? "." : barra == 0 ? "/" : path_.substr(0, barra);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // If the directory cannot be opened or synced, this is ignored: the new file is already in
    // place.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}} // namespace QEL::Server
