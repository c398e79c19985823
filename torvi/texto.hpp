#pragma once
#include <sstream>
#include <string>
#include <string_view>

// The system's two text encodings and the one place where diagnostics leave
// the process.
//
// Pages, e-mails, the console and the database hold ISO-8859-1, as their
// peers expect. What the programs write to standard error (and so to the
// error file and the system log or journal) is UTF-8: journald stores a line
// that is not UTF-8 as binary, and terminals show it as garbage. Every
// diagnostic line goes through diagnostico() or Diagnostico, which convert
// at that boundary; nothing else writes to std::cerr.
namespace Torvi { namespace Texto {

// True when `texto` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF). Plain ASCII is.
bool utf8_valido(std::string_view texto);

// ISO-8859-1 to UTF-8, byte by byte.
std::string latin1_para_utf8(std::string_view latin1);

// Any text to UTF-8. A diagnostic may join a UTF-8 literal to a record's
// ISO-8859-1 text or to an exception's, so each well-formed UTF-8 sequence
// is kept and every other byte is read as ISO-8859-1: UTF-8 passes
// unchanged, ISO-8859-1 is converted, and a mix comes out right. (An
// ISO-8859-1 text is read as UTF-8 only where a letter in C2-F4 is followed
// by one in 80-BF, such as "\xc3\xa9", which Portuguese text does not hold.)
std::string para_utf8(std::string_view texto);

// UTF-8 to ISO-8859-1; a character ISO-8859-1 lacks becomes "?", and bytes
// that are not UTF-8 are taken as ISO-8859-1 already.
std::string para_latin1(std::string_view utf8);

}} // namespace Torvi::Texto

namespace Torvi {

// One line to standard error, in UTF-8, in a single write so lines from
// different threads never interleave in the error file. A line break is
// added; one at the end of `linha` is not doubled.
void diagnostico(std::string_view linha);

// The same as a stream: what is written into it goes out as one line when
// the object ends, at the end of the statement.
//     Torvi::Diagnostico() << "Database: " << erro;
class Diagnostico {
public:
    Diagnostico() = default;
    Diagnostico(const Diagnostico&) = delete;
    Diagnostico& operator=(const Diagnostico&) = delete;
    ~Diagnostico() { diagnostico(linha_.str()); }

    template <typename T>
    Diagnostico& operator<<(const T& valor) {
        linha_ << valor;
        return *this;
    }
    // std::endl and the like, for a line of several parts.
    Diagnostico& operator<<(std::ostream& (*manipulador)(std::ostream&)) {
        linha_ << manipulador;
        return *this;
    }

private:
    std::ostringstream linha_;
};

} // namespace Torvi
