/*
 * Checks that the link's request builders lay out the exact bytes of each frame, that the check
 * byte catches a damaged byte anywhere in a frame, and which data lengths the length field
 * accepts. Frames are built into fixed arrays of maxFrameSize and compared as byte vectors.
 */
#include "link/FrameProtocol.h"

#include <gtest/gtest.h>

#include <vector>

using Bytes = std::vector<uint8_t>;

TEST(FrameProtocol, ReadEightBytesAt0x1000FromChannel5)
{
    uint8_t frame[maxFrameSize];
    // Worked check byte: 0x5A XOR every byte before it, 0x85^0xAC^0x00^0x10^0x00^0x5A = 0x63; the
    // address 0x1000 travels low byte first (0x00, 0x10), then its bits 16-17 (0x00).
    const int length = buildReadMemoryRequest(frame, channelModule(5), CMD_READ, 0x1000, 8);
    EXPECT_EQ(Bytes(frame, frame + length), (Bytes{0x85, 0xAC, 0x00, 0x10, 0x00, 0x63}));
    // Fourteen matches the reply built in the check-byte test below: five header bytes, the eight
    // data bytes and the check byte.
    EXPECT_EQ(readMemoryReplyLength(8), 14);
}

// Builds a frame with one of the builders and returns it without its check byte, after
// checking that the check byte makes the frame valid.
template <typename Build> Bytes built(Build build)
{
    uint8_t frame[maxFrameSize];
    const int length = build(frame);
    // EXPECT rather than ASSERT, so a bad check byte is reported and the layout is still compared.
    EXPECT_TRUE(frameValid(frame, length));
    // Dropping the check byte lets the expected layouts be written without working out a check
    // byte for each by hand.
    return Bytes(frame, frame + length - 1);
}

TEST(FrameProtocol, RequestLayouts)
{
    // Shared by the write cases; a length of 2 sends only 0x11 and 0x22.
    const uint8_t data[4] = {0x11, 0x22, 0x33, 0x44};
    struct Case {
        const char* what;
        Bytes frame;
        Bytes expected;
    } cases[] = {
        {"parameter write at 0x12006",
         built([&](uint8_t* f) { return buildWriteMemoryRequest(f, 0x83, CMD_WRITE, 0x12006, data, 2); }),
         {0x83, 0x39, 0x06, 0x20, 0x01, 0x11, 0x22}},
        // Only address bits 16-17 travel in the third byte.
        {"address bits above 17 dropped",
         built([&](uint8_t* f) { return buildReadMemoryRequest(f, 0xFF, CMD_READ, 0xFC9042, 4); }),
         {0xFF, 0xAA, 0x42, 0x90, 0x00}},
        {"measurement block 2", built([&](uint8_t* f) { return buildReadBlockRequest(f, 0x81, 6, 8); }), {0x81, 0xE4}},
        {"command word to group 2",
         built([&](uint8_t* f) { return buildSendCommandRequest(f, 2, CMD_WRITE, data, 2); }),
         {0x02, 0x31, 0x11, 0x22}},
        {"module id assignment",
         built([&](uint8_t* f) { return buildWriteMemoryRequest(f, 0x12, CMD_ASSIGN_ID, 0x3FFFF, data, 4); }),
         {0x12, 0x0A, 0xFF, 0xFF, 0x03, 0x11, 0x22, 0x33, 0x44}},
    };
    // Each failure names its case, since one loop checks them all.
    for (const auto& c : cases)
        EXPECT_EQ(c.frame, c.expected) << c.what;
}

TEST(FrameProtocol, CheckByteValidatesWholeFrame)
{
    Bytes reply = {0x85, 0x0E, 0x00, 0x10, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
    // The check byte is computed over all 13 bytes and appended, which must make the whole frame
    // valid.
    reply.push_back(frameCheck(reply.data(), static_cast<int>(reply.size())));
    EXPECT_TRUE(frameValid(reply.data(), static_cast<int>(reply.size())));
    for (size_t i = 0; i < reply.size(); ++i) {
        Bytes damaged = reply;
        // Flipping one bit of any byte, the check byte included, changes the XOR over the frame,
        // so every single damaged byte must be rejected.
        damaged[i] ^= 0x40;
        EXPECT_FALSE(frameValid(damaged.data(), static_cast<int>(damaged.size()))) << "byte " << i;
    }
}

TEST(FrameProtocol, OnlyEvenLengthsUpToFourteenFitTheLengthField)
{
    EXPECT_TRUE(frameLengthValid(0));
    EXPECT_TRUE(frameLengthValid(8));
    EXPECT_TRUE(frameLengthValid(14));
    EXPECT_FALSE(frameLengthValid(3));
    EXPECT_FALSE(frameLengthValid(16));
    EXPECT_FALSE(frameLengthValid(-2));
}
