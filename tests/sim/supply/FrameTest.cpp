// The frames the simulated supply accepts and the replies it builds.

#include "SupplyWire.h"

#include <gtest/gtest.h>

using namespace telosim;
using namespace std::chrono_literals;

namespace
{

// Parses a device text and expects it to be valid; on a bad text the failed expectation is
// recorded and a default SupplyOptions is returned, so the test goes on instead of throwing from
// value().
SupplyOptions options(const char* text)
{
    auto o = SupplyOptions::parse(text);
    EXPECT_TRUE(o.has_value()) << text;
    return o.value_or(SupplyOptions{});
}

TEST(SupplyOptionsTest, ParsesDeviceTexts)
{
    struct Case {
        const char* text;
        bool valid;
        int type;
        std::vector<int> channels;
        const char* serial;
    };
    // A range expands inclusively, and repeated or unordered channels are merged into ascending
    // order ("16:5,1-2,2" gives 1, 2, 5). Everything after the second colon is the serial, colons
    // included; without it the serial is SIM0001.
    const Case cases[] = {
        {"16:0-11", true, 16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "SIM0001"},
        {"17:0,3,5", true, 17, {0, 3, 5}, "SIM0001"},
        {"18:0-3,8:AB12", true, 18, {0, 1, 2, 3, 8}, "AB12"},
        {"21:none", true, 21, {}, "SIM0001"},
        {"22:126", true, 22, {126}, "SIM0001"},
        {"16:5,1-2,2", true, 16, {1, 2, 5}, "SIM0001"},
        {"16:0:SN:with:colons", true, 16, {0}, "SN:with:colons"},
        {"19:0-3", false, 0, {}, ""},   // no such device type
        {"16:0-127", false, 0, {}, ""}, // channel above 126
        {"16:127", false, 0, {}, ""},
        {"16:5-3", false, 0, {}, ""},
        {"16:", false, 0, {}, ""},
        {"16", false, 0, {}, ""},
        {"16:0,,1", false, 0, {}, ""},
        {"16:-1", false, 0, {}, ""},
        {"16:a", false, 0, {}, ""},
        {" 16:0", false, 0, {}, ""},
        {"16:0:", false, 0, {}, ""}, // empty serial
        {"16:0:a\nb", false, 0, {}, ""},
    };
    for (const Case& c : cases) {
        auto parsed = SupplyOptions::parse(c.text);
        // ASSERT rather than EXPECT, so a wrong verdict never reaches the dereferences below.
        ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
        if (!c.valid)
            continue;
        EXPECT_EQ(parsed->deviceType, c.type) << c.text;
        EXPECT_EQ(parsed->channels, c.channels) << c.text;
        EXPECT_EQ(parsed->serial, c.serial) << c.text;
    }
}

// Reading 8 bytes at 0x1000 from channel 5 is 85 AC 00 10 00 63; the reply carries the start of
// the system configuration: the serial number.
TEST(FrameTest, ReadMemoryOfChannel5)
{
    SimulatedSupply supply(options("16:0-11"));
    const Bytes request{0x85, 0xAC, 0x00, 0x10, 0x00, 0x63};
    Bytes r = exchange(supply, request, 14);
    ASSERT_EQ(r.size(), 14u);
    EXPECT_EQ(r[0], 0x85);
    EXPECT_EQ(r[1], 0x0E); // acknowledge with address echo
    EXPECT_EQ(Bytes(r.begin() + 2, r.begin() + 5), (Bytes{0x00, 0x10, 0x00}));
    // Data start at offset 5, after the address echo; channel 5's serial reads 1005.
    EXPECT_EQ(word32(r, 5), 1005u);
    EXPECT_TRUE(checkValid(r));
    // The 14-byte read took the whole reply, so nothing is left queued.
    EXPECT_EQ(supply.pendingBytes(), 0u);
}

TEST(FrameTest, ReplyLayoutsOfTheFiveOperations)
{
    struct Case {
        const char* what;
        Bytes request;
        size_t length;
        uint8_t status;
    };
    // Lengths follow from the layout: 2 header bytes, 3 echoed address bytes if any, the data, 1
    // check byte. So readMemory of 8 gives 2+3+8+1=14, readBlock of 8 gives 2+8+1=11, a write
    // gives 6, and a write with a 2-byte result gives 8.
    const Case cases[] = {
        {"readMemory", readMemory(0x82, 0x2000, 8), 14, 0x0E},
        {"readBlock", readBlock(0x82, 0, 8), 11, 0x06},
        {"readBlock 2 bytes", readBlock(0x82, 0, 2), 5, 0x06},
        {"writeMemory", writeMemory(0x82, 0x2018, le16(0)), 6, 0x0E},
        {"sendCommand", commandWord(0x82, 2), 3, 0x06},
        {"writeMemoryWithResult", writeMemory(0x82, 0x12006, le16(12)), 8, 0x0E},
    };
    SimulatedSupply supply(options("16:0-11"));
    for (const Case& c : cases) {
        // Asking for one byte more than the layout lets the size check catch a reply that runs
        // long, and the 30 ms time-out bounds each wait.
        Bytes r = exchange(supply, c.request, c.length + 1, 30ms);
        ASSERT_EQ(r.size(), c.length) << c.what;
        EXPECT_EQ(r[0], 0x82) << c.what;
        EXPECT_EQ(r[1], c.status) << c.what;
        EXPECT_TRUE(checkValid(r)) << c.what;
        // Status 0x0E has bit 0x08 set and 0x06 does not, so only memory replies are checked for
        // the echo.
        if (c.status & 0x08) { // the address echo repeats the request's three address bytes
            EXPECT_EQ(Bytes(r.begin() + 2, r.begin() + 5), Bytes(c.request.begin() + 2, c.request.begin() + 5))
                << c.what;
        }
    }
}

// Refusals keep the reply's full length, so that the host hears them at once.
TEST(FrameTest, RefusalsAnswerStatus7InTheFullLayout)
{
    struct Case {
        const char* what;
        Bytes request;
        size_t length;
    };
    // Each length is that of an accepted reply to the same request, e.g. a 2-byte read in address
    // space 1 gives 2+3+2+1=8.
    const Case cases[] = {
        {"read of unmapped channel memory", readMemory(0x81, 0x3000, 8), 14},
        {"read in address space 1", readMemory(0x81, 0x12000, 2), 8},
        {"measurement block longer than 8 bytes", readBlock(0x81, 0, 10), 13},
        {"write to the firmware identity", writeMemory(0x81, 0x0000, le16(0x4141)), 6},
        {"write past the user configuration", writeMemory(0x81, 0x203E, le32(0)), 6},
        {"unknown command word", commandWord(0x81, 99), 3},
        {"empty slot, measurement block", readBlock(0x8C, 0, 2), 5},
        {"empty slot, memory", readMemory(0x8C, 0x1000, 8), 14},
        {"empty slot, command word", commandWord(0x8C, 0x0550), 3},
        {"read from a group", readMemory(0x01, 0x1000, 8), 14},
        {"unknown word to all", commandWord(0x00, 99), 3},
        {"unmapped controller memory", readMemory(0xFF, 0x1000, 8), 14},
        {"controller cache beyond its slots", readMemory(0xFF, 0x9022 + 88 * 12, 4), 10},
        {"write to the controller cache", writeMemory(0xFF, 0x9002, le16(1)), 6},
        {"write outside the parameter ports", writeMemory(0x81, 0x13000, le16(1)), 8},
        {"command code 1", sealed({0x81, 0x91}), 5},
    };
    SimulatedSupply supply(options("16:0-11"));
    for (const Case& c : cases) {
        Bytes r = exchange(supply, c.request, c.length + 1, 30ms);
        ASSERT_EQ(r.size(), c.length) << c.what;
        EXPECT_EQ(r[0], c.request[0]) << c.what;
        // Only the low three status bits mark a refusal; the higher bits may still vary with the
        // layout.
        EXPECT_EQ(r[1] & 7, 7) << c.what;
        EXPECT_TRUE(checkValid(r)) << c.what;
    }
}

TEST(FrameTest, BadCheckByteGetsNoReplyAndTheNextFrameIsServed)
{
    SimulatedSupply supply(options("16:0-11"));
    Bytes bad = readMemory(0x85, 0x1000, 8);
    // Flipping one bit of the check byte spoils the frame without changing its length.
    bad.back() ^= 0x01;
    EXPECT_TRUE(exchange(supply, bad, 14, 30ms).empty());
    EXPECT_EQ(supply.badFrameCount(), 1u);
    // The spoiled frame is counted as bad, not as a request.
    EXPECT_EQ(supply.requestCount(), 0u);
    // A good frame right after it is answered, so framing has resynchronised.
    EXPECT_EQ(exchange(supply, readMemory(0x85, 0x1000, 8), 14).size(), 14u);
}

TEST(FrameTest, StreamInPiecesAndSeveralFramesAtOnce)
{
    SimulatedSupply supply(options("16:0-11"));
    const Bytes a = readMemory(0x85, 0x1000, 8);
    const Bytes b = writeMemory(0x83, 0x12006, le16(7));
    const Bytes c = readBlock(0x83, 0, 8);
    // A normal exchange gives the reference reply for the split writes below.
    const Bytes expectA = exchange(supply, a, 14);

    // Byte by byte.
    for (uint8_t x : a)
        ASSERT_TRUE(supply.hostWrite(&x, 1));
    Bytes r(14);
    ASSERT_EQ(supply.hostRead(r.data(), 14, 200ms), 14u);
    EXPECT_EQ(r, expectA);

    // Three frames in one write, the last one cut in two writes.
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    // Only c's first byte goes with a and b; the rest follows in a separate write, so c spans two
    // writes.
    all.insert(all.end(), c.begin(), c.begin() + 1);
    ASSERT_TRUE(supply.hostWrite(all.data(), all.size()));
    ASSERT_TRUE(supply.hostWrite(c.data() + 1, c.size() - 1));
    // 14 + 8 + 11 are the replies to a, b (a write with a 2-byte result) and c.
    Bytes replies(14 + 8 + 11);
    ASSERT_EQ(supply.hostRead(replies.data(), replies.size(), 200ms), replies.size());
    EXPECT_EQ(Bytes(replies.begin(), replies.begin() + 14), expectA);
    // The result word at offset 5 of b's reply is 0, so the ramp value was accepted.
    EXPECT_EQ(word16(replies, 14 + 5), 0u); // rampUp 7 accepted
    EXPECT_EQ(replies[14 + 8], 0x83);
    EXPECT_EQ(replies[14 + 8 + 1], 0x06);
    // Five requests: the reference exchange, the byte-by-byte a, then a, b and c.
    EXPECT_EQ(supply.requestCount(), 5u);
}

// After a failed exchange the host flushes both buffers; a partial frame must not shift the
// framing of the next request.
TEST(FrameTest, FlushDropsAPartialRequestAndPendingReplies)
{
    SimulatedSupply supply(options("16:0-11"));
    const Bytes a = readMemory(0x85, 0x1000, 8);
    // Only 3 of the 6 bytes arrive, leaving a partial frame.
    ASSERT_TRUE(supply.hostWrite(a.data(), 3));
    // Without this flush, the next request's first bytes would complete the stale partial frame
    // and shift the framing.
    supply.flush(true, true);
    EXPECT_EQ(exchange(supply, a, 14).size(), 14u);

    ASSERT_TRUE(supply.hostWrite(a.data(), a.size()));
    // Here the whole frame was taken and its reply queued; the flush must drop that reply as well.
    supply.flush(true, true);
    EXPECT_EQ(supply.pendingBytes(), 0u);
    EXPECT_EQ(exchange(supply, a, 14).size(), 14u);
}

} // namespace
