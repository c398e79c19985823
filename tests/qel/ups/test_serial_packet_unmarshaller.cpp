/*
 * Checks SerialPacketUnmarshaller, a state machine fed one byte at a time that finds the frames
 * SerialPacketMarshaller builds inside a noisy stream. Each process call moves it from the initial
 * state through start, data and end-wait states to a final state. There it reports true and holds
 * the whole frame in buffer() until reset() is called. A byte that breaks a frame drops it and
 * records a Rejeicao reason. Results are checked against hand-written streams and by
 * re-marshalling the payloads the recogniser returns.
 */
#include "qel/ups/protocol/serial_packet_unmarshaller.hpp"

#include "qel/ups/protocol/serial_packet_marshaller.hpp"

#include "support/hex.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using qeltest::hex;
using qeltest::to_hex;
using QEL::UPS::Protocol::Bytes;
using QEL::UPS::Protocol::SerialPacketMarshaller;
using QEL::UPS::Protocol::SerialPacketUnmarshaller;

namespace {

using U = SerialPacketUnmarshaller;

// Behaves like the I/O engine: copies each frame out and resets right after
// the call that completed it.
std::vector<std::string> frames_in(const Bytes& stream)
{
    U u;
    std::vector<std::string> frames;
    for (std::uint8_t b : stream) {
        // The reset is required, because a held frame keeps process returning true and ignores
        // every byte until reset, so without it the first frame would be reported for the rest of
        // the stream.
        if (u.process(b)) {
            frames.push_back(to_hex(Bytes(u.buffer(), u.buffer() + u.count())));
            u.reset();
        }
    }
    return frames;
}

Bytes long_frame_with_length_ff()
{
    // 251 payload bytes make the longest frame, whose length byte is FF, the same value as the
    // start byte.
    return SerialPacketMarshaller::marshall(Bytes(251, 0x11));
}

} // namespace

TEST(SerialPacketUnmarshaller, RecognisesFramesInAStream)
{
    struct Case {
        const char* legenda;
        const char* stream;
        std::vector<std::string> frames;
    };
    const std::string f1 = "FF 05 01 06 FE";
    const std::string f20 = "FF 09 53 03 00 00 00 5F FE";
    // A dropped frame restarts the search at the next byte. So an FF is lost only when it falls
    // where the broken frame still consumes bytes: at the end position, or inside the 255 bytes
    // that a second FF announces as a length. A length below 4 is rejected on the length byte
    // itself, so the FF right after it begins anew.
    const Case cases[] = {
        {"one frame", "FF 05 01 06 FE", {f1}},
        {"generation-20 request", "FF 09 53 03 00 00 00 5F FE", {f20}},
        {"empty payload (checksum 04)", "FF 04 04 FE", {"FF 04 04 FE"}},
        {"bad checksum dropped, next FF starts a new frame", "FF 05 01 07 FE FF 05 01 06 FE", {f1}},
        {"garbage before a frame", "00 12 FE FF 05 01 06 FE", {f1}},
        {"length below 4 resets on the length byte", "FF 03 FF 04 04 FE", {"FF 04 04 FE"}},
        {"length 00 resets", "FF 00 FF 05 01 06 FE", {f1}},
        {"FF at the end position is consumed, not a new start", "FF 05 01 06 FF 05 01 06 FE", {}},
        {"... and the frame after it is found", "FF 05 01 06 FF 05 01 06 FE FF 05 01 06 FE", {f1}},
        {"two frames back to back", "FF 05 01 06 FE FF 09 53 03 00 00 00 5F FE", {f1, f20}},
        {"start and end bytes inside the payload", "FF 06 FE FF 03 FE", {"FF 06 FE FF 03 FE"}},
        {"checksum wraps modulo 256", "FF 06 FF FF 04 FE 00", {"FF 06 FF FF 04 FE"}},
        {"length FF swallows a short frame that follows", "FF FF 05 01 06 FE", {}},
        {"truncated frame swallows the start of the next one", "FF 09 53 03 FF 05 01 06 FE FF 05 01 06 FE", {f1}},
        {"garbage between frames", "FF 05 01 06 FE 00 FE 13 FF 05 01 06 FE", {f1, f1}},
        {"repeated start bytes: second FF is a length", "FF FF FF 05 01 06 FE", {}},
        {"no frame in pure garbage", "00 01 02 FE FE 7F", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legenda);
        EXPECT_EQ(frames_in(hex(c.stream)), c.frames);
    }
}

TEST(SerialPacketUnmarshaller, WalksTheStatesOfAFrame)
{
    U u;
    const Bytes frame = hex("FF 06 44 01 4B FE");
    // The checksum byte, 06 + 44 + 01 = 4B, moves the machine to the end-wait state, and only the
    // FE after it enters the final state and makes process return true.
    const U::State* expected[] = {
        &U::PacketStartedState::instance(),  // FF
        &U::DataProcessingState::instance(), // length 06
        &U::DataProcessingState::instance(), // 44
        &U::DataProcessingState::instance(), // 01
        &U::WaitPacketEndState::instance(),  // checksum 4B
        &U::FinalState::instance(),          // FE
    };
    EXPECT_EQ(&u.state(), &U::InitialState::instance());
    for (std::size_t i = 0; i < frame.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(u.process(frame[i]), i + 1 == frame.size());
        EXPECT_EQ(&u.state(), expected[i]);
    }
    // count() includes the start, length, checksum and end bytes, so it equals the announced
    // length once the frame is complete.
    EXPECT_EQ(u.count(), 6);
    EXPECT_EQ(u.expected_length(), 6);
}

TEST(SerialPacketUnmarshaller, PayloadIsBetweenLengthAndChecksum)
{
    U u;
    bool done = false;
    for (std::uint8_t b : hex("FF 05 01 06 FE"))
        done = u.process(b);
    ASSERT_TRUE(done);
    ASSERT_EQ(u.count(), 5);
    EXPECT_EQ(to_hex(Bytes(u.buffer(), u.buffer() + 5)), "FF 05 01 06 FE");
    // The payload runs from buffer()+2 to count()-2, skipping start and length at the front and
    // checksum and end at the back.
    EXPECT_EQ(to_hex(Bytes(u.buffer() + 2, u.buffer() + u.count() - 2)), "01");
}

TEST(SerialPacketUnmarshaller, HeldFrameDropsEveryByteUntilReset)
{
    U u;
    for (std::uint8_t b : hex("FF 05 01 06 FE"))
        u.process(b);
    ASSERT_EQ(&u.state(), &U::FinalState::instance());
    // In the final state every byte returns true and is discarded, so the held frame stays intact.
    for (std::uint8_t b : hex("FF 09 53 03 00 00 00 5F FE")) {
        // Still reports the held frame, and nothing of the new one is stored.
        EXPECT_TRUE(u.process(b));
    }
    EXPECT_EQ(u.count(), 5);
    EXPECT_EQ(to_hex(Bytes(u.buffer(), u.buffer() + 5)), "FF 05 01 06 FE");

    // reset clears the state, count and expected length, after which a new frame is recognised.
    u.reset();
    EXPECT_EQ(&u.state(), &U::InitialState::instance());
    EXPECT_EQ(u.count(), 0);
    EXPECT_EQ(u.expected_length(), 0);
    EXPECT_EQ(frames_in(hex("FF 09 53 03 00 00 00 5F FE")).size(), 1u);
}

TEST(SerialPacketUnmarshaller, LengthByteFFAnnouncesA255ByteFrame)
{
    const Bytes frame = long_frame_with_length_ff();
    ASSERT_EQ(frame.size(), 255u);
    U u;
    // Every byte but the last must return false, since the second byte FF must be read as a length
    // of 255, not as a new start.
    for (std::size_t i = 0; i + 1 < frame.size(); ++i)
        ASSERT_FALSE(u.process(frame[i])) << i;
    EXPECT_EQ(u.expected_length(), 255);
    EXPECT_TRUE(u.process(frame.back()));
    EXPECT_EQ(u.count(), 255);
    EXPECT_EQ(Bytes(u.buffer(), u.buffer() + u.count()), frame);
}

TEST(SerialPacketUnmarshaller, AppendStopsAt255Bytes)
{
    U u;
    std::int32_t count = 0;
    // append_char keeps the first 255 bytes and drops the rest while still returning the count;
    // buffer()[254] holding 254 shows that later bytes did not overwrite the end.
    for (int i = 0; i < 300; ++i)
        count = u.append_char(static_cast<std::uint8_t>(i));
    EXPECT_EQ(count, 255);
    EXPECT_EQ(u.count(), 255);
    EXPECT_EQ(u.buffer()[254], 254);
}

TEST(SerialPacketUnmarshaller, VerifyChecksumNeedsALength)
{
    U u;
    // Expected length 0: nothing to verify.
    EXPECT_FALSE(u.verify_checksum());
    // The checksum can be verified before the end byte arrives, once the checksum byte is stored:
    // 05 + 01 = 06 passes and 07 does not.
    for (std::uint8_t b : hex("FF 05 01 06"))
        u.process(b);
    EXPECT_TRUE(u.verify_checksum());
    U bad;
    for (std::uint8_t b : hex("FF 05 01 07"))
        bad.process(b);
    EXPECT_FALSE(bad.verify_checksum());
}

// Random bytes never crash the recogniser and never yield a frame that is
// not well formed; frames planted in the noise keep it busy with real work.
TEST(SerialPacketUnmarshaller, RandomBytesNeverYieldABadFrame)
{
    // The fixed seed makes the byte sequence, and so any failure, reproducible.
    std::mt19937 rng(20240601);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> pick(0, 99);
    U u;
    int frames = 0;
    for (int i = 0; i < 300000; ++i) {
        Bytes chunk;
        const int p = pick(rng);
        // Out of 100 steps, about 3 plant a whole frame of 0 to 19 payload bytes, 12 send a lone
        // FF, 10 a lone FE and the rest a random byte, so start and end bytes are common enough to
        // cut frames apart.
        if (p < 3) {
            Bytes payload(static_cast<std::size_t>(pick(rng) % 20));
            for (auto& b : payload)
                b = static_cast<std::uint8_t>(byte(rng));
            chunk = SerialPacketMarshaller::marshall(payload);
        } else if (p < 15) {
            chunk.push_back(0xFF);
        } else if (p < 25) {
            chunk.push_back(0xFE);
        } else {
            chunk.push_back(static_cast<std::uint8_t>(byte(rng)));
        }
        for (std::uint8_t b : chunk) {
            if (!u.process(b))
                continue;
            ++frames;
            const std::int32_t n = u.count();
            const std::uint8_t* f = u.buffer();
            ASSERT_GE(n, 4);
            ASSERT_LE(n, 255);
            ASSERT_EQ(f[0], 0xFF);
            ASSERT_EQ(f[1], n);
            ASSERT_EQ(f[n - 1], 0xFE);
            const Bytes payload(f + 2, f + n - 2);
            // Re-marshalling the payload must give back the exact frame, which proves that its
            // length, checksum and markers agree.
            ASSERT_EQ(SerialPacketMarshaller::marshall(payload), Bytes(f, f + n));
            u.reset();
        }
    }
    // About 9000 frames are planted over 300000 steps, and noise swallows many of them; the bound
    // only catches a recogniser that finds almost none.
    EXPECT_GT(frames, 100);
}

namespace {

// Why each damaged frame is dropped: the reason is set by the byte that
// broke the frame, and only by it.
TEST(SerialPacketUnmarshaller, NamesWhyAFrameIsDropped)
{
    struct Case {
        const char* name;
        const char* stream;
        U::Rejeicao expected;
    } cases[] = {
        {"length byte below 4", "FF 03", U::Rejeicao::Comprimento},
        {"length byte 0", "FF 00", U::Rejeicao::Comprimento},
        {"checksum off by one", "FF 05 01 07 FE", U::Rejeicao::Checksum},
        {"end byte missing", "FF 05 01 06 FD", U::Rejeicao::ByteFinal},
        {"good checksum, bad end byte", "FF 09 53 03 00 00 00 5F 00", U::Rejeicao::ByteFinal},
    };
    // A checksum mismatch is reported on the end byte, after the checksum byte has moved the frame
    // to the end-wait state, while a bad length is reported on the length byte itself.
    for (const auto& c : cases) {
        U u;
        const Bytes stream = hex(c.stream);
        for (std::size_t i = 0; i + 1 < stream.size(); ++i) {
            EXPECT_FALSE(u.process(stream[i])) << c.name;
            EXPECT_EQ(u.rejeicao(), U::Rejeicao::Nenhuma) << c.name << " at byte " << i;
        }
        EXPECT_FALSE(u.process(stream.back())) << c.name;
        EXPECT_EQ(u.rejeicao(), c.expected) << c.name;
        // The next byte starts afresh.
        u.process(0x00);
        EXPECT_EQ(u.rejeicao(), U::Rejeicao::Nenhuma) << c.name;
    }
    U u;
    for (std::uint8_t b : hex("FF 05 01 06 FE"))
        u.process(b);
    EXPECT_EQ(u.rejeicao(), U::Rejeicao::Nenhuma) << "a good frame is no rejection";
}

} // namespace
