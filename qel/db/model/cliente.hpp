#pragma once
#include "qel/db/mapper/record.hpp"
#include "qel/db/model/script.hpp"

namespace QEL { namespace DB { namespace Model {

// A client computer to protect.
class Cliente {
public:
    static const char* table_name() { return "cliente"; }

    NumericField<int> id;
    TextField ip;                   // address or host name
    NumericField<int> porta;        // kept with the client; requests do not use it
    NumericField<int> acao_cliente; // 1: run its script; anything else: shut down
    Association<Script> script_id;  // the script run when acao_cliente is 1

    void map_attributes(MapperProxy& proxy);
};

}}} // namespace QEL::DB::Model
