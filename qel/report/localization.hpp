#pragma once
#include <ios>
#include <string>
#include <vector>

// Portuguese timestamps for every text the system shows: reports, pages and
// CSV exports write DateTimeField values through the stream's time facet.
namespace QEL { namespace Utils {

// "%d/%b %H:%M:%S": with the months below a timestamp is always 15
// characters, e.g. "05/Fev 13:45:10"; a null one prints "not-a-date-time".
extern const char* const time_format;

// "Jan", "Fev", "Mar", "Abr", "Mai", "Jun", "Jul", "Ago", "Set", "Out", "Nov",
// "Dez".
const std::vector<std::string>& short_month_names();

// Imbues `stream` with the process's environment locale (the one named by
// "", so numbers follow LANG/LC_* of the process, not std::locale::global)
// plus a time-output facet with the format and month names above. An
// environment naming a locale that is not installed would make every report
// throw; the classic "C" locale stands in for it then.
void configure_localization(std::ios& stream);

// "%d/%m/%Y %H:%M:%S" (e.g. "05/02/2013 13:45:10"): the history pages and
// the exports, where records of several years meet.
extern const char* const time_format_with_year;

// The history pages: numbers as configure_localization() writes them,
// timestamps with the year.
void configure_history_localization(std::ios& stream);

// CSV exports for a spreadsheet in the Portuguese locale: fields separated
// by ";" (by the writer), a decimal comma and no digit grouping whatever
// the environment, timestamps with the year.
void configure_csv_localization(std::ios& stream);

}} // namespace QEL::Utils
