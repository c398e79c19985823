#pragma once
#include "qel/db/mapper/record.hpp"

namespace QEL { namespace DB { namespace Model {

// One entry of the activity log shown by the web pages and the console.
// Writers set created_at to the current time (DateTimeField::now()).
class Log {
public:
    static const char* table_name() { return "log"; }

    NumericField<int> id;
    DateTimeField created_at;
    TextField mensagem;

    void map_attributes(MapperProxy& proxy);
};

}}} // namespace QEL::DB::Model
