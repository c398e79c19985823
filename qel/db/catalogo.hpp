#pragma once

// The maker's model catalogue, as the INSERT statements of the schema
// scripts. Constant data so that the scripts stay fixed texts.
namespace QEL { namespace DB { namespace Catalogo {

// Codes 1 to 65 without 14 and 35 (63 rows), part of script 1.
extern const char modelos_iniciais[];

// Codes 66 to 109, then 113 (45 rows), the body of script 2.
extern const char modelos_complementares[];

}}} // namespace QEL::DB::Catalogo
