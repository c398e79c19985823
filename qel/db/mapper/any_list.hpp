#pragma once
#include <any>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Torvi { namespace DB { namespace Adapters { namespace SQLite {
class Params;
}}}} // namespace Torvi::DB::Adapters::SQLite

namespace QEL { namespace DB {

// True for char pointers and string literals but not for the literal 0, which
// must stay an int (as in "tipo = 0") instead of becoming a null pointer.
template <typename T>
constexpr bool is_c_string_v = std::is_same_v<std::decay_t<T>, const char*> || std::is_same_v<std::decay_t<T>, char*>;

// Ordered (name, value) pairs. Each name is used unchanged as a column name
// and, with ":" in front, as the named parameter its value is bound to; names
// are never quoted, so they must come from code, never from user input.
// Duplicate names are allowed.
//
// Bindable values: empty (NULL), int, double, std::string, NumericField<int>,
// NumericField<double> and TextField (the last three bind NULL when null).
class AnyList {
public:
    using Pair = std::pair<std::string, std::any>;

    AnyList() = default;
    virtual ~AnyList() = default;
    AnyList(const AnyList&) = default;
    AnyList& operator=(const AnyList&) = default;

    void add(const std::string& name, std::any value);
    // A C string is kept as std::string, which is bindable.
    template <typename S, typename = std::enable_if_t<is_c_string_v<S>>>
    void add(const std::string& name, S&& value) {
        add(name, std::any(std::string(value)));
    }

    // Appends and returns the list, for chaining: list("a", 1)("b", 2.0).
    AnyList& operator()(const std::string& name, std::any value) {
        add(name, std::move(value));
        return *this;
    }
    template <typename S, typename = std::enable_if_t<is_c_string_v<S>>>
    AnyList& operator()(const std::string& name, S&& value) {
        add(name, std::any(std::string(value)));
        return *this;
    }

    // "(a, b)"; "()" when empty.
    std::string make_insert_names() const;
    // "(:a, :b)"; "()" when empty.
    std::string make_insert_values() const;
    // "a = :a, b = :b"; "" when empty.
    std::string make_update() const;
    // "a = :a AND b = :b"; "" when empty.
    virtual std::string make_where() const;

    // Append every name (each preceded by `prefix`) followed by `separator`,
    // then remove the trailing separator.
    void join_names(std::string& out, const std::string& separator, const std::string& prefix) const;
    // Append "name" + middle + ":name" + separator for every pair, then
    // remove the trailing separator.
    void join_names_and_values(std::string& out, const std::string& middle, const std::string& separator) const;

    // Binds each pair, in order, to ":" + name. Throws QEL::DB::Exception
    // "Value of type <...> cannot be bound" for a value of any other type, and
    // the SQLite layer's error when the statement lacks the parameter.
    void bind_values(Torvi::DB::Adapters::SQLite::Params& params) const;

    using const_iterator = std::vector<Pair>::const_iterator;
    const_iterator begin() const { return pairs_.begin(); }
    const_iterator end() const { return pairs_.end(); }
    std::size_t size() const { return pairs_.size(); }
    bool empty() const { return pairs_.empty(); }

private:
    std::vector<Pair> pairs_;
};

}} // namespace QEL::DB
