// The BER codec of the SNMP agent: encodings at the byte boundaries, OIDs,
// long-form lengths, requests captured from net-snmp's tools, traps and
// responses as golden bytes, malformed input, and a fuzz loop.
#include "torvi/snmp/data.hpp"
#include "torvi/snmp/message.hpp"
#include "torvi/snmp/ups.hpp"
#include "torvi/exception.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>

#include "support/hex.hpp"

namespace {

using namespace Torvi::SNMP;
using qeltest::hex;
using qeltest::to_hex;

// Hex without spaces, as captured ("3029020100...").
Bytes packed(const std::string& text) {
    // A blank goes after every two characters to give the spaced form hex reads; an odd trailing
    // character is passed on alone.
    std::string spaced;
    for (std::size_t i = 0; i < text.size(); i += 2) spaced += text.substr(i, 2) + " ";
    return hex(spaced);
}

// --- Encoding ---------------------------------------------------------------

TEST(SnmpEncoding, IntegersUseTheFewestBytesAtEveryBoundary) {
    // BER integers are two's complement with no redundant leading byte, so 127 fits in 7F but 128
    // needs 00 80 to stay positive, -128 fits in 80 while -129 needs FF 7F, and the unsigned
    // counter value 4294967295 takes five bytes for the same reason.
    struct Case {
        int tag;
        std::int64_t value;
        const char* bytes;
    } cases[] = {
        {Tag::integer, 0, "02 01 00"},
        {Tag::integer, 127, "02 01 7F"},
        {Tag::integer, 128, "02 02 00 80"},
        {Tag::integer, -1, "02 01 FF"},
        {Tag::integer, -128, "02 01 80"},
        {Tag::integer, -129, "02 02 FF 7F"},
        {Tag::integer, 255, "02 02 00 FF"},
        {Tag::integer, 256, "02 02 01 00"},
        {Tag::integer, 32767, "02 02 7F FF"},
        {Tag::integer, 32768, "02 03 00 80 00"},
        {Tag::integer, -32768, "02 02 80 00"},
        {Tag::integer, -32769, "02 03 FF 7F FF"},
        {Tag::integer, 40000, "02 03 00 9C 40"},
        {Tag::integer, 100000, "02 03 01 86 A0"},
        {Tag::integer, 8388607, "02 03 7F FF FF"},
        {Tag::integer, 8388608, "02 04 00 80 00 00"},
        {Tag::integer, 2147483647, "02 04 7F FF FF FF"},
        {Tag::integer, -2147483648LL, "02 04 80 00 00 00"},
        {Tag::integer, 2147483648LL, "02 05 00 80 00 00 00"},
        {Tag::integer, INT64_MIN, "02 08 80 00 00 00 00 00 00 00"},
        {Tag::integer, INT64_MAX, "02 08 7F FF FF FF FF FF FF FF"},
        {Tag::counter32, 4294967295LL, "41 05 00 FF FF FF FF"},
        {Tag::counter32, 1, "41 01 01"},
        {Tag::time_ticks, 0, "43 01 00"},
        {Tag::time_ticks, 1234, "43 02 04 D2"},
    };
    for (const auto& c : cases) {
        // One GenericSignedInteger class covers integer, counter32 and time_ticks; the tag changes
        // only the first byte, 02, 41 or 43 in these rows.
        GenericSignedInteger i(c.tag, c.value);
        EXPECT_EQ(to_hex(i.build()), c.bytes) << c.value;
        // And back: the decoder sign-extends.
        auto parsed = std::dynamic_pointer_cast<GenericSignedInteger>(Data::parse(hex(c.bytes)));
        // dynamic_pointer_cast gives null if the parsed node is not a GenericSignedInteger, and
        // ASSERT_TRUE stops the row before that null is used.
        ASSERT_TRUE(parsed) << c.bytes;
        EXPECT_EQ(parsed->value(), c.value) << c.bytes;
        EXPECT_EQ(parsed->tag(), c.tag);
    }
}

TEST(SnmpEncoding, IpAddressIsAlwaysFourBytes) {
    // IpAddress takes the address as one 32-bit number and writes four content bytes, most
    // significant first, keeping leading zeros.
    EXPECT_EQ(to_hex(IpAddress(0x7F000001).build()), "40 04 7F 00 00 01");
    EXPECT_EQ(to_hex(IpAddress(1).build()), "40 04 00 00 00 01");
    EXPECT_EQ(to_hex(IpAddress(0xC0A80A01).build()), "40 04 C0 A8 0A 01");
}

TEST(SnmpEncoding, ObjectIdentifiers) {
    struct Case {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"1.3.6.1.2.1.33.1.2.5.0", "06 0A 2B 06 01 02 01 21 01 02 05 00"},
        {"1.3.6.1.4.1.935", "06 07 2B 06 01 04 01 87 27"},
        {"1.3.0", "06 02 2B 00"},
        {"1.3.127", "06 02 2B 7F"},
        {"1.3.128", "06 03 2B 81 00"},
        {"1.3.16383", "06 03 2B FF 7F"},
        {"1.3.16384", "06 04 2B 81 80 00"},
        {"1.3.4294967295", "06 06 2B 8F FF FF FF 7F"},
        {"0.0", "06 01 00"},
        {"0.39", "06 01 27"},
        {"1.0", "06 01 28"},
        {"2.0", "06 01 50"},
        {"2.47", "06 01 7F"},
        {"2.48", "06 02 81 00"},
        {"2.999.3", "06 03 88 37 03"},
    };
    for (const auto& c : cases) {
        OID oid{std::string(c.text)};
        EXPECT_EQ(to_hex(oid.build()), c.bytes) << c.text;
        // Parsing the built bytes back must give the same dotted text, so text() inverts the
        // constructor for every row.
        auto parsed = std::dynamic_pointer_cast<OID>(Data::parse(hex(c.bytes)));
        ASSERT_TRUE(parsed) << c.bytes;
        EXPECT_EQ(parsed->text(), c.text);
    }
}

TEST(SnmpEncoding, MalformedDottedTextThrows) {
    // Each text breaks one rule: fewer than two arcs, an empty arc, a non-digit or a sign, a first
    // arc above 2, a second arc above 39 under first arc 1, an arc beyond 32 bits, or a blank
    // inside.
    for (const char* text : {"", "1", "1.", ".1.3", "1..3", "1.3.x", "1.3.-1", "3.1", "1.40", "1.3.4294967296",
                             "1.3.6 .1"}) {
        EXPECT_THROW(OID::human_to_bytes(text), Torvi::Exception) << '"' << text << '"';
    }
}

TEST(SnmpEncoding, HumanReaderGivesEachArc) {
    const std::string text = "1.3.6.1.16384";
    // next returns true with one arc at a time and false once the text is used up, which ends the
    // loop.
    OID::HumanReader reader(text);
    std::vector<std::uint32_t> arcs;
    std::uint32_t arc = 0;
    while (reader.next(arc)) arcs.push_back(arc);
    EXPECT_EQ(arcs, (std::vector<std::uint32_t>{1, 3, 6, 1, 16384}));
}

// Up to 127 the length is one byte; above that, the first byte is 0x80 plus the count of length
// bytes that follow, most significant first, so 256 is 82 01 00.
TEST(SnmpEncoding, LengthsUseTheLongFormAbove127) {
    struct Case {
        std::size_t length;
        const char* header;
    } cases[] = {
        {0, "04 00"},          {127, "04 7F"},          {128, "04 81 80"},       {255, "04 81 FF"},
        {256, "04 82 01 00"},  {65535, "04 82 FF FF"},  {65536, "04 83 01 00 00"},
    };
    for (const auto& c : cases) {
        // The filler String serves only to produce a header of the wanted length; encoded_size
        // must match the built size, header included.
        String s(std::string(c.length, 'x'));
        const Bytes built = s.build();
        const Bytes header = hex(c.header);
        ASSERT_EQ(built.size(), header.size() + c.length);
        EXPECT_EQ(Bytes(built.begin(), built.begin() + header.size()), header) << c.length;
        EXPECT_EQ(s.encoded_size(), built.size());
        auto back = std::dynamic_pointer_cast<String>(Data::parse(built));
        ASSERT_TRUE(back) << c.length;
        EXPECT_EQ(back->text().size(), c.length);
    }
}

TEST(SnmpEncoding, SequenceSizeCountsLongFormChildren) {
    Complex seq(Tag::sequence);
    seq.add(std::make_shared<String>(std::string(200, 'a')));
    seq.add(std::make_shared<Integer>(1));
    // 04 81 C8 + 200 bytes, then 02 01 01.
    EXPECT_EQ(seq.size(), 203u + 3u);
    const Bytes built = seq.build();
    EXPECT_EQ(to_hex(Bytes(built.begin(), built.begin() + 6)), "30 81 CE 04 81 C8");
    auto back = Data::parse(built)->as_complex();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->count(), 2u);
    // A typed accessor returns null when the child at that index has another type or the index is
    // past the end, as the last checks show.
    EXPECT_EQ(back->integer_at(1)->value(), 1);
    EXPECT_FALSE(back->integer_at(0));
    EXPECT_TRUE(back->string_at(0));
    EXPECT_FALSE(back->oid_at(0));
    EXPECT_FALSE(back->complex_at(5));
}

TEST(SnmpEncoding, PrintShowsTypeSizeAndData) {
    Complex seq(Tag::sequence);
    seq.add(std::make_shared<Integer>(-5));
    seq.add(std::make_shared<String>("ab"));
    seq.add(std::make_shared<Null>());
    seq.add(std::make_shared<OID>(std::string("1.3.6")));
    seq.add(std::make_shared<Simple>(0x44, Bytes{0x0A, 0xFF}));
    std::ostringstream out;
    // print writes each node's tag in hex, its content size and its data, with the prefix on every
    // line and two more blanks per level; the unknown tag 0x44 shows its bytes in hex. The 17 is
    // the sum of the children's encodings: 3 + 4 + 2 + 4 + 4.
    seq.print(out, ">");
    EXPECT_EQ(out.str(),
              ">type: 0x30\n>size: 17\n"
              ">  type: 0x2\n>  size: 1\n>  data: -5\n"
              ">  type: 0x4\n>  size: 2\n>  data: ab\n"
              ">  type: 0x5\n>  size: 0\n>  data: <null>\n"
              ">  type: 0x6\n>  size: 2\n>  data: 1.3.6\n"
              ">  type: 0x44\n>  size: 2\n>  data: 0a ff \n");
}

// --- Requests captured from net-snmp's tools (snmpget, snmpgetnext, snmpset,
// snmpbulkget 5.9.3 sending to a socket the capture listened on) ---------------

struct Captured {
    // accepted says whether GetRequest::parse takes the bytes; the other fields are checked only
    // for accepted rows, so refused rows leave them empty.
    const char* legend;
    const char* bytes;
    bool accepted;
    long version;
    int pdu;
    const char* request_id;
    std::vector<std::string> names;
};

// A function-local static, so every test here and the fuzz loop share one table built on first
// use.
const std::vector<Captured>& captured() {
    static const std::vector<Captured> cases = {
        {"snmpget -v1 sysName.0",
         "302902010004067075626c6963a01c020435c3f5d3020100020100300e300c06082b060102010105000500", true, 0, 0xA0,
         "35 C3 F5 D3", {"1.3.6.1.2.1.1.5.0"}},
        {"snmpget -v2c sysName.0",
         "302902010104067075626c6963a01c0204471378e5020100020100300e300c06082b060102010105000500", true, 1, 0xA0,
         "47 13 78 E5", {"1.3.6.1.2.1.1.5.0"}},
        {"snmpgetnext -v1 .1.3.6.1.2.1.33",
         "302702010004067075626c6963a11a02040dbb5b7e020100020100300c300a06062b06010201210500", true, 0, 0xA1,
         "0D BB 5B 7E", {"1.3.6.1.2.1.33"}},
        {"snmpget -v2c three bindings",
         "304b02010104067075626c6963a03e02040230ed4b0201000201003030300c06082b060102010105000500300e060a2b06010201"
         "210101020005003010060c2b06010201210103030103010500",
         true, 1, 0xA0, "02 30 ED 4B",
         {"1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.33.1.1.2.0", "1.3.6.1.2.1.33.1.3.3.1.3.1"}},
        {"snmpget -v2c ten bindings (long-form lengths, 192 bytes)",
         "3081bf02010104067075626c6963a081b10204022136150201000201003081a2300c06082b060102010105000500300e060a2b06"
         "010201210101020005003010060c2b060102012101030301030105003010060c2b06010201210104040105010500300e060a2b06"
         "01020121010201000500300e060a2b0601020121010202000500300e060a2b0601020121010203000500300e060a2b0601020121"
         "010204000500300e060a2b0601020121010205000500300e060a2b0601020121010206000500",
         true, 1, 0xA0, "02 21 36 15",
         {"1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.33.1.1.2.0", "1.3.6.1.2.1.33.1.3.3.1.3.1", "1.3.6.1.2.1.33.1.4.4.1.5.1",
          "1.3.6.1.2.1.33.1.2.1.0", "1.3.6.1.2.1.33.1.2.2.0", "1.3.6.1.2.1.33.1.2.3.0", "1.3.6.1.2.1.33.1.2.4.0",
          "1.3.6.1.2.1.33.1.2.5.0", "1.3.6.1.2.1.33.1.2.6.0"}},
        {"snmpset -v1 (not supported)",
         "302a02010004067075626c6963a31d02043d527d54020100020100300f300d06082b06010201010500040178", false, 0, 0,
         "", {}},
        {"snmpbulkget -v2c (not supported)",
         "302902010104067075626c6963a51c020412dcbcb002010002010a300e300c06082b060102010105000500", false, 0, 0, "",
         {}},
    };
    return cases;
}

TEST(SnmpRequest, CapturedRequestsDecode) {
    for (const auto& c : captured()) {
        SCOPED_TRACE(c.legend);
        GetRequest request;
        // ASSERT stops the row when parse disagrees, since a refused request has nothing to
        // compare.
        ASSERT_EQ(request.parse(packed(c.bytes)), c.accepted);
        if (!c.accepted) continue;
        EXPECT_EQ(request.version(), c.version);
        EXPECT_EQ(request.community(), "public");
        EXPECT_EQ(request.pdu_tag(), c.pdu);
        // request_id is kept as its raw content bytes rather than a number, so it is compared in
        // hex.
        EXPECT_EQ(to_hex(request.request_id()), c.request_id);
        std::vector<std::string> names;
        for (const auto& b : request.bindings()) {
            names.push_back(b.name->text());
            // Every binding of a captured GET carries a NULL placeholder as its value.
            EXPECT_EQ(b.value->tag(), Tag::null);
        }
        EXPECT_EQ(names, c.names);
        // oid() is the name of the first binding.
        EXPECT_EQ(request.oid()->text(), c.names.front());
    }
}

// Rebuilding the parsed tree must give back the captured bytes exactly, the unsupported set and
// bulk requests included, so the generic decoder keeps everything the encoder needs.
TEST(SnmpRequest, CapturedRequestsReencodeToTheSameBytes) {
    for (const auto& c : captured()) {
        const Bytes bytes = packed(c.bytes);
        auto tree = Data::parse(bytes);
        ASSERT_TRUE(tree) << c.legend;
        EXPECT_EQ(tree->build(), bytes) << c.legend;
    }
}

TEST(SnmpRequest, MalformedRequestsAreRefused) {
    // get.substr(4) drops the tag byte and the one-byte outer length, so the rows that use it put
    // their own header in front of the same content.
    const std::string get = "302902010004067075626c6963a01c020435c3f5d3020100020100300e300c06082b060102010105000500";
    struct Case {
        const char* legend;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"one byte", "30"},
        {"truncated by one byte", get.substr(0, get.size() - 2)},
        {"trailing byte", get + "00"},
        {"outer length one too long", "302a" + get.substr(4)},
        {"indefinite length", "3080" + get.substr(4) + "0000"},
        {"five length bytes", "30850000000029" + get.substr(4)},
        {"length beyond the datagram", "3084ffffffff" + get.substr(4)},
        {"not a sequence", "31" + get.substr(2)},
        {"version not an integer", "302904010004067075626c6963a01c020435c3f5d3020100020100300e300c06082b060102010105000500"},
        {"community not a string", "302902010002067075626c6963a01c020435c3f5d3020100020100300e300c06082b060102010105000500"},
        {"GetResponse", "302902010004067075626c6963a21c020435c3f5d3020100020100300e300c06082b060102010105000500"},
        {"Trap", "302902010004067075626c6963a41c020435c3f5d3020100020100300e300c06082b060102010105000500"},
        {"no bindings", "301b02010004067075626c6963a00e020435c3f5d30201000201003000"},
        {"binding without value", "302702010004067075626c6963a01a020435c3f5d3020100020100300c300a06082b06010201010500"},
        {"binding name not an OID", "302902010004067075626c6963a01c020435c3f5d3020100020100300e300c04082b060102010105000500"},
        {"OID ends inside an arc", "302902010004067075626c6963a01c020435c3f5d3020100020100300e300c06082b060102010105800500"},
        {"OID with a redundant 0x80", "302902010004067075626c6963a01c020435c3f5d3020100020100300e300c06082b068001020101050500"},
        {"empty request-id", "302502010004067075626c6963a0180200020100020100300e300c06082b060102010105000500"},
        {"NULL with content", "302a02010004067075626c6963a01d020435c3f5d3020100020100300f300d06082b06010201010500050100"},
        {"high tag number", "1f2902010004067075626c6963a01c020435c3f5d3020100020100300e300c06082b060102010105000500"},
        {"four elements", "302c02010004067075626c6963a01c020435c3f5d3020100020100300e300c06082b060102010105000500020100"},
    };
    // Each row changes one thing against the base request: framing, a wrong type in a fixed place,
    // an unaccepted PDU, a non-minimal encoding or an extra element. parse must return false for
    // each; a throw would fail the test.
    for (const auto& c : cases) {
        GetRequest request;
        EXPECT_FALSE(request.parse(packed(c.bytes))) << c.legend;
    }
}

TEST(SnmpRequest, LongFormLengthsAreAcceptedWhereverTheyAppear) {
    // The v1 GET with every length written in the two-byte long form (0x81 n),
    // as some managers do.
    const Bytes bytes = hex(
        "30 81 33 02 81 01 00 04 81 06 70 75 62 6C 69 63 A0 81 23 02 81 04 35 C3 F5 D3 02 81 01 00 02 81 01 00 "
        "30 81 11 30 81 0E 06 81 08 2B 06 01 02 01 01 05 00 05 81 00");
    GetRequest request;
    ASSERT_TRUE(request.parse(bytes));
    // The long-form copy decodes to the same name and request id as the short-form v1 capture it
    // mirrors.
    EXPECT_EQ(request.oid()->text(), "1.3.6.1.2.1.1.5.0");
    EXPECT_EQ(to_hex(request.request_id()), "35 C3 F5 D3");
}

TEST(SnmpRequest, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    Bytes bytes;
    // 5000 nested sequences around a NULL: far deeper than any message.
    const int depth = 5000;
    // sizes[i] is the full encoded size of the element at level i, the NULL at level depth taking
    // 2 bytes; each sequence adds one tag byte and its length bytes to its child, so every length
    // is consistent and only the depth is at fault.
    std::vector<std::size_t> sizes(depth + 1);
    sizes[depth] = 2;
    for (int i = depth - 1; i >= 0; --i) sizes[i] = sizes[i + 1] + 1 + length_octets(sizes[i + 1]);
    for (int i = 0; i < depth; ++i) {
        bytes.push_back(0x30);
        // Sequence i announces its child's full size as its content length, outermost header
        // first.
        append_length(bytes, sizes[i + 1]);
    }
    bytes.push_back(0x05);
    bytes.push_back(0x00);
    // Both the generic parser and GetRequest must refuse the nesting.
    EXPECT_FALSE(Data::parse(bytes));
    GetRequest request;
    EXPECT_FALSE(request.parse(bytes));
}

// Any mutation of a valid request either is refused or decodes to a tree
// that encodes to a canonical form stable under a second round trip; an
// accepted request always has its bindings.
TEST(SnmpRequest, FuzzedRequestsNeverBreakTheDecoder) {
    // A fixed seed makes every run apply the same mutations, so a failing round can be reproduced.
    std::mt19937 random(20240611);
    int accepted = 0, refused = 0;
    for (int round = 0; round < 40000; ++round) {
        const auto& seed = captured()[random() % captured().size()];
        Bytes bytes = packed(seed.bytes);
        // One to four mutations per round, with the loop ending early once the bytes run out.
        const int mutations = 1 + random() % 4;
        for (int m = 0; m < mutations && !bytes.empty(); ++m) {
            const std::size_t at = random() % bytes.size();
            switch (random() % 6) {
            case 0: bytes[at] = static_cast<std::uint8_t>(random()); break;
            case 1: bytes[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
            case 2: bytes.erase(bytes.begin() + at); break;
            case 3: bytes.insert(bytes.begin() + at, static_cast<std::uint8_t>(random())); break;
            // Truncates at the chosen position, which can leave the buffer empty.
            case 4: bytes.resize(at); break;
            // Writes 0x80 to 0x85, which as a length byte mean the indefinite form or a long form
            // of one to five length bytes, so this case aims at the length parser.
            case 5: bytes[at] = static_cast<std::uint8_t>(0x80 | (random() % 6)); break;
            }
        }
        GetRequest request;
        if (request.parse(bytes)) {
            ++accepted;
            ASSERT_FALSE(request.bindings().empty());
            // An accepted request is answered with its own version, community, id and bindings,
            // and the answer must parse and rebuild to the same bytes.
            GetResponse response(request.version(), request.community(), request.request_id());
            response.set_bindings(request.bindings());
            const Bytes answer = response.build();
            auto tree = Data::parse(answer);
            ASSERT_TRUE(tree) << to_hex(bytes);
            ASSERT_EQ(tree->build(), answer);
        } else {
            ++refused;
        }
        // This check runs whether or not GetRequest accepted the bytes; whatever the generic
        // parser takes must be unchanged after a second round trip.
        if (auto tree = Data::parse(bytes)) {
            const Bytes canonical = tree->build();
            auto again = Data::parse(canonical);
            ASSERT_TRUE(again) << to_hex(bytes);
            ASSERT_EQ(again->build(), canonical) << to_hex(bytes);
        }
    }
    // Both outcomes occur, so the loop exercises both paths.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 100);
}

// --- Responses and traps: golden bytes --------------------------------------------

TEST(SnmpResponse, CarriesTheRequestsVersionCommunityAndId) {
    struct Case {
        long version;
        const char* community;
        const char* bytes;
    } cases[] = {
        {0, "public",
         "30 2F 02 01 00 04 06 70 75 62 6C 69 63 A2 22 02 04 35 C3 F5 D3 02 01 00 02 01 00 30 14 30 12 06 08 2B 06 "
         "01 02 01 01 05 00 04 06 4E 6F 62 72 65 61"},
        {1, "x",
         "30 2A 02 01 01 04 01 78 A2 22 02 04 35 C3 F5 D3 02 01 00 02 01 00 30 14 30 12 06 08 2B 06 01 02 01 01 05 "
         "00 04 06 4E 6F 62 72 65 61"},
    };
    // Both rows add the same binding, so any difference between their bytes comes from the version
    // and community passed in.
    for (const auto& c : cases) {
        GetResponse response(c.version, c.community, hex("35 C3 F5 D3"));
        response.add_binding(std::make_shared<OID>(std::string("1.3.6.1.2.1.1.5.0")),
                             std::make_shared<String>("Nobrea"));
        EXPECT_EQ(to_hex(response.build()), c.bytes);
    }
}

TEST(SnmpResponse, ErrorAndLongModelDescription) {
    GetResponse response(0, "public", hex("01"));
    // Integers 1 and 2 of the PDU are error-status and error-index, both 2 here: noSuchName is 2
    // in SNMP, and the index is the one passed.
    response.set_error(ErrorStatus::no_such_name, 2);
    response.add_binding(std::make_shared<OID>(std::string("1.3.6.1.2.1.1.5.0")), std::make_shared<Null>());
    response.add_binding(std::make_shared<OID>(std::string("1.3.6.1.2.1.33.1.1.2.0")),
                         std::make_shared<String>(std::string(300, 'M')));
    const Bytes bytes = response.build();
    // 300-byte string: 04 82 01 2C; the whole message is above 255 bytes.
    EXPECT_EQ(to_hex(Bytes(bytes.begin(), bytes.begin() + 4)), "30 82 01 6A");
    // 0x16A is 362 content bytes, and with the four-byte header the message is 366.
    EXPECT_EQ(bytes.size(), 4u + 0x16A);
    auto tree = Data::parse(bytes)->as_complex();
    ASSERT_TRUE(tree);
    auto pdu = tree->complex_at(2);
    EXPECT_EQ(pdu->tag(), Tag::get_response);
    EXPECT_EQ(pdu->integer_at(1)->value(), 2);
    EXPECT_EQ(pdu->integer_at(2)->value(), 2);
    // Binding 1 is the second one added, and child 1 of that binding is its value, the 300-byte
    // string.
    EXPECT_EQ(pdu->complex_at(3)->complex_at(1)->string_at(1)->text(), std::string(300, 'M'));
}

TEST(SnmpTrap, GoldenBytes) {
    struct Case {
        const char* legend;
        // Each row builds its trap inside a lambda, so the constructor arguments sit next to the
        // bytes they must produce.
        std::function<Bytes()> build;
        const char* bytes;
    } cases[] = {
        {"on battery",
         [] {
             UPS::TrapOnBattery t("1.3.6.1.2.1.33.2.1", 0x7F000001, 1234, 5, 75, 6);
             return t.build();
         },
         "30 5C 02 01 00 04 06 70 75 62 6C 69 63 A4 4F 06 08 2B 06 01 02 01 21 02 01 40 04 7F 00 00 01 02 01 06 02 "
         "01 00 43 02 04 D2 30 33 30 0F 06 0A 2B 06 01 02 01 21 01 02 03 00 02 01 05 30 0F 06 0A 2B 06 01 02 01 21 "
         "01 02 02 00 02 01 4B 30 0F 06 0A 2B 06 01 02 01 21 01 09 07 00 02 01 06"},
        {"alarm added, community set",
         [] {
             UPS::Alarm alarm;
             alarm.kind = UPS::Alarm::LOW_BATTERY;
             alarm.identifier = 7;
             UPS::TrapAlarmEntryAdded t("1.3.6.1.2.1.33.2.3", 0x0A010203, 200, alarm);
             // set_community is called before build, so the community given here is the one
             // encoded.
             t.set_community("segredo");
             return t.build();
         },
         "30 57 02 01 00 04 07 73 65 67 72 65 64 6F A4 49 06 08 2B 06 01 02 01 21 02 03 40 04 0A 01 02 03 02 01 06 "
         "02 01 00 43 02 00 C8 30 2D 30 10 06 0B 2B 06 01 02 01 21 01 06 02 01 01 02 01 07 30 19 06 0B 2B 06 01 02 "
         "01 21 01 06 02 01 02 06 0A 2B 06 01 02 01 21 01 06 03 03"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_hex(c.build()), c.bytes) << c.legend;
}

TEST(SnmpTrap, AlarmKindsNameTheirUpsMibAlarms) {
    const char* expected[] = {"1.3.6.1.2.1.33.1.6.3.2", "1.3.6.1.2.1.33.1.6.3.3", "1.3.6.1.2.1.33.1.6.3.6",
                              "1.3.6.1.2.1.33.1.6.3.8", "1.3.6.1.2.1.33.1.6.3.9", "1.3.6.1.2.1.33.1.6.3.20",
                              "1.3.6.1.2.1.33.1.6.3.20"};
    // The loop runs kind from 0 to 6 against seven entries, and kinds 5 and 6 both name the same
    // alarm OID.
    for (int kind = 0; kind < 7; ++kind) EXPECT_STREQ(UPS::alarm_oid(kind), expected[kind]) << kind;
}

} // namespace
