#pragma once
#include <iosfwd>

#include "qel/db/mapper/fields.hpp"

namespace QEL { namespace Report {

// "sim" when true, "indefinido" when null, "nao" otherwise. The JSON feeds
// and pages use the same words.
const char* boolean_text(const DB::BooleanField& field);

// Writes boolean_text(field). Lives in QEL::Report, so argument-dependent
// lookup does not find it: callers elsewhere add
// `using QEL::Report::operator<<;`.
std::ostream& operator<<(std::ostream& os, const DB::BooleanField& field);

}} // namespace QEL::Report
