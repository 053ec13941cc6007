// The simulated supply's SNMP agent behind SLIP: requests built with Net-SNMP's library as a
// client would, framed by hand; the agent's answers and refusals as a real agent gives them.

#include "TunnelAgent.h"
#include "supply/SimulatedSupply.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// One variable binding. The OID is converted to the library's oid type when added, and GET and
// GETNEXT send the default NULL type with no value.
struct Binding {
    std::vector<uint32_t> name;
    u_char type = ASN_NULL;
    Bytes value;
};

// Builds an SNMPv2c message with the library's encoder. The PDU gets a malloc'd copy of the
// community because snmp_free_pdu frees it with the PDU. snmp_build takes the buffer's address, so
// the buffer is freed through packet afterwards; a failed build gives an empty result.
Bytes snmpMessage(int command, long id, const std::vector<Binding>& bindings, const char* community = "")
{
    netsnmp_session session;
    snmp_sess_init(&session);
    session.version = SNMP_VERSION_2c;
    session.community = reinterpret_cast<u_char*>(const_cast<char*>(community));
    session.community_len = std::strlen(community);
    netsnmp_pdu* pdu = snmp_pdu_create(command);
    pdu->reqid = id;
    pdu->version = SNMP_VERSION_2c;
    pdu->community = static_cast<u_char*>(std::malloc(session.community_len + 1));
    std::memcpy(pdu->community, community, session.community_len + 1);
    pdu->community_len = session.community_len;
    for (const Binding& b : bindings) {
        std::vector<oid> name(b.name.begin(), b.name.end());
        snmp_pdu_add_variable(pdu, name.data(), name.size(), b.type, b.value.data(), b.value.size());
    }
    size_t size = 2048, offset = 0, length = size;
    auto* packet = static_cast<u_char*>(std::malloc(size));
    Bytes out;
    if (snmp_build(&packet, &length, &offset, &session, pdu) == SNMPERR_SUCCESS)
        out = offset ? Bytes(packet + size - offset, packet + size) : Bytes(packet, packet + (size - length));
    std::free(packet);
    snmp_free_pdu(pdu);
    return out;
}

// Ones' complement sum of big-endian 16-bit words, with an odd last byte taken as a high byte.
// Carries fold back, e.g. 0xFFFF + 0x0002 = 0x10001 becomes 0x0001 + 0x0001 = 0x0002. The seed s
// carries the pseudo-header sum into the UDP sum.
uint16_t sum(const uint8_t* p, size_t n, uint32_t s = 0)
{
    for (size_t i = 0; i + 1 < n; i += 2)
        s += uint32_t(p[i]) << 8 | p[i + 1];
    if (n & 1)
        s += uint32_t(p[n - 1]) << 8;
    while (s >> 16)
        s = (s & 0xFFFF) + (s >> 16);
    return uint16_t(s);
}

// IPv4/UDP around the message to port 161, SLIP-framed; `spoil` 1 breaks the IPv4 checksum,
// 2 the UDP checksum.
Bytes slipDatagram(const Bytes& message, int spoil = 0, uint16_t port = 161)
{
    // The 28 bytes are the 20-byte IPv4 header and the 8-byte UDP header; the other header fields,
    // the addresses included, stay zero.
    Bytes d(28 + message.size(), 0);
    // Version 4 with a five-word header, total length, TTL 128 and protocol 17 (UDP). The checksum
    // is taken while its own field is still zero.
    d[0] = 0x45;
    d[2] = uint8_t(d.size() >> 8);
    d[3] = uint8_t(d.size());
    d[8] = 128;
    d[9] = 17;
    uint16_t c = uint16_t(~sum(d.data(), 20));
    d[10] = uint8_t(c >> 8);
    d[11] = uint8_t(c);
    d[20] = 0x04;
    d[22] = uint8_t(port >> 8);
    d[23] = uint8_t(port);
    const size_t udpLength = 8 + message.size();
    d[24] = uint8_t(udpLength >> 8);
    d[25] = uint8_t(udpLength);
    std::copy(message.begin(), message.end(), d.begin() + 28);
    // The pseudo-header has the same zero addresses, a zero byte, protocol 17 and the UDP length.
    // Its sum seeds the sum over the UDP header and data, taken while the UDP checksum field is
    // zero.
    const uint8_t pseudo[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 17, uint8_t(udpLength >> 8), uint8_t(udpLength)};
    c = uint16_t(~sum(d.data() + 20, udpLength, sum(pseudo, 12)));
    d[26] = uint8_t(c >> 8);
    d[27] = uint8_t(c);
    // Flipping one bit after both checksums are set breaks only the chosen checksum.
    if (spoil == 1)
        d[11] ^= 1;
    if (spoil == 2)
        d[27] ^= 1;
    Bytes slip;
    // SLIP escapes END (0xC0) as 0xDB 0xDC and ESC (0xDB) as 0xDB 0xDD, so the only 0xC0 is the
    // closing END.
    for (uint8_t b : d) {
        if (b == 0xC0)
            slip.insert(slip.end(), {0xDB, 0xDC});
        else if (b == 0xDB)
            slip.insert(slip.end(), {0xDB, 0xDD});
        else
            slip.push_back(b);
    }
    slip.push_back(0xC0);
    return slip;
}

// The response PDU in the agent's answer, decoded with the library; null when none came.
struct Response {
    // Owns the parsed PDU and frees it on destruction, so a failed ASSERT leaves the test without
    // leaking it.
    netsnmp_pdu* pdu = nullptr;
    ~Response()
    {
        if (pdu)
            snmp_free_pdu(pdu);
    }
};

bool readResponse(telosim::SimulatedSupply& supply, Response& response)
{
    uint8_t buffer[4096];
    // One read within 200 ms must hold the whole datagram, ending with END; otherwise the call
    // counts as no reply.
    const size_t n = supply.hostRead(buffer, sizeof buffer, 200ms);
    if (n == 0 || buffer[n - 1] != 0xC0)
        return false;
    Bytes d;
    // Undoes the SLIP escapes and stops before the final END; an ESC followed by anything but 0xDC
    // becomes 0xDB.
    for (size_t i = 0; i + 1 < n; ++i) {
        if (buffer[i] == 0xDB) {
            d.push_back(buffer[i + 1] == 0xDC ? 0xC0 : 0xDB);
            ++i;
        } else {
            d.push_back(buffer[i]);
        }
    }
    // A header with a correct checksum sums to 0xFFFF. Only the low byte of the source port is
    // compared with 161, and the pseudo-header takes its length from the reply's UDP length field.
    EXPECT_EQ(sum(d.data(), 20), 0xFFFF) << "IPv4 checksum";
    EXPECT_EQ(d[21], 161) << "from the agent's port";
    const uint8_t pseudo[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 17, d[24], d[25]};
    EXPECT_EQ(sum(d.data() + 20, d.size() - 20, sum(pseudo, 12)), 0xFFFF) << "UDP checksum";
    netsnmp_session session;
    snmp_sess_init(&session);
    // The SNMP message starts after the 28 header bytes; the parse fills response.pdu, which
    // Response frees.
    response.pdu = snmp_pdu_create(0);
    return snmp_parse(nullptr, &session, response.pdu, d.data() + 28, d.size() - 28) == SNMPERR_SUCCESS;
}

const std::vector<uint32_t> sysDescr = {1, 3, 6, 1, 2, 1, 1, 1, 0};
const std::vector<uint32_t> tunnel = {1, 3, 6, 1, 4, 1, 28411, 1, 1, 1027, 0};

telosim::SupplyOptions tunnelled()
{
    // The fourth field snmp enables the tunnel. OptionOnlyForTypeEighteen shows it is refused for
    // type 16, and that another suffix stays part of the serial.
    auto options = telosim::SupplyOptions::parse("18:0-3:AG1:snmp");
    EXPECT_TRUE(options && options->snmpTunnel);
    return *options;
}

TEST(TunnelAgent, OptionOnlyForTypeEighteen)
{
    EXPECT_FALSE(telosim::SupplyOptions::parse("16:0-3:AG1:snmp"));
    EXPECT_EQ(telosim::SupplyOptions::parse("18:0-3:AG1:udp")->serial, "AG1:udp");
    EXPECT_FALSE(telosim::SupplyOptions::parse("18:0-3:AG1")->snmpTunnel);
}

TEST(TunnelAgent, GetsGetNextsAndTheirExceptions)
{
    telosim::SimulatedSupply supply(tunnelled());
    struct Case {
        const char* what;
        int command;
        std::vector<uint32_t> name;
        u_char type;
    } cases[] = {
        {"system description", SNMP_MSG_GET, sysDescr, ASN_OCTET_STR},
        {"another instance", SNMP_MSG_GET, {1, 3, 6, 1, 2, 1, 1, 1, 1}, SNMP_NOSUCHINSTANCE},
        {"tunnel with another instance", SNMP_MSG_GET, {1, 3, 6, 1, 4, 1, 28411, 1, 1, 1027, 5}, SNMP_NOSUCHINSTANCE},
        {"an object not served", SNMP_MSG_GET, {1, 3, 6, 1, 2, 1, 1, 5, 0}, SNMP_NOSUCHOBJECT},
        {"next of the system", SNMP_MSG_GETNEXT, {1, 3, 6, 1, 2, 1, 1}, ASN_OCTET_STR},
        {"next past the tunnel", SNMP_MSG_GETNEXT, tunnel, SNMP_ENDOFMIBVIEW},
    };
    // Each case uses a new request id, so the reply is matched to its request. Absent objects and
    // instances come back as exception types with status noError, and a GETNEXT from the tunnel
    // OID gives endOfMibView.
    long id = 1;
    for (const Case& c : cases) {
        const Bytes slip = slipDatagram(snmpMessage(c.command, id, {{c.name, ASN_NULL, {}}}));
        ASSERT_TRUE(supply.hostWrite(slip.data(), slip.size()));
        Response r;
        ASSERT_TRUE(readResponse(supply, r)) << c.what;
        EXPECT_EQ(r.pdu->command, SNMP_MSG_RESPONSE) << c.what;
        EXPECT_EQ(r.pdu->reqid, id) << c.what;
        EXPECT_EQ(r.pdu->errstat, SNMP_ERR_NOERROR) << c.what;
        ASSERT_TRUE(r.pdu->variables) << c.what;
        EXPECT_EQ(r.pdu->variables->type, c.type) << c.what;
        ++id;
    }
}

TEST(TunnelAgent, SetCarriesAFrameAndRefusesWhatARealAgentRefuses)
{
    telosim::SimulatedSupply supply(tunnelled());
    // Read 8 bytes of channel 2's firmware identity: module, command, address; no check byte.
    const Bytes frame = {0x82, 0xAC, 0x00, 0x00, 0x00};
    // The frame follows readMemory's layout without the check byte: 0xAC is 0x80|0x20|0x08|(8 >>
    // 1), 8 bytes at address 0. The value set in reply is a five-byte header with status 0x0E and
    // the address echo, then the 8 data bytes: 13 in all.
    Bytes slip = slipDatagram(snmpMessage(SNMP_MSG_SET, 9, {{tunnel, ASN_OCTET_STR, frame}}));
    ASSERT_TRUE(supply.hostWrite(slip.data(), slip.size()));
    {
        Response r;
        ASSERT_TRUE(readResponse(supply, r));
        EXPECT_EQ(r.pdu->errstat, SNMP_ERR_NOERROR);
        ASSERT_EQ(r.pdu->variables->type, ASN_OCTET_STR);
        const Bytes reply(r.pdu->variables->val.string, r.pdu->variables->val.string + r.pdu->variables->val_len);
        ASSERT_EQ(reply.size(), 13u);
        EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 5), (Bytes{0x82, 0x0E, 0x00, 0x00, 0x00}));
        EXPECT_EQ(std::string(reply.begin() + 5, reply.end()), "YKR SimC");
    }
    struct Case {
        const char* what;
        Binding binding;
        long status;
    } cases[] = {
        {"not an OCTET STRING", {tunnel, ASN_INTEGER, {0, 0, 0, 1}}, SNMP_ERR_WRONGTYPE},
        {"not one whole frame", {tunnel, ASN_OCTET_STR, {0x82, 0xAC, 0x00}}, SNMP_ERR_WRONGLENGTH},
        {"read only", {sysDescr, ASN_OCTET_STR, {'x'}}, SNMP_ERR_NOTWRITABLE},
        {"not served", {{1, 3, 6, 1, 4, 1, 9, 0}, ASN_OCTET_STR, {'x'}}, SNMP_ERR_NOCREATION},
    };
    // Each refused set carries one binding, so errindex 1 points at it.
    for (const Case& c : cases) {
        slip = slipDatagram(snmpMessage(SNMP_MSG_SET, 10, {c.binding}));
        ASSERT_TRUE(supply.hostWrite(slip.data(), slip.size()));
        Response r;
        ASSERT_TRUE(readResponse(supply, r)) << c.what;
        EXPECT_EQ(r.pdu->errstat, c.status) << c.what;
        EXPECT_EQ(r.pdu->errindex, 1) << c.what;
    }
}

TEST(TunnelAgent, DropsBadDatagramsForeignCommunitiesAndRawFrames)
{
    telosim::SimulatedSupply supply(tunnelled());
    const Bytes get = snmpMessage(SNMP_MSG_GET, 3, {{sysDescr, ASN_NULL, {}}});
    // None of these is answered within 50 ms. They are a broken IPv4 checksum, a broken UDP
    // checksum, port 162, a community other than the one the answered requests use, and a bare
    // module frame with a check byte computed as checkByte does.
    for (const Bytes& slip : {slipDatagram(get, 1), slipDatagram(get, 2), slipDatagram(get, 0, 162),
                              slipDatagram(snmpMessage(SNMP_MSG_GET, 3, {{sysDescr, ASN_NULL, {}}}, "public")),
                              // a raw module frame: read block 0 of channel 1, with check byte
                              Bytes{0x81, 0xC4, uint8_t(0x5A ^ 0x81 ^ 0xC4)}}) {
        ASSERT_TRUE(supply.hostWrite(slip.data(), slip.size()));
        uint8_t buffer[64];
        EXPECT_EQ(supply.hostRead(buffer, sizeof buffer, 50ms), 0u);
    }
    // The raw frame's bytes are line noise in front of the next datagram, which is lost with
    // them; the one after is answered.
    const Bytes slip = slipDatagram(get);
    // The first send follows the raw frame's unterminated bytes and is lost with them; the second
    // is answered.
    for (bool answered : {false, true}) {
        ASSERT_TRUE(supply.hostWrite(slip.data(), slip.size()));
        Response r;
        EXPECT_EQ(readResponse(supply, r), answered);
    }
}

} // namespace
