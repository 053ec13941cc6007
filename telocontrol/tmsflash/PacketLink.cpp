/*
 * Moves bytes and packets between the program and the TMS320 over the opened USB device.
 * SioSendMsg and SioRecvMsg carry raw bytes; PktSendMsg and PktRecvMsg wrap them in eight-byte
 * headers with a sequence number per direction and an eight-byte acknowledgement, sharing the two
 * counters that resetPacketLink clears. ConnectTarget sets the order: line settings first. Then
 * either autobaud and a boot load of the kernel with byte-for-byte echoes and a second autobaud,
 * or a ping to a kernel already loaded. Last come the connected flag and the status.
 */
#include "tmsflash/PacketLink.h"

#include "base/DebugLog.h"
#include "link/UsbLink.h"
#include "tmsflash/Coff.h"
#include "tmsflash/PrgState.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// -1: none yet. The output number is increased before use, so the first packet carries 0.
int outputSequenceNumber = -1;
// The last sequence number accepted from the target; a packet carrying that same number again is
// refused.
int inputSequenceNumber = -1;

constexpr uint32_t tmsBaudRate = 115200;
constexpr uint16_t tmsLineControl = 0x0800;
constexpr int autobaudAttempts = 21;
// The acknowledgement must be complete within this many milliseconds after PktSendMsg's computed
// transfer wait.
constexpr int ackWaitMs = 20;

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

long elapsedMs(Clock::time_point since)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// One byte out, the same byte back.
bool echoed(uint8_t byte)
{
    uint8_t back = 0;
    return SioSendMsg(&byte, 1) == 1 && SioRecvMsg(&back, 1) == 1 && back == byte;
}

bool echoedAll(const uint8_t* bytes, int count)
{
    for (int k = 0; k < count; ++k)
        if (!echoed(bytes[k]))
            return false;
    return true;
}

} // namespace

const char* siStatusName(int status)
{
    static const char* const names[] = {"SI_DEVICE_NOT_FOUND",
                                        "SI_INVALID_HANDLE",
                                        "SI_READ_ERROR",
                                        "SI_RX_QUEUE_NOT_READY",
                                        "SI_WRITE_ERROR",
                                        "SI_RESET_ERROR",
                                        "SI_INVALID_PARAMETER",
                                        "SI_INVALID_REQUEST_LENGTH",
                                        "SI_DEVICE_IO_FAILED",
                                        "SI_INVALID_BAUDRATE",
                                        "SI_FUNCTION_NOT_SUPPORTED",
                                        "SI_GLOBAL_DATA_ERROR",
                                        "SI_SYSTEM_ERROR_CODE",
                                        "SI_READ_TIMED_OUT",
                                        "SI_WRITE_TIMED_OUT",
                                        "SI_IO_PENDING"};
    // Codes 0 to 15 index the table directly; the switch covers larger codes, with 255 reported as
    // device not found.
    if (status >= 0 && status <= 15)
        return names[status];
    switch (status) {
    case 255:
    case SI_DEVICE_NOT_FOUND: return "SI_DEVICE_NOT_FOUND";
    case SI_DEVICE_IN_USE: return "SI_DEVICE_IN_USE";
    case SI_NOT_SUPPORTED: return "SI_FUNCTION_NOT_SUPPORTED";
    case SI_SYSTEM_ERROR: return "SI_SYSTEM_ERROR_CODE";
    case SI_WRITE_TIMED_OUT: return "SI_WRITE_TIMED_OUT";
    }
    // Unknown codes are formatted into a per-thread buffer, so the returned text stays valid only
    // until the next unknown code on the same thread.
    thread_local char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(status));
    return text;
}

int transferTimeMs(int bytes)
{
    // A full 256-byte packet gives 28160 / 1152 = 24, plus 1, so 25 ms; the added 1 keeps even
    // zero bytes at 1 ms.
    return bytes * 110 / 1152 + 1;
}

void resetPacketLink()
{
    outputSequenceNumber = -1;
    inputSequenceNumber = -1;
}

int SioSendMsg(const uint8_t* bytes, int count)
{
    uint32_t written = 0;
    const SI_STATUS status = SI_Write(usbHandle, bytes, static_cast<uint32_t>(count), &written);
    if (status != SI_SUCCESS) {
        logMessage(LOG_WARNING, "SioSendMsg(pMsg, Count=%d): SI_Write error: %s", count, siStatusName(status));
        return 0;
    }
    logMessage(LOG_DEBUG, "SioSendMsg(pMsg, Count=%d): return %d", count, static_cast<int>(written));
    return static_cast<int>(written);
}

int SioRecvMsg(uint8_t* buffer, int count)
{
    uint32_t received = 0;
    const SI_STATUS status = SI_Read(usbHandle, buffer, static_cast<uint32_t>(count), &received);
    if (status != SI_SUCCESS) {
        // A read that timed out still hands over what came; the callers count the bytes.
        if (status == SI_READ_TIMED_OUT && received > 0) {
            logMessage(LOG_DEBUG, "SioRecvMsg(pMsg, Count=%d): return %d", count, static_cast<int>(received));
            return static_cast<int>(received);
        }
        logMessage(LOG_WARNING, "SioRecvMsg(pMsg, Count=%d): SI_Read error: %s", count, siStatusName(status));
        return 0;
    }
    logMessage(LOG_DEBUG, "SioRecvMsg(pMsg, Count=%d): return %d", count, static_cast<int>(received));
    return static_cast<int>(received);
}

int PktSendMsg(const uint8_t* payload, int length)
{
    // Payloads of 0 to PKT_MAX_PAYLOAD bytes are accepted; anything else returns 0 before the
    // sequence number advances.
    if (length < 0 || length > PKT_MAX_PAYLOAD)
        return 0;
    outputSequenceNumber = (outputSequenceNumber + 1) & 0xFF;
    const int total = length + PKT_HEADER_SIZE;
    // Header: three fixed bytes, the sequence number, the total length (header included) high byte
    // first, then two zero bytes; the payload follows.
    uint8_t packet[PKT_HEADER_SIZE + PKT_MAX_PAYLOAD] = {0x01,
                                                         0x66,
                                                         0x99,
                                                         static_cast<uint8_t>(outputSequenceNumber),
                                                         static_cast<uint8_t>(total >> 8),
                                                         static_cast<uint8_t>(total & 0xFF),
                                                         0,
                                                         0};
    for (int k = 0; k < length; ++k)
        packet[PKT_HEADER_SIZE + k] = payload[k];
    if (SioSendMsg(packet, total) < total)
        return 0;
    // Waits for the packet plus the eight-byte acknowledgement to cross the line. A 20-byte
    // payload gives total 28, so transferTimeMs(36) = 3960 / 1152 = 3, plus 1, which is 4 ms.
    const int waited = transferTimeMs(total + 8);
    sleepMs(waited);
    logMessage(LOG_DEBUG, "PktSendMsg: waited %d ms", waited);

    uint8_t ack[8] = {};
    int got = 0;
    const Clock::time_point start = Clock::now();
    while (got < 8) {
        got += SioRecvMsg(ack + got, 8 - got);
        if (got >= 8)
            break;
        if (elapsedMs(start) > ackWaitMs) {
            logMessage(LOG_ERROR, "PktSendMsg: TIMEOUT_PKT_SEND_MSG timeout");
            return 0;
        }
        std::this_thread::yield();
    }
    // The acknowledgement must repeat bytes 1 to 3 of the packet, so an answer naming another
    // sequence number is rejected.
    if (ack[1] != packet[1] || ack[2] != packet[2] || ack[3] != packet[3]) {
        logMessage(LOG_ERROR, "PktSendMsg: Wrong AckBuf data");
        return 0;
    }
    // A refusal names the packet it refuses; it is no acknowledgement.
    if (ack[0] != MSG_ACK) {
        logMessage(LOG_ERROR, "PktSendMsg: AckOrNak = %s", ack[0] == MSG_NAK ? "MSG_NAK" : "unknown");
        return 0;
    }
    return length;
}

int PktRecvMsg(uint8_t* buffer, int count, int timeout)
{
    if (count < 0 || count > PKT_MAX_PAYLOAD)
        return 0;
    // First sleeps for the largest expected packet (count plus header), then polls; a zero timeout
    // means 100 ms.
    const int waited = transferTimeMs(count + 8);
    sleepMs(waited);
    if (timeout == 0)
        timeout = 100;
    logMessage(LOG_DEBUG, "PktRecvMsg(pMsg, Count %d, timeout %d): waited %d ms", count, timeout, waited);
    const Clock::time_point start = Clock::now();
    // The polling pause is 1/128 of the timeout in whole milliseconds, so any timeout below 128 ms
    // polls without pausing.
    const int pause = timeout / 128;

    uint8_t packet[PKT_HEADER_SIZE + 256] = {};
    int got = 0;
    while (got < PKT_HEADER_SIZE) {
        got += SioRecvMsg(packet + got, PKT_HEADER_SIZE - got);
        if (got >= PKT_HEADER_SIZE)
            break;
        if (elapsedMs(start) > timeout) {
            logMessage(LOG_ERROR, "PktRecvMsg: TIMEOUT_PKT_SEND_MSG timeout");
            break;
        }
        sleepMs(pause);
    }
    // A short header or wrong fixed bytes end the receive with 0, and no acknowledgement is sent.
    if (got != PKT_HEADER_SIZE || packet[0] != 0x01 || packet[1] != 0x99 || packet[2] != 0x66) {
        logMessage(LOG_ERROR, "PktRecvMsg: Wrong AckBuf data");
        return 0;
    }
    // A packet with the same sequence number as the last accepted one returns 0 without an
    // acknowledgement.
    if (packet[3] == inputSequenceNumber) {
        logMessage(LOG_ERROR, "PktRecvMsg: RcvSeqNum == InputSequenceNumber");
        return 0;
    }
    // The number is recorded before the length and bytes 6 and 7 are checked, so a packet answered
    // with a refusal still counts as seen.
    inputSequenceNumber = packet[3];

    const int total = (packet[4] << 8) | packet[5];
    uint8_t answer = MSG_NAK;
    int result = 0;
    // The total must lie between 9 and 256 bytes, the size of the local buffer; outside that range
    // a refusal is sent.
    if (total < PKT_HEADER_SIZE + 1 || total > 256) {
        logMessage(LOG_ERROR, "PktRecvMsg: AckOrNak = MSG_NAK");
    } else {
        // The remaining bytes are read until the total arrives or the timeout passes; after a
        // timeout the payload is whatever arrived.
        while (got < total) {
            got += SioRecvMsg(packet + got, total - got);
            if (got >= total)
                break;
            if (elapsedMs(start) > timeout) {
                logMessage(LOG_ERROR, "PktRecvMsg: TIMEOUT_PKT_SEND_MSG timeout");
                break;
            }
            sleepMs(pause);
        }
        const int payload = got - PKT_HEADER_SIZE;
        // Only zero bytes 6 and 7 are accepted. Then up to count payload bytes are copied, while
        // the returned length is the full payload received, which can exceed count.
        if (packet[6] == 0 && packet[7] == 0) {
            const int n = payload < count ? payload : count;
            for (int k = 0; k < n; ++k)
                buffer[k] = packet[PKT_HEADER_SIZE + k];
            answer = MSG_ACK;
            result = payload;
        } else {
            logMessage(LOG_ERROR, "PktRecvMsg: CalcCrc != RecvCrc");
        }
    }
    // The answer byte is followed by header bytes 1 to 3, length 8 and bytes 6 and 7. It is sent
    // whatever the outcome once the header checks have passed.
    const uint8_t ack[8] = {answer, packet[1], packet[2], packet[3], 0x00, 0x08, packet[6], packet[7]};
    SioSendMsg(ack, 8);
    return result;
}

int PingChannel()
{
    // A 20-byte payload: two leading bytes, then the counting values 0 to 17.
    uint8_t ping[20] = {0x00, 0x01};
    for (int k = 0; k < 18; ++k)
        ping[2 + k] = static_cast<uint8_t>(k);
    if (PktSendMsg(ping, sizeof ping) == 0) {
        prgText("PingChannel: Send packet rejected\r\n");
        return -1;
    }
    uint8_t answer[PKT_MAX_PAYLOAD] = {};
    const int n = PktRecvMsg(answer, PKT_MAX_PAYLOAD, 100);
    // The answer passes only when it holds at least 12 bytes and bytes 2 to 11 read 0 to 9.
    bool good = n > 1 && n >= 12;
    for (int k = 0; good && k < 10; ++k)
        good = answer[2 + k] == k;
    if (!good) {
        prgText("Invalid return packet\r\n");
        return -1;
    }
    return 0;
}

int Autobaud()
{
    // Each of up to 21 attempts flushes both directions, sends 'A' and expects the same byte
    // echoed.
    for (int attempt = 0; attempt < autobaudAttempts; ++attempt) {
        SI_FlushBuffers(usbHandle, 1, 1);
        const uint8_t a = 'A';
        uint8_t back = 0;
        if (SioSendMsg(&a, 1) == 1 && SioRecvMsg(&back, 1) == 1 && back == a)
            return 0;
    }
    return -1;
}

int LoadBootCode(const char* path)
{
    if (!path || !*path)
        return -1;
    CoffFile* file = nullptr;
    if (CoffOpen(path, file) != 0) {
        prgText("Unable to open file \"%s\"\r\n", path);
        return -1;
    }
    std::vector<uint8_t> buffer;
    try {
        // The buffer is sized to the largest loadable section plus a margin; a failed allocation
        // closes the file and returns -1.
        buffer.resize(static_cast<size_t>(file->largestLoadableBytes) + 10);
    } catch (const std::bad_alloc&) {
        CoffClose(file);
        return -1;
    }
    prgText("Loading TMS320 access firmware \"%s\" to RAM\r\n", path);
    prgText("    Entry point 0x%08lx\r\n", static_cast<unsigned long>(file->entryPoint));

    int result = 0;
    const uint32_t entry = file->entryPoint;
    // The boot header is two fixed bytes and sixteen zero bytes, then the entry point as its high
    // word and then its low word, each low byte first. Entry 0x003F8000 goes out as 3F 00 00 80.
    const uint8_t header[22] = {0xAA,
                                0x08,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                static_cast<uint8_t>(entry >> 16),
                                static_cast<uint8_t>(entry >> 24),
                                static_cast<uint8_t>(entry),
                                static_cast<uint8_t>(entry >> 8)};
    if (!echoedAll(header, sizeof header)) {
        prgText("    Error writing boot header\r\n");
        result = -1;
    }
    // Sections are numbered from 1; a stop request is checked before each one, and the loop ends
    // at the first error.
    for (int i = 1; result == 0 && i <= file->sectionCount; ++i) {
        if (prgStopping()) {
            result = -1;
            break;
        }
        if (CoffIsLoadable(file, i) != 0)
            continue;
        const CoffSectionHeader& s = file->sections[static_cast<size_t>(i - 1)];
        // Clearing the buffer makes any words beyond the bytes read go out as zeros.
        std::fill(buffer.begin(), buffer.end(), 0);
        uint64_t bytesRead = 0;
        if (CoffReadSection(file, i, buffer.data(), 0, CoffSectionBytes(file, i), &bytesRead) != 0) {
            prgText("    Error reading section %d\r\n", i);
            result = -1;
            break;
        }
        prgText("    Section Address = 0x%08lx, Number of words = %d ", static_cast<unsigned long>(s.virtualAddress),
                static_cast<int>(bytesRead / 2));
        if (bytesRead & 1)
            prgText(", Pad section");
        // The block is as many words as the section's size field says; a section larger than
        // one block can carry, or with more words than the file holds, cannot be loaded.
        const uint64_t blockWords = s.size;
        if (blockWords > 0xFFFF || 2 * blockWords > buffer.size()) {
            prgText("\r\n    Error writing section header\r\n");
            result = -1;
            break;
        }
        const uint32_t address = s.virtualAddress;
        // The section header carries the word count low byte first, then the address in the same
        // word order as the entry point.
        const uint8_t blockHeader[6] = {static_cast<uint8_t>(blockWords),    static_cast<uint8_t>(blockWords >> 8),
                                        static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 24),
                                        static_cast<uint8_t>(address),       static_cast<uint8_t>(address >> 8)};
        if (!echoedAll(blockHeader, sizeof blockHeader)) {
            prgText("    Error writing section header\r\n");
            result = -1;
            break;
        }
        // Each byte waits for its echo, so the data go one byte per round trip; a dot marks every
        // 256 bytes.
        for (uint64_t k = 0; k < 2 * blockWords; ++k) {
            if (k % 256 == 0)
                prgText(".");
            if (!echoed(buffer[static_cast<size_t>(k)])) {
                prgText("    Error writing section data\r\n");
                result = -1;
                break;
            }
        }
        if (result == 0)
            prgText("\r\n");
    }
    if (result == 0) {
        // Two zero bytes, a block of zero words, end the boot stream.
        const uint8_t end[2] = {0, 0};
        if (!echoedAll(end, sizeof end)) {
            prgText("    Error writing section header\r\n");
            result = -1;
        }
    }
    CoffClose(file);
    return result;
}

void ConnectTarget()
{
    // Clears both sequence numbers, so the first packet of this connection carries 0 and any
    // sequence number from the target is accepted.
    resetPacketLink();
    SI_SetLineControl(usbHandle, tmsLineControl);
    SI_SetBaudRate(usbHandle, tmsBaudRate);
    prgText("Opened USB connection to boot loader at %d baud\r\n", static_cast<int>(tmsBaudRate));
    setControlLines(0, 1);

    // Without a loaded kernel, the ROM boot loader is autobauded and fed the kernel file. After a
    // 1 s wait the loaded code is autobauded again, eight zero bytes are sent, and both buffers
    // are flushed after 300 ms.
    if (!prgOptions.PrgSkipBootLoad) {
        if (Autobaud() != 0) {
            prgText("Autobaud failed before loading application\r\n");
            prgStatus = PRG_STATUS_FAILED;
            return;
        }
        if (LoadBootCode(prgOptions.PrgBootLoadFileName) != 0) {
            prgText("    Failed to load boot code\r\n");
            prgStatus = PRG_STATUS_FAILED;
            return;
        }
        prgText("\r\n    Boot code loaded\r\n");
        sleepMs(1000);
        if (Autobaud() != 0) {
            prgText("Autobaud failed after loading application\r\n");
            prgStatus = PRG_STATUS_FAILED;
            return;
        }
        const uint8_t zeros[8] = {};
        SioSendMsg(zeros, sizeof zeros);
        sleepMs(300);
        SI_FlushBuffers(usbHandle, 1, 1);
        // Marks the kernel as loaded in the shared options, so a later connect only pings it.
        prgOptions.PrgSkipBootLoad = true;
    } else if (PingChannel() != 0) {
        prgStatus = PRG_STATUS_FAILED;
        return;
    }
    // Only success sets the connected flag; each failure path leaves it unchanged and sets the
    // failed status.
    prgConnected = true;
    prgText("Connected at %d baud\r\n", static_cast<int>(tmsBaudRate));
    prgStatus = PRG_STATUS_DONE;
}
