#pragma once
// A transport of module frames moves bytes: it sends a request and receives its reply. The
// direct line carries each frame as it is, closed by its check byte; the SNMP tunnel carries
// the frames in datagrams that have checksums of their own, without it. Whether a reply is good
// and what it says is decided once, above the transports, by the channel access operations
// (ChannelAccess.h), which run every exchange of the transport bound at connect.

#include <cstdint>

struct FrameTransport {
    // The frames on this transport end in the check byte.
    bool checkByte;
    // Sends one request of `length` bytes; returns the bytes the transport took.
    int (*send)(const uint8_t* request, int length);
    // Receives the reply to the request just sent, at most `length` bytes; returns the bytes
    // received, or -1 when no usable reply came (the transport logs why).
    int (*receive)(uint8_t* reply, int length);
    // After a reply that is not taken: `complete` when it had its length but failed the checks.
    void (*reject)(const uint8_t* request, const uint8_t* reply, bool complete);
    // After a good reply to a request that had failed before (null: nothing to do).
    void (*settle)();
};

// The direct frames through usbWrite / usbRead (UsbLink.cpp).
extern const FrameTransport usbFrameTransport;
// The frames inside the SNMP tunnel's datagrams (SnmpTunnel.cpp).
extern const FrameTransport snmpFrameTransport;
