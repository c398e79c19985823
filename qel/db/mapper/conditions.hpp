#pragma once
#include <string>

#include "qel/db/mapper/any_list.hpp"

// Query criteria: what to select (Conditions), in which order (OrderBy) and
// which slice of the result (Limit).
namespace QEL { namespace DB {

// Pairs that become "a = :a AND b = :b", or a literal WHERE text instead.
// A literal text may itself use ":name" parameters; their values travel as
// pairs of the same Conditions and are bound by name. The literal text is
// pasted into the SQL as is: build it from code, never from user input, and
// pass user values as pairs.
class Conditions : public AnyList {
public:
    Conditions() = default;
    explicit Conditions(std::string where) : where_(std::move(where)) {}

    // Same as AnyList's, but returns the Conditions for chaining.
    Conditions& operator()(const std::string& name, std::any value) {
        add(name, std::move(value));
        return *this;
    }
    template <typename S, typename = std::enable_if_t<is_c_string_v<S>>>
    Conditions& operator()(const std::string& name, S&& value) {
        add(name, std::any(std::string(value)));
        return *this;
    }

    // The literal text when there is one, else the pairs joined by " AND ".
    std::string make_where() const override;

    const std::string& where() const { return where_; }

private:
    std::string where_;
};

// "" or " ORDER BY " + the expression; appended to a SELECT unchanged.
class OrderBy {
public:
    OrderBy() = default;
    explicit OrderBy(const std::string& expression) : clause_(" ORDER BY " + expression) {}

    const std::string& clause() const { return clause_; }

private:
    std::string clause_;
};

// Row limit and offset; -1 means none.
class Limit {
public:
    explicit Limit(int limit = -1, int offset = -1) : limit_(limit), offset_(offset) {}

    // "" when the limit is negative, else " LIMIT n" followed by
    // " OFFSET m" when the offset is not negative.
    std::string clause() const;

    int limit() const { return limit_; }
    int offset() const { return offset_; }

private:
    int limit_;
    int offset_;
};

}} // namespace QEL::DB
