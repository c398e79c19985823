#pragma once
// Everything a record's header needs: field types, associations, composites
// and the proxy interface of map_attributes.
#include "qel/db/mapper/association.hpp"
#include "qel/db/mapper/composite.hpp"
#include "qel/db/mapper/fields.hpp"
#include "qel/db/mapper/mapper_proxy.hpp"
