/*
 * Tests the typed field wrappers used by the database mapper. Each field keeps a value next to a
 * null flag, and these tests pin down defaults, assignment, set_null, comparisons, concatenation,
 * streaming and the stored text form of date-times. The tests share no state. The table-driven
 * ones wrap each row in SCOPED_TRACE, so a failure names its case.
 */
#include <gtest/gtest.h>

#include <locale>
#include <sstream>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "qel/db/mapper/fields.hpp"

using namespace QEL::DB;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

// A null field still answers value() with a neutral value (zero, false, empty text or
// not_a_date_time), so reading one needs no prior is_null check.
TEST(Fields, DefaultConstructedFieldsAreNullWithZeroOrEmptyValue) {
    NumericField<int> i;
    NumericField<double> d;
    TextField t;
    BooleanField b;
    DateTimeField dt;
    EXPECT_TRUE(i.is_null());
    EXPECT_EQ(i.value(), 0);
    EXPECT_TRUE(d.is_null());
    EXPECT_EQ(d.value(), 0.0);
    EXPECT_TRUE(t.is_null());
    EXPECT_EQ(t.value(), "");
    EXPECT_TRUE(b.is_null());
    EXPECT_FALSE(b.value());
    EXPECT_TRUE(dt.is_null());
    EXPECT_TRUE(dt.value().is_not_a_date_time());
}

// set_null clears the value as well as the flag: after 7 and then set_null, value() reads 0. A set
// field also converts implicitly for arithmetic, as in 7 * 2 = 14 and 2.5 * 2 = 5.0.
TEST(Fields, AssignmentSetsValueAndSetNullClearsIt) {
    NumericField<int> i;
    i = 7;
    EXPECT_FALSE(i.is_null());
    EXPECT_EQ(static_cast<int>(i) * 2, 14);
    i.set_null();
    EXPECT_TRUE(i.is_null());
    EXPECT_EQ(i.value(), 0);

    NumericField<double> d = 2.5;
    EXPECT_FALSE(d.is_null());
    EXPECT_DOUBLE_EQ(d * 2, 5.0);

    TextField t;
    t = "abc";
    EXPECT_FALSE(t.is_null());
    t.set_null();
    EXPECT_TRUE(t.is_null());
    EXPECT_EQ(t.value(), "");

    // An empty text is a value, not null.
    TextField empty = std::string();
    EXPECT_FALSE(empty.is_null());

    DateTimeField dt = time_from_string("2024-03-01 10:00:00");
    EXPECT_FALSE(dt.is_null());
    dt.set_null();
    EXPECT_TRUE(dt.is_null());
}

// A null boolean converts to false, yet compares unequal to both true and false; that is why false
// != null holds in the table.
TEST(Fields, BooleanFieldTruthinessAndComparisonWithBool) {
    struct Case {
        const char* legend;
        BooleanField field;
        bool truthy;
        bool equals_true;
        bool equals_false;
    };
    BooleanField null_field;
    const Case cases[] = {
        {"null", null_field, false, false, false},
        {"true", BooleanField(true), true, true, false},
        {"false", BooleanField(false), false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        EXPECT_EQ(static_cast<bool>(c.field), c.truthy);
        EXPECT_EQ(true == c.field, c.equals_true);
        EXPECT_EQ(false == c.field, c.equals_false);
        EXPECT_EQ(c.field == true, c.equals_true);
        EXPECT_EQ(false != c.field, !c.equals_false);
    }
}

// Comparison works in either operand order against a C string or a std::string, and it is exact:
// "Rede" and "red" both differ from "rede".
TEST(Fields, TextFieldComparesByTextAloneConcatenatesAndStreams) {
    TextField t = "rede";
    EXPECT_TRUE(t == "rede");
    EXPECT_TRUE(t == std::string("rede"));
    EXPECT_TRUE("rede" == t);
    EXPECT_TRUE(std::string("rede") == t);
    EXPECT_TRUE(t != "Rede");
    EXPECT_FALSE(t == "red");

    // The null flag is not looked at.
    TextField null_text;
    EXPECT_TRUE(null_text == "");
    EXPECT_TRUE(std::string() == null_text);

    EXPECT_EQ("Falha de " + t, "Falha de rede");
    EXPECT_EQ(std::string("ip: ") + TextField("10.0.0.1"), "ip: 10.0.0.1");

    std::ostringstream os;
    os << "[" << t << "]";
    EXPECT_EQ(os.str(), "[rede]");
}

// The stored text is yyyymmddThhmmss, always 15 characters. For example, 2024-02-29 23:59:58
// becomes 20240229T235958, and from_db_text reads it back to the same time, leap day included.
TEST(Fields, DateTimeStoredTextIsFifteenCharactersAndReadsBack) {
    struct Case {
        const char* when;
        const char* text;
    };
    const Case cases[] = {
        {"2024-02-29 23:59:58", "20240229T235958"},
        {"1999-01-02 03:04:05", "19990102T030405"},
        {"2038-12-31 00:00:00", "20381231T000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DateTimeField field = time_from_string(c.when);
        const std::string text = field.to_db_text();
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(text.size(), 15u);
        EXPECT_EQ(DateTimeField::from_db_text(text).value(), field.value());
    }
}

// Fractions are cut off, not rounded: 09.750 is stored as 09.
TEST(Fields, DateTimeStoredTextDropsFractionsOfASecond) {
    DateTimeField field = time_from_string("2024-05-06 07:08:09.750");
    EXPECT_EQ(field.to_db_text(), "20240506T070809");
}

// A null date-time gives empty text instead of throwing. Parsing rejects both a dashed layout and
// month 13.
TEST(Fields, NullDateTimeHasNoStoredTextAndMalformedTextThrows) {
    EXPECT_EQ(DateTimeField().to_db_text(), "");
    EXPECT_ANY_THROW(DateTimeField::from_db_text("2024-05-06 07:08"));
    EXPECT_ANY_THROW(DateTimeField::from_db_text("20241306T000000"));
}

// Two second_clock readings taken around now() bound its result, which must also have no
// fractional second.
TEST(Fields, NowIsCurrentLocalTimeInWholeSeconds) {
    const ptime before = boost::posix_time::second_clock::local_time();
    const DateTimeField now = DateTimeField::now();
    const ptime after = boost::posix_time::second_clock::local_time();
    EXPECT_FALSE(now.is_null());
    EXPECT_LE(before, now.value());
    EXPECT_LE(now.value(), after);
    EXPECT_EQ(now.value().time_of_day().fractional_seconds(), 0);
}

// The field prints through whatever time_facet the stream carries, so the same value appears as a
// full date in one stream and as hours:minutes in the other.
TEST(Fields, DateTimeStreamsThroughTheStreamsTimeFacet) {
    DateTimeField field = time_from_string("2024-03-07 08:09:10");
    std::ostringstream os;
    os.imbue(std::locale(os.getloc(), new boost::posix_time::time_facet("%d/%m/%Y %H:%M:%S")));
    os << field;
    EXPECT_EQ(os.str(), "07/03/2024 08:09:10");

    std::ostringstream other;
    other.imbue(std::locale(other.getloc(), new boost::posix_time::time_facet("%H:%M")));
    other << field;
    EXPECT_EQ(other.str(), "08:09");
}
