#pragma once
#include "qel/db/mapper/record.hpp"

namespace QEL { namespace DB { namespace Model {

// A script that a client computer may be asked to run.
class Script {
public:
    static const char* table_name() { return "script"; }

    NumericField<int> id;
    TextField nome;      // shown and used to look the script up
    // The body sent to the client, kept as text (schema step 6).
    TextField conteudo;

    void map_attributes(MapperProxy& proxy);
};

}}} // namespace QEL::DB::Model
