/*
 * Turns a nullable boolean field into one of three fixed words, for direct use or through a stream
 * operator.
 */
#include "qel/report/boolean_text.hpp"

#include <ostream>

namespace QEL { namespace Report {

const char* boolean_text(const DB::BooleanField& field) {
    if (field == true) return "sim";
    if (field.is_null()) return "indefinido";
    return "nao";
}

std::ostream& operator<<(std::ostream& os, const DB::BooleanField& field) { return os << boolean_text(field); }

}} // namespace QEL::Report
