// The SNMP tunnel: our BER encoders and response parser, the datagram headers and SLIP framing
// (exact bytes), and the tunnelled operations against the simulated supply's agent, which
// decodes and encodes with Net-SNMP's library.

#include "LinkTestSupport.h"

#include "channels/ModuleSearch.h"
#include "link/FrameProtocol.h"
#include "link/FrameTransport.h"
#include "link/SlipDatagram.h"
#include "link/SnmpMessage.h"
#include "link/SnmpTunnel.h"
#include "link/TransportBinding.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace
{

// Copies only the filled part of the buffer, so cases can compare whole encodings with ==.
Bytes encoded(const SnmpTransmitBuffer& b)
{
    return Bytes(b.data(), b.data() + b.length());
}

TEST(SnmpEncoders, LengthsIntegersAndIdentifiers)
{
    struct Case {
        const char* what;
        std::function<void(SnmpTransmitBuffer&)> encode;
        Bytes bytes;
    };
    // Standard BER: lengths above 127 take a 0x81 or 0x82 prefix giving the count of length bytes
    // (200 = C8, 300 = 01 2C); integers are minimal two's complement, so 255 needs a leading 0x00
    // not to read as negative and -129 is FF 7F; an OID's first two arcs 1.3 share one byte,
    // 40*1+3 = 0x2B, and 300 splits into base-128 digits 2 and 44 as 82 2C.
    const Case cases[] = {
        {"length 5", [](auto& b) { b.encodeLength(5); }, {0x05}},
        {"length 127", [](auto& b) { b.encodeLength(127); }, {0x7F}},
        {"length 200", [](auto& b) { b.encodeLength(200); }, {0x81, 0xC8}},
        {"length 300", [](auto& b) { b.encodeLength(300); }, {0x82, 0x01, 0x2C}},
        {"integer 0", [](auto& b) { b.encodeInteger(0); }, {0x02, 0x01, 0x00}},
        {"integer 1", [](auto& b) { b.encodeInteger(1); }, {0x02, 0x01, 0x01}},
        {"integer 127", [](auto& b) { b.encodeInteger(127); }, {0x02, 0x01, 0x7F}},
        {"request id 200", [](auto& b) { b.encodeInteger(200); }, {0x02, 0x02, 0x00, 0xC8}},
        {"integer 255", [](auto& b) { b.encodeInteger(255); }, {0x02, 0x02, 0x00, 0xFF}},
        {"integer -1", [](auto& b) { b.encodeInteger(-1); }, {0x02, 0x01, 0xFF}},
        {"integer -129", [](auto& b) { b.encodeInteger(-129); }, {0x02, 0x02, 0xFF, 0x7F}},
        {"null", [](auto& b) { b.encodeNull(); }, {0x05, 0x00}},
        {"empty community", [](auto& b) { b.encodeOctetText(""); }, {0x04, 0x00}},
        {"probe object",
         [](auto& b) { b.encodeOid(snmpSysDescrPrefix, 0); },
         {0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00}},
        {"tunnel object",
         [](auto& b) { b.encodeOid(snmpTunnelPrefix, 0); },
         {0x06, 0x0D, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xDD, 0x7B, 0x01, 0x01, 0x88, 0x03, 0x00}},
        {"sub-identifier 300",
         [](auto& b) { b.encodeOid(snmpSysDescrPrefix, 300); },
         {0x06, 0x09, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x82, 0x2C}},
    };
    for (const Case& c : cases) {
        SnmpTransmitBuffer b;
        c.encode(b);
        EXPECT_EQ(encoded(b), c.bytes) << c.what;
    }
}

TEST(SnmpEncoders, ProbeMessageAndOverflow)
{
    SnmpTransmitBuffer b;
    b.encodeNull();
    b.encodeOid(snmpSysDescrPrefix, 0);
    b.encodeSequence(BER_SEQUENCE);
    // The encoders prepend, so a message is built from its last element backward: value, OID,
    // binding, then finishMessage wraps the request id (200 as 00 C8), zero error status and
    // index, the PDU, an empty community and the version, with 0x21 = 33 content bytes.
    b.finishMessage(SNMP_GET_REQUEST, 200);
    const Bytes expected = {0x30, 0x21, 0x02, 0x01, 0x01, 0x04, 0x00, 0xA0, 0x1A, 0x02, 0x02, 0x00,
                            0xC8, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x0E, 0x30, 0x0C, 0x06,
                            0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x05, 0x00};
    EXPECT_EQ(encoded(b), expected);
    EXPECT_TRUE(b.good());

    uint8_t big[600] = {};
    b.clear();
    // Six hundred bytes do not fit the transmit buffer; good() turning false is what the caller
    // must check.
    b.encodeOctetString(big, sizeof big);
    EXPECT_FALSE(b.good());
}

TEST(SlipDatagram, HeadersCarryLengthsPortsAndRightChecksums)
{
    uint8_t datagram[datagramHeaderSize + 5] = {};
    const uint8_t message[5] = {0x30, 0x03, 0x02, 0x01, 0x01};
    std::memcpy(datagram + datagramHeaderSize, message, sizeof message);
    writeDatagramHeaders(datagram, sizeof message);
    // Total length 33 is 20 IPv4 + 8 UDP + 5 message bytes; TTL 128, protocol 17 (UDP); the two
    // checksum bytes are taken from the datagram itself and checked below.
    EXPECT_EQ(Bytes(datagram, datagram + 12),
              (Bytes{0x45, 0x00, 0x00, 33, 0x00, 0x00, 0x00, 0x00, 128, 17, datagram[10], datagram[11]}));
    EXPECT_EQ(internetChecksum(datagram, ipv4HeaderSize), 0); // a right header sums to 0xFFFF
    const uint8_t* udp = datagram + ipv4HeaderSize;
    // Source port 1024, destination port 161, UDP length 13 (8 + 5).
    EXPECT_EQ(Bytes(udp, udp + 6), (Bytes{0x04, 0x00, 0x00, 161, 0x00, 13}));
    // UDP pseudo header with zero addresses, protocol 17 and length 13; a right UDP checksum makes
    // header plus segment sum to 0xFFFF.
    uint8_t pseudo[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 17, 0, 13};
    EXPECT_EQ(~internetSum(udp, 13, internetSum(pseudo, 12)) & 0xFFFF, 0u);
}

TEST(SlipDatagram, EncodingEscapesAndEndsOnce)
{
    const uint8_t datagram[] = {0x01, 0xC0, 0x02, 0xDB, 0x03};
    uint8_t out[16];
    const size_t n = slipEncode(datagram, sizeof datagram, out, sizeof out);
    // SLIP escapes END (C0) as DB DC and ESC (DB) as DB DD, and writes a single END at the end,
    // none in front.
    EXPECT_EQ(Bytes(out, out + n), (Bytes{0x01, 0xDB, 0xDC, 0x02, 0xDB, 0xDD, 0x03, 0xC0}));
    // Eight bytes are needed; with room for 7 nothing partial is returned, only 0.
    EXPECT_EQ(slipEncode(datagram, sizeof datagram, out, 7), 0u);
}

TEST(SlipDatagram, DecoderReassemblesSplitFramesAndKeepsWhatFollowsAFrameEnd)
{
    struct Case {
        const char* what;
        std::vector<Bytes> reads;
        std::vector<Bytes> frames;
    };
    // The decoder keeps state across feed calls, including a pending escape, and calls back once
    // per completed frame; bytes after an END start the next frame, back-to-back ENDs give no
    // empty frame, and an escape before an unknown byte keeps that byte.
    const Case cases[] = {
        {"one frame", {{1, 2, 3, 0xC0}}, {{1, 2, 3}}},
        {"split across two reads", {{1, 2}, {3, 0xC0}}, {{1, 2, 3}}},
        {"escape split across reads", {{1, 0xDB}, {0xDC, 0xC0}}, {{1, 0xC0}}},
        {"end of one and a whole next in one read", {{1, 2}, {3, 0xC0, 4, 5, 0xC0}}, {{1, 2, 3}, {4, 5}}},
        {"end of one and the start of the next", {{1, 0xC0, 4}, {5, 0xC0}}, {{1}, {4, 5}}},
        {"empty frames are no frames", {{0xC0, 0xC0, 7, 0xC0, 0xC0}}, {{7}}},
        {"escaped escape, unknown escape", {{0xDB, 0xDD, 0xDB, 0x41, 0xC0}}, {{0xDB, 0x41}}},
    };
    for (const Case& c : cases) {
        SlipDecoder decoder;
        std::vector<Bytes> frames;
        for (const Bytes& read : c.reads)
            decoder.feed(read.data(), read.size(), [&](const uint8_t* f, size_t n) { frames.emplace_back(f, f + n); });
        EXPECT_EQ(frames, c.frames) << c.what;
    }
    // An overlong frame stops counting at the buffer's last byte.
    SlipDecoder decoder;
    // Ten bytes more than the decoder's frame buffer, then END; the reported length must stop at
    // frameSize.
    Bytes big(SlipDecoder::frameSize + 10, 0x11);
    big.push_back(0xC0);
    size_t length = 0;
    decoder.feed(big.data(), big.size(), [&](const uint8_t*, size_t n) { length = n; });
    EXPECT_EQ(length, SlipDecoder::frameSize);
}

// A response as an agent sends it, from our own encoder.
Bytes response(uint8_t id, uint8_t valueTag, const Bytes& value, long errorStatus = 0, uint8_t pdu = SNMP_GET_RESPONSE)
{
    // Built last element first, as the encoders prepend: value bytes, their length and tag, the
    // tunnel OID, the binding and binding-list sequences, error index 0, error status, request id,
    // PDU, empty community, version, message sequence.
    SnmpTransmitBuffer b;
    b.prepend(value.data(), value.size());
    b.encodeLength(value.size());
    b.prependByte(valueTag);
    b.encodeOid(snmpTunnelPrefix, 0);
    b.encodeSequence(BER_SEQUENCE);
    b.encodeSequence(BER_SEQUENCE);
    b.encodeInteger(0);
    b.encodeInteger(errorStatus);
    b.encodeInteger(id);
    b.encodeSequence(pdu);
    b.encodeOctetText("");
    b.encodeInteger(SNMP_VERSION_2C);
    b.encodeSequence(BER_SEQUENCE);
    return encoded(b);
}

TEST(SnmpResponse, ParserOutcomes)
{
    struct Case {
        const char* what;
        Bytes message;
        uint8_t expected;
        size_t size;
        SnmpParseResult result;
        Bytes copied;
    };
    const Bytes frame = {0x84, 0x06, 1, 2, 3, 4, 5, 6, 7, 8};
    // Size is the destination's capacity: the 10-byte frame fits 22 but not 9 (TooLong); an
    // awaited id of 0 matches nothing; id 200 checks a two-byte request id.
    const Case cases[] = {
        {"the awaited response", response(7, BER_OCTET_STRING, frame), 7, 22, SnmpParseResult::Value, frame},
        {"another request id", response(8, BER_OCTET_STRING, frame), 7, 22, SnmpParseResult::Ignored, {}},
        {"nothing awaited", response(0, BER_OCTET_STRING, frame), 0, 22, SnmpParseResult::Ignored, {}},
        {"not a response",
         response(7, BER_OCTET_STRING, frame, 0, SNMP_SET_REQUEST),
         7,
         22,
         SnmpParseResult::Ignored,
         {}},
        {"no such object", response(7, SNMP_NO_SUCH_OBJECT, {}), 7, 22, SnmpParseResult::Exception, {}},
        {"end of view", response(7, SNMP_END_OF_MIB_VIEW, {}), 7, 22, SnmpParseResult::Exception, {}},
        {"error status", response(7, BER_OCTET_STRING, frame, 9), 7, 22, SnmpParseResult::ErrorStatus, {}},
        {"value too long", response(7, BER_OCTET_STRING, frame), 7, 9, SnmpParseResult::TooLong, {}},
        {"value of another type", response(7, BER_INTEGER, {1}), 7, 22, SnmpParseResult::Ignored, {}},
        {"request id 200", response(200, BER_OCTET_STRING, frame), 200, 22, SnmpParseResult::Value, frame},
    };
    for (const Case& c : cases) {
        // Four guard bytes of 0xEE behind the destination reveal any write past it, and on
        // non-Value results any write at all.
        Bytes buffer(c.size + 4, 0xEE);
        SnmpResponseDestination d{SnmpValueKind::Bytes, buffer.data(), c.size};
        EXPECT_EQ(parseSnmpResponse(c.message.data(), c.message.size(), c.expected, d), c.result) << c.what;
        if (c.result == SnmpParseResult::Value) {
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + long(d.valueLength)), c.copied) << c.what;
        } else {
            EXPECT_EQ(buffer, Bytes(c.size + 4, 0xEE)) << c.what << ": nothing copied";
        }
        EXPECT_EQ(buffer[c.size], 0xEE) << c.what << ": nothing behind the destination";
    }
}

TEST(SnmpResponse, EveryTruncationAndLengthOverrunIsIgnored)
{
    const Bytes good = response(5, BER_OCTET_STRING, {0x84, 0x06, 1, 2});
    uint8_t buffer[22];
    // Every proper prefix of a good response, down to empty, must be ignored.
    for (size_t n = 0; n < good.size(); ++n) {
        SnmpResponseDestination d{SnmpValueKind::Bytes, buffer, sizeof buffer};
        EXPECT_EQ(parseSnmpResponse(good.data(), n, 5, d), SnmpParseResult::Ignored) << n;
    }
    // Any byte raised (lengths among them): never a value beyond its destination.
    for (size_t i = 0; i < good.size(); ++i) {
        // Raising a length byte can claim more bytes than exist; a result may still be a value,
        // but never longer than its 4-byte destination nor written past it.
        for (uint8_t raise : {0x01, 0x40, 0x7F}) {
            Bytes bad = good;
            bad[i] = static_cast<uint8_t>(bad[i] + raise);
            Bytes destination(4 + 4, 0xEE);
            SnmpResponseDestination d{SnmpValueKind::Bytes, destination.data(), 4};
            if (parseSnmpResponse(bad.data(), bad.size(), 5, d) == SnmpParseResult::Value) {
                EXPECT_LE(d.valueLength, 4u) << i;
            }
            EXPECT_EQ(Bytes(destination.begin() + 4, destination.end()), Bytes(4, 0xEE)) << i;
        }
    }
}

TEST(SnmpResponse, ProbeTextIsCutToItsBuffer)
{
    const Bytes message = response(3, BER_OCTET_STRING, {'C', 'R', 'I', 'X', '1'});
    char text[4];
    SnmpResponseDestination d{SnmpValueKind::Text, reinterpret_cast<uint8_t*>(text), sizeof text};
    EXPECT_EQ(parseSnmpResponse(message.data(), message.size(), 3, d), SnmpParseResult::Value);
    // Text is cut to three characters so the fourth byte holds the terminator, which EXPECT_STREQ
    // relies on.
    EXPECT_STREQ(text, "CRI");
}

// ---- through the simulated agent

// The bytes of the OCTET STRING at the end of a SLIP-framed set request.
Bytes tunnelledFrame(const Bytes& slip)
{
    Bytes datagram;
    SlipDecoder decoder;
    // The last frame of the read is kept; a request holds one.
    decoder.feed(slip.data(), slip.size(), [&](const uint8_t* f, size_t n) { datagram.assign(f, f + n); });
    // The value is the last element: find its OCTET STRING header behind the tunnel object.
    const Bytes oid = {0x88, 0x03, 0x00, 0x04};
    auto at = std::search(datagram.begin(), datagram.end(), oid.begin(), oid.end());
    if (at == datagram.end())
        return {};
    at += 4;
    // One short-form length byte is assumed, which holds for frames under 128 bytes.
    const size_t n = *at++;
    return Bytes(at, at + long(n));
}

class SnmpTunnel : public LinkFixture
{
protected:
    telosim::SimulatedSupply* tunnelled(const std::string& spec = "18:0-5:TUN1:snmp")
    {
        telosim::SimulatedSupply* supply = connectSimulated(spec);
        if (supply) {
            // Chooses the transport by probing; with a tunnelled supply the SNMP tunnel must be
            // chosen.
            bindChannelTransport();
            EXPECT_EQ(snmpTunnel, 1);
        }
        return supply;
    }
};

TEST_F(SnmpTunnel, ProbeReadsTheSystemDescriptionAndTheOperationsReachTheChannels)
{
    auto* supply = tunnelled();
    ASSERT_TRUE(supply);
    EXPECT_EQ(boundFrameTransport(), &snmpFrameTransport);
    EXPECT_STREQ(snmpSystemDescription(), "CRIX power supply controller (simulated), serial TUN1");

    uint8_t firmware[20] = {};
    EXPECT_EQ(readBytes(channelModule(3), 0x0000, 0, firmware, 20), 20);
    const telosim::ChannelState three = supply->channelState(3);
    EXPECT_EQ(Bytes(firmware, firmware + 20), Bytes(three.firmware, three.firmware + 20));
    uint8_t block[8] = {};
    EXPECT_EQ(readBlock(channelModule(4), CMD_MEASURE_BLOCK0, block, 8), 8);
    EXPECT_EQ(sendCommandWord(channelModule(2), COMMAND_WORD_ON), 2);
    EXPECT_TRUE(supply->channelState(2).status & 1);
    // writeParameter returns 0 when group 2 is accepted and 3 when group 0 is out of range; the
    // supply's user configuration shows the accepted value.
    EXPECT_EQ(writeParameter(channelModule(1), 0x2000, 0, 2, 2), 0); // group 2: accepted
    EXPECT_EQ(supply->channelState(1).userConfig[0], 2);
    EXPECT_EQ(writeParameter(channelModule(1), 0x2000, 0, 0, 2), 3); // group 0: out of range
    uint8_t nothing[8];
    // An empty slot is a refusal (-2) counted as a module read error, not a failed exchange, so no
    // retry is counted.
    EXPECT_EQ(readMemory(channelModule(40), CMD_READ, 0, nothing, 8), -2); // an empty slot: refused
    EXPECT_EQ(moduleReadErrors, 1u);
    EXPECT_EQ(readRetries + writeErrors, 0u);
}

TEST_F(SnmpTunnel, ReadBlockOfEightBytesToChannelFourSendsTwoBytesAndWantsTen)
{
    auto device =
        std::make_shared<ScriptedDevice>(deviceStrings("SCR18", "0012"), [](const Bytes&) { return Bytes{}; });
    ASSERT_TRUE(connect({device}));
    // Marked as cancelled, the communication dialog stops the read after its first failed
    // exchange, so exactly one request is sent.
    communicationProblem.cancelled = true; // one attempt only
    bindFrameTransport(&snmpFrameTransport);
    uint8_t block[8];
    EXPECT_EQ(readBlock(0x84, CMD_MEASURE_BLOCK0, block, 8), -1);
    ASSERT_EQ(device->requests.size(), 1u);
    // A block read is only the module byte and the command byte; eight data bytes plus those two
    // make the ten-byte reply it waits for.
    EXPECT_EQ(tunnelledFrame(device->requests[0]), (Bytes{0x84, 0xC4}));

    // A nine-byte reply is not the ten-byte reply the read waits for.
    device->responder = [](const Bytes& request) {
        Bytes frame = {0x84, 0x06, 1, 2, 3, 4, 5, 6, 7};
        uint8_t id = 0;
        SlipDecoder d;
        d.feed(request.data(), request.size(), [&](const uint8_t* f, size_t n) {
            // request id: after 30 len 02 01 01 04 00 A3 len 02 nn
            const uint8_t* m = f + datagramHeaderSize;
            (void)n;
            // Short-form lengths put the request id's length at m[10]: ids up to 127 take one byte
            // at m[11], larger ones 00 nn, with the low byte at m[12].
            id = m[10] == 1 ? m[11] : m[12];
        });
        Bytes datagram(datagramHeaderSize, 0);
        Bytes message = response(id, BER_OCTET_STRING, frame);
        datagram.insert(datagram.end(), message.begin(), message.end());
        // Twice the datagram plus one is enough, since each byte escapes to at most two and one
        // END follows; resize keeps only what was encoded.
        Bytes slip(datagram.size() * 2 + 1);
        slip.resize(slipEncode(datagram.data(), datagram.size(), slip.data(), slip.size()));
        return slip;
    };
    EXPECT_EQ(readBlock(0x84, CMD_MEASURE_BLOCK0, block, 8), -1);
    // No reset between the two reads, so the count holds the failed attempt of each.
    EXPECT_EQ(readRetries, 2u);
}

TEST_F(SnmpTunnel, RequestIdsRunFromOneTo255AndWrapToOne)
{
    ASSERT_TRUE(tunnelled());
    uint8_t block[2];
    // Runs the id up to 255; the next request must wrap to 1, never 0, which means nothing awaited
    // to the parser.
    while (snmpLastRequestId() != 255)
        ASSERT_EQ(readBlock(channelModule(0), CMD_MEASURE_BLOCK0, block, 2), 2) << int(snmpLastRequestId());
    EXPECT_EQ(readBlock(channelModule(0), CMD_MEASURE_BLOCK0, block, 2), 2);
    EXPECT_EQ(snmpLastRequestId(), 1);
    EXPECT_EQ(readRetries, 0u);
}

TEST_F(SnmpTunnel, FaultsAreRetriedAndALateResponseIsIgnoredWithoutLosingTheNextOne)
{
    auto* supply = tunnelled();
    ASSERT_TRUE(supply);
    uint8_t block[8];
    struct Case {
        const char* what;
        telosim::Faults faults;
    };
    telosim::Faults shortOne, dropped, spoilt, refused;
    shortOne.shortReplies = 1;
    dropped.dropReplies = 1;
    spoilt.corruptReplies = 1;
    refused.errorStatus = 1;
    // A short, lost or spoilt reply each costs exactly one retry, and the retry still returns all
    // eight bytes.
    for (const Case& c : {Case{"short", shortOne}, Case{"lost", dropped}, Case{"spoilt", spoilt}}) {
        resetLinkState();
        supply->setFaults(c.faults);
        EXPECT_EQ(readBlock(channelModule(1), CMD_MEASURE_BLOCK0, block, 8), 8) << c.what;
        EXPECT_EQ(readRetries, 1u) << c.what;
    }
    resetLinkState();
    supply->setFaults(refused);
    // An error status in the response is a refusal by the module (-2), counted as a module read
    // error.
    EXPECT_EQ(readBlock(channelModule(1), CMD_MEASURE_BLOCK0, block, 8), -2);
    EXPECT_EQ(moduleReadErrors, 1u);

    // The late response comes after its second, together with the response to the retry: the
    // late one no longer matches, the retry's one is taken from the same read.
    resetLinkState();
    telosim::Faults late;
    late.lateReplies = 1;
    late.lateBy = std::chrono::milliseconds(1400);
    supply->setFaults(late);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readBlock(channelModule(1), CMD_MEASURE_BLOCK0, block, 8), 8);
    EXPECT_EQ(readRetries, 1u);
    // The read returns only after the delayed response arrived, at least 1400 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
}

TEST_F(SnmpTunnel, SearchFindsTheChannelsAndRawFramesGetNoAnswer)
{
    auto* supply = tunnelled("18:0,4,126:TUN2:snmp");
    ASSERT_TRUE(supply);
    // Only channels 0, 4 and 126 exist in this supply, so the search through the tunnel must find
    // three.
    EXPECT_EQ(searchModules(), 3);
    EXPECT_TRUE(channelTable.channel[126].present());

    // A host that fell back to direct frames would get nothing.
    bindFrameTransport(&usbFrameTransport);
    // One attempt only, so the unanswered raw frame fails at once with -1.
    communicationProblem.cancelled = true;
    uint8_t block[8];
    EXPECT_EQ(readBlock(channelModule(0), CMD_MEASURE_BLOCK0, block, 8), -1);
}

// A probe that gets no answer ends at its one-second deadline: with reads of 333 ms the fourth
// read is cut to what is left of the second, instead of a whole fourth read (1.33 s a probe).
TEST_F(SnmpTunnel, AProbeEndsAtItsDeadline)
{
    auto silent = std::make_shared<ScriptedDevice>(deviceStrings("SILENT", "0012"));
    silent->waitOutTimeouts = true;
    // A timeout override of 0 restores the program's own read time-out, so the deadline arithmetic
    // below holds.
    usbx::setTimeoutOverride(0); // the program's own 333 ms
    ASSERT_TRUE(connect({silent}));
    // Drops the reads made while connecting, leaving only the probe's.
    silent->readTimeouts.clear();
    EXPECT_EQ(snmpProbe(), snmpNoResponse);
    ASSERT_GE(silent->readTimeouts.size(), 3u);
    uint32_t total = 0;
    for (uint32_t t : silent->readTimeouts) {
        EXPECT_LE(t, usbTimeoutMs);
        total += t;
    }
    // Each read waits at most the time left (rounded up to the millisecond).
    EXPECT_LE(total, 1000u + silent->readTimeouts.size());
    // Three full reads take 999 ms; a read after them has at most the last millisecond left.
    // (On a busy machine the three end late and there is none.)
    if (silent->readTimeouts.size() > 3) {
        EXPECT_LT(silent->readTimeouts.back(), usbTimeoutMs);
    }
}

TEST_F(SnmpTunnel, ADirectCrixFailsTheProbesAndKeepsTheDirectSet)
{
    ASSERT_TRUE(connectSimulated("18:0-1"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(snmpProbe(), snmpNoResponse);
    // With no agent, the probe gives up only after its full response time-out.
    EXPECT_GE(std::chrono::steady_clock::now() - start, snmpResponseTimeout);
    usbFlush();
    uint8_t block[8];
    // The failed probes leave the direct frame transport working: a block read still returns its
    // eight bytes.
    EXPECT_EQ(readBlock(channelModule(1), CMD_MEASURE_BLOCK0, block, 8), 8);
}

} // namespace
