#pragma once
// The SNMP agent of a type-18 supply as it sits behind the USB bridge: SLIP frames from the host
// carry IPv4/UDP datagrams to port 161, whose SNMPv2c requests the agent answers. Besides the
// system description it serves the tunnel object, whose SET carries a module frame (without
// check byte) to the controller and answers with the module's reply frame.
//
// The SNMP messages are decoded and encoded with Net-SNMP's library; the SLIP framing and the
// IPv4 and UDP headers with their checksums are checked and built here.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace telosim
{

class TunnelAgent
{
public:
    // Answers one module frame (request bytes without check byte) with the reply frame's bytes
    // (without check byte); false when the module frame gets no answer at all.
    using FrameHandler = std::function<bool(const uint8_t* request, size_t n, std::vector<uint8_t>& reply)>;
    // A response, SLIP-framed, to go on the line; `end` is the index within the fed bytes just
    // past the request it answers.
    using Sink = std::function<void(const uint8_t* bytes, size_t n, size_t end)>;

    explicit TunnelAgent(std::string systemDescription);

    void feed(const uint8_t* data, size_t n, const FrameHandler& frames, const Sink& sink);
    void reset();

    // Datagrams dropped: bad IPv4 or UDP header or checksum, not to port 161, no SNMP message.
    uint64_t droppedDatagrams() const { return dropped; }
    uint64_t answeredRequests() const { return answered; }

    // 1.3.6.1.4.1.28411.1.1.1027.0 and 1.3.6.1.2.1.1.1.0
    static const std::vector<uint32_t>& tunnelOid();
    static const std::vector<uint32_t>& sysDescrOid();

    // For the fault "corrupt": the next response datagram's SNMP message is spoilt.
    void spoilNextResponse() { spoil = true; }

private:
    void datagram(const uint8_t* bytes, size_t n, size_t end, const FrameHandler& frames, const Sink& sink);
    bool answer(const uint8_t* message, size_t n, std::vector<uint8_t>& response, const FrameHandler& frames);

    std::string description;
    std::vector<uint8_t> frame;
    bool escaped = false;
    std::vector<uint8_t> lastReply; // what a GET of the tunnel object returns
    uint64_t dropped = 0;
    uint64_t answered = 0;
    bool spoil = false;
};

// The IPv4 and UDP checksums as the agent computes them (RFC 1071 over the header; RFC 768 over
// the pseudo-header, UDP header and payload): 0 when the datagram's own checksums are right.
uint16_t ipv4HeaderSum(const uint8_t* header);
uint16_t udpDatagramSum(const uint8_t* datagram, size_t n);

} // namespace telosim
