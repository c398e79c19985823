/*
 * Builds the SQL fragments of an AnyList from its ordered pairs and binds each pair's value to the
 * ":name" parameter of a prepared statement. The text builders and bind_values walk the same pairs
 * in the same order and use the same names, so every ":name" a fragment contains is one that
 * bind_values fills.
 */
#include "qel/db/mapper/any_list.hpp"

#include "qel/db/mapper/exception.hpp"
#include "qel/db/mapper/fields.hpp"
#include "torvi/db/adapters/sqlite/param.hpp"

namespace QEL { namespace DB {

void AnyList::add(const std::string& name, std::any value) { pairs_.emplace_back(name, std::move(value)); }

std::string AnyList::make_insert_names() const {
    std::string out = "(";
    join_names(out, ", ", "");
    return out + ")";
}

std::string AnyList::make_insert_values() const {
    std::string out = "(";
    join_names(out, ", ", ":");
    return out + ")";
}

std::string AnyList::make_update() const {
    std::string out;
    join_names_and_values(out, " = ", ", ");
    return out;
}

std::string AnyList::make_where() const {
    std::string out;
    join_names_and_values(out, " = ", " AND ");
    return out;
}

// The empty check is needed: with no pairs nothing is appended, and erasing separator.size()
// characters would cut into text the caller put in `out` (the "(" of an INSERT list) or ask erase
// for a position past the end.
void AnyList::join_names(std::string& out, const std::string& separator, const std::string& prefix) const {
    if (pairs_.empty()) return;
    for (const Pair& pair : pairs_) out += prefix + pair.first + separator;
    // With names a and b, separator ", " and prefix ":" the loop gives ":a, :b, " and the erase
    // drops the last two characters, leaving ":a, :b".
    out.erase(out.size() - separator.size());
}

void AnyList::join_names_and_values(std::string& out, const std::string& middle,
                                    const std::string& separator) const {
    if (pairs_.empty()) return;
    // For the pair "tipo", middle " = " and separator " AND " this appends "tipo = :tipo AND ";
    // the final separator is trimmed below.
    for (const Pair& pair : pairs_) out += pair.first + middle + ":" + pair.first + separator;
    out.erase(out.size() - separator.size());
}

namespace {

// Shared by the nullable field types: a null field binds SQL NULL, any other binds its value.
template <typename Field, typename Param>
void bind_field(Param&& param, const Field& field) {
    if (field.is_null())
        param.bind_null();
    else
        param.bind(field.value());
}

} // namespace

void AnyList::bind_values(Torvi::DB::Adapters::SQLite::Params& params) const {
    for (const Pair& pair : pairs_) {
        const std::any& value = pair.second;
        // The lookup name carries the colon, because the generated SQL names its parameters
        // ":name".
        auto param = params[":" + pair.first];
        // std::any_cast on a pointer matches only the exact stored type, so a long, float or bool
        // is not converted to int or double and reaches the throw below.
        if (!value.has_value())
            param.bind_null();
        else if (const int* i = std::any_cast<int>(&value))
            param.bind(*i);
        else if (const double* d = std::any_cast<double>(&value))
            param.bind(*d);
        else if (const std::string* s = std::any_cast<std::string>(&value))
            param.bind(*s);
        else if (const auto* ni = std::any_cast<NumericField<int>>(&value))
            bind_field(param, *ni);
        else if (const auto* nd = std::any_cast<NumericField<double>>(&value))
            bind_field(param, *nd);
        else if (const auto* t = std::any_cast<TextField>(&value))
            bind_field(param, *t);
        else
            throw Exception(std::string("Value of type <") + value.type().name() + "> cannot be bound");
    }
}

}} // namespace QEL::DB
