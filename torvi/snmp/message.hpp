#pragma once
// SNMP messages of version 1 and 2c: the GET/GETNEXT request the agent
// answers, its response, and the version-1 trap.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "torvi/snmp/data.hpp"

namespace Torvi { namespace SNMP {

namespace Version {
constexpr long v1 = 0;
constexpr long v2c = 1;
} // namespace Version

namespace ErrorStatus {
constexpr int no_error = 0;
constexpr int too_big = 1;
constexpr int no_such_name = 2;
constexpr int gen_err = 5;
} // namespace ErrorStatus

// One variable binding: a name and its value.
struct Binding {
    OIDPtr name;
    DataPtr value;
};

// A GetRequest or GetNextRequest of version 1 or 2c.
class GetRequest {
public:
    // False (and the request is to be ignored) unless the bytes are one
    // SEQUENCE { INTEGER version, OCTET STRING community, PDU } whose PDU is
    // a GET or GETNEXT { request-id, error-status, error-index, bindings }
    // with at least one binding of an OID and a value.
    bool parse(const Bytes& bytes);
    bool parse(const std::uint8_t* bytes, std::size_t length);

    long version() const { return version_; }
    const std::string& community() const { return community_; }
    // The request-id's content bytes, echoed undecoded in the response.
    const Bytes& request_id() const { return request_id_; }
    int pdu_tag() const { return pdu_tag_; }
    const std::vector<Binding>& bindings() const { return bindings_; }
    // The first binding's name.
    const OIDPtr& oid() const { return bindings_.front().name; }

private:
    long version_ = 0;
    std::string community_;
    Bytes request_id_;
    int pdu_tag_ = 0;
    std::vector<Binding> bindings_;
};

// A manager's request: SEQUENCE { version, community, PDU `pdu_tag`
// { request-id, 0, 0, bindings of each name with NULL } }. For tests and the
// load generator; throws Torvi::Exception on a malformed name.
Bytes build_request(long version, const std::string& community, std::int64_t request_id, int pdu_tag,
                    const std::vector<std::string>& names);

class GetResponse {
public:
    GetResponse(long version, std::string community, Bytes request_id)
        : version_(version), community_(std::move(community)), request_id_(std::move(request_id)) {}

    void add_binding(OIDPtr name, DataPtr value) { bindings_.push_back({std::move(name), std::move(value)}); }
    void set_bindings(std::vector<Binding> bindings) { bindings_ = std::move(bindings); }
    // error-index counts bindings from 1; 0 when no binding is at fault.
    void set_error(int status, int index) {
        error_status_ = status;
        error_index_ = index;
    }

    int error_status() const { return error_status_; }
    int error_index() const { return error_index_; }
    const std::vector<Binding>& bindings() const { return bindings_; }

    // SEQUENCE { version, community, GetResponse-PDU { request-id as
    // received, error-status, error-index, SEQUENCE OF SEQUENCE { name,
    // value } } }.
    Bytes build() const;

private:
    long version_;
    std::string community_;
    Bytes request_id_;
    int error_status_ = ErrorStatus::no_error;
    int error_index_ = 0;
    std::vector<Binding> bindings_;
};

// A version-1 trap: enterpriseSpecific, specific-trap 0, the enterprise
// field carrying the full trap OID. Subclasses give the bindings.
class Trap {
public:
    Trap(std::string enterprise, std::uint32_t agent_address, std::uint32_t time_stamp)
        : enterprise_(std::move(enterprise)), agent_address_(agent_address), time_stamp_(time_stamp) {}
    virtual ~Trap() = default;

    void set_community(std::string community) { community_ = std::move(community); }
    const std::string& enterprise() const { return enterprise_; }

    // SEQUENCE { INTEGER 0, community, Trap-PDU { enterprise, agent-addr,
    // 6, 0, time-stamp, bindings } }.
    Bytes build() const;

    // Appends SEQUENCE { OID, value } to a binding list.
    static void set_binding_value(Complex& list, const std::string& oid, DataPtr value);

protected:
    virtual void init_bindings(Complex& list) const = 0;

private:
    std::string enterprise_;
    std::uint32_t agent_address_;
    std::uint32_t time_stamp_;
    std::string community_ = "public";
};

}} // namespace Torvi::SNMP
