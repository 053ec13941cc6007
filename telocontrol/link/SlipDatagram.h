#pragma once
// The datagram around a tunnelled SNMP message (IPv4 and UDP headers with their checksums) and
// its SLIP framing on the USB line.

#include <cstddef>
#include <cstdint>

constexpr size_t ipv4HeaderSize = 20;
constexpr size_t udpHeaderSize = 8;
constexpr size_t datagramHeaderSize = ipv4HeaderSize + udpHeaderSize;
constexpr uint16_t snmpTunnelSourcePort = 1024;
constexpr uint16_t snmpAgentPort = 161;

constexpr uint8_t SLIP_END = 0xC0;
constexpr uint8_t SLIP_ESC = 0xDB;
constexpr uint8_t SLIP_ESC_END = 0xDC;
constexpr uint8_t SLIP_ESC_ESC = 0xDD;

// The ones'-complement sum of RFC 1071 over the bytes, folded, not yet complemented; `sum`
// carries on from an earlier part.
uint32_t internetSum(const uint8_t* bytes, size_t n, uint32_t sum = 0);
uint16_t internetChecksum(const uint8_t* bytes, size_t n);

// Writes the IPv4 and UDP headers for a message of `messageLength` bytes that follows them
// directly: `datagram` points at the 28 header bytes, the message behind them.
void writeDatagramHeaders(uint8_t* datagram, size_t messageLength);

// SLIP-encodes a datagram into `out` (room for `outSize` bytes), ending with one END byte and
// none before. Returns the encoded length, or 0 when it does not fit.
size_t slipEncode(const uint8_t* datagram, size_t n, uint8_t* out, size_t outSize);

// Collects SLIP frames from the bytes of successive reads. Bytes after a frame's end belong to
// the next frame and are kept; an overlong frame is cut at the buffer's last byte.
class SlipDecoder
{
public:
    static constexpr size_t frameSize = 2048;

    // Feeds `n` received bytes; calls onFrame(frame, length) for every completed, non-empty frame.
    template <class OnFrame> void feed(const uint8_t* bytes, size_t n, OnFrame&& onFrame)
    {
        for (size_t i = 0; i < n; ++i) {
            const uint8_t byte = bytes[i];
            if (escaped) {
                escaped = false;
                store(byte == SLIP_ESC_END ? SLIP_END : byte == SLIP_ESC_ESC ? SLIP_ESC : byte);
            } else if (byte == SLIP_ESC) {
                escaped = true;
            } else if (byte == SLIP_END) {
                if (fill > 0) {
                    const size_t length = fill;
                    fill = 0;
                    onFrame(static_cast<const uint8_t*>(frame), length);
                }
            } else {
                store(byte);
            }
        }
    }
    void reset()
    {
        fill = 0;
        escaped = false;
    }
    size_t pending() const { return fill; }

private:
    void store(uint8_t byte)
    {
        if (fill < frameSize)
            frame[fill++] = byte;
        else
            frame[frameSize - 1] = byte; // the count stops at the last byte
    }

    uint8_t frame[frameSize] = {};
    size_t fill = 0;
    bool escaped = false;
};
