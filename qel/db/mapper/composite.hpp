#pragma once
#include <string>
#include <vector>

#include "qel/db/mapper/basic_or_mapper.hpp"
#include "qel/db/mapper/conditions.hpp"
#include "qel/db/mapper/exception.hpp"
#include "qel/db/mapper/foreign_key_setter_proxy.hpp"

namespace QEL { namespace DB {

// The rows of a child table that point at the owner through the column
// `column_name`, loaded on demand. Mapping the owner sets the mapper and the
// column name; loading or inserting the owner sets its id (0 while unstored).
// Dumping the owner never writes the children.
class BasicComposite {
public:
    int owner_id() const { return owner_id_; }
    void set_owner_id(int id) { owner_id_ = id; }

    BasicORMapper* mapper() const { return mapper_; }
    void set_mapper(BasicORMapper* mapper) { mapper_ = mapper; }

    const std::string& column_name() const { return column_name_; }
    void set_column_name(const std::string& name) { column_name_ = name; }

protected:
    // Throws "Composing object does not yet exist in database" while the
    // owner is not stored.
    void check_owner() const;

    int owner_id_ = 0;
    BasicORMapper* mapper_ = nullptr;
    std::string column_name_;
};

template <typename T>
class Composite : public BasicComposite {
public:
    // Loads the children unless already loaded: every row of T's table whose
    // `column_name` equals the owner id.
    void load();
    bool is_loaded() const { return loaded_; }

    std::vector<T>& children() { return children_; }
    const std::vector<T>& children() const { return children_; }

    // Stores `child` as a new row of T's table pointing at the owner (its
    // association named `column_name` gets the owner id) and appends it.
    // On a database failure nothing is appended.
    T& insert(T child);

    // Deletes the row of children()[index] and removes it from the list,
    // keeping the order of the others. On a database failure both stay.
    void erase(std::size_t index);

private:
    bool loaded_ = false;
    std::vector<T> children_;
};

template <typename T>
void Composite<T>::load() {
    if (loaded_) return;
    check_owner();
    Conditions conditions;
    conditions(column_name_, owner_id_);
    // Loaded into a fresh vector and marked loaded only afterwards, so a
    // failed load leaves the old list and lets a later call try again.
    std::vector<T> loaded;
    mapper_->load(loaded, conditions);
    children_.swap(loaded);
    loaded_ = true;
}

template <typename T>
T& Composite<T>::insert(T child) {
    check_owner();
    int owner = owner_id_;
    ForeignKeySetterProxy setter(column_name_, &owner);
    child.map_attributes(setter);
    mapper_->dump(child);
    children_.push_back(std::move(child));
    return children_.back();
}

template <typename T>
void Composite<T>::erase(std::size_t index) {
    check_owner();
    T& child = children_.at(index);
    mapper_->destroy_object(T::table_name(), child.id.value());
    children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(index));
}

}} // namespace QEL::DB
