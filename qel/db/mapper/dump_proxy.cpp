/*
 * Turns each field a record maps into a value pair for the mapper's INSERT or UPDATE, keeps the
 * "id" field aside, and gives composites and associations the mapper.
 */
#include "qel/db/mapper/dump_proxy.hpp"

#include <any>

#include "qel/db/mapper/any_list.hpp"
#include "qel/db/mapper/association.hpp"
#include "qel/db/mapper/composite.hpp"
#include "qel/db/mapper/fields.hpp"

namespace QEL { namespace DB {

DumpProxy::DumpProxy(BasicORMapper& mapper, AnyList& values) : mapper_(mapper), values_(values) {}

DumpProxy::~DumpProxy() = default;

void DumpProxy::map_attr(const std::string& name, NumericField<int>* field) {
    // "id" adds no pair, so it is never among the written columns; the mapper reads it through
    // id_field() to choose between INSERT and UPDATE.
    if (name == "id") {
        id_ = field;
        return;
    }
    values_.add(name, field->is_null() ? std::any() : std::any(field->value()));
}

void DumpProxy::map_attr(const std::string& name, BooleanField* field) {
    // A flag is stored as int 1 or 0, because bool is not among the types AnyList can bind.
    values_.add(name, field->is_null() ? std::any() : std::any(field->value() ? 1 : 0));
}

void DumpProxy::map_attr(const std::string& name, NumericField<double>* field) {
    values_.add(name, field->is_null() ? std::any() : std::any(field->value()));
}

void DumpProxy::map_attr(const std::string& name, TextField* field) {
    values_.add(name, field->is_null() ? std::any() : std::any(field->value()));
}

void DumpProxy::map_attr(const std::string& name, DateTimeField* field) {
    // A timestamp is written as the string from to_db_text().
    values_.add(name, field->is_null() ? std::any() : std::any(field->to_db_text()));
}

// A composite adds no pair: its rows live in the child table and are not written here.
void DumpProxy::map_comp(const std::string& name, BasicComposite* composite) {
    composites_.push_back(composite);
    composite->set_mapper(&mapper_);
    composite->set_column_name(name);
}

void DumpProxy::map_assoc(const std::string& name, BasicAssociation* association) {
    // The mapper is set even when the key is null, so a key set later can still be loaded.
    association->set_mapper(&mapper_);
    const NumericField<int>& key = association->foreign_key();
    values_.add(name, key.is_null() ? std::any() : std::any(key.value()));
}

}} // namespace QEL::DB
