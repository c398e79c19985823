#pragma once
#include <memory>

#include "qel/db/mapper/basic_or_mapper.hpp"
#include "qel/db/mapper/exception.hpp"
#include "qel/db/mapper/fields.hpp"

namespace QEL { namespace DB {

// A reference to another record through an integer foreign key column,
// loaded on demand. The mapper is set whenever a proxy maps the association
// (loading or dumping its record).
class BasicAssociation {
public:
    const NumericField<int>& foreign_key() const { return foreign_key_; }
    // Only the key changes; a held object stays until the next set() or reset().
    void set_foreign_key(const NumericField<int>& key) { foreign_key_ = key; }

    BasicORMapper* mapper() const { return mapper_; }
    void set_mapper(BasicORMapper* mapper) { mapper_ = mapper; }

    bool is_loaded() const { return loaded_; }

protected:
    NumericField<int> foreign_key_;
    BasicORMapper* mapper_ = nullptr;
    bool loaded_ = false;
};

// Copies share the loaded object.
template <typename T>
class Association : public BasicAssociation {
public:
    // Loads the referenced record unless already loaded. Throws
    // "Cannot load object; foreign key is null", or the mapper's error when
    // the row is gone (then no object is held).
    void load();

    // The loaded object. A const association never loads by itself: before
    // load() this throws "Cannot load object; container is read-only".
    T* operator->() const { return &loaded_object(); }
    T& operator*() const { return loaded_object(); }

    // The held object, or null.
    std::shared_ptr<T> object() const { return object_; }

    // Points the key at a stored record. Throws
    // "Cannot associate; object does not yet exist in database" when
    // `other` has no id. The association is left unloaded.
    void set(const T& other);

    // Null key, unloaded, no object.
    void reset() {
        foreign_key_.set_null();
        loaded_ = false;
        object_.reset();
    }

private:
    T& loaded_object() const {
        if (!loaded_ || !object_) throw Exception("Cannot load object; container is read-only");
        return *object_;
    }

    std::shared_ptr<T> object_;
};

template <typename T>
void Association<T>::load() {
    if (loaded_) return;
    if (foreign_key_.is_null()) throw Exception("Cannot load object; foreign key is null");
    // An association that no proxy has mapped yet (its record was built in
    // code and never loaded nor stored) has no mapper to load with.
    if (!mapper_) throw Exception("Cannot load object; no mapper");
    object_ = std::make_shared<T>();
    try {
        mapper_->load_first(*object_, foreign_key_.value());
    } catch (...) {
        object_.reset();
        throw;
    }
    loaded_ = true;
}

template <typename T>
void Association<T>::set(const T& other) {
    if (other.id.is_null()) throw Exception("Cannot associate; object does not yet exist in database");
    foreign_key_ = other.id.value();
    loaded_ = false;
    object_.reset();
}

}} // namespace QEL::DB
