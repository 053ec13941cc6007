/*
 * Implements the C programming interface on top of the packet link. Options are parsed from
 * key=value text into one global option block, the status and abort flags are shared atomics, and
 * kernel commands go out as 20-byte headers. Writes and reads are split into chunks, each one
 * packet with its own status answer. Each transfer entry point sets the status to running, does
 * the work and stores the result, and it refuses to start while another one runs. PRG_Open must
 * connect first, or transfers fail on the connected flag.
 */
#include "tmsflash/PrgInterface.h"

#include "base/DebugLog.h"
#include "link/UsbLink.h"
#include "tmsflash/PacketLink.h"
#include "tmsflash/PrgState.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

PrgOptions prgOptions;
std::atomic<int> prgStatus{PRG_STATUS_DONE};
std::atomic<bool> prgAbort{false};
std::atomic<bool> prgConnected{false};
std::atomic<bool> prgStopRequested{false};
// Optional hooks that open and release the USB device around a connection; null skips them.
int (*prgOpenDeviceHook)() = nullptr;
void (*prgCloseDeviceHook)() = nullptr;

namespace
{

PRG_MESSAGE_CALLBACK messageCallback = nullptr;
PRG_HANDLE callbackHandle = nullptr;

// Chunk sizes in bytes. A write carries 114 words after the 20-byte command and a read asks for
// 113 words, which keeps each packet within PKT_MAX_PAYLOAD.
constexpr int blockWriteChunk = 228;
constexpr int blockReadChunk = 226;
constexpr int commandHeader = 20;

enum class OptionType { Text, Hex, Decimal, Flag };

struct OptionEntry {
    const char* key;
    OptionType type;
    void* field;
};

// Maps each option key to its parse rule and to the prgOptions field it fills; a key matches only
// exactly.
const OptionEntry optionTable[] = {
    {"EmulatorId", OptionType::Hex, &prgOptions.EmulatorId},
    {"EmuPortAddr", OptionType::Hex, &prgOptions.EmuPortAddr},
    {"EmuBaudRate", OptionType::Decimal, &prgOptions.EmuBaudRate},
    {"EmuBoardFileName", OptionType::Text, prgOptions.EmuBoardFileName},
    {"EmuProcessorName", OptionType::Text, prgOptions.EmuProcessorName},
    {"PrgBootLoadFileName", OptionType::Text, prgOptions.PrgBootLoadFileName},
    {"PrgSkipBootLoad", OptionType::Flag, &prgOptions.PrgSkipBootLoad},
    {"PrgEraseFileName", OptionType::Text, prgOptions.PrgEraseFileName},
    {"PrgEraseTimeout", OptionType::Decimal, &prgOptions.PrgEraseTimeout},
    {"PrgProgrammingFileName", OptionType::Text, prgOptions.PrgProgrammingFileName},
    {"PrgFlashDataFileName", OptionType::Text, prgOptions.PrgFlashDataFileName},
    {"PrgProgrammingTimeout", OptionType::Decimal, &prgOptions.PrgProgrammingTimeout},
    {"PrgProgrammingOption1", OptionType::Hex, &prgOptions.PrgProgrammingOption[0]},
    {"PrgProgrammingOption2", OptionType::Hex, &prgOptions.PrgProgrammingOption[1]},
    {"PrgProgrammingOption3", OptionType::Hex, &prgOptions.PrgProgrammingOption[2]},
    {"PrgProgrammingOption4", OptionType::Hex, &prgOptions.PrgProgrammingOption[3]},
    {"PrgVerifyFileName", OptionType::Text, prgOptions.PrgVerifyFileName},
    {"PrgVerifyTimeout", OptionType::Decimal, &prgOptions.PrgVerifyTimeout},
    {"PrgVerifyOption1", OptionType::Hex, &prgOptions.PrgVerifyOption[0]},
    {"PrgVerifyOption2", OptionType::Hex, &prgOptions.PrgVerifyOption[1]},
    {"PrgVerifyOption3", OptionType::Hex, &prgOptions.PrgVerifyOption[2]},
    {"PrgVerifyOption4", OptionType::Hex, &prgOptions.PrgVerifyOption[3]},
};

void storeOption(const OptionEntry& entry, const std::string& value)
{
    switch (entry.type) {
    case OptionType::Text: {
        char* text = static_cast<char*>(entry.field);
        // Text is truncated to fit PRG_TEXT_SIZE, terminator included.
        std::snprintf(text, PRG_TEXT_SIZE, "%s", value.c_str());
        break;
    }
    case OptionType::Hex: {
        unsigned long number = 0;
        // At most eight hex digits are read; a value that does not parse leaves the field
        // unchanged, as in the decimal case.
        if (std::sscanf(value.c_str(), "%08lx", &number) == 1)
            *static_cast<uint32_t*>(entry.field) = static_cast<uint32_t>(number);
        break;
    }
    case OptionType::Decimal: {
        int number = 0;
        if (std::sscanf(value.c_str(), "%d", &number) == 1)
            *static_cast<int*>(entry.field) = number;
        break;
    }
    // Only the exact text YES sets the flag; any other value clears it.
    case OptionType::Flag: *static_cast<bool*>(entry.field) = value == "YES"; break;
    }
}

void put16(uint8_t* at, uint32_t value)
{
    // Values are stored high byte first and cut to 16 bits.
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

// The 20 bytes every kernel command begins with.
void commandPacket(uint8_t* packet, uint16_t command, uint32_t addr, uint16_t page, uint32_t words,
                   const uint32_t (&parameters)[4])
{
    // Layout, each field two bytes, high byte first: command, address high half, address low half,
    // page, word count, four parameters, then 0xFFFF.
    put16(packet, command);
    put16(packet + 2, addr >> 16);
    put16(packet + 4, addr & 0xFFFF);
    put16(packet + 6, page);
    put16(packet + 8, words);
    for (int k = 0; k < 4; ++k)
        put16(packet + 10 + 2 * k, parameters[k]);
    put16(packet + 18, 0xFFFF);
}

int timeoutOrDefault(int ms)
{
    // Also applies when chunk / 100 rounds to 0, so a chunk under 100 bytes waits 100 ms while a
    // 228-byte chunk waits only 2 ms.
    return ms == 0 ? 100 : ms;
}

int blockWrite(uint16_t command, uint32_t addr, uint16_t page, uint32_t numBytes, const uint16_t* data)
{
    // An odd byte count loses its last byte; fewer than two bytes, no data or no connection fails
    // at once.
    numBytes &= ~1u;
    if (!prgConnected || !data || numBytes < 2)
        return PRG_STATUS_FAILED;
    uint32_t done = 0;
    while (done < numBytes) {
        const uint32_t chunk = std::min<uint32_t>(numBytes - done, blockWriteChunk);
        uint8_t packet[commandHeader + blockWriteChunk];
        uint32_t parameters[4] = {};
        // Only command 11 carries the programming options; other commands send zero parameters.
        if (command == 11)
            for (int k = 0; k < 4; ++k)
                parameters[k] = prgOptions.PrgProgrammingOption[k];
        commandPacket(packet, command, addr, page, chunk / 2, parameters);
        const uint16_t* words = data + done / 2;
        for (uint32_t k = 0; k < chunk / 2; ++k)
            put16(packet + commandHeader + 2 * k, words[k]);
        if (PktSendMsg(packet, static_cast<int>(commandHeader + chunk)) == 0) {
            prgText("MemWrite: Send packet rejected\r\n");
            return PRG_STATUS_FAILED;
        }
        prgText(".");
        uint8_t answer[PKT_MAX_PAYLOAD];
        // Command 11 waits the configured programming timeout for each chunk; other commands wait
        // in proportion to the chunk size.
        const int timeout = command == 11 ? prgOptions.PrgProgrammingTimeout : timeoutOrDefault(chunk / 100);
        const int n = PktRecvMsg(answer, PKT_MAX_PAYLOAD, timeout);
        // The first answer word is the kernel's error code; an answer shorter than two bytes
        // counts as error -1.
        const int error = n < 2 ? -1 : ((answer[0] << 8) | answer[1]);
        if (error != 0) {
            prgText("Write Failed, Address = %08lx, Error = %d\r\n", static_cast<unsigned long>(addr), error);
            return PRG_STATUS_FAILED;
        }
        // A stop request is checked between chunks, after the current chunk has been answered.
        if (prgStopping())
            return PRG_STATUS_FAILED;
        // The address advances in words and the count in bytes. 500 bytes go as 228, 228 and 44,
        // with the address stepping by 114 words each time.
        addr += chunk / 2;
        done += chunk;
    }
    return PRG_STATUS_DONE;
}

int blockRead(uint16_t command, uint32_t addr, uint16_t page, uint32_t numBytes, uint16_t* data)
{
    numBytes &= ~1u;
    if (!prgConnected || !data || numBytes < 2)
        return PRG_STATUS_FAILED;
    uint32_t done = 0;
    while (done < numBytes) {
        const uint32_t chunk = std::min<uint32_t>(numBytes - done, blockReadChunk);
        uint8_t packet[commandHeader];
        commandPacket(packet, command, addr, page, chunk / 2, {0, 0, 0, 0});
        if (PktSendMsg(packet, commandHeader) == 0) {
            prgText("MemRead: Send packet rejected\r\n");
            return PRG_STATUS_FAILED;
        }
        uint8_t answer[PKT_MAX_PAYLOAD];
        int n = PktRecvMsg(answer, PKT_MAX_PAYLOAD, timeoutOrDefault(chunk / 100));
        if (n > PKT_MAX_PAYLOAD)
            n = PKT_MAX_PAYLOAD;
        // The answer's first word is the kernel's status; the data follow. A kernel that sends
        // more words than asked for does not write past the caller's buffer.
        const int dataWords = std::min<int>((n - 2) / 2, static_cast<int>(chunk / 2));
        if (n < 2 + 2 || dataWords <= 0) {
            prgText("Failed data receive\r\n");
            return PRG_STATUS_FAILED;
        }
        uint16_t* out = data + done / 2;
        for (int k = 0; k < dataWords; ++k)
            out[k] = static_cast<uint16_t>((answer[2 + 2 * k] << 8) | answer[3 + 2 * k]);
        if (prgStopping())
            return PRG_STATUS_FAILED;
        // Advances by the words actually received, so the rest of a short answer is requested from
        // the next address.
        addr += static_cast<uint32_t>(dataWords);
        done += 2 * static_cast<uint32_t>(dataWords);
    }
    return PRG_STATUS_DONE;
}

// Runs one transfer under the status word's rules.
template <typename Transfer>
int runTransfer(const char* name, uint32_t addr, uint16_t page, uint32_t numBytes, Transfer transfer)
{
    // A call made while another runs returns running without touching the status or the abort
    // flag.
    int expected = prgStatus.load();
    if (expected == PRG_STATUS_RUNNING)
        return PRG_STATUS_RUNNING;
    prgStatus = PRG_STATUS_RUNNING;
    prgAbort = false;
    const int status = transfer();
    prgStatus = status;
    logMessage(LOG_INFO, "%s(Addr=0x%X, Page=0x%X, NumBytes=%u): 0x%X", name, addr, page, numBytes,
               static_cast<unsigned>(status));
    return status;
}

} // namespace

void prgText(const char* format, ...)
{
    // Text longer than 1023 characters is cut; without a callback the text is dropped.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // Messages go out at level 1; the line announcing the installed callback goes at level 0.
    if (messageCallback)
        messageCallback(callbackHandle, 1, buffer);
}

extern "C" {

int PRG_Init(PRG_HANDLE* handle)
{
    if (!handle)
        return -1;
    // Resets the sequence numbers, options, callback and flags. The handle is the address of the
    // one global option block, so every handle shares it.
    resetPacketLink();
    prgOptions = PrgOptions{};
    messageCallback = nullptr;
    callbackHandle = nullptr;
    prgConnected = false;
    prgAbort = false;
    prgStatus = PRG_STATUS_DONE;
    *handle = &prgOptions;
    return 0;
}

int PRG_SetOptions(PRG_HANDLE, const char* text)
{
    if (!text)
        return -1;
    // Reads at most 1023 characters as comma-separated key=value items. The first empty item ends
    // the parse, items without '=' and unknown keys are skipped, and a repeated key keeps its last
    // value.
    std::string all(text, strnlen(text, 1023));
    size_t start = 0;
    while (start <= all.size()) {
        const size_t comma = all.find(',', start);
        const std::string item = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item.empty())
            break;
        const size_t eq = item.find('=');
        if (eq != std::string::npos) {
            const std::string key = item.substr(0, eq);
            for (const OptionEntry& entry : optionTable)
                if (key == entry.key)
                    storeOption(entry, item.substr(eq + 1));
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // Returns 0 even when nothing matched.
    return 0;
}

int PRG_Status(PRG_HANDLE)
{
    return prgStatus;
}

int PRG_SetMessageCallBack(PRG_HANDLE handle, PRG_MESSAGE_CALLBACK callback)
{
    messageCallback = callback;
    callbackHandle = handle;
    if (callback)
        callback(handle, 0, "Installed output message callback\n");
    return 0;
}

int PRG_Open(PRG_HANDLE)
{
    // Open counts as a transfer: it is refused while one runs, and the status stays running until
    // ConnectTarget stores the outcome.
    if (prgStatus == PRG_STATUS_RUNNING)
        return PRG_STATUS_RUNNING;
    prgStatus = PRG_STATUS_RUNNING;
    prgAbort = false;
    if (prgOpenDeviceHook && prgOpenDeviceHook() != 0) {
        prgText("No USB device open\r\n");
        prgStatus = PRG_STATUS_FAILED;
        return prgStatus;
    }
    ConnectTarget();
    return prgStatus;
}

int PRG_Close(PRG_HANDLE)
{
    prgAbort = true;
    // Clearing the connected flag makes later transfers fail until the next open.
    prgConnected = false;
    // A close that stops a running transfer from another thread leaves the device to the
    // transfer; a close afterwards releases it.
    if (prgCloseDeviceHook && prgStatus != PRG_STATUS_RUNNING)
        prgCloseDeviceHook();
    return 0;
}

int PRG_FlashWrite(PRG_HANDLE, uint32_t Addr, uint16_t Page, uint32_t NumBytes, const uint16_t* data)
{
    return runTransfer("PRG_FlashWrite", Addr, Page, NumBytes,
                       [&] { return blockWrite(11, Addr, Page, NumBytes, data); });
}

int PRG_MemWrite(PRG_HANDLE, uint32_t Addr, uint16_t Page, uint32_t NumBytes, const uint16_t* data)
{
    return runTransfer("PRG_MemWrite", Addr, Page, NumBytes, [&] { return blockWrite(2, Addr, Page, NumBytes, data); });
}

int PRG_FlashRead(PRG_HANDLE, uint32_t Addr, uint16_t Page, uint32_t NumBytes, uint16_t* data)
{
    return runTransfer("PRG_FlashRead", Addr, Page, NumBytes,
                       [&] { return blockRead(13, Addr, Page, NumBytes, data); });
}

int PRG_MemRead(PRG_HANDLE, uint32_t Addr, uint16_t Page, uint32_t NumBytes, uint16_t* data)
{
    return runTransfer("PRG_MemRead", Addr, Page, NumBytes, [&] { return blockRead(3, Addr, Page, NumBytes, data); });
}

int PRG_FlashVerify(PRG_HANDLE, uint32_t Addr, uint16_t Page, uint32_t NumBytes, const uint16_t* data)
{
    // Verify does not use the running guard. It fails while anything runs or when not connected,
    // and it marks itself failed until the answer is in.
    if (!prgConnected || prgStatus == PRG_STATUS_RUNNING) {
        prgStatus = PRG_STATUS_FAILED;
        return PRG_STATUS_FAILED;
    }
    prgStatus = PRG_STATUS_FAILED;
    const uint32_t words = NumBytes / 2;
    uint16_t sum = 0;
    // The 16-bit wrapping sum of the caller's words goes out as the fourth parameter, and null
    // data send a sum of 0. The kernel's answer word, zero for a match, decides the result.
    for (uint32_t k = 0; data && k < words; ++k)
        sum = static_cast<uint16_t>(sum + data[k]);
    uint8_t packet[commandHeader];
    commandPacket(packet, 12, Addr, Page, words,
                  {prgOptions.PrgVerifyOption[0], prgOptions.PrgVerifyOption[1], prgOptions.PrgVerifyOption[2], sum});
    int result = PRG_STATUS_FAILED;
    if (PktSendMsg(packet, commandHeader) == 0) {
        prgText("PRG_FlashVerify: Send packet rejected\r\n");
    } else {
        uint8_t answer[PKT_MAX_PAYLOAD];
        const int n = PktRecvMsg(answer, PKT_MAX_PAYLOAD, prgOptions.PrgVerifyTimeout);
        if (n < 2 || ((answer[0] << 8) | answer[1]) != 0)
            prgText("Verify Failed, Address = %08lx\r\n", static_cast<unsigned long>(Addr));
        else
            result = PRG_STATUS_DONE;
    }
    prgStatus = result;
    logMessage(LOG_INFO, "PRG_FlashVerify(Addr=0x%X, Page=0x%X, NumBytes=%u): 0x%X", Addr, Page, NumBytes,
               static_cast<unsigned>(result));
    return result;
}

const struct PrgInterface* PRG_GetInterface(void)
{
    // The entries are placed by position, so their order must follow the declaration of
    // PrgInterface.
    static const PrgInterface table = {
        0x4C,
        {1, 1, 1, 1},
        "GENERIC",
        0,
        0x10,
        PRG_Init,
        PRG_SetOptions,
        PRG_Status,
        PRG_Open,
        PRG_Close,
        PRG_SetMessageCallBack,
        PRG_FlashWrite,
        PRG_FlashRead,
        PRG_FlashVerify,
        PRG_MemWrite,
        PRG_MemRead,
    };
    return &table;
}

} // extern "C"

int FlashErase(uint16_t mask)
{
    if (prgStatus == PRG_STATUS_RUNNING)
        return PRG_STATUS_RUNNING;
    prgStatus = PRG_STATUS_RUNNING;
    prgAbort = false;
    if (!prgConnected) {
        prgStatus = PRG_STATUS_FAILED;
        return PRG_STATUS_FAILED;
    }
    uint8_t packet[commandHeader];
    // Erase sends command 10 with the sector mask as its first parameter and no address or words.
    commandPacket(packet, 10, 0, 0, 0, {mask, 0, 0, 0});
    if (PktSendMsg(packet, commandHeader) == 0) {
        prgStatus = PRG_STATUS_FAILED;
        return PRG_STATUS_FAILED;
    }
    // Bit 0 is left out of the sector count. Mask 0x00FE counts 7 sectors, so with PrgEraseTimeout
    // 100 the wait is 100 * 8 * 30 = 24000 ms.
    const int sectors = __builtin_popcount(mask & 0xFFFEu);
    uint8_t answer[PKT_MAX_PAYLOAD];
    const int n = PktRecvMsg(answer, PKT_MAX_PAYLOAD, prgOptions.PrgEraseTimeout * (1 + sectors) * 30);
    // The kernel's answer word itself becomes the status, so a nonzero error code from the target
    // is returned as it stands.
    prgStatus = n < 2 ? PRG_STATUS_FAILED : ((answer[0] << 8) | answer[1]);
    return prgStatus;
}
