#pragma once
#include "qel/db/mapper/record.hpp"

namespace QEL { namespace DB { namespace Model {

// A catalogue entry of UPS models. The row with a null codigo is the generic
// model, used for codes the catalogue does not know.
class Modelo {
public:
    static const char* table_name() { return "modelo"; }

    NumericField<int> id;
    NumericField<int> codigo; // the code the UPS reports in its response packet
    TextField descricao;      // the model name shown to users

    void map_attributes(MapperProxy& proxy);

    // The row with that code. Throws QEL::DB::Exception
    // "No record found in table 'modelo' with given conditions" when the
    // catalogue has no such code.
    static Modelo find_by_codigo(BasicORMapper& mapper, int codigo);
};

}}} // namespace QEL::DB::Model
