#pragma once
#include <any>
#include <memory>
#include <string>
#include <vector>

namespace Torvi { namespace DB { namespace Adapters { namespace SQLite {

// One value of the current row. The value is empty for NULL and BLOB cells,
// an int (the engine's 32-bit read) for INTEGER, a double for FLOAT and a
// std::string for TEXT.
struct Column {
    int index = 0;
    std::string name;
    std::any value;

    bool is_null() const { return !value.has_value(); }
};

// The columns of one row, in result-column order.
class Columns {
public:
    // First column whose name matches exactly (case-sensitive).
    // Throws Exception("Invalid column name: " + name).
    const Column& operator[](const std::string& name) const;
    // Throws Exception("Invalid column index: " + index).
    const Column& operator[](std::size_t index) const;

    void add(std::shared_ptr<Column> column) { columns_.push_back(std::move(column)); }
    void clear() { columns_.clear(); }
    std::size_t size() const { return columns_.size(); }
    bool empty() const { return columns_.empty(); }

private:
    std::vector<std::shared_ptr<Column>> columns_;
};

}}}} // namespace Torvi::DB::Adapters::SQLite
