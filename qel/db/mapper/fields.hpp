#pragma once
#include <iosfwd>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

// Typed members of a record. Each holds a value and a null flag; a
// default-constructed field is null with a zero or empty value. Assigning a
// value makes the field non-null; set_null() makes it null again.
namespace QEL { namespace DB {

// NumericField<int> (INTEGER columns) and NumericField<double> (FLOAT columns).
// Converts implicitly to its value so that records can compute with it; a
// null field reads as zero.
template <typename T>
class NumericField {
public:
    NumericField() = default;
    NumericField(T value) : value_(value), null_(false) {}

    NumericField& operator=(T value) {
        value_ = value;
        null_ = false;
        return *this;
    }

    operator T() const { return value_; }
    T value() const { return value_; }
    bool is_null() const { return null_; }
    void set_null() {
        value_ = T();
        null_ = true;
    }

private:
    T value_ = T();
    bool null_ = true;
};

// Stored as INTEGER 0 or 1.
class BooleanField {
public:
    BooleanField() = default;
    BooleanField(bool value) : value_(value), null_(false) {}

    BooleanField& operator=(bool value) {
        value_ = value;
        null_ = false;
        return *this;
    }

    // True when the value is true; a null field holds false.
    explicit operator bool() const { return value_; }
    bool value() const { return value_; }
    bool is_null() const { return null_; }
    void set_null() {
        value_ = false;
        null_ = true;
    }

private:
    bool value_ = false;
    bool null_ = true;
};

// True only when the field is not null and holds `value`.
bool operator==(bool value, const BooleanField& field);
bool operator==(const BooleanField& field, bool value);
inline bool operator!=(bool value, const BooleanField& field) { return !(value == field); }
inline bool operator!=(const BooleanField& field, bool value) { return !(field == value); }

class TextField {
public:
    TextField() = default;
    TextField(std::string value) : value_(std::move(value)), null_(false) {}
    TextField(const char* value) : value_(value), null_(false) {}

    TextField& operator=(std::string value) {
        value_ = std::move(value);
        null_ = false;
        return *this;
    }
    TextField& operator=(const char* value) { return *this = std::string(value); }

    const std::string& value() const { return value_; }
    bool is_null() const { return null_; }
    void set_null() {
        value_.clear();
        null_ = true;
    }

private:
    std::string value_;
    bool null_ = true;
};

// Comparisons look at the text alone: a null field equals "".
bool operator==(const TextField& field, const std::string& text);
bool operator==(const TextField& field, const char* text);
bool operator==(const std::string& text, const TextField& field);
bool operator==(const char* text, const TextField& field);
inline bool operator!=(const TextField& field, const std::string& text) { return !(field == text); }
inline bool operator!=(const TextField& field, const char* text) { return !(field == text); }
inline bool operator!=(const std::string& text, const TextField& field) { return !(field == text); }
inline bool operator!=(const char* text, const TextField& field) { return !(field == text); }
std::string operator+(const std::string& text, const TextField& field);
std::string operator+(const char* text, const TextField& field);
std::ostream& operator<<(std::ostream& os, const TextField& field);

// Local time with one-second resolution. Null is the value not_a_date_time,
// so the value and the null flag can never disagree.
// Stored as the 15-character text "YYYYMMDDTHHMMSS".
class DateTimeField {
public:
    DateTimeField() = default;
    DateTimeField(const boost::posix_time::ptime& value) : value_(value) {}

    DateTimeField& operator=(const boost::posix_time::ptime& value) {
        value_ = value;
        return *this;
    }

    const boost::posix_time::ptime& value() const { return value_; }
    bool is_null() const { return value_.is_not_a_date_time(); }
    void set_null() { value_ = boost::posix_time::ptime(boost::posix_time::not_a_date_time); }

    // Current local time truncated to the second.
    static DateTimeField now();

    // The stored form; fractions of a second are dropped. Null gives "".
    std::string to_db_text() const;
    // Reads the stored form: the text before the first "T" as an undelimited
    // date, the rest as an undelimited time of day. Throws boost's parse
    // errors on malformed text.
    static DateTimeField from_db_text(const std::string& text);

private:
    boost::posix_time::ptime value_{boost::posix_time::not_a_date_time};
};

// Writes the timestamp through the stream's time facet, so whoever installs a
// facet on the stream decides the format.
std::ostream& operator<<(std::ostream& os, const DateTimeField& field);

}} // namespace QEL::DB
