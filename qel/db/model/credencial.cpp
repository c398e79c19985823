#include "qel/db/model/credencial.hpp"

#include <vector>

#include "qel/db/mapper/basic_or_mapper.hpp"
#include "qel/db/model/usuario.hpp"
#include "qel/db/senha.hpp"

namespace QEL { namespace DB { namespace Model { namespace Credencial {

namespace {

const std::string& hash_de_referencia() {
    static const std::string hash = Senha::gerar_hash("conta inexistente");
    return hash;
}

} // namespace

bool autenticar(BasicORMapper& mapper, const std::string& usuario, const std::string& senha) {
    std::vector<Usuario> contas;
    mapper.load(contas, Conditions()("usuario", usuario));
    // Names are not unique in the table; any account of that name whose
    // password matches lets the user in.
    bool ok = false;
    for (const Usuario& conta : contas)
        if (Senha::verificar(conta.senha.value(), senha)) ok = true;
    // An unknown name costs one derivation too, so the time of a refusal
    // does not tell which account names exist.
    if (contas.empty()) Senha::verificar(hash_de_referencia(), senha);
    return ok;
}

void definir_senha(Usuario& conta, const std::string& nova) { conta.senha = Senha::gerar_hash(nova); }

}}}} // namespace QEL::DB::Model::Credencial
