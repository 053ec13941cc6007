// libFuzzer target: a request built from the first bytes, then any bytes as its reply, through
// the checks every reply passes before the link takes it (check byte, module byte, address
// echo), as the direct line gives it (closed by its check byte) or the SNMP tunnel (without).
// The checks read nothing beyond the reply's length, and a reply they accept answers the
// request's module and, where it echoes one, the request's address.

#include "link/FrameProtocol.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    // Kind of request and transport, module, data length, two address bytes.
    const int kind = data[0] & 3;
    const bool tunnelled = data[0] & 4;
    const uint8_t module = data[1];
    const int length = (data[2] % (maxFrameData + 1)) & ~1;
    const uint32_t address = data[3] | (data[4] << 8) | ((data[2] & 0x80) ? 0x10000u : 0u);
    data += 5;
    size -= 5;

    uint8_t request[maxFrameSize];
    uint8_t payload[maxFrameData] = {};
    int requestLength = 0;
    switch (kind) {
    case 0: requestLength = buildReadMemoryRequest(request, module, CMD_READ, address, length); break;
    case 1: requestLength = buildReadBlockRequest(request, module, CMD_MEASURE_BLOCK0, length); break;
    case 2: requestLength = buildWriteMemoryRequest(request, module, CMD_WRITE, address, payload, length); break;
    default: requestLength = buildSendCommandRequest(request, module, CMD_ASSIGN_ID, payload, length); break;
    }
    if (requestLength <= 0 || requestLength > maxFrameSize || !frameValid(request, requestLength))
        std::abort(); // the builders themselves must give a valid frame

    // The reply in a buffer of exactly its size, so that a read past it is seen.
    std::vector<uint8_t> reply(data, data + size);
    const int replyLength = static_cast<int>(size);
    const bool valid = frameValid(reply.data(), replyLength);
    const int frameLength = tunnelled ? replyLength : replyLength - 1;
    const bool matches = replyMatchesRequest(request, reply.data(), frameLength);
    if (matches) {
        if (reply[0] != module)
            std::abort();
        if ((request[1] & 0x08) && (reply[1] & STATUS_ADDRESS_ECHO) &&
            std::memcmp(reply.data() + 2, request + 2, 3) != 0)
            std::abort();
    }
    (void)valid;
    return 0;
}
