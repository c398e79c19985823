#pragma once
#include <string>

namespace QEL { namespace Client {

// The agent's settings, kept in "qelupsclient.cfg" in the data directory:
//
//   [desligamento]
//   preferir_hibernar = N        "S": a shutdown request hibernates instead
//   comando = /sbin/init 0       the halt command (absent: the default rule)
//   comando_hibernar = ...       the hibernation command (absent: comando)
//   [servidor]
//   enderecos = 192.0.2.10 nobreak.example.com
//
// Only the servers listed in "enderecos" may command the agent.
class Config {
public:
    // Loads the file at `path`; a file that cannot be opened leaves the
    // defaults. A file the option parser rejects throws.
    explicit Config(std::string path);
    // Writes the file back (see save()); a failure is reported on standard
    // error and swallowed.
    ~Config();
    Config(const Config&) = default;
    Config& operator=(const Config&) = default;

    void load_file();
    // Rewrites the file with the current values, owner-only (it names the
    // command the agent runs as root). A failure to write leaves the old
    // file in place, without error.
    void save() const;
    // The text save() writes.
    std::string to_text() const;

    const std::string& path() const { return path_; }

    // The halt command to run: "comando" when set, otherwise the default rule.
    std::string comando_desligamento() const;
    // The hibernation command: "comando_hibernar", else the halt command.
    std::string comando_hibernacao() const;

    // "/sbin/init 0" when /sbin/init exists, otherwise "init 0" found through
    // the search path.
    static std::string comando_padrao();

    std::string preferir_hibernar_ = "N";
    std::string comando_;           // empty: the default rule
    std::string comando_hibernar_;  // empty: the halt command
    std::string servidor_enderecos_;

private:
    std::string path_;
};

}} // namespace QEL::Client
