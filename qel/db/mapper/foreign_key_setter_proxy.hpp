#pragma once
#include <string>

#include "qel/db/mapper/mapper_proxy.hpp"

namespace QEL { namespace DB {

// Sets one association of a record, found by column name, to a key: the
// pointed-to integer, or null when the pointer is null. Every other member
// is left alone.
class ForeignKeySetterProxy : public MapperProxy {
public:
    ForeignKeySetterProxy(std::string name, const int* value) : name_(std::move(name)), value_(value) {}
    ~ForeignKeySetterProxy() override;

    void map_assoc(const std::string& name, BasicAssociation* association) override;

private:
    std::string name_;
    const int* value_;
};

}} // namespace QEL::DB
