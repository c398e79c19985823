#pragma once
#include <string>
#include <vector>

#include "qel/db/mapper/mapper_proxy.hpp"

namespace QEL { namespace DB {

class AnyList;
class BasicORMapper;

// Collects a record's values for writing, in map_attributes order: every
// member except "id" adds one pair (empty for a null field, int 0/1 for a
// flag, the 15-character text for a timestamp, the key for an association).
// It remembers the "id" field and the composites it met, so that the mapper
// can give them the new id after an INSERT, and hands associations and
// composites the mapper so they can load later.
class DumpProxy : public MapperProxy {
public:
    DumpProxy(BasicORMapper& mapper, AnyList& values);
    ~DumpProxy() override;

    void map_attr(const std::string& name, NumericField<int>* field) override;
    void map_attr(const std::string& name, BooleanField* field) override;
    void map_attr(const std::string& name, NumericField<double>* field) override;
    void map_attr(const std::string& name, TextField* field) override;
    void map_attr(const std::string& name, DateTimeField* field) override;
    void map_comp(const std::string& name, BasicComposite* composite) override;
    void map_assoc(const std::string& name, BasicAssociation* association) override;

    // The record's "id" field; null until "id" was mapped.
    NumericField<int>* id_field() const { return id_; }
    const std::vector<BasicComposite*>& composites() const { return composites_; }
    AnyList& values() const { return values_; }

private:
    NumericField<int>* id_ = nullptr;
    BasicORMapper& mapper_;
    AnyList& values_;
    std::vector<BasicComposite*> composites_;
};

}} // namespace QEL::DB
