#pragma once
#include <any>
#include <string>

#include "qel/db/mapper/association.hpp"
#include "qel/db/mapper/composite.hpp"
#include "qel/db/mapper/fields.hpp"
#include "qel/db/mapper/mapper_proxy.hpp"

namespace QEL { namespace DB {

class BasicORMapper;

// Reads one result row into a record. `Columns` is the row type of the
// database layer: columns[name] yields a column whose `value` is a std::any
// holding int, double or std::string, or nothing for NULL. A column missing
// from the row throws the layer's error; a cell whose type does not match the
// member throws std::bad_any_cast.
template <typename Columns>
class LoadProxy : public MapperProxy {
public:
    LoadProxy(BasicORMapper& mapper, Columns columns) : mapper_(mapper), columns_(std::move(columns)) {}

    void map_attr(const std::string& name, NumericField<int>* field) override {
        const std::any& value = columns_[name].value;
        if (!value.has_value()) {
            field->set_null();
            return;
        }
        *field = std::any_cast<int>(value);
        if (name == "id") row_id_ = field->value();
    }

    void map_attr(const std::string& name, BooleanField* field) override {
        const std::any& value = columns_[name].value;
        if (!value.has_value())
            field->set_null();
        else
            *field = std::any_cast<int>(value) != 0;
    }

    void map_attr(const std::string& name, NumericField<double>* field) override {
        const std::any& value = columns_[name].value;
        if (!value.has_value())
            field->set_null();
        else
            *field = std::any_cast<double>(value);
    }

    void map_attr(const std::string& name, TextField* field) override {
        const std::any& value = columns_[name].value;
        if (!value.has_value())
            field->set_null();
        else
            *field = std::any_cast<const std::string&>(value);
    }

    void map_attr(const std::string& name, DateTimeField* field) override {
        const std::any& value = columns_[name].value;
        if (!value.has_value())
            field->set_null();
        else
            *field = DateTimeField::from_db_text(std::any_cast<const std::string&>(value));
    }

    // Records map their composites after "id", so the row id is known here.
    void map_comp(const std::string& name, BasicComposite* composite) override {
        composite->set_owner_id(row_id_);
        composite->set_mapper(&mapper_);
        composite->set_column_name(name);
    }

    void map_assoc(const std::string& name, BasicAssociation* association) override {
        association->set_mapper(&mapper_);
        const std::any& value = columns_[name].value;
        association->set_foreign_key(value.has_value() ? NumericField<int>(std::any_cast<int>(value))
                                                       : NumericField<int>());
    }

    const Columns& columns() const { return columns_; }
    int row_id() const { return row_id_; }

private:
    BasicORMapper& mapper_;
    Columns columns_;
    int row_id_ = 0;
};

}} // namespace QEL::DB
