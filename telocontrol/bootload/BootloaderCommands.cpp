/*
 * Issues the bootloader's single commands on the job thread. Each command is an 8-byte block
 * written to the command register, and the module answers it with a 2-byte result. Data travel
 * through the data window, before a write command or after a read command. Each window reply
 * starts with the command code and a checksum byte over the rest, which CheckReply verifies before
 * ReadData copies the payload. The higher calls chain these steps: ReadVersion and
 * ReadFirmwareType send a command and read its reply, StartTarget polls versions after a start,
 * and WriteMemory writes a row's data before sending the command that carries their checksum.
 * Every failure is logged through Print and returned as false.
 */
#include "bootload/Bootload.h"

#include "bootload/JobText.h"
#include "link/ChannelAccess.h"
#include "link/FrameProtocol.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

uint8_t moduleByte(int moduleId)
{
    // Only the low 7 bits are kept, so ids wrap: 130 becomes 2, and -1 becomes 127.
    return channelModule(static_cast<unsigned>(moduleId) & 0x7F);
}

// Writes an 8-byte block to the command register: the module's 16-bit result, or result 9 when
// the exchange failed; stored in `error` when given.
uint16_t sendBlock(int moduleId, const uint8_t block[8], uint16_t* error)
{
    uint16_t result = 0;
    // Any count of result bytes other than 2 counts as a failed exchange, so a short or failed
    // exchange never yields result 0.
    if (writeMemoryWithResult(moduleByte(moduleId), CMD_WRITE, BOOT_COMMAND_REGISTER, block, 8, &result, 2) != 2)
        result = BOOT_RESULT_EXCHANGE_FAILED;
    if (error)
        *error = result;
    return result;
}

// StartTarget waits up to 10 × 100 ms, about one second plus the reads, for the started firmware
// to answer.
constexpr int startAttempts = 10; // version reads after a start command
constexpr int startPause = 100;   // ms before each of them

} // namespace

// ---- blocks and records

uint8_t dataChecksum(const uint8_t* data, int length)
{
    // The sum runs over all bytes, and only its low 8 bits matter.
    unsigned sum = 0;
    for (int i = 0; i < length; ++i)
        sum += data[i];
    // For an empty block or one whose sum is a multiple of 256, 0x100 truncates to 0. Example:
    // bytes 01 02 03 sum to 6, giving 0xFA, and 6 + 0xFA = 0x100 has low byte 0.
    return static_cast<uint8_t>(0x100 - (sum & 0xFF));
}

void buildCommandBlock(uint8_t block[8], int code, uint32_t address, uint16_t size, const uint8_t* data, int dataLength)
{
    // Example: code 3, address 0x012345 and size 96 give 03 45 23 01 00 60 00, followed by the
    // checksum byte.
    block[0] = static_cast<uint8_t>(code);
    for (int i = 0; i < 4; ++i)
        block[1 + i] = static_cast<uint8_t>(address >> (8 * i));
    block[5] = static_cast<uint8_t>(size);
    block[6] = static_cast<uint8_t>(size >> 8);
    // Without data the checksum byte is 0.
    block[7] = data ? dataChecksum(data, dataLength) : 0;
}

int parameterTypeCode(int dataType, int valueSize)
{
    // Type 3 maps to 7 whatever its size. Types 1 and 2 map by size, type 1 to the even codes 2,
    // 4, 6 and type 2 to the odd codes 1, 3, 5, so type 1 with 2 bytes gives 4. Any other type or
    // size gives 0.
    if (dataType == 3)
        return 7;
    if (dataType == 1 || dataType == 2) {
        const int signedOffset = dataType == 1 ? 1 : 0;
        switch (valueSize) {
        case 1: return 1 + signedOffset;
        case 2: return 3 + signedOffset;
        case 4: return 5 + signedOffset;
        default: return 0;
        }
    }
    return 0;
}

VersionRecord parseVersionRecord(const uint8_t b[14])
{
    VersionRecord r;
    r.major = b[0];
    r.minor = b[1];
    // Multi-byte fields are little-endian, and byte 13 of the record is not used.
    r.third = static_cast<uint16_t>(b[2] | b[3] << 8);
    r.fourth = static_cast<uint16_t>(b[4] | b[5] << 8);
    r.day = b[6];
    r.month = b[7];
    r.year = static_cast<uint16_t>(b[8] | b[9] << 8);
    r.second = b[10];
    r.minute = b[11];
    r.hour = b[12];
    return r;
}

std::string versionText(const VersionRecord& r)
{
    char text[128];
    if (r.year != 0)
        std::snprintf(text, sizeof text, "%d.%d.%d.%d   Build time: %02d:%02d:%02d %02d.%02d.%02d", r.major, r.minor,
                      r.third, r.fourth, r.hour, r.minute, r.second, r.day, r.month, r.year);
    else if (r.major != 0)
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", r.major, r.minor, r.third, r.fourth);
    else
        std::snprintf(text, sizeof text, "unknown");
    return text;
}

// ---- single commands

bool CBootload::Command(int moduleId, int code, uint32_t address, uint16_t size, const uint8_t* data, int dataLength,
                        uint16_t* error)
{
    uint8_t block[8];
    // When data come without a length, the checksum covers size bytes; without data it is 0.
    buildCommandBlock(block, code, address, size, data, data ? (dataLength ? dataLength : size) : 0);
    const uint16_t result = sendBlock(moduleId, block, error);
    // Any nonzero result, including 9 for a failed exchange, is logged and makes the call fail.
    if (result != 0)
        Print("Error: command failed (iModuleId=%d, iCmd=0x%02X, iAdr=0x%06X, iSize=%d, iError=%d)\r\n", moduleId, code,
              address, size, result);
    return result == 0;
}

bool CBootload::WriteData(int moduleId, const uint8_t* data, int length)
{
    // Succeeds only when the transport reports every byte as written.
    if (length % 2 == 0)
        return writeBytes(moduleByte(moduleId), BOOT_DATA_WINDOW, 0, data, length) == length;
    // Frames carry an even number of bytes: an odd block goes with one padding byte.
    std::vector<uint8_t> padded(data, data + length);
    // Example: 5 bytes go out as 6, and success needs all 6 written.
    padded.push_back(0);
    return writeBytes(moduleByte(moduleId), BOOT_DATA_WINDOW, 0, padded.data(), length + 1) == length + 1;
}

int CBootload::ReadData(int moduleId, int code, uint8_t* buffer, int n)
{
    // n is bounded so that the 2 header bytes and the payload fit the window; a value out of range
    // returns 0, as any failure does.
    if (n < 0 || n > bootDataWindowSize - 2)
        return 0;
    // Frames carry an even number of bytes: an odd reply is fetched with one byte more.
    uint8_t reply[bootDataWindowSize + 1];
    // 2 + n is rounded up to even: n = 14 fetches 16, n = 8 fetches 10 and n = 1 fetches 4. The
    // buffer's extra byte takes the rounding at the largest n.
    const int fetch = (2 + n + 1) & ~1;
    if (readBytes(moduleByte(moduleId), BOOT_DATA_WINDOW, 0, reply, fetch) != fetch)
        return 0;
    // The check covers only the 2 + n bytes asked for, not the padding byte.
    if (!CheckReply(code, reply, 2 + n))
        return 0;
    std::memcpy(buffer, reply + 2, static_cast<size_t>(n));
    return n;
}

bool CBootload::CheckReply(int code, const uint8_t* bytes, int length)
{
    int received = 0, receivedSum = 0, sum = 0;
    // bytes[0] must equal the command code, and bytes[1] must equal the checksum of the payload
    // after it.
    if (length >= 2) {
        received = bytes[0];
        receivedSum = bytes[1];
        if (received == code) {
            sum = dataChecksum(bytes + 2, length - 2);
            if (sum == receivedSum)
                return true;
        }
    }
    // Values the check did not reach print as 0.
    Print("Error: buffer holds unknown/invalid data (iCmd=%d, iSize=%d, pHeader->cmd=%d, pHeader->checksum=0x%02X, "
          "iSum=%d)\r\n",
          code, length, received, receivedSum, sum);
    return false;
}

bool CBootload::SetParameter(int moduleId, int number, int typeCode, const uint32_t* value, uint16_t* error)
{
    // Codes outside 1 to 7 are refused before anything is sent.
    if (typeCode < 1 || typeCode > 7) {
        Print("  P%d [%d] type unsupported\r\n", number, typeCode);
        return false;
    }
    // Codes 1–2 carry 1 byte, 3–4 carry two and 5–7 carry four. The value is masked to that width,
    // so 0x12345 with code 3 is sent as 0x2345; a null value sends 0.
    const int width = typeCode <= 2 ? 1 : typeCode <= 4 ? 2 : 4;
    const uint32_t v = value ? *value : 0;
    const uint32_t field = width == 4 ? v : v & ((1u << (8 * width)) - 1);
    // The block holds the code, the parameter number (low 8 bits), the type code, a zero byte and
    // the value as 4 little-endian bytes. Unlike buildCommandBlock it has no data checksum.
    uint8_t block[8] = {BOOT_SET_PARAMETER, static_cast<uint8_t>(number), static_cast<uint8_t>(typeCode), 0};
    for (int i = 0; i < 4; ++i)
        block[4 + i] = static_cast<uint8_t>(field >> (8 * i));
    Print("  P%d %s 0x%04X [%d]\r\n", number, "=", field, typeCode);
    const uint16_t result = sendBlock(moduleId, block, error);
    if (result != 0)
        Print("Error: set parameter failed (iModuleId=%d, paramNr=%d, paramType=%d, iError=%d)\r\n", moduleId, number,
              typeCode, result);
    return result == 0;
}

bool CBootload::ReadDeviceId(int moduleId, DeviceDescriptor* device)
{
    // Set first, so a failed read leaves the descriptor marked unknown.
    device->family = FAMILY_UNKNOWN;
    uint8_t reply[8];
    // No command precedes this read: the reply is taken from the data window as it stands and
    // checked against the device-ID code.
    if (ReadData(moduleId, BOOT_READ_DEVICE_ID, reply, 8) != 8) {
        Print("ReadID failed (iModuleId=0x%03X)\r\n", moduleId);
        return false;
    }
    const int deviceId = reply[0] | reply[1] << 8;
    // The revision word packs the processor ID in bits 15–12, the revision in bits 11–6 and the
    // dot in bits 5–0, so 0x1042 gives 1, 1 and 2.
    const int revisionWord = reply[4] | reply[5] << 8;
    const DeviceTableRow* row = findDevice(deviceId, revisionWord >> 12 & 0xF);
    device->moduleId = moduleId;
    device->family = row ? row->family : FAMILY_UNKNOWN;
    device->deviceId = deviceId;
    device->procId = revisionWord >> 12 & 0xF;
    device->revision = revisionWord >> 6 & 0x3F;
    device->dot = revisionWord & 0x3F;
    // A pair not in the table still counts as found, named "-?-" with the unknown family.
    std::snprintf(device->name, sizeof device->name, "%s", row ? row->name : "-?-");
    Print("Device found '%s' (iModuleId=0x%03X, deviceID=0x%04X, procID=%d, revisionNr=%d, dot=%d)\r\n", device->name,
          moduleId, device->deviceId, device->procId, device->revision, device->dot);
    return true;
}

bool CBootload::ReadVersion(int moduleId, VersionRecord* record, bool application)
{
    Print("Reading %s version-information ..\r\n", application ? "application" : "bootloader");
    const int code = application ? BOOT_READ_APPLICATION_VERSION : BOOT_READ_BOOTLOADER_VERSION;
    // The command requests the record; the 14-byte reply is then read from the window.
    if (!Command(moduleId, code, 0, 0))
        return false;
    uint8_t bytes[14];
    if (ReadData(moduleId, code, bytes, 14) != 14)
        return false;
    const VersionRecord r = parseVersionRecord(bytes);
    if (record)
        *record = r;
    Print("Version (%s): %d.%d.%d.%d, Build time: %d.%d.%d %d:%d:%d (iModuleId=0x%03X)\r\n",
          application ? "application" : "bootloader", r.major, r.minor, r.third, r.fourth, r.day, r.month, r.year,
          r.hour, r.minute, r.second, moduleId);
    return true;
}

bool CBootload::StartTarget(const DeviceDescriptor& device, bool bootloader)
{
    if (!Command(device.moduleId, bootloader ? BOOT_START_BOOTLOADER : BOOT_START_APPLICATION, 0, 0))
        return false;
    // The started firmware answers once it runs: the application record after starting the
    // bootloader, the bootloader record after starting the application.
    for (int attempt = 0; attempt < startAttempts; ++attempt) {
        // Each attempt pauses first, so the first read comes 100 ms after the start command; a
        // false pause ends the wait at once.
        if (!pause(startPause))
            return false;
        VersionRecord record;
        // A failed read is logged by ReadVersion and retried; the start fails only when all 10
        // reads fail.
        if (ReadVersion(device.moduleId, &record, bootloader)) {
            Print("%s started (iModuleId=0x%03X)\r\n", bootloader ? "Bootloader" : "Application", device.moduleId);
            return true;
        }
    }
    return false;
}

bool CBootload::ReadFirmwareType(const DeviceDescriptor& device)
{
    int value = 0;
    bool good = false;
    if (Command(device.moduleId, BOOT_READ_FIRMWARE_TYPE, 0, 0)) {
        uint8_t bytes[2];
        if (ReadData(device.moduleId, BOOT_READ_FIRMWARE_TYPE, bytes, 2) == 2) {
            // A little-endian 16-bit value. On any failure 0 is notified, so the listener receives
            // a running type after every call.
            value = bytes[0] | bytes[1] << 8;
            good = true;
        }
    }
    notifyValue(NOTIFY_RUNNING_TYPE, value);
    return good;
}

bool CBootload::WriteMemory(int moduleId, const MemoryRow& row)
{
    // Empty program or EEPROM rows fail without any traffic, while configuration rows are written
    // even when empty.
    if (row.empty && (row.type == PM || row.type == EM))
        return false;
    int command = 0;
    const char* label = "";
    switch (row.type) {
    case PM: command = BOOT_WRITE_PM, label = " PM"; break;
    case EM: command = BOOT_WRITE_EM, label = " EM"; break;
    case CM: command = BOOT_WRITE_CM, label = " CM"; break;
    default:
        Print("CBootload::WriteMemory (Unknown memory type)\r\n");
        Print(" : failed (iError=%d, Adr=0x%06X)\r\n", 0, row.base);
        return false;
    }
    // An EEPROM row carries all its words (2 bytes each); its size field counts words, as the
    // EEPROM read does.
    const int dataLength = row.PackedDataSize();
    Print("%s: 0x%06X (%2d bytes) %s\r\n", label, row.base, dataLength, hexText(row.packed.data(), dataLength).c_str());
    // The data go to the window first and the command follows, its checksum covering the same
    // bytes; a failed data write sends no command.
    if (!WriteData(moduleId, row.packed.data(), dataLength) ||
        !Command(moduleId, command, row.base, static_cast<uint16_t>(row.PackedSize()), row.packed.data(), dataLength)) {
        Print(" : failed (iError=%d, Adr=0x%06X)\r\n", 0, row.base);
        return false;
    }
    return true;
}

bool CBootload::ReadBlock(int moduleId, int code, uint32_t address, uint16_t size, uint8_t* buffer, int n,
                          uint16_t* error)
{
    // The reply is read only after the command has succeeded.
    return Command(moduleId, code, address, size, nullptr, 0, error) && ReadData(moduleId, code, buffer, n) == n;
}
