#pragma once
// The BER value tree of the SNMP agent: each element knows its tag and writes
// itself out; Data::parse turns received bytes back into such a tree. No I/O
// here: the agent owns the socket.
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace Torvi { namespace SNMP {

using Bytes = std::vector<std::uint8_t>;

namespace Tag {
constexpr int integer = 0x02;
constexpr int octet_string = 0x04;
constexpr int null = 0x05;
constexpr int object_identifier = 0x06;
constexpr int sequence = 0x30;
constexpr int ip_address = 0x40;
constexpr int counter32 = 0x41;
constexpr int gauge32 = 0x42;
constexpr int time_ticks = 0x43;
constexpr int get_request = 0xA0;
constexpr int get_next_request = 0xA1;
constexpr int get_response = 0xA2;
constexpr int set_request = 0xA3;
constexpr int trap = 0xA4;
constexpr int get_bulk_request = 0xA5;
// Version-2c exceptions carried in place of a value.
constexpr int no_such_object = 0x80;
constexpr int no_such_instance = 0x81;
constexpr int end_of_mib_view = 0x82;
} // namespace Tag

class Complex;

// Appends the BER definite length: one byte up to 127, otherwise 0x81..0x84
// followed by the length big-endian on as few bytes as hold it.
void append_length(Bytes& out, std::size_t length);
// Bytes append_length writes for that length.
std::size_t length_octets(std::size_t length);

class Data {
public:
    explicit Data(int tag) : tag_(tag) {}
    virtual ~Data() = default;

    int tag() const { return tag_; }

    // Content length in bytes.
    virtual std::size_t size() const { return 0; }
    // Debugging dump: type, size and content, children indented by two.
    virtual void print(const std::string& prefix) const;
    virtual void print(std::ostream& out, const std::string& prefix) const;
    // The encoded element (tag, length, content). Data itself builds nothing.
    Bytes build() const;
    virtual void build_into(Bytes& out) const {}
    // Tag + length + content.
    std::size_t encoded_size() const;

    // One element from exactly these bytes (trailing bytes are refused);
    // empty on any malformation. Never throws but for memory exhaustion.
    static std::shared_ptr<Data> parse(const Bytes& bytes);
    static std::shared_ptr<Data> parse(const std::uint8_t* bytes, std::size_t length);

    // A copy as a Complex when the tag is a constructed one, else empty.
    std::shared_ptr<Complex> as_complex() const;

protected:
    void print_header(std::ostream& out, const std::string& prefix) const;

private:
    int tag_;
};

using DataPtr = std::shared_ptr<Data>;

// A primitive element holding its content bytes.
class Simple : public Data {
public:
    Simple(int tag, Bytes content) : Data(tag), content_(std::move(content)) {}

    std::size_t size() const override { return content_.size(); }
    void print(std::ostream& out, const std::string& prefix) const override;
    using Data::print;
    void build_into(Bytes& out) const override;

    const Bytes& content() const { return content_; }

protected:
    Bytes content_;
};

// INTEGER, Counter32, TimeTicks: two's complement, big-endian, on the
// fewest bytes that hold the value (BER forbids redundant leading bytes).
class GenericSignedInteger : public Simple {
public:
    GenericSignedInteger(int tag, std::int64_t value);
    // From received content (1 to 8 bytes), sign-extended.
    GenericSignedInteger(int tag, Bytes content);

    std::int64_t value() const { return value_; }
    void print(std::ostream& out, const std::string& prefix) const override;
    using Data::print;

    static Bytes encode(std::int64_t value);

private:
    std::int64_t value_;
};

// IpAddress: always the four address bytes in network order.
class GenericUnsignedInteger : public Simple {
public:
    GenericUnsignedInteger(int tag, std::uint64_t value);

    std::uint64_t value() const { return value_; }
    void print(std::ostream& out, const std::string& prefix) const override;
    using Data::print;

private:
    std::uint64_t value_;
};

template <int TAG>
class IntegerT : public GenericSignedInteger {
public:
    explicit IntegerT(std::int64_t value) : GenericSignedInteger(TAG, value) {}
    explicit IntegerT(Bytes content) : GenericSignedInteger(TAG, std::move(content)) {}
};

template <int TAG>
class UIntegerT : public GenericUnsignedInteger {
public:
    explicit UIntegerT(std::uint64_t value) : GenericUnsignedInteger(TAG, value) {}
};

using Integer = IntegerT<Tag::integer>;
using Counter32 = IntegerT<Tag::counter32>;
using TimeTicks = IntegerT<Tag::time_ticks>;
using IpAddress = UIntegerT<Tag::ip_address>;

class String : public Simple {
public:
    explicit String(const std::string& text) : Simple(Tag::octet_string, Bytes(text.begin(), text.end())) {}
    explicit String(Bytes content) : Simple(Tag::octet_string, std::move(content)) {}

    std::string text() const { return std::string(content_.begin(), content_.end()); }
    void print(std::ostream& out, const std::string& prefix) const override;
    using Data::print;
};

class Null : public Simple {
public:
    Null() : Simple(Tag::null, {}) {}
    // The version-2c exceptions (noSuchObject...) are empty like NULL.
    explicit Null(int tag) : Simple(tag, {}) {}
    void print(std::ostream& out, const std::string& prefix) const override;
    using Data::print;
};

// OBJECT IDENTIFIER. Holds the content bytes, the arcs and the dotted text.
class OID : public Simple {
public:
    using Arcs = std::vector<std::uint32_t>;

    // From dotted text ("1.3.6.1.2.1.1.5.0"); throws Torvi::Exception on a
    // text that is not at least two decimal arcs within range.
    explicit OID(const std::string& text);
    explicit OID(const Arcs& arcs);
    // From received content; valid() is false when it is malformed.
    explicit OID(Bytes content);

    bool valid() const { return valid_; }
    const std::string& text() const { return text_; }
    const Arcs& arcs() const { return arcs_; }
    void print(std::ostream& out, const std::string& prefix) const override;
    using Data::print;

    // Dotted text to content bytes. The first two arcs make one
    // subidentifier (40 x first + second); every subidentifier is written
    // in base 128, most significant group first, bit 7 set on all but the
    // last byte.
    static Bytes human_to_bytes(const std::string& text);
    static Bytes arcs_to_bytes(const Arcs& arcs);
    // Strict dotted text to arcs; throws Torvi::Exception.
    static Arcs text_to_arcs(const std::string& text);
    static std::string arcs_to_text(const Arcs& arcs);

    // Reads the arcs of a dotted text one by one.
    class HumanReader {
    public:
        explicit HumanReader(const std::string& text) : text_(text) {}
        // False at the end; throws Torvi::Exception on an empty or
        // non-decimal arc, or one above 2^32 - 1.
        bool next(std::uint32_t& arc);

    private:
        const std::string& text_;
        std::size_t pos_ = 0;
        bool done_ = false;
    };

private:
    Arcs arcs_;
    std::string text_;
    bool valid_ = true;
};

using OIDPtr = std::shared_ptr<OID>;

// Lexicographic order of arcs (a prefix comes first), the order of GETNEXT.
int compare(const OID::Arcs& a, const OID::Arcs& b);

// SEQUENCE, the PDUs and any other constructed element.
class Complex : public Data {
public:
    explicit Complex(int tag) : Data(tag) {}

    // Appends a child; the content size grows by its encoded size.
    void add(DataPtr child);

    std::size_t size() const override { return size_; }
    void print(std::ostream& out, const std::string& prefix) const override;
    using Data::print;
    void build_into(Bytes& out) const override;

    std::size_t count() const { return children_.size(); }
    const std::vector<DataPtr>& children() const { return children_; }
    DataPtr at(std::size_t i) const { return i < children_.size() ? children_[i] : DataPtr(); }

    // Child i when it exists with the matching kind, else empty.
    std::shared_ptr<GenericSignedInteger> integer_at(std::size_t i) const;
    std::shared_ptr<String> string_at(std::size_t i) const;
    std::shared_ptr<OID> oid_at(std::size_t i) const;
    std::shared_ptr<Complex> complex_at(std::size_t i) const;

private:
    std::size_t size_ = 0;
    std::vector<DataPtr> children_;
};

using ComplexPtr = std::shared_ptr<Complex>;

}} // namespace Torvi::SNMP
