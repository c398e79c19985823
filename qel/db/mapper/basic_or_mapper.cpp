/*
 * Defines the abstract mapper's virtual destructor out of line.
 */
#include "qel/db/mapper/basic_or_mapper.hpp"

namespace QEL { namespace DB {

BasicORMapper::~BasicORMapper() = default;

}} // namespace QEL::DB
