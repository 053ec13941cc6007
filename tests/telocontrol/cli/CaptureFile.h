#pragma once
// What a TELO_CAPTURE file recorded, decoded here on its own: the pcap records (a direction byte,
// 0 to the device and 1 from it, then the bytes of one buffer), module frames with their check
// byte, and the SNMP requests that the host sent through the tunnel of a type-18 supply (SLIP,
// then IPv4 and UDP headers, then the BER-encoded message).

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace capture
{

using Bytes = std::vector<uint8_t>;

// A capture file of its own under /tmp, removed (with the datagram file beside it) at the end.
class TempCapture
{
public:
    TempCapture()
    {
        char pattern[] = "/tmp/telo_cli_capture_XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd >= 0) {
            close(fd);
            path = pattern;
        }
    }
    ~TempCapture()
    {
        std::remove(path.c_str());
        std::remove((path + ".ip.pcap").c_str());
    }
    TempCapture(const TempCapture&) = delete;
    TempCapture& operator=(const TempCapture&) = delete;
    std::string setting() const { return "TELO_CAPTURE=" + path; }
    std::string path;
};

// The records of a capture file (link type USER0, 147): direction byte and bytes.
inline std::vector<std::pair<int, Bytes>> pcapRecords(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::pair<int, Bytes>> records;
    if (file.size() < 24 || file[20] != 147)
        return records;
    for (size_t at = 24; at + 16 <= file.size();) {
        const uint32_t length = file[at + 8] | (file[at + 9] << 8) | (file[at + 10] << 16) | (file[at + 11] << 24);
        if (length == 0 || at + 16 + length > file.size())
            break;
        records.emplace_back(file[at + 16], Bytes(file.begin() + static_cast<long>(at) + 17,
                                                  file.begin() + static_cast<long>(at + 16 + length)));
        at += 16 + length;
    }
    return records;
}

// A frame with its check byte appended: 0x5A XOR every byte before it.
inline Bytes withCheck(Bytes frame)
{
    uint8_t check = 0x5A;
    for (uint8_t b : frame)
        check ^= b;
    frame.push_back(check);
    return frame;
}

// Object identifiers as they are encoded (1.3 as 0x2B, sub-identifiers in base 128).
// 1.3.6.1.2.1.1.1.0, the system description the probe asks for:
inline const Bytes sysDescrOid = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00};
// 1.3.6.1.4.1.28411.1.1.1027.0, the tunnel object (28411 = 1·128² + 93·128 + 123, 1027 = 8·128 + 3):
inline const Bytes tunnelOid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xDD, 0x7B, 0x01, 0x01, 0x88, 0x03, 0x00};

// One SNMP request as the host sent it: PDU tag, the bound object and its value.
struct SnmpRequest {
    uint8_t pdu = 0; // 0xA0 get, 0xA3 set
    Bytes oid;
    uint8_t valueTag = 0;
    Bytes value;
};

namespace detail
{

// A tag-length-value at `at` within [at, end); `at` moves past it.
struct Tlv {
    uint8_t tag = 0;
    size_t begin = 0, end = 0; // the contents
};

inline bool readTlv(const Bytes& b, size_t& at, size_t end, Tlv& t)
{
    if (at + 2 > end)
        return false;
    t.tag = b[at];
    size_t length = b[at + 1];
    at += 2;
    if (length == 0x81 || length == 0x82) {
        const size_t bytes = length & 0x7F;
        if (at + bytes > end)
            return false;
        length = bytes == 1 ? b[at] : (size_t(b[at]) << 8 | b[at + 1]);
        at += bytes;
    } else if (length > 0x7F) {
        return false;
    }
    if (at + length > end)
        return false;
    t.begin = at;
    t.end = at + length;
    at = t.end;
    return true;
}

} // namespace detail

// The datagram of one SLIP frame (RFC 1055: 0xDB 0xDC is 0xC0, 0xDB 0xDD is 0xDB, 0xC0 ends it);
// nothing when the bytes are no whole frame.
inline std::optional<Bytes> slipFrame(const Bytes& bytes)
{
    if (bytes.empty() || bytes.back() != 0xC0)
        return std::nullopt;
    Bytes out;
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0xC0)
            return std::nullopt;
        if (bytes[i] == 0xDB) {
            if (i + 2 >= bytes.size())
                return std::nullopt;
            ++i;
            if (bytes[i] == 0xDC)
                out.push_back(0xC0);
            else if (bytes[i] == 0xDD)
                out.push_back(0xDB);
            else
                return std::nullopt;
        } else {
            out.push_back(bytes[i]);
        }
    }
    return out;
}

// The SNMP request in one buffer the host wrote: a SLIP frame holding an IPv4 header (20 bytes,
// protocol UDP), a UDP header (8 bytes, to port 161) and the message SEQUENCE { version,
// community, PDU { request id, error status, error index, SEQUENCE { SEQUENCE { OID, value } } } }.
inline std::optional<SnmpRequest> snmpRequest(const Bytes& written)
{
    using detail::readTlv;
    using detail::Tlv;
    const auto datagram = slipFrame(written);
    if (!datagram || datagram->size() < 28 || (*datagram)[0] != 0x45 || (*datagram)[9] != 17 ||
        ((*datagram)[22] << 8 | (*datagram)[23]) != 161)
        return std::nullopt;
    const Bytes& d = *datagram;
    size_t at = 28;
    Tlv message, version, community, pdu, id, status, index, bindings, binding, oid, value;
    if (!readTlv(d, at, d.size(), message) || message.tag != 0x30)
        return std::nullopt;
    at = message.begin;
    if (!readTlv(d, at, message.end, version) || version.tag != 0x02 || !readTlv(d, at, message.end, community) ||
        community.tag != 0x04 || !readTlv(d, at, message.end, pdu))
        return std::nullopt;
    at = pdu.begin;
    if (!readTlv(d, at, pdu.end, id) || !readTlv(d, at, pdu.end, status) || !readTlv(d, at, pdu.end, index) ||
        !readTlv(d, at, pdu.end, bindings) || bindings.tag != 0x30)
        return std::nullopt;
    at = bindings.begin;
    if (!readTlv(d, at, bindings.end, binding) || binding.tag != 0x30)
        return std::nullopt;
    at = binding.begin;
    if (!readTlv(d, at, binding.end, oid) || oid.tag != 0x06 || !readTlv(d, at, binding.end, value))
        return std::nullopt;
    SnmpRequest request;
    request.pdu = pdu.tag;
    request.oid.assign(d.begin() + static_cast<long>(oid.begin), d.begin() + static_cast<long>(oid.end));
    request.valueTag = value.tag;
    request.value.assign(d.begin() + static_cast<long>(value.begin), d.begin() + static_cast<long>(value.end));
    return request;
}

// The SNMP requests the host sent, in order.
inline std::vector<SnmpRequest> snmpRequests(const std::vector<std::pair<int, Bytes>>& records)
{
    std::vector<SnmpRequest> requests;
    for (const auto& [direction, bytes] : records)
        if (direction == 0)
            if (auto request = snmpRequest(bytes))
                requests.push_back(std::move(*request));
    return requests;
}

// The module frames (without check byte) that travelled as the value of sets on the tunnel object.
inline std::vector<Bytes> tunnelledFrames(const std::vector<std::pair<int, Bytes>>& records)
{
    std::vector<Bytes> frames;
    for (const SnmpRequest& r : snmpRequests(records))
        if (r.pdu == 0xA3 && r.oid == tunnelOid && r.valueTag == 0x04)
            frames.push_back(r.value);
    return frames;
}

} // namespace capture
