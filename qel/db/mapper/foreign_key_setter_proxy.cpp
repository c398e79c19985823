/*
 * Applies a foreign key to the one association whose column name matches the proxy's name.
 */
#include "qel/db/mapper/foreign_key_setter_proxy.hpp"

#include "qel/db/mapper/association.hpp"

namespace QEL { namespace DB {

ForeignKeySetterProxy::~ForeignKeySetterProxy() = default;

void ForeignKeySetterProxy::map_assoc(const std::string& name, BasicAssociation* association) {
    if (name != name_) return;
    // The pointer is read only now, so it must stay valid until mapping runs.
    association->set_foreign_key(value_ ? NumericField<int>(*value_) : NumericField<int>());
}

}} // namespace QEL::DB
