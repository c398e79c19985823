#include "qel/db/mapper/composite.hpp"

namespace QEL { namespace DB {

void BasicComposite::check_owner() const {
    if (owner_id_ == 0) throw Exception("Composing object does not yet exist in database");
    // An owner whose id was set in code without mapping it has no mapper.
    if (!mapper_) throw Exception("Composing object has no mapper");
}

}} // namespace QEL::DB
