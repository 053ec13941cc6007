#include "link/SnmpTunnel.h"

#include "base/DebugLog.h"
#include "base/ProgramState.h"
#include "link/ChannelAccess.h"
#include "link/FrameProtocol.h"
#include "link/FrameTransport.h"
#include "link/SlipDatagram.h"
#include "link/SnmpMessage.h"
#include "link/UsbLink.h"
#include "usbxpress/UsbDevice.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

namespace
{

// Exchange state. One tunnel per program, used under tunnelLock(); the buffers are static so
// that an exchange allocates nothing.
struct TunnelState {
    SnmpTransmitBuffer transmit;
    uint8_t slipOut[2048];
    uint8_t readBuffer[10240];
    SlipDecoder receive;
    uint8_t lastRequestId = 0;
    uint8_t expectedId = 0; // 0: nothing outstanding
    SnmpResponseDestination destination;
    int outcome = 0;
    char systemDescription[256] = {};
};

TunnelState& state()
{
    static TunnelState instance;
    return instance;
}

// The probe runs before anything else uses the link; the operations hold linkLock() as well.
// Both take this one lock, so that the static buffers are never shared.
std::recursive_mutex& tunnelLock()
{
    return linkLock();
}

// One received SLIP frame: the datagram's headers are skipped, the rest parsed as the response.
void onDatagram(TunnelState& s, const uint8_t* frame, size_t length)
{
    usbx::captureDatagram(false, frame, static_cast<uint32_t>(length));
    if (length < datagramHeaderSize || s.expectedId == 0)
        return;
    int errorStatus = 0;
    switch (parseSnmpResponse(frame + datagramHeaderSize, length - datagramHeaderSize, s.expectedId, s.destination,
                              &errorStatus)) {
    case SnmpParseResult::Ignored: return;
    case SnmpParseResult::Value: s.outcome = 0; break;
    case SnmpParseResult::Exception: s.outcome = s.destination.valueTag; break;
    case SnmpParseResult::ErrorStatus: s.outcome = errorStatus; break;
    case SnmpParseResult::TooLong: s.outcome = snmpValueTooLong; break;
    }
    s.expectedId = 0;
}

// Reads what the device has (at least one byte, waiting up to the read time-out for it, but no
// longer than `limitMs`) and feeds it through the SLIP state. Every byte of a read is used: bytes
// after a frame's end start the next frame. False when the device cannot deliver at all.
bool receive(TunnelState& s, uint32_t limitMs)
{
    uint32_t queued = 0, queueStatus = 0;
    if (SI_CheckRXQueue(usbHandle, &queued, &queueStatus) != SI_SUCCESS)
        queued = 0;
    uint32_t wanted = queued == 0 ? 1 : queued;
    if (wanted > sizeof s.readBuffer)
        wanted = sizeof s.readBuffer;
    uint32_t received = 0;
    const SI_STATUS status = usbx::readWithin(usbHandle, s.readBuffer, wanted, &received, limitMs);
    if (received > 0)
        s.receive.feed(s.readBuffer, received,
                       [&](const uint8_t* frame, size_t length) { onDatagram(s, frame, length); });
    return !(received == 0 && status != SI_SUCCESS && status != SI_READ_TIMED_OUT);
}

} // namespace

int snmpExchange(uint8_t pduType)
{
    std::lock_guard guard(tunnelLock());
    TunnelState& s = state();
    s.lastRequestId = s.lastRequestId == 255 ? 1 : static_cast<uint8_t>(s.lastRequestId + 1);
    s.transmit.finishMessage(pduType, s.lastRequestId);
    const size_t messageLength = s.transmit.length();
    uint8_t* datagram = s.transmit.reserveFront(datagramHeaderSize);
    if (!datagram || !s.transmit.good())
        return snmpNoResponse;
    writeDatagramHeaders(datagram, messageLength);
    const size_t datagramLength = messageLength + datagramHeaderSize;
    const size_t encoded = slipEncode(datagram, datagramLength, s.slipOut, sizeof s.slipOut);
    if (encoded == 0)
        return snmpNoResponse;

    s.expectedId = s.lastRequestId;
    s.outcome = snmpNoResponse;
    uint32_t written = 0;
    SI_Write(usbHandle, s.slipOut, static_cast<uint32_t>(encoded), &written); // not checked: the wait tells
    usbx::captureDatagram(true, datagram, static_cast<uint32_t>(datagramLength));

    // The wait ends at its deadline: each read is cut to the time left, so that an exchange
    // without an answer (a probe of a supply without the tunnel) takes its second and no more.
    const auto deadline = std::chrono::steady_clock::now() + snmpResponseTimeout;
    while (s.expectedId != 0) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            s.expectedId = 0; // a response that comes later no longer matches
            return snmpNoResponse;
        }
        const auto leftMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        // No device: do not spin.
        if (!receive(s, static_cast<uint32_t>(leftMs)))
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(10), left));
    }
    return s.outcome;
}

int snmpProbe()
{
    std::lock_guard guard(tunnelLock());
    TunnelState& s = state();
    char text[sizeof s.systemDescription] = {};
    s.transmit.clear();
    s.transmit.encodeNull();
    s.transmit.encodeOid(snmpSysDescrPrefix, 0);
    s.transmit.encodeSequence(BER_SEQUENCE);
    s.destination = SnmpResponseDestination{SnmpValueKind::Text, reinterpret_cast<uint8_t*>(text), sizeof text};
    const int result = snmpExchange(SNMP_GET_REQUEST);
    if (result == 0)
        std::memcpy(s.systemDescription, text, sizeof text);
    s.destination = SnmpResponseDestination{};
    return result;
}

int snmpTunnelExchange(const uint8_t* request, int n, uint8_t* reply, int replySize, int* replyLength)
{
    std::lock_guard guard(tunnelLock());
    TunnelState& s = state();
    *replyLength = 0;
    if (n < 0 || replySize < 0)
        return snmpNoResponse;
    s.transmit.clear();
    s.transmit.encodeOctetString(request, static_cast<size_t>(n));
    s.transmit.encodeOid(snmpTunnelPrefix, 0);
    s.transmit.encodeSequence(BER_SEQUENCE);
    s.destination = SnmpResponseDestination{SnmpValueKind::Bytes, reply, static_cast<size_t>(replySize)};
    const int result = snmpExchange(SNMP_SET_REQUEST);
    *replyLength = static_cast<int>(s.destination.valueLength);
    s.destination = SnmpResponseDestination{};
    return result;
}

const char* snmpSystemDescription()
{
    return state().systemDescription;
}

uint8_t snmpLastRequestId()
{
    std::lock_guard guard(tunnelLock());
    return state().lastRequestId;
}

void resetSnmpTunnel()
{
    std::lock_guard guard(tunnelLock());
    TunnelState& s = state();
    s.lastRequestId = 0;
    s.expectedId = 0;
    s.receive.reset();
    s.systemDescription[0] = 0;
}

namespace
{
const bool registered = addProgramStateReset(FLOOR_LINK, resetSnmpTunnel);
} // namespace

// ---- the frames as a transport

namespace
{

// The response to the request sent last: its outcome, and the frame it brought. Used under
// linkLock(), as the exchange state is.
struct TunnelReply {
    int result = snmpNoResponse;
    int length = 0;
    uint8_t frame[maxFrameSize];
};

TunnelReply& lastReply()
{
    static TunnelReply instance;
    return instance;
}

// A datagram exchange is whole: the set request goes out and its response is waited for here;
// receive hands over the frame it brought.
int tunnelSendFrame(const uint8_t* request, int length)
{
    TunnelReply& r = lastReply();
    r.result = snmpTunnelExchange(request, length, r.frame, sizeof r.frame, &r.length);
    return length;
}

int tunnelReceiveFrame(uint8_t* reply, int length)
{
    const TunnelReply& r = lastReply();
    if (r.result == 0 && r.length == length) {
        std::memcpy(reply, r.frame, static_cast<size_t>(length));
        return length;
    }
    if (r.result != 0)
        logMessage(LOG_WARNING, "SNMP status %d", r.result);
    if (r.length != length)
        logMessage(LOG_ERROR, "Expected %d bytes, got %d bytes", length, r.length);
    return -1;
}

void tunnelRejectFrame(const uint8_t* request, const uint8_t* reply, bool complete)
{
    if (complete)
        logMessage(LOG_ERROR, "SNMP tunnel: reply of module 0x%02X does not match the request to 0x%02X", reply[0],
                   request[0]);
}

} // namespace

const FrameTransport snmpFrameTransport = {false, tunnelSendFrame, tunnelReceiveFrame, tunnelRejectFrame, nullptr};
