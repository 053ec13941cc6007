// libFuzzer target: bytes from the USB line as the tunnel receives them, in reads of varying
// size, through the SLIP state and the SNMP response parser. Nothing may be read or written
// outside the frame buffer or the response's destination, whatever the lengths claim.

#include "link/SlipDatagram.h"
#include "link/SnmpMessage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // First byte: the request id awaited; second: the destination's size and kind.
    const uint8_t expected = data[0];
    const size_t destinationSize = data[1] & 0x3F;
    const SnmpValueKind kind = (data[1] & 0x40) ? SnmpValueKind::Text : SnmpValueKind::Bytes;
    data += 2;
    size -= 2;

    static SlipDecoder decoder;
    decoder.reset();
    uint8_t destination[64];
    size_t pos = 0;
    while (pos < size) {
        // Reads of 1 to 16 bytes, the length taken from the data itself.
        const size_t n = std::min<size_t>(1 + (data[pos] & 0x0F), size - pos);
        decoder.feed(data + pos, n, [&](const uint8_t* frame, size_t length) {
            if (length < datagramHeaderSize)
                return;
            std::memset(destination, 0xEE, sizeof destination);
            SnmpResponseDestination d{kind, destination, destinationSize};
            int errorStatus = 0;
            const SnmpParseResult result =
                parseSnmpResponse(frame + datagramHeaderSize, length - datagramHeaderSize, expected, d, &errorStatus);
            if (result == SnmpParseResult::Value && kind == SnmpValueKind::Bytes && d.valueLength > destinationSize)
                __builtin_trap();
            for (size_t i = destinationSize; i < sizeof destination; ++i)
                if (destination[i] != 0xEE)
                    __builtin_trap(); // written past the destination
        });
        pos += n;
    }
    return 0;
}
