// When two response payloads tell the same identity.
#include "qel/ups/protocol/pacote_identidade.hpp"

#include "support/hex.hpp"

#include <gtest/gtest.h>

#include <string>

using QEL::UPS::Protocol::Bytes;
using QEL::UPS::Protocol::ConfirmacaoIdentidade;
using QEL::UPS::Protocol::mesma_identidade;
using qeltest::hex;

namespace {

// One comparison case: two hex payloads, whether mesma_identidade should call them the same
// identity, and a legend that names the case when a check fails.
struct Case {
    const char* legend;
    const char* a;
    const char* b;
    bool mesma;
};

// Each case changes one thing against a baseline. The gen10 cases use 6-byte payloads and the
// gen20 cases use 14-byte ones. Changes to reserved bytes or unread flag bits must still compare
// equal; changes to any decoded field must not.
const Case cases[] = {
    {"gen10 identical", "53 05 00 00 02 03", "53 05 00 00 02 03", true},
    {"gen10 reserved bytes differ", "53 05 00 00 02 03", "53 05 7F 13 02 03", true},
    {"gen10 unread flag bits differ", "53 05 00 00 02 03", "53 05 00 00 02 F3", true},
    {"gen10 battery count differs", "53 05 00 00 02 03", "53 05 00 00 9A 03", false},
    {"gen10 model differs", "53 05 00 00 02 03", "53 06 00 00 02 03", false},
    {"gen10 measures-temperature flag differs", "53 05 00 00 02 03", "53 05 00 00 02 07", false},
    {"gen20 identical", "53 01 01 01 00 02 5F 8C AF FA 73 DC 3B 32", "53 01 01 01 00 02 5F 8C AF FA 73 DC 3B 32", true},
    {"gen20 reserved byte differs", "53 01 01 01 00 02 5F 8C AF FA 73 DC 3B 32",
     "53 01 01 01 44 02 5F 8C AF FA 73 DC 3B 32", true},
    {"gen20 unread flag bits differ", "53 01 01 01 00 02 5F 8C AF FA 73 DC 3B 32",
     "53 01 01 01 00 02 5F 8C AF FA 73 DC FB 32", true},
    {"gen20 threshold differs", "53 01 01 01 00 02 5F 8C AF FA 73 DC 3B 32",
     "53 01 01 01 00 02 5C 8C AF FA 73 DC 3B 32", false},
    {"gen20 charger current differs", "53 01 01 01 00 02 5F 8C AF FA 73 DC 3B 32",
     "53 01 01 01 00 02 5F 8C AF FA 73 DC 3B 33", false},
    {"gen20 firmware differs", "53 01 01 01 00 02 5F 8C AF FA 73 DC 3B 32",
     "53 01 01 02 00 02 5F 8C AF FA 73 DC 3B 32", false},
    {"generations differ", "53 05 00 00 02 03", "53 05 00 00 02 03 00 00 00 00 00 00 00 00", false},
    {"unknown length compares every byte", "53 05 00", "53 05 01", false},
};

TEST(MesmaIdentidade, ComparesTheBitsTheDecodersRead)
{
    for (const Case& c : cases) {
        EXPECT_EQ(mesma_identidade(hex(c.a), hex(c.b)), c.mesma) << c.legend;
        // The swapped run requires that the result does not depend on argument order.
        EXPECT_EQ(mesma_identidade(hex(c.b), hex(c.a)), c.mesma) << c.legend << " (swapped)";
    }
}

TEST(ConfirmacaoIdentidade, BelievesTheSecondOfTwoAgreeingResponses)
{
    // confirma returns true only when the payload has the same identity as the one passed just
    // before it, and every call replaces that remembered payload.
    ConfirmacaoIdentidade c;
    const Bytes real = hex("53 05 00 00 02 03");
    const Bytes stray = hex("53 09 00 00 9A 05");
    EXPECT_FALSE(c.confirma(real)); // nothing to compare with yet
    EXPECT_TRUE(c.confirma(real));
    EXPECT_TRUE(c.confirma(real));
    // The stray payload is refused and becomes the new reference, so the following real payload is
    // refused as well.
    EXPECT_FALSE(c.confirma(stray));
    EXPECT_FALSE(c.confirma(real)); // differs from the stray frame before it
    EXPECT_TRUE(c.confirma(real));
    // esquecer drops the remembered payload, so the next call has nothing to compare with, as on a
    // fresh object.
    c.esquecer();
    EXPECT_FALSE(c.confirma(real));
}

} // namespace
