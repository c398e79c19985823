/*
 * Gives every mapping call an empty default body, so a derived proxy overrides only the kinds of
 * member it handles and the others are skipped silently.
 */
#include "qel/db/mapper/mapper_proxy.hpp"

namespace QEL { namespace DB {

// Virtual so a proxy can be destroyed through a MapperProxy pointer.
MapperProxy::~MapperProxy() = default;

void MapperProxy::map_attr(const std::string&, NumericField<int>*) {}
void MapperProxy::map_attr(const std::string&, BooleanField*) {}
void MapperProxy::map_attr(const std::string&, NumericField<double>*) {}
void MapperProxy::map_attr(const std::string&, TextField*) {}
void MapperProxy::map_attr(const std::string&, DateTimeField*) {}
void MapperProxy::map_comp(const std::string&, BasicComposite*) {}
void MapperProxy::map_assoc(const std::string&, BasicAssociation*) {}

}} // namespace QEL::DB
