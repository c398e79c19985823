/*
 * Decodes BER byte buffers into a tree of Data elements and encodes them back. parse_element reads
 * a tag and a length, then hands the content window to parse_content, which recurses into
 * constructed tags and builds Simple, integer, String, Null or OID leaves. Any malformed part
 * makes the whole parse return null. Each element keeps its encoded content, so build() only
 * writes the tag, the length and the content. A Complex adds up its children's encoded sizes as
 * they are added. OID converts between dotted text, a list of arcs and base-128 bytes.
 */
#include "torvi/snmp/data.hpp"

#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>

#include "torvi/exception.hpp"

namespace Torvi { namespace SNMP {

namespace {

// Deeper nesting than any SNMP message has: a datagram of nested headers
// must not run the decoder's recursion into the stack.
constexpr int max_depth = 16;

// Bit 0x20 of the identifier byte marks a constructed encoding (one with child elements), such as
// a SEQUENCE at 0x30.
bool constructed(int tag) { return (tag & 0x20) != 0; }

// Reads the length at bytes[pos]; advances pos. False for the indefinite
// form, more than four length bytes, or a length past the end.
bool read_length(const std::uint8_t* bytes, std::size_t n, std::size_t& pos, std::size_t& length) {
    if (pos >= n) return false;
    const std::uint8_t first = bytes[pos++];
    if (first < 0x80) {
        length = first;
    } else {
        // Long form: the low seven bits count the length bytes that follow. For example, 0x82 0x01
        // 0x2C gives count 2 and length 300. Four bytes at most keeps the value within 32 bits.
        const std::size_t count = first & 0x7F;
        if (count == 0 || count > 4 || n - pos < count) return false;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | bytes[pos++];
    }
    // The content must fit in what remains of the buffer, so callers can index content[0..length)
    // without further checks.
    return length <= n - pos;
}

DataPtr parse_element(const std::uint8_t* bytes, std::size_t n, std::size_t& pos, int depth);

DataPtr parse_content(int tag, const std::uint8_t* content, std::size_t length, int depth) {
    if (constructed(tag)) {
        // A constructed element at the cap fails the whole parse instead of recursing further.
        if (depth >= max_depth) return nullptr;
        auto complex = std::make_shared<Complex>(tag);
        std::size_t pos = 0;
        // Children are parsed inside this element's content window only. A child whose length runs
        // past the window fails, and so does the whole parse.
        while (pos < length) {
            DataPtr child = parse_element(content, length, pos, depth + 1);
            if (!child) return nullptr;
            complex->add(std::move(child));
        }
        return complex;
    }
    Bytes bytes(content, content + length);
    switch (tag) {
    case Tag::integer:
    case Tag::counter32:
    case Tag::gauge32:
    case Tag::time_ticks:
        // Nine bytes are allowed only with a leading zero, which carries an unsigned 64-bit value.
        // Counter32, Gauge32 and TimeTicks are also read as signed integers.
        if (length < 1 || length > 9) return nullptr;
        if (length == 9 && content[0] != 0) return nullptr;
        return std::make_shared<GenericSignedInteger>(tag, std::move(bytes));
    case Tag::octet_string:
        return std::make_shared<String>(std::move(bytes));
    case Tag::null:
        if (length != 0) return nullptr;
        return std::make_shared<Null>();
    case Tag::object_identifier: {
        auto oid = std::make_shared<OID>(std::move(bytes));
        if (!oid->valid()) return nullptr;
        return oid;
    }
    default:
        return std::make_shared<Simple>(tag, std::move(bytes));
    }
}

DataPtr parse_element(const std::uint8_t* bytes, std::size_t n, std::size_t& pos, int depth) {
    // This needs at least a tag byte and one length byte. It assumes pos <= n.
    if (n - pos < 2) return nullptr;
    const int tag = bytes[pos++];
    // High tag numbers (low five bits all set) never occur in SNMP.
    if ((tag & 0x1F) == 0x1F) return nullptr;
    std::size_t length = 0;
    if (!read_length(bytes, n, pos, length)) return nullptr;
    DataPtr element = parse_content(tag, bytes + pos, length, depth);
    // pos moves past the content even when parsing it failed. Callers then stop on the null
    // result.
    pos += length;
    return element;
}

std::string hex_byte(std::uint8_t b) {
    std::ostringstream out;
    out << std::hex << std::setw(2) << std::setfill('0') << int(b);
    return out.str();
}

} // namespace

std::size_t length_octets(std::size_t length) {
    // For example, 0x7F needs 1 octet and 300 needs 3 (0x82 plus two bytes).
    std::size_t n = 1;
    if (length >= 0x80)
        for (std::size_t rest = length; rest > 0; rest >>= 8) ++n;
    return n;
}

void append_length(Bytes& out, std::size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    const std::size_t count = length_octets(length) - 1;
    out.push_back(static_cast<std::uint8_t>(0x80 | count));
    for (std::size_t i = count; i > 0; --i) out.push_back(static_cast<std::uint8_t>(length >> (8 * (i - 1))));
}

// --- Data -----------------------------------------------------------------

void Data::print(const std::string& prefix) const { print(std::cout, prefix); }

void Data::print(std::ostream& out, const std::string& prefix) const { print_header(out, prefix); }

void Data::print_header(std::ostream& out, const std::string& prefix) const {
    out << prefix << "type: 0x" << std::hex << tag_ << std::dec << "\n";
    out << prefix << "size: " << size() << "\n";
}

Bytes Data::build() const {
    Bytes out;
    out.reserve(encoded_size());
    build_into(out);
    return out;
}

// One identifier byte, then the length octets, then the content. This assumes a single-byte tag,
// the only kind the parser accepts.
std::size_t Data::encoded_size() const { return 1 + length_octets(size()) + size(); }

DataPtr Data::parse(const Bytes& bytes) { return parse(bytes.data(), bytes.size()); }

DataPtr Data::parse(const std::uint8_t* bytes, std::size_t length) {
    std::size_t pos = 0;
    DataPtr element = parse_element(bytes, length, pos, 0);
    // Trailing bytes after the first element make the whole buffer invalid.
    if (!element || pos != length) return nullptr;
    return element;
}

std::shared_ptr<Complex> Data::as_complex() const {
    // It returns a new Complex copied from this one, not a pointer to this object.
    if (auto self = dynamic_cast<const Complex*>(this)) return std::make_shared<Complex>(*self);
    return nullptr;
}

// --- Simple ---------------------------------------------------------------

void Simple::build_into(Bytes& out) const {
    out.push_back(static_cast<std::uint8_t>(tag()));
    append_length(out, content_.size());
    out.insert(out.end(), content_.begin(), content_.end());
}

void Simple::print(std::ostream& out, const std::string& prefix) const {
    print_header(out, prefix);
    out << prefix << "data: ";
    for (auto b : content_) out << hex_byte(b) << " ";
    out << "\n";
}

// --- Integers ---------------------------------------------------------------

Bytes GenericSignedInteger::encode(std::int64_t value) {
    Bytes out;
    int n = 8;
    // Drop a leading byte while the next one's top bit repeats it.
    while (n > 1) {
        // The loop traces as follows. For 128, stopping at n=2 gives 00 80, because the zero byte
        // is needed to keep the value positive. For -1, it goes down to n=1 and gives FF. For
        // -129, it gives FF 7F.
        const auto top = static_cast<std::uint8_t>(value >> (8 * (n - 1)));
        const bool next_high = ((value >> (8 * (n - 2))) & 0x80) != 0;
        if ((top == 0x00 && !next_high) || (top == 0xFF && next_high))
            --n;
        else
            break;
    }
    for (int i = n; i > 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * (i - 1))));
    return out;
}

GenericSignedInteger::GenericSignedInteger(int tag, std::int64_t value)
    : Simple(tag, encode(value)), value_(value) {}

GenericSignedInteger::GenericSignedInteger(int tag, Bytes content) : Simple(tag, std::move(content)), value_(0) {
    if (content_.empty()) return;
    // A nine-byte content is an unsigned 64-bit value behind a zero byte.
    std::uint64_t v = (content_.size() < 9 && (content_[0] & 0x80)) ? ~std::uint64_t{0} : 0;
    for (auto b : content_) v = (v << 8) | b;
    value_ = static_cast<std::int64_t>(v);
}

void GenericSignedInteger::print(std::ostream& out, const std::string& prefix) const {
    print_header(out, prefix);
    out << prefix << "data: " << value_ << "\n";
}

// The content is always four big-endian bytes of the low 32 bits, and value_ keeps the same bits.
// For example, 0x100000005 gives 00 00 00 05 and 5.
GenericUnsignedInteger::GenericUnsignedInteger(int tag, std::uint64_t value)
    : Simple(tag, {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                   static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}),
      value_(value & 0xFFFFFFFFu) {}

void GenericUnsignedInteger::print(std::ostream& out, const std::string& prefix) const {
    print_header(out, prefix);
    out << prefix << "data: " << value_ << "\n";
}

void String::print(std::ostream& out, const std::string& prefix) const {
    print_header(out, prefix);
    out << prefix << "data: " << text() << "\n";
}

void Null::print(std::ostream& out, const std::string& prefix) const {
    print_header(out, prefix);
    out << prefix << "data: <null>\n";
}

// --- OID --------------------------------------------------------------------

bool OID::HumanReader::next(std::uint32_t& arc) {
    if (done_) return false;
    // Each call consumes one decimal arc up to the next dot. An empty segment (empty text, a
    // leading, doubled or trailing dot), a non-digit or a value above 32 bits throws.
    const std::size_t end = std::min(text_.find('.', pos_), text_.size());
    if (end == pos_) throw Torvi::Exception("OID invalido: \"" + text_ + "\"");
    std::uint64_t value = 0;
    for (std::size_t i = pos_; i < end; ++i) {
        const char c = text_[i];
        if (c < '0' || c > '9') throw Torvi::Exception("OID invalido: \"" + text_ + "\"");
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max())
            throw Torvi::Exception("OID invalido: \"" + text_ + "\"");
    }
    arc = static_cast<std::uint32_t>(value);
    if (end == text_.size())
        done_ = true;
    else
        pos_ = end + 1;
    return true;
}

OID::Arcs OID::text_to_arcs(const std::string& text) {
    Arcs arcs;
    HumanReader reader(text);
    std::uint32_t arc = 0;
    while (reader.next(arc)) arcs.push_back(arc);
    // Rules: at least two arcs, a first arc of 0 to 2, and a second arc of at most 39 under 0 or
    // 1. Under 2, the second arc may be at most UINT32_MAX - 80, so that 40 * 2 + arcs[1] in
    // arcs_to_bytes does not overflow 32 bits.
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39) ||
        (arcs[0] == 2 && arcs[1] > std::numeric_limits<std::uint32_t>::max() - 80))
        throw Torvi::Exception("OID invalido: \"" + text + "\"");
    return arcs;
}

std::string OID::arcs_to_text(const Arcs& arcs) {
    std::string text;
    for (std::size_t i = 0; i < arcs.size(); ++i) {
        if (i) text += '.';
        text += std::to_string(arcs[i]);
    }
    return text;
}

namespace {
void append_base128(Bytes& out, std::uint32_t value) {
    std::uint8_t groups[5];
    int n = 0;
    // This collects 7-bit groups, least significant first, then writes them most significant
    // first, with bit 7 set on every byte but the last. For example, 300 becomes 0x82 0x2C.
    do {
        groups[n++] = value & 0x7F;
        value >>= 7;
    } while (value);
    while (n > 1) out.push_back(static_cast<std::uint8_t>(groups[--n] | 0x80));
    out.push_back(groups[0]);
}
} // namespace

Bytes OID::arcs_to_bytes(const Arcs& arcs) {
    Bytes out;
    out.reserve(arcs.size() + 4);
    append_base128(out, arcs[0] * 40 + arcs[1]);
    for (std::size_t i = 2; i < arcs.size(); ++i) append_base128(out, arcs[i]);
    return out;
}

Bytes OID::human_to_bytes(const std::string& text) { return arcs_to_bytes(text_to_arcs(text)); }

OID::OID(const std::string& text) : OID(text_to_arcs(text)) {}

OID::OID(const Arcs& arcs) : Simple(Tag::object_identifier, arcs_to_bytes(arcs)), arcs_(arcs), text_(arcs_to_text(arcs)) {}

OID::OID(Bytes content) : Simple(Tag::object_identifier, std::move(content)) {
    // Subidentifiers in base 128; a leading 0x80 (a redundant zero group),
    // a value beyond 32 bits or a last byte with bit 7 set is malformed.
    std::uint64_t value = 0;
    bool in_arc = false;
    for (auto b : content_) {
        // A 0x80 at the start of a subidentifier is a zero group with no value.
        if (!in_arc && b == 0x80) {
            valid_ = false;
            break;
        }
        value = (value << 7) | (b & 0x7F);
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            valid_ = false;
            break;
        }
        in_arc = (b & 0x80) != 0;
        if (in_arc) continue;
        // The first subidentifier is split back into two arcs. For example, 43 gives 1.3 and 100
        // gives 2.20, since every value from 80 up belongs under arc 2.
        if (arcs_.empty()) {
            const auto first = static_cast<std::uint32_t>(value);
            const std::uint32_t top = first < 40 ? 0 : first < 80 ? 1 : 2;
            arcs_.push_back(top);
            arcs_.push_back(first - 40 * top);
        } else {
            arcs_.push_back(static_cast<std::uint32_t>(value));
        }
        value = 0;
    }
    // A content that ends mid-subidentifier, or is empty, is invalid. An invalid OID keeps no arcs
    // and an empty text_, while its content bytes stay as received.
    if (in_arc || arcs_.empty()) valid_ = false;
    if (!valid_) arcs_.clear();
    text_ = arcs_to_text(arcs_);
}

void OID::print(std::ostream& out, const std::string& prefix) const {
    print_header(out, prefix);
    out << prefix << "data: " << text_ << "\n";
}

// Lexicographic order by arc, with a proper prefix first. For example, 1.3 sorts before 1.3.6, and
// 1.3.6 before 1.4.
int compare(const OID::Arcs& a, const OID::Arcs& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// --- Complex --------------------------------------------------------------

void Complex::add(DataPtr child) {
    // The running total is the content length that build_into writes before the children, so no
    // second pass over them is needed.
    size_ += child->encoded_size();
    children_.push_back(std::move(child));
}

void Complex::build_into(Bytes& out) const {
    out.push_back(static_cast<std::uint8_t>(tag()));
    append_length(out, size_);
    for (const auto& child : children_) child->build_into(out);
}

void Complex::print(std::ostream& out, const std::string& prefix) const {
    print_header(out, prefix);
    for (const auto& child : children_) child->print(out, prefix + "  ");
}

std::shared_ptr<GenericSignedInteger> Complex::integer_at(std::size_t i) const {
    auto child = at(i);
    // The tag is checked as well as the type. Counter32, Gauge32 and TimeTicks children, which are
    // also GenericSignedInteger, give null here.
    if (!child || child->tag() != Tag::integer) return nullptr;
    return std::dynamic_pointer_cast<GenericSignedInteger>(child);
}

std::shared_ptr<String> Complex::string_at(std::size_t i) const {
    auto child = at(i);
    if (!child || child->tag() != Tag::octet_string) return nullptr;
    return std::dynamic_pointer_cast<String>(child);
}

std::shared_ptr<OID> Complex::oid_at(std::size_t i) const {
    auto child = at(i);
    if (!child || child->tag() != Tag::object_identifier) return nullptr;
    return std::dynamic_pointer_cast<OID>(child);
}

std::shared_ptr<Complex> Complex::complex_at(std::size_t i) const {
    // There is no tag check: any child parsed as constructed, whatever its tag, is returned.
    return std::dynamic_pointer_cast<Complex>(at(i));
}

}} // namespace Torvi::SNMP
