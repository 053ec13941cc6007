/*
 * Builds and checks module frames. Each builder writes the module byte, then a command byte packed
 * by commandByte, then an optional 18-bit little-endian address and any data. close then appends
 * the XOR check byte that frameValid later verifies over the whole frame. replyMatchesRequest
 * compares a reply's header bytes against the request that was sent.
 */
#include "link/FrameProtocol.h"

#include <cstring>

uint8_t frameCheck(const uint8_t* bytes, int length)
{
    uint8_t check = CHECK_SEED;
    for (int i = 0; i < length; ++i)
        check ^= bytes[i];
    return check;
}

bool frameValid(const uint8_t* frame, int length)
{
    // The check byte is the seed XOR the data, so XOR over the data and its check byte cancels to
    // 0. An empty frame is rejected first.
    return length > 0 && frameCheck(frame, length) == 0;
}

uint8_t commandByte(bool read, uint8_t command, bool withAddress, int length)
{
    // Example: a read with command 2, an address and length 8 gives 0x80|0x20|0x08|4 = 0xAC. The
    // low field holds length / 2, so a length is carried exactly only when it is even and at most
    // 14.
    return static_cast<uint8_t>((read ? 0x80 : 0) | ((command & 7) << 4) | (withAddress ? 0x08 : 0) |
                                ((length >> 1) & 7));
}

bool replyMatchesRequest(const uint8_t* request, const uint8_t* reply, int frameLength)
{
    if (frameLength < 2 || reply[0] != request[0])
        return false;
    const bool addressed = request[1] & 0x08;
    if (addressed && (reply[1] & STATUS_ADDRESS_ECHO))
        return frameLength >= 5 && std::memcmp(reply + 2, request + 2, 3) == 0;
    return true;
}

bool frameLengthValid(int length)
{
    return length >= 0 && length <= maxFrameData && (length & 1) == 0;
}

namespace
{
int putAddress(uint8_t* p, uint32_t address)
{
    p[0] = static_cast<uint8_t>(address & 0xFF);
    p[1] = static_cast<uint8_t>((address >> 8) & 0xFF);
    // Only the low two bits of the third byte are kept, which gives an 18-bit address.
    p[2] = static_cast<uint8_t>((address >> 16) & 3);
    return 3;
}
int close(uint8_t* frame, int length)
{
    // Writes at frame[length], so the caller's buffer needs length + 1 bytes. The returned length
    // includes the check byte.
    frame[length] = frameCheck(frame, length);
    return length + 1;
}
} // namespace

int buildReadMemoryRequest(uint8_t* frame, uint8_t module, uint8_t command, uint32_t address, int length)
{
    frame[0] = module;
    frame[1] = commandByte(true, command, true, length);
    putAddress(frame + 2, address);
    return close(frame, 5);
}

int buildReadBlockRequest(uint8_t* frame, uint8_t module, uint8_t command, int length)
{
    frame[0] = module;
    frame[1] = commandByte(true, command, false, length);
    return close(frame, 2);
}

int buildWriteMemoryRequest(uint8_t* frame, uint8_t module, uint8_t command, uint32_t address, const uint8_t* data,
                            int length)
{
    frame[0] = module;
    frame[1] = commandByte(false, command, true, length);
    putAddress(frame + 2, address);
    if (length > 0)
        std::memcpy(frame + 5, data, static_cast<size_t>(length));
    // The five header bytes come first, then the data, so the frame is 6 + length bytes with the
    // check byte.
    return close(frame, 5 + length);
}

int buildSendCommandRequest(uint8_t* frame, uint8_t module, uint8_t command, const uint8_t* data, int length)
{
    frame[0] = module;
    frame[1] = commandByte(false, command, false, length);
    if (length > 0)
        std::memcpy(frame + 2, data, static_cast<size_t>(length));
    return close(frame, 2 + length);
}
