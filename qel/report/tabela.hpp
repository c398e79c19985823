#pragma once
#include <iosfwd>
#include <string>
#include <vector>

#include "qel/db/mapper/fields.hpp"

// Pieces shared by the bordered text tables (data, events, log). Every line
// ends with std::endl, so a console printing as it goes sees whole lines.
namespace QEL { namespace Report { namespace Tabela {

// "+" then `width` "-" for each column, and a final "+".
std::string border(const std::vector<int>& widths);

// "|" then the text left-aligned in its column for each column, and a final
// "|"; texts longer than the column are written in full.
void heading(std::ostream& os, const std::vector<int>& widths, const std::vector<const char*>& texts);

// The event and log tables: a timestamp column of 15 and a text column of 47.
extern const std::vector<int> data_texto_widths;

// Border, heading row ("Data" and `titulo`) and border.
void begin_data_texto(std::ostream& os, const char* titulo);
// "|", the timestamp through the stream's facet, "|", the text left-aligned
// in 47 characters (counted in bytes: stored texts are ISO-8859-1, one byte
// per letter) and "|". Longer texts widen their row.
void row_data_texto(std::ostream& os, const DB::DateTimeField& created_at, const std::string& texto);
// The closing border.
void end_data_texto(std::ostream& os);

}}} // namespace QEL::Report::Tabela
