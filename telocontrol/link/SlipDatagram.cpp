/*
 * Wraps an SNMP message into an IPv4/UDP datagram and frames it with SLIP for the line.
 * writeDatagramHeaders fills the 28 header bytes in front of the message and computes both
 * checksums with internetSum. The UDP checksum chains over a pseudo-header, the UDP header and the
 * message. slipEncode then escapes the finished datagram into an output buffer.
 */
#include "link/SlipDatagram.h"

namespace
{
void put16(uint8_t* p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value >> 8); // network byte order
    p[1] = static_cast<uint8_t>(value);
}
} // namespace

uint32_t internetSum(const uint8_t* bytes, size_t n, uint32_t sum)
{
    // Bytes are summed as big-endian 16-bit words. An odd last byte counts as a word with a zero
    // low byte.
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += static_cast<uint32_t>(bytes[i]) << 8 | bytes[i + 1];
    if (n % 2)
        sum += static_cast<uint32_t>(bytes[n - 1]) << 8;
    // Folding adds carries back into the low 16 bits, so 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}

uint16_t internetChecksum(const uint8_t* bytes, size_t n)
{
    return static_cast<uint16_t>(~internetSum(bytes, n) & 0xFFFF);
}

void writeDatagramHeaders(uint8_t* datagram, size_t messageLength)
{
    uint8_t* ip = datagram;
    uint8_t* udp = datagram + ipv4HeaderSize;
    const auto udpLength = static_cast<uint16_t>(messageLength + udpHeaderSize);

    ip[0] = 0x45; // version 4, five 32-bit words of header
    ip[1] = 0;    // type of service
    put16(ip + 2, static_cast<uint16_t>(messageLength + datagramHeaderSize));
    put16(ip + 4, 0); // identification
    put16(ip + 6, 0); // flags, fragment offset
    ip[8] = 128;      // time to live
    ip[9] = 17;       // UDP
    // The checksum field must be zero while the header checksum is computed over the header that
    // contains it.
    put16(ip + 10, 0);
    for (int i = 12; i < 20; ++i)
        ip[i] = 0; // source and destination 0.0.0.0
    put16(ip + 10, internetChecksum(ip, ipv4HeaderSize));

    put16(udp, snmpTunnelSourcePort);
    put16(udp + 2, snmpAgentPort);
    put16(udp + 4, udpLength);
    // Zeroed for the same reason: the UDP sum below runs over this field.
    put16(udp + 6, 0);
    // Pseudo-header: both addresses, zero and protocol, UDP length.
    uint8_t pseudo[12] = {};
    for (int i = 0; i < 8; ++i)
        pseudo[i] = ip[12 + i];
    pseudo[9] = 17;
    put16(pseudo + 10, udpLength);
    uint32_t sum = internetSum(pseudo, sizeof pseudo);
    // udpLength covers the UDP header and the message, so the message must lie directly behind the
    // header.
    sum = internetSum(udp, udpLength, sum);
    uint16_t checksum = static_cast<uint16_t>(~sum & 0xFFFF);
    if (checksum == 0)
        checksum = 0xFFFF; // 0 would mean "no checksum"
    put16(udp + 6, checksum);
}

size_t slipEncode(const uint8_t* datagram, size_t n, uint8_t* out, size_t outSize)
{
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t byte = datagram[i];
        // Each END or ESC in the data becomes two bytes, so the output can grow to 2n + 1 bytes.
        if (byte == SLIP_END || byte == SLIP_ESC) {
            if (k + 2 > outSize)
                return 0;
            out[k++] = SLIP_ESC;
            out[k++] = byte == SLIP_END ? SLIP_ESC_END : SLIP_ESC_ESC;
        } else {
            if (k + 1 > outSize)
                return 0;
            out[k++] = byte;
        }
    }
    // The terminating END also needs room. Any shortfall returns 0 instead of a partial frame.
    if (k + 1 > outSize)
        return 0;
    out[k++] = SLIP_END;
    return k;
}
