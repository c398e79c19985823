/*
 * Converts record fields for comparison, concatenation, printing and storage, and turns timestamps
 * to and from the fixed text kept in the database. DateTimeField::to_db_text and from_db_text are
 * the pair the load and dump paths rely on, so the text one writes must stay readable by the
 * other.
 */
#include "qel/db/mapper/fields.hpp"

#include <cstdio>
#include <cstring>
#include <ostream>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/date_time/time_parsing.hpp>

namespace QEL { namespace DB {

// A null field never equals true or false, even though its held value is false.
bool operator==(bool value, const BooleanField& field) {
    return !field.is_null() && field.value() == value;
}

// Delegates to the other order so both spellings always agree.
bool operator==(const BooleanField& field, bool value) { return value == field; }

bool operator==(const TextField& field, const std::string& text) { return field.value() == text; }
bool operator==(const TextField& field, const char* text) { return field.value() == text; }
bool operator==(const std::string& text, const TextField& field) { return field.value() == text; }
bool operator==(const char* text, const TextField& field) { return field.value() == text; }

// The field's text is appended as is, so a null field adds nothing.
std::string operator+(const std::string& text, const TextField& field) { return text + field.value(); }
std::string operator+(const char* text, const TextField& field) { return text + field.value(); }

std::ostream& operator<<(std::ostream& os, const TextField& field) { return os << field.value(); }

// second_clock has one-second resolution, so the result already has no fraction to drop.
DateTimeField DateTimeField::now() {
    return DateTimeField(boost::posix_time::second_clock::local_time());
}

std::string DateTimeField::to_db_text() const {
    if (is_null()) return std::string();
    // Only the infinities and similar special values reach this branch, since not_a_date_time was
    // already handled as null above.
    if (value_.is_special()) return boost::posix_time::to_iso_string(value_);
    // Written by hand rather than with to_iso_string(), which appends
    // fractional seconds whenever they are not zero.
    const boost::gregorian::date d = value_.date();
    const boost::posix_time::time_duration t = value_.time_of_day();
    char text[32];
    // A time of 12:30:05.5 is written as "T123005"; the half second is cut off, not rounded.
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", static_cast<int>(d.year()),
                  static_cast<int>(d.month()), static_cast<int>(d.day()), static_cast<int>(t.hours()),
                  static_cast<int>(t.minutes()), static_cast<int>(t.seconds()));
    return text;
}

DateTimeField DateTimeField::from_db_text(const std::string& text) {
    // With no "T", the whole text is read as the date and the time part is empty.
    const std::string::size_type t = text.find('T');
    const std::string date_part = text.substr(0, t);
    const std::string time_part = t == std::string::npos ? std::string() : text.substr(t + 1);
    const boost::gregorian::date date = boost::gregorian::from_undelimited_string(date_part);
    const boost::posix_time::time_duration time =
        boost::date_time::parse_undelimited_time_duration<boost::posix_time::time_duration>(time_part);
    return DateTimeField(boost::posix_time::ptime(date, time));
}

// The raw ptime is printed, not the stored text form.
std::ostream& operator<<(std::ostream& os, const DateTimeField& field) { return os << field.value(); }

}} // namespace QEL::DB
