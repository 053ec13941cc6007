/*
 * Works out a request's length from its command byte, checks the XOR check byte, and unpacks a
 * buffered frame into a Request; feed calls these as bytes arrive.
 */
#include "FrameDecoder.h"

namespace telosim
{

size_t FrameDecoder::frameLength(uint8_t command)
{
    // Example: command 0x0B (write, address, 3 words) gives 3 + 3 + 6 = 12 bytes. Read 0x8B gives
    // 6, since a read carries no data.
    size_t length = 2 + 1; // module, command, check
    if (command & 0x08)
        length += 3;
    if (!(command & 0x80))
        length += size_t(command & 0x07) * 2;
    return length;
}

bool FrameDecoder::checkValid(const uint8_t* frame, size_t length)
{
    uint8_t x = 0x5A;
    for (size_t i = 0; i < length; ++i)
        x ^= frame[i];
    return x == 0;
}

bool FrameDecoder::complete(Request& request)
{
    if (!checkValid(frame, fill)) {
        // The frame is only counted here; feed clears the buffer either way.
        ++bad;
        return false;
    }
    request.module = frame[0];
    request.command = frame[1];
    request.read = (frame[1] & 0x80) != 0;
    request.code = (frame[1] >> 4) & 0x07;
    request.hasAddress = (frame[1] & 0x08) != 0;
    request.length = uint8_t((frame[1] & 0x07) * 2);
    size_t pos = 2;
    if (request.hasAddress) {
        // The third address byte carries only bits 16-17.
        request.address = uint32_t(frame[2]) | uint32_t(frame[3]) << 8 | uint32_t(frame[4] & 0x03) << 16;
        pos = 5;
    }
    // A read carries no data bytes, so its data array stays zeroed.
    if (!request.read)
        for (size_t i = 0; i < request.length; ++i)
            request.data[i] = frame[pos + i];
    return true;
}

} // namespace telosim
