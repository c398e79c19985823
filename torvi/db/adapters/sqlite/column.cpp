/*
 * Looks up a column of the current row either by name, scanning in order and returning the first
 * exact match, or by index checked against the count; any miss throws.
 */
#include "torvi/db/adapters/sqlite/column.hpp"

#include "torvi/db/adapters/sqlite/exception.hpp"

namespace Torvi { namespace DB { namespace Adapters { namespace SQLite {

const Column& Columns::operator[](const std::string& name) const
{
    for (const auto& column : columns_)
        if (column->name == name)
            return *column;
    throw Exception("Invalid column name: " + name);
}

const Column& Columns::operator[](std::size_t index) const
{
    if (index >= columns_.size())
        throw Exception("Invalid column index: " + std::to_string(index));
    return *columns_[index];
}

}}}} // namespace Torvi::DB::Adapters::SQLite
