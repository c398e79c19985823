#pragma once
#include "qel/db/mapper/record.hpp"

namespace QEL { namespace DB { namespace Model {

// An account of the web interface and the console. `senha` holds the
// password hash of QEL::DB::Senha, never the password itself: set it with
// Credencial::definir_senha and check it with Credencial::autenticar.
class Usuario {
public:
    static const char* table_name() { return "usuario"; }

    NumericField<int> id;
    TextField usuario;
    TextField senha;

    void map_attributes(MapperProxy& proxy);
};

}}} // namespace QEL::DB::Model
