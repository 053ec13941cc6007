#include "link/ChannelAccess.h"

#include "base/ProgramState.h"
#include "base/UiHooks.h"
#include "link/FrameProtocol.h"
#include "link/FrameTransport.h"
#include "link/UsbLink.h"

#include <cstdio>
#include <cstring>

std::atomic<uint32_t> readRetries{0};
std::atomic<uint32_t> writeErrors{0};
std::atomic<uint32_t> moduleReadErrors{0};
std::atomic<uint32_t> moduleWriteErrors{0};
CommunicationProblem communicationProblem;

namespace
{

std::atomic<const FrameTransport*> boundTransport{nullptr};
std::atomic<const std::atomic<bool>*> abandonFlag{nullptr};

constexpr int silentRetries = 5;

enum class Direction { Read, Write };

bool retryPolicy();
void endOperation();

// Sends the request until a good reply of `replyLength` bytes arrives or the retry policy gives
// up. `request` and `replyLength` are those of the frame closed by its check byte; a transport
// without check bytes carries the frame without its last byte. Runs under linkLock().
//
// A reply is good when its length and (where the transport carries it) its check byte are right
// and it answers this request (module byte, address echo). Anything else costs a retry.
bool exchange(const FrameTransport& transport, const uint8_t* request, int requestLength, uint8_t* reply,
              int replyLength, Direction direction, bool giveUpOnShortSend)
{
    const int unchecked = transport.checkByte ? 0 : 1;
    const int sendLength = requestLength - unchecked;
    const int expected = replyLength - unchecked;
    for (bool failedBefore = false;; failedBefore = true) {
        const int sent = transport.send(request, sendLength);
        // A read request the link did not take in full is not worth a retry.
        if (giveUpOnShortSend && sent < sendLength)
            return false;
        const int received = transport.receive(reply, expected);
        const bool complete = received == expected;
        if (complete && (!transport.checkByte || frameValid(reply, expected)) &&
            replyMatchesRequest(request, reply, replyLength - 1)) {
            if (failedBefore && transport.settle)
                transport.settle();
            return true;
        }
        transport.reject(request, reply, complete);
        (direction == Direction::Read ? readRetries : writeErrors).fetch_add(1, std::memory_order_relaxed);
        if (!retryPolicy())
            return false;
    }
}

// One whole exchange under the link's lock, retries and the dialog included; the dialog is
// closed before the lock is released. False also when no transport is bound.
bool lockedExchange(const uint8_t* request, int requestLength, uint8_t* reply, int replyLength, Direction direction,
                    bool giveUpOnShortSend = false)
{
    const FrameTransport* transport = boundTransport.load(std::memory_order_acquire);
    if (!transport)
        return false;
    std::lock_guard guard(linkLock());
    const bool good = exchange(*transport, request, requestLength, reply, replyLength, direction, giveUpOnShortSend);
    endOperation();
    return good;
}

// A read reply that passed the checks: its `length` data bytes (after the address echo where
// the status announces one and the frame has room for it); a refusal gives -2 and counts as a
// module error. `frameLength` counts the reply without its check byte.
int decodeReadReply(const uint8_t* reply, int frameLength, uint8_t* buffer, int length)
{
    const uint8_t status = reply[1];
    if ((status & STATUS_CODE_MASK) == STATUS_REFUSED) {
        moduleReadErrors.fetch_add(1, std::memory_order_relaxed);
        return -2;
    }
    const int offset = (status & STATUS_ADDRESS_ECHO) && 5 + length <= frameLength ? 5 : 2;
    if (length > 0)
        std::memcpy(buffer, reply + offset, static_cast<size_t>(length));
    return length;
}

// A write reply that passed the checks: `success` on an acknowledge; a refusal gives -2 and
// counts as a module error, any other status -2.
int decodeWriteReply(const uint8_t* reply, int success)
{
    const uint8_t code = reply[1] & STATUS_CODE_MASK;
    if (code == STATUS_ACKNOWLEDGE)
        return success;
    if (code == STATUS_REFUSED)
        moduleWriteErrors.fetch_add(1, std::memory_order_relaxed);
    return -2;
}

} // namespace

void bindFrameTransport(const FrameTransport* transport)
{
    boundTransport = transport;
}

const FrameTransport* boundFrameTransport()
{
    return boundTransport;
}

namespace
{

// A read request's exchange and its reply's data.
int readExchange(const uint8_t* request, int requestLength, int replyLength, uint8_t* buffer, int length,
                 bool giveUpOnShortSend = false)
{
    uint8_t reply[maxFrameSize];
    if (!lockedExchange(request, requestLength, reply, replyLength, Direction::Read, giveUpOnShortSend))
        return -1;
    return decodeReadReply(reply, replyLength - 1, buffer, length);
}

} // namespace

int readMemory(uint8_t module, uint8_t command, uint32_t address, uint8_t* buffer, int length)
{
    if (!frameLengthValid(length))
        return -1;
    uint8_t request[maxFrameSize];
    const int requestLength = buildReadMemoryRequest(request, module, command, address, length);
    return readExchange(request, requestLength, readMemoryReplyLength(length), buffer, length, true);
}

int readBlock(uint8_t module, uint8_t command, uint8_t* buffer, int length)
{
    if (!frameLengthValid(length))
        return -1;
    uint8_t request[maxFrameSize];
    const int requestLength = buildReadBlockRequest(request, module, command, length);
    return readExchange(request, requestLength, readBlockReplyLength(length), buffer, length);
}

int writeMemory(uint8_t module, uint8_t command, uint32_t address, const uint8_t* data, int length)
{
    if (!frameLengthValid(length))
        return -1;
    uint8_t request[maxFrameSize];
    uint8_t reply[maxFrameSize];
    const int requestLength = buildWriteMemoryRequest(request, module, command, address, data, length);
    if (!lockedExchange(request, requestLength, reply, writeMemoryReplyLength, Direction::Write))
        return -1;
    return decodeWriteReply(reply, length);
}

int sendCommand(uint8_t module, uint8_t command, const uint8_t* data, int length)
{
    if (!frameLengthValid(length))
        return -1;
    uint8_t request[maxFrameSize];
    uint8_t reply[maxFrameSize];
    const int requestLength = buildSendCommandRequest(request, module, command, data, length);
    if (!lockedExchange(request, requestLength, reply, sendCommandReplyLength, Direction::Write))
        return -1;
    return decodeWriteReply(reply, length) == length ? length : -1;
}

int writeMemoryWithResult(uint8_t module, uint8_t command, uint32_t address, const uint8_t* data, int length,
                          uint16_t* result, int resultLength)
{
    if (!frameLengthValid(length))
        return -1;
    uint8_t request[maxFrameSize];
    uint8_t reply[maxFrameSize];
    const int requestLength = buildWriteMemoryRequest(request, module, command, address, data, length);
    if (!lockedExchange(request, requestLength, reply, writeWithResultReplyLength, Direction::Write))
        return -1;
    const int decoded = decodeWriteReply(reply, resultLength);
    if (decoded == resultLength && resultLength == 2 && result)
        *result = static_cast<uint16_t>(reply[5] | (reply[6] << 8));
    return decoded;
}

namespace
{

// Runs `transfer(k, done, chunk)` for chunks of at most 8 bytes until one does not complete;
// returns the bytes transferred.
template <typename Transfer> int inChunks(int length, Transfer transfer)
{
    int done = 0;
    for (int k = 0; done < length; ++k) {
        const int chunk = length - done < chunkSize ? length - done : chunkSize;
        if (transfer(k, done, chunk) != chunk)
            break;
        done += chunk;
    }
    return done;
}

// Chunk k of a byte transfer: the offset is kept to 16 bits.
uint32_t byteChunkAddress(uint32_t base, uint32_t offset, int k)
{
    return base + ((offset + static_cast<uint32_t>(chunkSize * k)) & 0xFFFF);
}

// Chunk k of a transfer in 16-bit words.
uint32_t wordChunkAddress(uint32_t address, int k)
{
    return address + static_cast<uint32_t>(k * (chunkSize / 2));
}

} // namespace

int readBytes(uint8_t module, uint32_t base, uint32_t offset, uint8_t* buffer, int length)
{
    return inChunks(length, [&](int k, int done, int chunk) {
        return readMemory(module, CMD_READ, byteChunkAddress(base, offset, k), buffer + done, chunk);
    });
}

int writeBytes(uint8_t module, uint32_t base, uint32_t offset, const uint8_t* data, int length)
{
    return inChunks(length, [&](int k, int done, int chunk) {
        return writeMemory(module, CMD_WRITE, byteChunkAddress(base, offset, k), data + done, chunk);
    });
}

int readWords(uint8_t module, uint32_t address, uint8_t* buffer, int length)
{
    return inChunks(length, [&](int k, int done, int chunk) {
        return readMemory(module, CMD_READ, wordChunkAddress(address, k), buffer + done, chunk);
    });
}

int writeWords(uint8_t module, uint32_t address, const uint8_t* data, int length)
{
    return inChunks(length, [&](int k, int done, int chunk) {
        return writeMemory(module, CMD_WRITE, wordChunkAddress(address, k), data + done, chunk);
    });
}

int writeParameter(uint8_t module, uint32_t base, uint32_t offset, uint32_t value, int size)
{
    if (size != 2 && size != 4)
        return -1;
    const uint8_t data[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    uint16_t result = 0;
    if (writeMemoryWithResult(module, CMD_WRITE, PARAMETER_SPACE + base + offset, data, size, &result, 2) != 2)
        return -1;
    return result;
}

int sendCommandWord(uint8_t module, uint16_t word)
{
    const uint8_t data[2] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
    return sendCommand(module, CMD_WRITE, data, 2);
}

void assignModuleId(uint32_t serialNumber, uint16_t moduleId, uint16_t groupId)
{
    const uint8_t data[4] = {static_cast<uint8_t>(moduleId), static_cast<uint8_t>(moduleId >> 8),
                             static_cast<uint8_t>(groupId), static_cast<uint8_t>(groupId >> 8)};
    writeMemory(static_cast<uint8_t>(serialNumber >> 18), CMD_ASSIGN_ID, serialNumber & 0x3FFFF, data, 4);
}

void abandonExchangesWhen(const std::atomic<bool>* flag)
{
    abandonFlag = flag;
}

bool exchangesAbandoned()
{
    const std::atomic<bool>* flag = abandonFlag.load();
    return flag && flag->load();
}

std::recursive_mutex& linkLock()
{
    static std::recursive_mutex lock;
    return lock;
}

std::mutex& communicationProblemLock()
{
    static std::mutex lock;
    return lock;
}

CommunicationProblem communicationProblemState()
{
    std::lock_guard guard(communicationProblemLock());
    return communicationProblem;
}

namespace
{

// The retry policy shared by the transports: true to send the request again. Runs with
// linkLock() held, after a failed exchange.
bool retryPolicy()
{
    if (exchangesAbandoned())
        return false;
    // The hooks below may wait for the operator: the state's own lock is never held across them.
    CommunicationProblem state = communicationProblemState();
    if (state.cancelled)
        return false;
    if (state.failureCount < silentRetries) {
        std::lock_guard guard(communicationProblemLock());
        ++communicationProblem.failureCount;
        return true;
    }
    uiHooks().beep();
    if (!state.dialogShown) {
        char title[1024];
        std::snprintf(title, sizeof title, "[SN %s] Communication Problem", usbSerialText());
        uiHooks().showCommunicationDialog(title, "No communication between the computer and the power supply.");
        std::lock_guard guard(communicationProblemLock());
        communicationProblem.dialogShown = true;
    }
    if (uiHooks().processCommunicationDialog()) {
        std::lock_guard guard(communicationProblemLock());
        communicationProblem.cancelled = true;
    }
    return true;
}

// Closes the dialog after an operation when one was shown, and renews the silent budget. Runs
// with linkLock() held, once per operation.
void endOperation()
{
    // Done before the lock is released, so that another thread's failing exchange never meets a
    // dialog that is about to close.
    if (communicationProblemState().dialogShown) {
        uiHooks().closeCommunicationDialog();
        std::lock_guard guard(communicationProblemLock());
        communicationProblem.dialogShown = false;
        communicationProblem.failureCount = 0;
    }
}

} // namespace

void resetLinkState()
{
    std::lock_guard guard(linkLock());
    readRetries = 0;
    writeErrors = 0;
    moduleReadErrors = 0;
    moduleWriteErrors = 0;
    std::lock_guard stateGuard(communicationProblemLock());
    communicationProblem = CommunicationProblem{};
    abandonFlag = nullptr;
}

namespace
{
// The link at program start: closed, no transport bound, no serial text, counters and the
// problem dialog's state cleared.
void resetLink()
{
    closeUsbLink();
    bindFrameTransport(nullptr);
    setUsbSerialText("");
    resetLinkState();
}
const bool registered = addProgramStateReset(FLOOR_LINK, resetLink);
} // namespace
