// The packet link and the PRG_ block transfers, byte for byte against a scripted device.

#include "../link/LinkTestSupport.h"
#include "TmsTestSupport.h"

#include "tmsflash/FlashImage.h"
#include "tmsflash/PacketLink.h"
#include "tmsflash/PrgState.h"

namespace
{

// An 8-byte acknowledgement. It carries the answer byte, echoes the packet's bytes 1 to 3
// (direction marker and sequence), gives the length 0x0008, and echoes the checksum bytes 6 and 7.
Bytes ackFor(const Bytes& packet, uint8_t answer = MSG_ACK)
{
    return {answer, packet[1], packet[2], packet[3], 0x00, 0x08, packet[6], packet[7]};
}

// A packet in the kernel's direction, header 01 99 66, where the host sends 01 66 99. Length and
// checksum are big-endian; the length defaults to payload + 8, and `total` overrides it to build
// malformed packets such as length 257.
Bytes kernelPacket(uint8_t sequence, const Bytes& payload, uint16_t checksum = 0, int total = -1)
{
    const int length = total < 0 ? static_cast<int>(payload.size()) + 8 : total;
    Bytes packet = {0x01,
                    0x99,
                    0x66,
                    sequence,
                    static_cast<uint8_t>(length >> 8),
                    static_cast<uint8_t>(length),
                    static_cast<uint8_t>(checksum >> 8),
                    static_cast<uint8_t>(checksum)};
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

class PacketLinkTest : public LinkFixture
{
protected:
    void SetUp() override
    {
        LinkFixture::SetUp();
        // The requests made while connecting are cleared, so each test sees only its own traffic.
        device = std::make_shared<ScriptedDevice>(deviceStrings("TMS1"));
        ASSERT_TRUE(connect({device}));
        device->requests.clear();
        // Resets the packet link, so the first packet of a test carries sequence 0, as
        // SendsUpTo248BytesAndRefuses249WithoutTraffic checks.
        resetPacketLink();
        PRG_HANDLE handle = nullptr;
        // Only the call's effect on the library's shared state matters here; the handle is not
        // kept.
        PRG_Init(&handle);
    }
    void TearDown() override
    {
        // Tests that transfer blocks set prgConnected themselves; clearing it keeps the next test
        // unconnected.
        prgConnected = false;
        LinkFixture::TearDown();
    }

    // The device answers every packet like a kernel: acknowledgement, then a reply packet with
    // status 0 (and `replyData` after it); the host's acknowledgements get no answer.
    void actAsKernel(Bytes replyData = {})
    {
        // Host acknowledgements are shorter than 8 bytes or do not start with 0x01, so they get an
        // empty reply. Every reply packet takes a new sequence number; a repeated one would be
        // dropped as a duplicate, as ReceivesAndAcknowledges shows.
        device->responder = [this, replyData](const Bytes& request) {
            if (request.size() < 8 || request[0] != 0x01)
                return Bytes{};
            Bytes reply = ackFor(request);
            Bytes payload = {0x00, 0x00};
            payload.insert(payload.end(), replyData.begin(), replyData.end());
            const Bytes packet = kernelPacket(kernelSequence++, payload);
            reply.insert(reply.end(), packet.begin(), packet.end());
            return reply;
        };
    }

    std::shared_ptr<ScriptedDevice> device;
    // The sequence number of the next reply packet built by actAsKernel.
    uint8_t kernelSequence = 0;
};

TEST_F(PacketLinkTest, SendsUpTo248BytesAndRefuses249WithoutTraffic)
{
    device->responder = [](const Bytes& request) { return ackFor(request); };
    Bytes payload(249, 0x5A);
    // 249 payload bytes are refused before anything is sent.
    EXPECT_EQ(PktSendMsg(payload.data(), 249), 0);
    EXPECT_TRUE(device->requests.empty());
    EXPECT_EQ(PktSendMsg(payload.data(), 248), 248);
    ASSERT_EQ(device->requests.size(), 1u);
    const Bytes& sent = device->requests[0];
    ASSERT_EQ(sent.size(), 256u);
    // 248 bytes plus the 8-byte header give 256, which is the length 0x0100 in bytes 4 and 5.
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 8), (Bytes{0x01, 0x66, 0x99, 0x00, 0x01, 0x00, 0x00, 0x00}));
    // The next packet carries the next sequence number.
    EXPECT_EQ(PktSendMsg(payload.data(), 1), 1);
    EXPECT_EQ(device->requests[1][3], 1);
    // A 1-byte payload gives length 9.
    EXPECT_EQ(device->requests[1][5], 9);
}

TEST_F(PacketLinkTest, AcknowledgementsThatDoNotAccept)
{
    LogCapture log;
    const uint8_t payload[4] = {1, 2, 3, 4};
    // A refusal naming the packet is no success.
    device->responder = [](const Bytes& request) { return ackFor(request, MSG_NAK); };
    EXPECT_EQ(PktSendMsg(payload, 4), 0);
    EXPECT_TRUE(log.contains("PktSendMsg: AckOrNak = MSG_NAK"));
    // An acknowledgement of another packet.
    device->responder = [](const Bytes& request) {
        Bytes ack = ackFor(request);
        // Flipping the low bit of the sequence byte makes the acknowledgement name a different
        // packet.
        ack[3] ^= 1;
        return ack;
    };
    EXPECT_EQ(PktSendMsg(payload, 4), 0);
    EXPECT_TRUE(log.contains("PktSendMsg: Wrong AckBuf data"));
    // None at all.
    device->responder = nullptr;
    EXPECT_EQ(PktSendMsg(payload, 4), 0);
    EXPECT_TRUE(log.contains("PktSendMsg: TIMEOUT_PKT_SEND_MSG timeout"));
}

TEST_F(PacketLinkTest, ReceivesAndAcknowledges)
{
    LogCapture log;
    const Bytes packet = kernelPacket(5, {0x00, 0x00, 0xAB, 0xCD});
    device->pending.assign(packet.begin(), packet.end());
    uint8_t buffer[248] = {};
    // The result 4 counts the whole payload, including the two leading status bytes, which is why
    // 0xAB lands at buffer[2].
    EXPECT_EQ(PktRecvMsg(buffer, 248, 0), 4);
    EXPECT_EQ(buffer[2], 0xAB);
    ASSERT_EQ(device->requests.size(), 1u);
    // The host's acknowledgement echoes the kernel's direction bytes, sequence 5, length 8 and the
    // zero checksum.
    EXPECT_EQ(device->requests[0], (Bytes{MSG_ACK, 0x99, 0x66, 5, 0x00, 0x08, 0, 0}));
    // A timeout of 0 stands for 100 ms; the wait is the time of 248 + 8 bytes on the line.
    EXPECT_TRUE(log.contains("PktRecvMsg(pMsg, Count 248, timeout 100): waited 25 ms"));

    // The same sequence number again: nothing delivered, nothing acknowledged.
    device->pending.assign(packet.begin(), packet.end());
    EXPECT_EQ(PktRecvMsg(buffer, 248, 100), 0);
    EXPECT_EQ(device->requests.size(), 1u);
    EXPECT_TRUE(log.contains("PktRecvMsg: RcvSeqNum == InputSequenceNumber"));

    // Only `count` bytes reach the buffer; the result says how many came.
    const Bytes longer = kernelPacket(6, {1, 2, 3, 4, 5, 6});
    device->pending.assign(longer.begin(), longer.end());
    uint8_t small[8] = {};
    // The six payload bytes are reported although only 2 were copied, so small[2] stays 0.
    EXPECT_EQ(PktRecvMsg(small, 2, 100), 6);
    EXPECT_EQ(small[2], 0);
}

// Each bad packet is answered with a NAK naming its sequence number, and the receive gives 0. The
// cases are: a checksum field of 0x1234 against the computed one, an empty payload (length 8), and
// a length field of 257.
TEST_F(PacketLinkTest, RefusesBadPackets)
{
    uint8_t buffer[248] = {};
    struct Case {
        const char* what;
        Bytes packet;
        const char* log;
    } cases[] = {
        {"checksum field", kernelPacket(1, {0, 0}, 0x1234), "PktRecvMsg: CalcCrc != RecvCrc"},
        {"no payload", kernelPacket(2, {}), "PktRecvMsg: AckOrNak = MSG_NAK"},
        {"length beyond 256", kernelPacket(3, {0, 0}, 0, 257), "PktRecvMsg: AckOrNak = MSG_NAK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        device->requests.clear();
        device->pending.assign(c.packet.begin(), c.packet.end());
        EXPECT_EQ(PktRecvMsg(buffer, 248, 100), 0);
        ASSERT_EQ(device->requests.size(), 1u);
        EXPECT_EQ(device->requests[0][0], MSG_NAK);
        EXPECT_EQ(device->requests[0][3], c.packet[3]);
        EXPECT_TRUE(log.contains(c.log));
        device->pending.clear();
    }
    // Not a kernel packet at all: no answer.
    device->requests.clear();
    // A header in the host's own direction (01 66 99) is not taken as a kernel packet, so nothing
    // is sent back.
    device->pending.assign({0x01, 0x66, 0x99, 9, 0, 10, 0, 0, 0, 0});
    EXPECT_EQ(PktRecvMsg(buffer, 248, 100), 0);
    EXPECT_TRUE(device->requests.empty());
}

TEST_F(PacketLinkTest, TransferTimes)
{
    EXPECT_EQ(transferTimeMs(36), 4); // a 20-byte payload with its header and acknowledgement
    EXPECT_EQ(transferTimeMs(0), 1);
    // 256 bytes, the largest packet, take 25 ms; even 0 bytes take 1 ms.
    EXPECT_EQ(transferTimeMs(256), 25);
}

TEST_F(PacketLinkTest, OptionsText)
{
    // PrgVerifyOption1 fills index 0 and takes hex. Unknown keys and items without '=' are
    // skipped, and parsing goes on after them.
    PRG_SetOptions(nullptr, "PrgVerifyTimeout=200,PrgVerifyOption1=0x0f0f,Unknown=5,NoEquals,PrgSkipBootLoad=YES");
    EXPECT_EQ(prgOptions.PrgVerifyTimeout, 200);
    EXPECT_EQ(prgOptions.PrgVerifyOption[0], 0x0F0Fu);
    EXPECT_TRUE(prgOptions.PrgSkipBootLoad);
    // An empty item ends the parsing.
    PRG_SetOptions(nullptr, "PrgEraseTimeout=7,,PrgVerifyTimeout=9,PrgSkipBootLoad=NO");
    EXPECT_EQ(prgOptions.PrgEraseTimeout, 7);
    EXPECT_EQ(prgOptions.PrgVerifyTimeout, 200);
    // PrgSkipBootLoad=NO and PrgVerifyTimeout=9 lie after the empty item and are never read, so
    // the earlier values stay.
    EXPECT_TRUE(prgOptions.PrgSkipBootLoad);
    PRG_SetOptions(nullptr, "PrgBootLoadFileName=/a/b.out,PrgSkipBootLoad=yes");
    EXPECT_STREQ(prgOptions.PrgBootLoadFileName, "/a/b.out");
    // Only the exact text "YES" sets the flag; lowercase "yes" clears it.
    EXPECT_FALSE(prgOptions.PrgSkipBootLoad);
    // A null text gives -1, while an empty one is accepted and changes nothing.
    EXPECT_EQ(PRG_SetOptions(nullptr, nullptr), -1);
    EXPECT_EQ(PRG_SetOptions(nullptr, ""), 0);

    const PrgInterface* table = PRG_GetInterface();
    // The table's size, name and flags match what the C library test checks through the installed
    // header.
    EXPECT_EQ(table->size, 0x4Cu);
    EXPECT_STREQ(table->name, "GENERIC");
    EXPECT_EQ(table->flags, 0x10u);
    EXPECT_EQ(table->MemRead, &PRG_MemRead);
}

TEST_F(PacketLinkTest, WriteGoesOutInChunksOf228Bytes)
{
    actAsKernel();
    prgConnected = true;
    // 250 words are 500 bytes, which go out as 228 + 228 + 44 bytes, that is 114, 114 and 22
    // words.
    std::vector<uint16_t> words = ramp(250, 0x1100);
    EXPECT_EQ(PRG_MemWrite(nullptr, 0x8000, 0, 500, words.data()), 0);
    std::vector<Bytes> packets;
    for (const Bytes& r : device->requests)
        if (r[0] == 0x01)
            packets.push_back(r);
    ASSERT_EQ(packets.size(), 3u);
    const size_t sizes[3] = {228, 228, 44};
    uint32_t address = 0x8000;
    for (size_t k = 0; k < 3; ++k) {
        // Each packet carries the 8-byte header, a 20-byte command block and the data. The block
        // holds the command word 2 at bytes 0-1, the big-endian word address at 2-5, the word
        // count at 8-9 and 0xFFFF at 18-19.
        ASSERT_EQ(packets[k].size(), 8 + 20 + sizes[k]);
        const uint8_t* p = &packets[k][8];
        EXPECT_EQ((p[0] << 8) | p[1], 2);
        EXPECT_EQ(uint32_t((p[2] << 24) | (p[3] << 16) | (p[4] << 8) | p[5]), address);
        EXPECT_EQ((p[8] << 8) | p[9], static_cast<int>(sizes[k] / 2));
        EXPECT_EQ((p[18] << 8) | p[19], 0xFFFF);
        // Data words high byte first.
        EXPECT_EQ(p[20], 0x11);
        // The first data word of each packet is the ramp value at that packet's word offset, so
        // its low byte follows the address.
        EXPECT_EQ(p[21], static_cast<uint8_t>((address - 0x8000) & 0xFF));
        // Each full packet advances the address by 114 words.
        address += 114;
    }
    // A write of one byte fails before anything is sent.
    device->requests.clear();
    // An odd byte count cannot be split into words; the write fails with -1 and nothing goes out.
    EXPECT_EQ(PRG_MemWrite(nullptr, 0x8000, 0, 1, words.data()), -1);
    EXPECT_TRUE(device->requests.empty());
}

TEST_F(PacketLinkTest, ReadTakesTheWordsAfterTheStatus)
{
    // The reply payload is status 00 00 followed by 12 34 AB CD, which the read turns into
    // big-endian words.
    actAsKernel({0x12, 0x34, 0xAB, 0xCD});
    prgConnected = true;
    uint16_t words[2] = {};
    EXPECT_EQ(PRG_MemRead(nullptr, 0x882, 0, 4, words), 0);
    EXPECT_EQ(words[0], 0x1234);
    EXPECT_EQ(words[1], 0xABCD);
    // A kernel that sends more than asked for does not write past the buffer.
    uint16_t guarded[3] = {0, 0x5555, 0x5555};
    // Two bytes ask for one word, so the second word of the reply is not stored.
    EXPECT_EQ(PRG_MemRead(nullptr, 0x882, 0, 2, guarded), 0);
    EXPECT_EQ(guarded[0], 0x1234);
    EXPECT_EQ(guarded[1], 0x5555);
}

TEST_F(PacketLinkTest, EraseSectorByTheMaskWithItsTimeout)
{
    actAsKernel();
    prgConnected = true;
    PRG_SetOptions(nullptr, "PrgEraseTimeout=200");
    std::string texts;
    // The callback collects the per-sector texts; it is cleared right after because it refers to
    // the local `texts`.
    flashImage.message = [&](const char* text) { texts += text; };
    LogCapture log;
    // The mask 0x3FF has ten bits set, one each for sectors A to J, and each sector gets its own
    // erase packet.
    EXPECT_TRUE(flashImage.EraseSectors(0x3FF));
    flashImage.message = nullptr;
    EXPECT_EQ(texts, "  Erase sector A: done\n  Erase sector B: done\n  Erase sector C: done\n"
                     "  Erase sector D: done\n  Erase sector E: done\n  Erase sector F: done\n"
                     "  Erase sector G: done\n  Erase sector H: done\n  Erase sector I: done\n"
                     "  Erase sector J: done\n");
    EXPECT_TRUE(log.contains("timeout 6000)"));  // sector A: 200 x 1 x 30
    EXPECT_TRUE(log.contains("timeout 12000)")); // the others: 200 x 2 x 30
    int erasePackets = 0;
    for (const Bytes& r : device->requests)
        if (r[0] == 0x01) {
            ++erasePackets;
            // Every erase packet carries command word 10 in its command block.
            EXPECT_EQ((r[8] << 8) | r[9], 10);
        }
    EXPECT_EQ(erasePackets, 10);
}

} // namespace
