#include <gtest/gtest.h>

#include "qel/db/model/destinatario_notificacao_list.hpp"

namespace {

using QEL::DB::Model::DestinatarioNotificacaoList;

TEST(DestinatarioNotificacaoListTest, TellsEmailAddressesFromOtherRecipients) {
    struct Case {
        const char* endereco;
        bool email;
    } cases[] = {
        {"admin@qel.com.br", true},
        {"a@b.c", true},
        {"nome sobrenome <op@empresa.org>", true},
        {"admin@localhost", false},  // no dot after the at sign
        {"admin.qel@localhost", false},
        {"@qel.com", false},        // nothing before the at sign
        {"admin@.", false},         // nothing around the dot
        {"admin@qel.", false},
        {"+5511999998888", false},  // an SMS recipient
        {"192.168.0.10:162", false},  // an SNMP trap receiver
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(DestinatarioNotificacaoList::eh_email(c.endereco), c.email) << c.endereco;
}

} // namespace
