/*
 * Builds the WHERE text of Conditions and the LIMIT/OFFSET clause of Limit.
 */
#include "qel/db/mapper/conditions.hpp"

namespace QEL { namespace DB {

std::string Conditions::make_where() const {
    if (!where_.empty()) return where_;
    return AnyList::make_where();
}

std::string Limit::clause() const {
    if (limit_ < 0) return std::string();
    std::string out = " LIMIT " + std::to_string(limit_);
    // An offset appears only after a limit: Limit(-1, 5) gives "".
    if (offset_ >= 0) out += " OFFSET " + std::to_string(offset_);
    return out;
}

}} // namespace QEL::DB
