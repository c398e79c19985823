/*
 * Checks the frames SerialPacketMarshaller wraps around payloads: an FF start byte, a length that
 * counts the whole frame, the payload unescaped, a checksum and an FE end byte.
 */
#include "qel/ups/protocol/serial_packet_marshaller.hpp"

#include "support/hex.hpp"

#include <gtest/gtest.h>

using qeltest::hex;
using qeltest::to_hex;
using QEL::UPS::Protocol::Bytes;
using QEL::UPS::Protocol::SerialPacketMarshaller;

// The length is the payload size plus 4, and the checksum is the length byte plus each payload
// byte, modulo 256: for FF FF, 06 + FF + FF = 0x204, which leaves 04.
TEST(SerialPacketMarshaller, FramesPayloads)
{
    struct Case {
        const char* legenda;
        const char* payload;
        const char* frame;
    };
    const Case cases[] = {
        {"generation-10 request", "01", "FF 05 01 06 FE"},
        {"generation-20 request", "53 03 00 00 00", "FF 09 53 03 00 00 00 5F FE"},
        {"empty payload", "", "FF 04 04 FE"},
        {"checksum wraps modulo 256", "FF FF", "FF 06 FF FF 04 FE"},
        {"start and end bytes are not escaped", "FE FF", "FF 06 FE FF 03 FE"},
        {"value command", "53 00 01 96 00", "FF 09 53 00 01 96 00 F3 FE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legenda);
        EXPECT_EQ(to_hex(SerialPacketMarshaller::marshall(hex(c.payload))), c.frame);
    }
}

TEST(SerialPacketMarshaller, LargestPayloadGivesLength255)
{
    // 251 bytes plus the four framing bytes reach 255, the largest length one byte holds.
    Bytes payload(251, 0x01);
    const Bytes frame = SerialPacketMarshaller::marshall(payload);
    ASSERT_EQ(frame.size(), 255u);
    EXPECT_EQ(frame[0], 0xFF);
    EXPECT_EQ(frame[1], 0xFF);
    // 255 + 251 = 506 = 0x1FA
    EXPECT_EQ(frame[253], 0xFA);
    EXPECT_EQ(frame[254], 0xFE);
}
