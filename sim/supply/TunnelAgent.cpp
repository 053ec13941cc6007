/*
 * Implements the agent's receive path: feed undoes the SLIP framing byte by byte, datagram checks
 * the IPv4 and UDP headers, and answer decodes the SNMPv2c message with Net-SNMP and builds the
 * reply. Datagram then wraps that reply in fresh IPv4/UDP headers and SLIP framing for the sink.
 * The partial frame and the escape flag persist between feed calls, so a datagram may arrive in
 * any number of pieces; reset discards them. Counters track dropped datagrams and answered
 * requests, and lastReply keeps the latest module reply for GETs of the tunnel object.
 */
#include "TunnelAgent.h"

#include "FrameDecoder.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace telosim
{

namespace
{

// SLIP's frame-end and escape bytes, and the two codes that stand for them after an escape.
constexpr uint8_t kEnd = 0xC0, kEsc = 0xDB, kEscEnd = 0xDC, kEscEsc = 0xDD;
constexpr size_t kIpHeader = 20, kUdpHeader = 8, kHeaders = kIpHeader + kUdpHeader;
// Bytes of a frame beyond this length are discarded, which later makes the IPv4 total-length check
// fail and the datagram drop.
constexpr size_t kMaxFrame = 4096;

// The library keeps global state (statistics, defaults); the in-process supplies of one program
// may run on several threads.
std::mutex& libraryMutex()
{
    // A function-local static is built on first use, so every TunnelAgent shares this one mutex.
    static std::mutex m;
    return m;
}

// Adds the bytes to the running one's-complement sum as big-endian 16-bit words, padding an odd
// last byte with a zero low byte. It then folds carries back until the sum fits 16 bits. Passing
// one call's result as `sum` chains several buffers into one checksum.
uint32_t sum16(const uint8_t* p, size_t n, uint32_t sum)
{
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += uint32_t(p[i]) << 8 | p[i + 1];
    if (n & 1)
        sum += uint32_t(p[n - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}

uint16_t get16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}
void set16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

std::vector<uint32_t> makeOid(std::initializer_list<uint32_t> parts)
{
    return std::vector<uint32_t>(parts);
}

bool equalOid(const oid* name, size_t length, const std::vector<uint32_t>& wanted)
{
    if (length != wanted.size())
        return false;
    for (size_t i = 0; i < length; ++i)
        if (name[i] != wanted[i])
            return false;
    return true;
}

// True when `name` lies below the object `wanted` without its final instance sub-identifier.
bool withinObject(const oid* name, size_t length, const std::vector<uint32_t>& wanted)
{
    // Compares every sub-identifier but the last, so the object's own name or that name with any
    // other instance suffix matches. Exact instances are caught by equalOid before this is asked.
    const size_t object = wanted.size() - 1;
    if (length < object)
        return false;
    for (size_t i = 0; i < object; ++i)
        if (name[i] != wanted[i])
            return false;
    return true;
}

int compareOid(const oid* name, size_t length, const std::vector<uint32_t>& other)
{
    // The name is copied into an oid array because the library's comparison takes oid values, not
    // uint32_t.
    std::vector<oid> o(other.begin(), other.end());
    return snmp_oid_compare(name, length, o.data(), o.size());
}

void setName(netsnmp_variable_list* v, const std::vector<uint32_t>& name)
{
    std::vector<oid> o(name.begin(), name.end());
    snmp_set_var_objid(v, o.data(), o.size());
}

void setException(netsnmp_variable_list* v, u_char type)
{
    snmp_set_var_typed_value(v, type, nullptr, 0);
}

} // namespace

uint16_t ipv4HeaderSum(const uint8_t* header)
{
    // Over a received header with its checksum field filled in, this is 0 when that checksum is
    // right. Over a header whose checksum field is still zero, it is the checksum to store.
    return uint16_t(~sum16(header, kIpHeader, 0) & 0xFFFF);
}

uint16_t udpDatagramSum(const uint8_t* datagram, size_t n)
{
    // Too short for both headers: the result is nonzero, so callers treat the datagram as bad.
    if (n < kHeaders)
        return 0xFFFF;
    const uint8_t* udp = datagram + kIpHeader;
    const size_t udpLength = n - kIpHeader;
    // Pseudo-header: source and destination addresses from IPv4 bytes 12 to 19, a zero byte,
    // protocol 17 (UDP) and the UDP length. That length is taken from the datagram size, not from
    // the UDP header.
    uint8_t pseudo[12] = {};
    std::memcpy(pseudo, datagram + 12, 8);
    pseudo[9] = 17;
    set16(pseudo + 10, uint16_t(udpLength));
    return uint16_t(~sum16(udp, udpLength, sum16(pseudo, sizeof pseudo, 0)) & 0xFFFF);
}

const std::vector<uint32_t>& TunnelAgent::tunnelOid()
{
    static const std::vector<uint32_t> o = makeOid({1, 3, 6, 1, 4, 1, 28411, 1, 1, 1027, 0});
    return o;
}

const std::vector<uint32_t>& TunnelAgent::sysDescrOid()
{
    static const std::vector<uint32_t> o = makeOid({1, 3, 6, 1, 2, 1, 1, 1, 0});
    return o;
}

TunnelAgent::TunnelAgent(std::string systemDescription) : description(std::move(systemDescription))
{
    frame.reserve(kMaxFrame);
}

void TunnelAgent::reset()
{
    frame.clear();
    escaped = false;
}

void TunnelAgent::feed(const uint8_t* data, size_t n, const FrameHandler& frames, const Sink& sink)
{
    for (size_t i = 0; i < n; ++i) {
        const uint8_t byte = data[i];
        if (escaped) {
            escaped = false;
            // An escape followed by anything else is a framing error: the byte is kept as it is.
            const uint8_t plain = byte == kEscEnd ? kEnd : byte == kEscEsc ? kEsc : byte;
            if (frame.size() < kMaxFrame)
                frame.push_back(plain);
        } else if (byte == kEsc) {
            escaped = true;
        } else if (byte == kEnd) {
            // Back-to-back END bytes give empty frames, which are skipped.
            if (!frame.empty()) {
                std::vector<uint8_t> datagramBytes;
                // Swapping hands the collected bytes to the datagram and leaves the member empty
                // for the next frame; the reserve restores its capacity.
                datagramBytes.swap(frame);
                frame.reserve(kMaxFrame);
                // i + 1 tells the sink where in this call's data the answered request ended.
                datagram(datagramBytes.data(), datagramBytes.size(), i + 1, frames, sink);
            }
        } else if (frame.size() < kMaxFrame) {
            frame.push_back(byte);
        }
    }
}

void TunnelAgent::datagram(const uint8_t* bytes, size_t n, size_t end, const FrameHandler& frames, const Sink& sink)
{
    // IPv4: version 4 without options, the whole datagram, UDP, a good header checksum.
    if (n < kHeaders || bytes[0] != 0x45 || get16(bytes + 2) != n || bytes[9] != 17 || ipv4HeaderSum(bytes) != 0 ||
        (get16(bytes + 6) & 0x3FFF) != 0) {
        // The header checks also require the more-fragments bit and the fragment offset to be
        // clear, because fragments are not reassembled.
        ++dropped;
        return;
    }
    // UDP to the agent's port, its length and its checksum (0: the sender computed none).
    const uint8_t* udp = bytes + kIpHeader;
    // Only the destination port is checked; the source port is kept so the reply can be addressed
    // back to it.
    if (get16(udp + 2) != 161 || get16(udp + 4) != n - kIpHeader ||
        (get16(udp + 6) != 0 && udpDatagramSum(bytes, n) != 0)) {
        ++dropped;
        return;
    }
    std::vector<uint8_t> message;
    // Some refusals inside answer count themselves as dropped. A lost module reply or a failed
    // build counts as neither dropped nor answered.
    if (!answer(bytes + kHeaders, n - kHeaders, message, frames))
        return;
    ++answered;
    if (spoil) {
        spoil = false;
        message[0] ^= 0x01; // no longer a SEQUENCE: the host cannot read it
    }

    // The response goes back the way the request came: addresses and ports swapped.
    std::vector<uint8_t> out(kHeaders + message.size());
    uint8_t* ip = out.data();
    ip[0] = 0x45;
    set16(ip + 2, uint16_t(out.size()));
    // TTL 64 and protocol UDP.
    ip[8] = 64;
    ip[9] = 17;
    std::memcpy(ip + 12, bytes + 16, 4);
    std::memcpy(ip + 16, bytes + 12, 4);
    set16(ip + 10, ipv4HeaderSum(ip));
    uint8_t* u = ip + kIpHeader;
    set16(u, 161);
    set16(u + 2, get16(udp));
    set16(u + 4, uint16_t(kUdpHeader + message.size()));
    std::memcpy(u + kUdpHeader, message.data(), message.size());
    // The UDP checksum field is still zero here. A computed 0 is sent as 0xFFFF because 0 in that
    // field means no checksum.
    uint16_t check = udpDatagramSum(out.data(), out.size());
    set16(u + 6, check == 0 ? 0xFFFF : check);

    std::vector<uint8_t> slip;
    // Worst case every byte is escaped into two, plus the closing END.
    slip.reserve(out.size() * 2 + 1);
    for (uint8_t b : out) {
        if (b == kEnd) {
            slip.push_back(kEsc);
            slip.push_back(kEscEnd);
        } else if (b == kEsc) {
            slip.push_back(kEsc);
            slip.push_back(kEscEsc);
        } else {
            slip.push_back(b);
        }
    }
    slip.push_back(kEnd);
    sink(slip.data(), slip.size(), end);
}

bool TunnelAgent::answer(const uint8_t* message, size_t n, std::vector<uint8_t>& response, const FrameHandler& frames)
{
    // Held for the whole exchange, including the frame handler's call during a SET.
    std::lock_guard lock(libraryMutex());
    netsnmp_session session;
    snmp_sess_init(&session);
    // No session is opened; the struct only carries the settings snmp_parse and snmp_build read.
    session.version = SNMP_VERSION_2c;

    // snmp_parse takes a non-const buffer, so the message is copied first.
    std::vector<u_char> copy(message, message + n);
    netsnmp_pdu* request = snmp_pdu_create(0);
    if (!request)
        return false;
    const int parsed = snmp_parse(nullptr, &session, request, copy.data(), copy.size());
    // Requests of other versions or with a community are not ours: a real agent drops them too.
    if (parsed != SNMPERR_SUCCESS || request->version != SNMP_VERSION_2c || request->community_len != 0 ||
        (request->command != SNMP_MSG_GET && request->command != SNMP_MSG_GETNEXT &&
         request->command != SNMP_MSG_SET)) {
        snmp_free_pdu(request);
        ++dropped;
        return false;
    }

    // The reply starts as a copy of the request, so its variable list holds the requested names in
    // order. Each case below rewrites the values in place.
    netsnmp_pdu* reply = snmp_clone_pdu(request);
    reply->command = SNMP_MSG_RESPONSE;
    reply->errstat = SNMP_ERR_NOERROR;
    reply->errindex = 0;
    bool send = true;

    if (request->command == SNMP_MSG_GET) {
        for (netsnmp_variable_list* v = reply->variables; v; v = v->next_variable) {
            if (equalOid(v->name, v->name_length, sysDescrOid()))
                snmp_set_var_typed_value(v, ASN_OCTET_STR, description.data(), description.size());
            else if (equalOid(v->name, v->name_length, tunnelOid()))
                snmp_set_var_typed_value(v, ASN_OCTET_STR, lastReply.data(), lastReply.size());
            else if (withinObject(v->name, v->name_length, sysDescrOid()) ||
                     withinObject(v->name, v->name_length, tunnelOid()))
                setException(v, SNMP_NOSUCHINSTANCE);
            else
                setException(v, SNMP_NOSUCHOBJECT);
        }
    } else if (request->command == SNMP_MSG_GETNEXT) {
        for (netsnmp_variable_list* v = reply->variables; v; v = v->next_variable) {
            // The served objects in their order: the system description, then the tunnel.
            if (compareOid(v->name, v->name_length, sysDescrOid()) < 0) {
                setName(v, sysDescrOid());
                snmp_set_var_typed_value(v, ASN_OCTET_STR, description.data(), description.size());
            } else if (compareOid(v->name, v->name_length, tunnelOid()) < 0) {
                setName(v, tunnelOid());
                snmp_set_var_typed_value(v, ASN_OCTET_STR, lastReply.data(), lastReply.size());
            } else {
                setException(v, SNMP_ENDOFMIBVIEW);
            }
        }
    } else {
        // A set is checked as a whole before anything is carried out.
        int index = 1;
        // Stops at the first bad variable and records its position; errindex counts from 1.
        for (netsnmp_variable_list* v = request->variables; v && reply->errstat == SNMP_ERR_NOERROR;
             v = v->next_variable, ++index) {
            long status = SNMP_ERR_NOERROR;
            if (equalOid(v->name, v->name_length, tunnelOid())) {
                // A tunnel value must have exactly one byte fewer than FrameDecoder::frameLength
                // gives for its second byte. If that is 6, the value must be 5 bytes long.
                if (v->type != ASN_OCTET_STR)
                    status = SNMP_ERR_WRONGTYPE;
                else if (v->val_len < 2 || v->val_len + 1 != FrameDecoder::frameLength(v->val.string[1]))
                    status = SNMP_ERR_WRONGLENGTH; // not one whole module frame
            } else if (equalOid(v->name, v->name_length, sysDescrOid())) {
                status = SNMP_ERR_NOTWRITABLE;
            } else {
                status = SNMP_ERR_NOCREATION;
            }
            if (status != SNMP_ERR_NOERROR) {
                reply->errstat = status;
                reply->errindex = index;
            }
        }
        // Runs only when every variable passed. Each variable's frame goes to the handler in
        // order, and its value is replaced by the module's reply, which also becomes what a GET of
        // the tunnel returns.
        for (netsnmp_variable_list* v = reply->variables; v && reply->errstat == SNMP_ERR_NOERROR;
             v = v->next_variable) {
            std::vector<uint8_t> frameReply;
            if (!frames(v->val.string, v->val_len, frameReply)) {
                send = false; // the module's reply got lost: the agent has nothing to say
                break;
            }
            lastReply = frameReply;
            snmp_set_var_typed_value(v, ASN_OCTET_STR, frameReply.data(), frameReply.size());
        }
    }

    if (send) {
        size_t size = 4096, offset = 0;
        auto* packet = static_cast<u_char*>(std::malloc(size));
        size_t length = size;
        if (packet && snmp_build(&packet, &length, &offset, &session, reply) == SNMPERR_SUCCESS) {
            // Built from the end of the buffer when the library encodes in reverse, else from its start.
            if (offset > 0)
                response.assign(packet + size - offset, packet + size);
            else
                response.assign(packet, packet + (size - length));
        } else {
            send = false;
        }
        std::free(packet);
    }
    // Both PDUs are freed on every path that created the reply.
    snmp_free_pdu(reply);
    snmp_free_pdu(request);
    return send;
}

} // namespace telosim
