#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qel/ups/types.hpp"

namespace boost { namespace program_options {
class options_description;
class variables_map;
}} // namespace boost::program_options

namespace QEL { namespace Telnet {

// What the console's command table asks of the session that runs it.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual void do_message(const std::string& text) = 0;
    virtual void do_comando(UPS::Types::ComandoUPS comando) = 0;
    // A value command with the value as the operator typed it (milliamperes
    // for the charger current, volts for the rest), not yet checked.
    virtual void do_comando(UPS::Types::ComandoUPS comando, int valor) = 0;
    virtual void do_sair() = 0;
    // Carries out the commands that change or show records and settings;
    // false makes the parser show the command's options.
    virtual bool process_command(const std::string& name, const boost::program_options::variables_map& options) = 0;
};

class CommandParser;

// One command of the table: its help line, its options (caption "Opcoes
// permitidas", 80 columns) and the parser operation that runs it.
struct OptionInfo {
    using Operation = bool (CommandParser::*)(CommandRunner&, const std::string&,
                                              const boost::program_options::variables_map&);
    std::string help;
    std::shared_ptr<boost::program_options::options_description> description;
    Operation operation = nullptr;
};

// The words of a line as the option parser takes them: a count and one
// NUL-terminated copy of each word, owned here.
class ArgvIntf {
public:
    explicit ArgvIntf(const std::vector<std::string>& words);
    int argc() const { return static_cast<int>(pointers_.size()); }
    const char* const* argv() const { return pointers_.data(); }

private:
    std::vector<std::unique_ptr<char[]>> copies_;
    std::vector<const char*> pointers_;
};

// The console's fourteen commands with their options and help, and the
// parsing of a command line against them. A command line is words
// separated by blanks, without quoting: the first word names the command,
// the rest are its options in the usual command-line style (long names,
// unambiguous prefixes of them, one-letter forms); other words are
// ignored. One parser per session.
class CommandParser {
public:
    // Fills the table and the usage text.
    void init_options_map();
    // Adds a command; returns its options description for the caller to
    // add the command's options to.
    boost::program_options::options_description& init_option(const std::string& name, const std::string& help,
                                                             OptionInfo::Operation operation);

    static bool is_blank(char c);
    static void split_line(const std::string& line, std::vector<std::string>& words);

    // Runs one command line: unknown commands and malformed options are
    // answered through the runner's do_message.
    void execute(CommandRunner& runner, const std::vector<std::string>& words);

    // The option parser's rendering of a description, and "\n".
    static std::string desc_to_str(const boost::program_options::options_description& description);

    const std::string& usage() const { return usage_; }

    bool process_ajuda(CommandRunner& runner, const std::string& name,
                       const boost::program_options::variables_map& options);
    bool process_generic(CommandRunner& runner, const std::string& name,
                         const boost::program_options::variables_map& options);
    bool process_comando(CommandRunner& runner, const std::string& name,
                         const boost::program_options::variables_map& options);
    bool process_sair(CommandRunner& runner, const std::string& name,
                      const boost::program_options::variables_map& options);

private:
    std::map<std::string, OptionInfo> commands_;
    std::string usage_;
};

}} // namespace QEL::Telnet
