/*
 * Checks the BER tree that Data::parse returns to fill a GetRequest, and builds requests,
 * responses and version-1 traps by assembling Complex trees and calling build on the outer
 * SEQUENCE. All three share one layout: a SEQUENCE of version, community and a PDU. The PDU's last
 * child is the binding list, made by binding_list or, for traps, by the subclass's init_bindings.
 * GetRequest::parse commits its fields only after the whole message has been checked.
 */
#include "torvi/snmp/message.hpp"

namespace Torvi { namespace SNMP {

bool GetRequest::parse(const Bytes& bytes) { return parse(bytes.data(), bytes.size()); }

bool GetRequest::parse(const std::uint8_t* bytes, std::size_t length) {
    // Cleared first so that a refused message leaves no bindings from an earlier parse; the other
    // fields keep their old values until the final assignments.
    bindings_.clear();
    auto element = Data::parse(bytes, length);
    if (!element || element->tag() != Tag::sequence) return false;
    auto message = std::static_pointer_cast<Complex>(element);
    if (message->count() != 3) return false;
    auto version = message->integer_at(0);
    auto community = message->string_at(1);
    auto pdu = message->complex_at(2);
    if (!version || !community || !pdu) return false;
    // A GetResponse sent to us is never answered: two agents would bounce
    // it between them for ever.
    if (pdu->tag() != Tag::get_request && pdu->tag() != Tag::get_next_request) return false;
    // The four PDU children are request-id, error-status, error-index and the binding list; the
    // two error integers must be present, but their values are dropped.
    if (pdu->count() != 4) return false;
    auto request_id = pdu->integer_at(0);
    auto list = pdu->complex_at(3);
    if (!request_id || !pdu->integer_at(1) || !pdu->integer_at(2) || !list || list->tag() != Tag::sequence ||
        list->count() == 0)
        return false;
    std::vector<Binding> bindings;
    bindings.reserve(list->count());
    for (const auto& item : list->children()) {
        // A child of the list may be of any kind, so the cast checks it; the value beside the name
        // is kept whatever its kind, a NULL included.
        auto binding = std::dynamic_pointer_cast<Complex>(item);
        if (!binding || binding->tag() != Tag::sequence || binding->count() != 2) return false;
        auto name = binding->oid_at(0);
        if (!name) return false;
        bindings.push_back({name, binding->at(1)});
    }
    version_ = static_cast<long>(version->value());
    community_ = community->text();
    // Kept as content bytes, not decoded, so that the response can be built from them.
    request_id_ = request_id->content();
    pdu_tag_ = pdu->tag();
    bindings_ = std::move(bindings);
    return true;
}

namespace {
std::shared_ptr<Complex> binding_list(const std::vector<Binding>& bindings);
} // namespace

Bytes build_request(long version, const std::string& community, std::int64_t request_id, int pdu_tag,
                    const std::vector<std::string>& names) {
    std::vector<Binding> bindings;
    // Each name gets a NULL value; the OID constructor throws on a malformed name before any PDU
    // is built.
    for (const auto& name : names) bindings.push_back({std::make_shared<OID>(name), std::make_shared<Null>()});
    auto pdu = std::make_shared<Complex>(pdu_tag);
    pdu->add(std::make_shared<Integer>(request_id));
    pdu->add(std::make_shared<Integer>(0));
    pdu->add(std::make_shared<Integer>(0));
    pdu->add(binding_list(bindings));
    Complex message(Tag::sequence);
    message.add(std::make_shared<Integer>(version));
    message.add(std::make_shared<String>(community));
    message.add(std::move(pdu));
    return message.build();
}

namespace {
std::shared_ptr<Complex> binding_list(const std::vector<Binding>& bindings) {
    auto list = std::make_shared<Complex>(Tag::sequence);
    for (const auto& b : bindings) {
        auto binding = std::make_shared<Complex>(Tag::sequence);
        binding->add(b.name);
        // An empty value is replaced by NULL so that every binding has its two children.
        binding->add(b.value ? b.value : std::make_shared<Null>());
        list->add(std::move(binding));
    }
    return list;
}
} // namespace

Bytes GetResponse::build() const {
    auto pdu = std::make_shared<Complex>(Tag::get_response);
    // Built from the received content bytes through the Bytes constructor, rather than from a
    // decoded number.
    pdu->add(std::make_shared<Integer>(request_id_));
    pdu->add(std::make_shared<Integer>(error_status_));
    pdu->add(std::make_shared<Integer>(error_index_));
    pdu->add(binding_list(bindings_));
    Complex message(Tag::sequence);
    message.add(std::make_shared<Integer>(version_));
    message.add(std::make_shared<String>(community_));
    message.add(std::move(pdu));
    return message.build();
}

void Trap::set_binding_value(Complex& list, const std::string& oid, DataPtr value) {
    auto binding = std::make_shared<Complex>(Tag::sequence);
    binding->add(std::make_shared<OID>(oid));
    binding->add(std::move(value));
    list.add(std::move(binding));
}

Bytes Trap::build() const {
    auto pdu = std::make_shared<Complex>(Tag::trap);
    pdu->add(std::make_shared<OID>(enterprise_));
    pdu->add(std::make_shared<IpAddress>(agent_address_));
    pdu->add(std::make_shared<Integer>(6)); // enterpriseSpecific
    pdu->add(std::make_shared<Integer>(0));
    pdu->add(std::make_shared<TimeTicks>(time_stamp_));
    auto list = std::make_shared<Complex>(Tag::sequence);
    // The subclass appends its bindings to this list.
    init_bindings(*list);
    pdu->add(std::move(list));
    Complex message(Tag::sequence);
    // Always version 1, whatever version the manager's requests use.
    message.add(std::make_shared<Integer>(Version::v1));
    message.add(std::make_shared<String>(community_));
    message.add(std::move(pdu));
    return message.build();
}

}} // namespace Torvi::SNMP
