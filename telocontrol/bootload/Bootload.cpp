#include "bootload/Bootload.h"

#include "base/CommandLine.h"
#include "base/Globals.h"
#include "link/ChannelAccess.h"
#include "link/FrameProtocol.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

uint8_t moduleByte(int moduleId)
{
    return channelModule(static_cast<unsigned>(moduleId) & 0x7F);
}

std::string hexText(const uint8_t* bytes, int length)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(static_cast<size_t>(2 * length));
    for (int i = 0; i < length; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0xF]);
    }
    return text;
}

constexpr int rowPause = 50;      // ms before each non-empty row of the job's memory type
constexpr int startAttempts = 10; // version reads after a start command
constexpr int startPause = 100;   // ms before each of them
constexpr int dataWindowSize = 2 + MemoryRow::packedCapacity;

} // namespace

// ---- blocks and records

uint8_t dataChecksum(const uint8_t* data, int length)
{
    unsigned sum = 0;
    for (int i = 0; i < length; ++i)
        sum += data[i];
    return static_cast<uint8_t>(0x100 - (sum & 0xFF));
}

void buildCommandBlock(uint8_t block[8], int code, uint32_t address, uint16_t size, const uint8_t* data, int dataLength)
{
    block[0] = static_cast<uint8_t>(code);
    for (int i = 0; i < 4; ++i)
        block[1 + i] = static_cast<uint8_t>(address >> (8 * i));
    block[5] = static_cast<uint8_t>(size);
    block[6] = static_cast<uint8_t>(size >> 8);
    block[7] = data ? dataChecksum(data, dataLength) : 0;
}

int parameterTypeCode(int dataType, int valueSize)
{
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

std::string searchSummary(int found, const std::vector<int>& silent)
{
    std::string text =
        "Search finished: " + std::to_string(found) + (found == 1 ? " controller" : " controllers") + " found";
    if (silent.empty())
        return text;
    text += silent.size() == 1 ? "; no answer from id " : "; no answer from ids ";
    for (size_t i = 0; i < silent.size();) {
        size_t j = i;
        while (j + 1 < silent.size() && silent[j + 1] == silent[j] + 1)
            ++j;
        if (i > 0)
            text += ", ";
        if (j - i >= 2) {
            text += std::to_string(silent[i]) + "\u2013" + std::to_string(silent[j]);
        } else {
            text += std::to_string(silent[i]);
            if (j > i)
                text += ", " + std::to_string(silent[j]);
        }
        i = j + 1;
    }
    return text;
}

std::string backupSummary(const std::string& path, const BackupContents& contents)
{
    char program[64];
    if (contents.programRead)
        std::snprintf(program, sizeof program, "program memory 0x%06X\u20130x%06X", contents.programFrom,
                      contents.programTo);
    else
        std::snprintf(program, sizeof program, "no program memory");
    std::string text = "Backup complete: " + path + " (" + program + ", " + std::to_string(contents.eepromWords) +
                       " EEPROM words, " + std::to_string(contents.configurationWords) + " configuration words";
    for (size_t i = 0; i < contents.notAvailable.size(); ++i)
        text += (i == 0 ? "; not available: " : ", ") + contents.notAvailable[i];
    return text + ")";
}

// ---- life

CBootload::CBootload()
{
    pollingEnabled = 0;
}

CBootload::~CBootload()
{
    Stop();
    pollingEnabled = 1;
}

bool CBootload::Start(BootloadListener* target)
{
    return StartThread(target);
}

void CBootload::Stop()
{
    StopThread();
    queue.clear();
}

// ---- posting

bool CBootload::post(BootloadJob job)
{
    return queue.post(std::move(job));
}

int searchModuleCount()
{
    int n = (fCmdLine & CMD_SEARCH_ALL) ? 127 : static_cast<int>(controllerSlots);
    if ((fCmdLine & CMD_SEARCH_8) || n < 14)
        n = 14;
    return n > 127 ? 127 : n;
}

bool CBootload::PostSearch()
{
    const int n = std::min(searchModuleCount(), 127);
    bool good = true;
    for (int id = 0; id < n; ++id) {
        BootloadJob job;
        job.code = JOB_IDENTIFY;
        job.device.moduleId = id;
        job.searchIndex = id;
        job.searchTotal = n;
        good = post(job) && good;
    }
    return good;
}

bool CBootload::PostIdentify(int moduleId)
{
    BootloadJob job;
    job.code = JOB_IDENTIFY;
    job.device.moduleId = moduleId;
    return post(job);
}

bool CBootload::PostStart(int moduleId, bool bootloader)
{
    BootloadJob job;
    job.code = bootloader ? JOB_START_BOOTLOADER : JOB_START_APPLICATION;
    job.device.moduleId = moduleId;
    return post(job);
}

bool CBootload::PostReadVersion(int moduleId, bool application)
{
    BootloadJob job;
    job.code = application ? JOB_READ_APPLICATION_VERSION : JOB_READ_BOOTLOADER_VERSION;
    job.device.moduleId = moduleId;
    return post(job);
}

bool CBootload::PostReadFirmwareType(int moduleId)
{
    BootloadJob job;
    job.code = JOB_READ_FIRMWARE_TYPE;
    job.device.moduleId = moduleId;
    return post(job);
}

bool CBootload::PostProgram(const DeviceDescriptor& device, int memoryType, const std::string& path,
                            bool isBootloaderFile, bool allowConfigOverwrite, bool checksDisabled, bool restore)
{
    BootloadJob job;
    job.device = device;
    job.path = path;
    job.restore = restore;
    switch (memoryType) {
    case PM:
        job.code = JOB_PROGRAM_PM;
        job.isBootloaderFile = isBootloaderFile;
        job.allowConfigOverwrite = allowConfigOverwrite;
        job.checksDisabled = checksDisabled;
        break;
    case EM: job.code = JOB_PROGRAM_EM; break;
    case CM: job.code = JOB_PROGRAM_CM; break;
    default: return false;
    }
    return post(job);
}

bool CBootload::PostReadMemory(const DeviceDescriptor& device, const std::string& path)
{
    BootloadJob job;
    job.code = JOB_READ_MEMORY;
    job.device = device;
    job.path = path;
    return post(job);
}

// ---- notifications

void CBootload::Print(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    notifyText(NOTIFY_LOG, text);
}

void CBootload::notifyText(int code, const std::string& text)
{
    BootloadNotification n;
    n.code = code;
    n.text = text;
    n.job = currentJob;
    notify(n);
}

void CBootload::notifyValue(int code, int32_t value, int job)
{
    BootloadNotification n;
    n.code = code;
    n.value = value;
    n.job = job ? job : currentJob;
    notify(n);
}

void CBootload::progress(int job, int percent)
{
    notifyValue(NOTIFY_PROGRESS, percent, job);
}

// ---- single commands

bool CBootload::Command(int moduleId, int code, uint32_t address, uint16_t size, const uint8_t* data, int dataLength,
                        uint16_t* error)
{
    uint8_t block[8];
    buildCommandBlock(block, code, address, size, data, data ? (dataLength ? dataLength : size) : 0);
    uint16_t result = 0;
    if (writeMemoryWithResult(moduleByte(moduleId), CMD_WRITE, BOOT_COMMAND_REGISTER, block, 8, &result, 2) != 2)
        result = BOOT_RESULT_EXCHANGE_FAILED;
    if (error)
        *error = result;
    if (result != 0)
        Print("Error: command failed (iModuleId=%d, iCmd=0x%02X, iAdr=0x%06X, iSize=%d, iError=%d)\r\n", moduleId, code,
              address, size, result);
    return result == 0;
}

bool CBootload::WriteData(int moduleId, const uint8_t* data, int length)
{
    if (length % 2 == 0)
        return writeBytes(moduleByte(moduleId), BOOT_DATA_WINDOW, 0, data, length) == length;
    // Frames carry an even number of bytes: an odd block goes with one padding byte.
    std::vector<uint8_t> padded(data, data + length);
    padded.push_back(0);
    return writeBytes(moduleByte(moduleId), BOOT_DATA_WINDOW, 0, padded.data(), length + 1) == length + 1;
}

int CBootload::ReadData(int moduleId, int code, uint8_t* buffer, int n)
{
    if (n < 0 || n > dataWindowSize - 2)
        return 0;
    // Frames carry an even number of bytes: an odd reply is fetched with one byte more.
    uint8_t reply[dataWindowSize + 1];
    const int fetch = (2 + n + 1) & ~1;
    if (readBytes(moduleByte(moduleId), BOOT_DATA_WINDOW, 0, reply, fetch) != fetch)
        return 0;
    if (!CheckReply(code, reply, 2 + n))
        return 0;
    std::memcpy(buffer, reply + 2, static_cast<size_t>(n));
    return n;
}

bool CBootload::CheckReply(int code, const uint8_t* bytes, int length)
{
    int received = 0, receivedSum = 0, sum = 0;
    if (length >= 2) {
        received = bytes[0];
        receivedSum = bytes[1];
        if (received == code) {
            sum = dataChecksum(bytes + 2, length - 2);
            if (sum == receivedSum)
                return true;
        }
    }
    Print("Error: buffer holds unknown/invalid data (iCmd=%d, iSize=%d, pHeader->cmd=%d, pHeader->checksum=0x%02X, "
          "iSum=%d)\r\n",
          code, length, received, receivedSum, sum);
    return false;
}

bool CBootload::SetParameter(int moduleId, int number, int typeCode, const uint32_t* value, uint16_t* error)
{
    if (typeCode < 1 || typeCode > 7) {
        Print("  P%d [%d] type unsupported\r\n", number, typeCode);
        return false;
    }
    const int width = typeCode <= 2 ? 1 : typeCode <= 4 ? 2 : 4;
    const uint32_t v = value ? *value : 0;
    const uint32_t field = width == 4 ? v : v & ((1u << (8 * width)) - 1);
    uint8_t block[8] = {BOOT_SET_PARAMETER, static_cast<uint8_t>(number), static_cast<uint8_t>(typeCode), 0};
    for (int i = 0; i < 4; ++i)
        block[4 + i] = static_cast<uint8_t>(field >> (8 * i));
    Print("  P%d %s 0x%04X [%d]\r\n", number, "=", field, typeCode);
    uint16_t result = 0;
    if (writeMemoryWithResult(moduleByte(moduleId), CMD_WRITE, BOOT_COMMAND_REGISTER, block, 8, &result, 2) != 2)
        result = BOOT_RESULT_EXCHANGE_FAILED;
    if (error)
        *error = result;
    if (result != 0)
        Print("Error: set parameter failed (iModuleId=%d, paramNr=%d, paramType=%d, iError=%d)\r\n", moduleId, number,
              typeCode, result);
    return result == 0;
}

bool CBootload::ReadDeviceId(int moduleId, DeviceDescriptor* device)
{
    device->family = FAMILY_UNKNOWN;
    uint8_t reply[8];
    if (ReadData(moduleId, BOOT_READ_DEVICE_ID, reply, 8) != 8) {
        Print("ReadID failed (iModuleId=0x%03X)\r\n", moduleId);
        return false;
    }
    const int deviceId = reply[0] | reply[1] << 8;
    const int revisionWord = reply[4] | reply[5] << 8;
    const DeviceTableRow* row = findDevice(deviceId, revisionWord >> 12 & 0xF);
    device->moduleId = moduleId;
    device->family = row ? row->family : FAMILY_UNKNOWN;
    device->deviceId = deviceId;
    device->procId = revisionWord >> 12 & 0xF;
    device->revision = revisionWord >> 6 & 0x3F;
    device->dot = revisionWord & 0x3F;
    std::snprintf(device->name, sizeof device->name, "%s", row ? row->name : "-?-");
    Print("Device found '%s' (iModuleId=0x%03X, deviceID=0x%04X, procID=%d, revisionNr=%d, dot=%d)\r\n", device->name,
          moduleId, device->deviceId, device->procId, device->revision, device->dot);
    return true;
}

bool CBootload::ReadVersion(int moduleId, VersionRecord* record, bool application)
{
    Print("Reading %s version-information ..\r\n", application ? "application" : "bootloader");
    const int code = application ? BOOT_READ_APPLICATION_VERSION : BOOT_READ_BOOTLOADER_VERSION;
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
        if (!pause(startPause))
            return false;
        VersionRecord record;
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
            value = bytes[0] | bytes[1] << 8;
            good = true;
        }
    }
    notifyValue(NOTIFY_RUNNING_TYPE, value);
    return good;
}

bool CBootload::WriteMemory(int moduleId, const MemoryRow& row)
{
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
    return Command(moduleId, code, address, size, nullptr, 0, error) && ReadData(moduleId, code, buffer, n) == n;
}

// ---- programming

bool CBootload::Program(const DeviceDescriptor* device, MemoryType memoryType, const std::string& path,
                        bool isBootloaderFile, bool allowConfigOverwrite, bool restore)
{
    if (!device || path.empty()) {
        Print("Error: invalid parameter\r\n");
        return false;
    }
    const MemoryLayout* layout = findMemoryLayout(*device);
    if (!layout) {
        Print("Error: unknown/unsupported device\r\n");
        return false;
    }
    const int moduleId = device->moduleId;
    auto file = readHexFile(path, *device, [this](const char* text) { Print("%s", text); });
    if (!file->opened)
        return false;
    DeviceImage& image = file->image;
    const HexParameterMap& parameters = file->parameters;

    // File parameters; defaults when absent.
    uint64_t configStart = 0, configEnd = 0, firmwareStart = 0, firmwareEnd = 0, familyValue = 0;
    bool familyGiven = false, detection = true;
    int firmwareType = 0;
    // A backup carries no parameters: it is restored row by row as it stands.
    const bool plain = restore && parameters.empty();
    if (plain) {
        if (!file->usable) {
            Print("Error: HEX-File not enriched or wrong firmware type\r\n");
            return false;
        }
        detection = false;
        firmwareStart = 0;
        firmwareEnd = 2ull * static_cast<uint64_t>(layout->program.unitsPerRow) * layout->program.rows - 1;
    } else {
        if (parameters.empty()) {
            Print("Error: HEX-File not enriched or wrong firmware type\r\n");
            return false;
        }
        Print("Assuming predefined (HEX) parameters ..\r\n");
        if (!file->usable) {
            Print("Error: HEX-File not enriched or wrong firmware type\r\n");
            return false;
        }
        for (const auto& [number, p] : parameters) {
            if (p.device || number < 1001 || number > 1005)
                continue;
            const unsigned long long v = p.value, w = p.second;
            switch (number) {
            case 1001:
                if (p.dataType != 5)
                    break;
                configStart = v, configEnd = w;
                Print("  Parameter %4d (name='module configuration', iStart=0x%06llX, iEnd=0x%06llX, protection=%s, "
                      "type=%d)\r\n",
                      number, v, w, v != w ? "YES" : "NO", 5);
                continue;
            case 1002:
                if (p.dataType != 5)
                    break;
                firmwareStart = v, firmwareEnd = w;
                Print("  Parameter %4d (name='PM firmware', iStart=0x%06llX, iEnd=0x%06llX, type=%d)\r\n", number, v, w,
                      5);
                continue;
            case 1003:
                if (p.dataType != 2)
                    break;
                familyGiven = true, familyValue = v;
                Print("  Parameter %4d (name='device family', uiValue=0x%04llX, type=%d)\r\n", number, v, 2);
                continue;
            case 1004:
                if (p.dataType == 1)
                    Print("  Parameter %4d (name='PM firmware detect', iValue=0x%04llX, type=%d)\r\n", number, v, 1);
                else if (p.dataType == 2)
                    Print("  Parameter %4d (name='PM firmware detect', uiValue=0x%04llX, type=%d)\r\n", number, v, 2);
                else
                    break;
                detection = v != 0;
                continue;
            case 1005:
                if (p.dataType != 2)
                    break;
                if (v >= 1 && v <= 3) {
                    firmwareType = static_cast<int>(v);
                    Print("  Parameter %4d (name='firmwareType', uiValue=%d, type=%d)\r\n", number, firmwareType, 2);
                }
                continue;
            }
            Print("  Parameter %4d not supported (type=%d)\r\n", number, p.dataType);
        }

        // Checks.
        if (isBootloaderFile ? firmwareType != 1 : (firmwareType != 2 && firmwareType != 3)) {
            Print("Error: HEX-File not enriched or wrong firmware type\r\n");
            return false;
        }
        if (familyGiven && static_cast<int32_t>(familyValue) >= 0 &&
            static_cast<int64_t>(static_cast<int32_t>(familyValue)) != device->deviceId) {
            Print("Error: connected device is incompatible with HEX-file (deviceId=0x%04llX, deviceFamilyHex=0x%04llX)"
                  "\r\n",
                  static_cast<unsigned long long>(device->deviceId), static_cast<unsigned long long>(familyValue));
            return false;
        }
    }
    if (!detection && firmwareStart == firmwareEnd) {
        Print("Error: program-memory location-detection is set to OFF and no firmware location is given\r\n");
        return false;
    }
    const bool configRange = configStart != configEnd;
    if (allowConfigOverwrite && configRange)
        Print("Warning: system configuration of device maybe will be overwritten (reason: user input, range=0x%06llX - "
              "0x%06llX)\r\n",
              static_cast<unsigned long long>(configStart), static_cast<unsigned long long>(configEnd));

    std::vector<MemoryRow>& rows = image.rows;
    uint32_t startAddress = 0;
    // Start-address detection: row 0 of an application begins with a GOTO to its start.
    if (memoryType == PM && !isBootloaderFile && !plain) {
        Print("Application start-address auto-detect ..\r\n");
        rows[0].Pack();
        const uint8_t* b = rows[0].packed.data();
        Print(" :  memory = 0x%02X%02X%02X00%02X%02X%02X%02X\r\n", b[0], b[1], b[2], b[3], b[4], b[5], b[6]);
        if (b[2] != 0x04) {
            Print(" Error: Extraction of application start-address failed\r\n");
            return false;
        }
        startAddress = static_cast<uint32_t>(b[0] | b[1] << 8 | b[4] << 16 | static_cast<uint32_t>(b[5]) << 24);
        if (firmwareStart != firmwareEnd &&
            (startAddress < firmwareStart ||
             startAddress >= firmwareStart + 3ull * static_cast<uint64_t>(layout->program.unitsPerRow)))
            Print(" Warning: Start-address of application (mismatch with HEX-parameter=0x%06X)\r\n",
                  static_cast<unsigned>(firmwareStart));
        Print(" Start-address of application (detected): 0x%06X\r\n", startAddress);
    }

    for (MemoryRow& row : rows)
        row.Pack();

    // Reset vector: the device's reset GOTO leads into its bootloader and stays so for an
    // application; a new bootloader brings its own GOTO and keeps the rest of row 0.
    if (memoryType == PM) {
        Print("Reading target memory ..\r\n");
        const int rowBytes = layout->program.unitsPerRow * layout->program.bytesPerUnit;
        std::vector<uint8_t> deviceRow(static_cast<size_t>(rowBytes));
        if (!ReadBlock(moduleId, BOOT_READ_PM, 0, static_cast<uint16_t>(rowBytes), deviceRow.data(), rowBytes)) {
            Print(" : Error: Read memory from device failed\r\n");
            return false;
        }
        uint8_t* image0 = rows[0].packed.data();
        const int imageBytes = rows[0].PackedSize();
        const int copyBytes = std::min(rowBytes, imageBytes);
        if (!isBootloaderFile) {
            Print(" reset goto/target (HEX):   memory = %s\r\n", hexText(image0, 6).c_str());
            Print(" reset goto/target (read):  memory = %s\r\n", hexText(deviceRow.data(), 6).c_str());
            Print(" start address BL:  0x%02X%02X\r\n", deviceRow[1], deviceRow[0]);
            Print(" start address APP: 0x%02X%02X\r\n", image0[1], image0[0]);
            Print("Adjust reset-goto for bootloader ..\r\n");
            std::memcpy(image0, deviceRow.data(), 6);
            Print(" reset goto/target (new):   memory = %s\r\n", hexText(image0, 6).c_str());
        } else {
            Print(" row 0 BL:    %s\r\n", hexText(image0, imageBytes).c_str());
            Print(" start address BL:  0x%02X%02X\r\n", image0[1], image0[0]);
            Print(" row 0 APP:   %s\r\n", hexText(deviceRow.data(), rowBytes).c_str());
            Print(" start address APP: 0x%02X%02X\r\n", deviceRow[1], deviceRow[0]);
            Print(" reset goto instruction:  memory = %s\r\n", hexText(image0, 3).c_str());
            Print(" reset target address:    memory = %s\r\n", hexText(image0 + 3, 3).c_str());
            if (copyBytes > 6)
                std::memcpy(image0 + 6, deviceRow.data() + 6, static_cast<size_t>(copyBytes - 6));
            Print(" row 0 (new): %s\r\n", hexText(image0, imageBytes).c_str());
        }
    }

    // Writing.
    Print("Programming Device ..\r\n");
    Print("  Seg. Adr.       Bytes\r\n");
    unsigned checksum = 0;
    uint32_t byteCount = 0;
    int lastWritten = -1;
    bool run = true;
    bool result = true;
    auto addToChecksum = [&](const MemoryRow& row, int from) {
        for (int k = from; k < row.PackedSize(); ++k)
            checksum += row.packed[static_cast<size_t>(k)];
    };
    const int jobCode = memoryType == PM ? JOB_PROGRAM_PM : JOB_PROGRAM_EM;
    int lastPercent = -1;
    for (int i = 0; i < DeviceImage::rowCount && result; ++i) {
        const MemoryRow& row = rows[static_cast<size_t>(i)];
        if (row.type != memoryType) {
            Print(" xM: 0x%06X (%2d bytes) skipped (memory type=%d)\r\n", row.base, row.PackedSize(), row.type);
            continue;
        }
        const int percent =
            memoryType == PM ? i * 100 / DeviceImage::pmRows : (i - DeviceImage::pmRows) * 100 / DeviceImage::emRows;
        if (percent != lastPercent)
            progress(jobCode, lastPercent = percent);
        if (row.empty)
            continue;
        if (!pause(rowPause)) {
            Print("Error: job cancelled\r\n");
            result = false;
            break;
        }
        const bool isProtected =
            (row.base == 0x40 && isBootloaderFile) ||
            ((row.base == 0x80 || row.base == 0xC0) && !isBootloaderFile && memoryType == PM) ||
            (!allowConfigOverwrite && configRange && configStart <= row.base && row.base <= configEnd);
        if (isProtected) {
            Print(" xM: 0x%06X (%2d bytes) skipped (protected memory)\r\n", row.base, row.PackedSize());
            if (run)
                lastWritten = -1;
            continue;
        }
        if (memoryType == EM) {
            result = WriteMemory(moduleId, row);
            continue;
        }
        if (i == 0) {
            result = WriteMemory(moduleId, row);
            addToChecksum(row, 6);
        } else if (i <= 4) {
            result = WriteMemory(moduleId, row);
            addToChecksum(row, 0);
            lastWritten = i;
        } else if (detection) {
            // The firmware is the first unbroken run of non-empty rows from row 5 on; protected
            // rows do not break it, an empty row does.
            if (!run)
                continue;
            if (lastWritten == -1)
                lastWritten = i - 1;
            if (i == lastWritten + 1) {
                result = WriteMemory(moduleId, row);
                addToChecksum(row, 0);
                byteCount += static_cast<uint32_t>(row.PackedSize());
                lastWritten = i;
            } else {
                run = false;
            }
        } else if (firmwareStart <= row.base && row.base <= firmwareEnd) {
            result = WriteMemory(moduleId, row);
            addToChecksum(row, 0);
            byteCount += static_cast<uint32_t>(row.PackedSize());
        } else if (allowConfigOverwrite && configRange && configStart <= row.base && row.base <= configEnd) {
            result = WriteMemory(moduleId, row);
        }
    }
    if (!result)
        return false;
    Print(" : done\r\n");
    progress(jobCode, 100);
    checksum = (0x100 - (checksum & 0xFF)) & 0xFF;

    if (memoryType != PM)
        return true;
    if (isBootloaderFile) {
        Print("Start bootloader ..\r\n");
        const bool started = Command(moduleId, BOOT_START_BOOTLOADER, 0, 0);
        Print(started ? " : done\r\n" : " : failed\r\n");
        return started;
    }
    if (plain) {
        // A restored backup brings no start address, byte count or checksum: the operator
        // starts the application with Start.
        Print("Info: memory restored; start the application with Start\r\n");
        return true;
    }

    // A parameter write counts when it succeeded, when the module does not support the
    // parameter, or when errors are tolerated.
    auto judged = [&](bool written, uint16_t error) {
        return written || error == BOOT_RESULT_PARAMETER_UNSUPPORTED || tolerateErrors;
    };
    Print("Writing standard parameters ..\r\n");
    const uint32_t standard[3][2] = {{7, startAddress}, {5, byteCount}, {5, checksum}};
    for (int p = 0; p < 3 && result; ++p) {
        uint16_t error = 0;
        const bool written = SetParameter(moduleId, p + 1, static_cast<int>(standard[p][0]), &standard[p][1], &error);
        result = judged(written, error);
    }
    if (result && !parameters.empty()) {
        Print("Writing extended parameters ..\r\n");
        for (const auto& [number, p] : parameters) {
            if (!result)
                break;
            if (!p.device || number < 1 || number > 7)
                continue;
            if (p.dataType != 1 && p.dataType != 2 && p.dataType != 3)
                continue;
            const int typeCode = parameterTypeCode(p.dataType, p.valueSize);
            const uint32_t value = static_cast<uint32_t>(p.value);
            uint16_t error = 0;
            const bool written = SetParameter(moduleId, number, typeCode, &value, &error);
            result = judged(written, error);
        }
    }
    if (!result)
        return false;
    Print("Start application ..\r\n");
    const bool started = Command(moduleId, BOOT_START_APPLICATION, startAddress, 0);
    Print(started ? " : done\r\n" : " : failed\r\n");
    return started;
}

// ---- reading device memory

bool CBootload::ReadMemory(const DeviceDescriptor* device, const std::string& path)
{
    const MemoryLayout* layout = device ? findMemoryLayout(*device) : nullptr;
    if (!device || !layout || path.empty()) {
        Print("Error: invalid parameter\r\n");
        return false;
    }
    const int moduleId = device->moduleId;
    // Only the pages that blocks land in are held: a backup of a whole controller needs a few
    // hundred kilobytes, not an image of the whole HEX address space.
    CHexFile hex(0x0FFFFFFF);
    hex.setNotification([this](const char* text) { Print("%s", text); });

    struct Region {
        const char* announcement;
        MemoryType type;
        const MemoryRegion* layout;
        uint32_t from, to; // device addresses
        const char* name;  // for the summary
    };
    const MemoryRegion& pm = layout->program;
    const uint32_t pmEnd = 2u * static_cast<uint32_t>(pm.unitsPerRow * pm.rows);
    auto regionEnd = [](const MemoryRegion& r) { return r.start + 2u * static_cast<uint32_t>(r.unitsPerRow * r.rows); };
    const Region regions[] = {
        {"\r\n IVT/AVT (baseAdr=0x%05X: ", PM, &pm, 0, layout->vectorEnd, "program memory"},
        {"\r\n FLASH (baseAdr=0x%05X: ", PM, &pm, layout->vectorEnd, pmEnd, "program memory"},
        {"\r\n EEPROM (baseAdr=0x%05X: ", EM, &layout->eeprom, layout->eeprom.start, regionEnd(layout->eeprom),
         "EEPROM"},
        {"\r\n CFG (baseAdr=0x%05X: ", CM, &layout->configuration, layout->configuration.start,
         regionEnd(layout->configuration), "configuration memory"},
    };
    // What the file will hold, told to the operator after "done": the module's "not available"
    // answers and the command failure logged with them are an expected end of a region.
    BackupContents contents;
    int totalBlocks = 0, doneBlocks = 0;
    for (const Region& r : regions)
        totalBlocks += static_cast<int>((r.to - r.from) / (2u * static_cast<uint32_t>(r.layout->unitsPerRow)));

    Print("Read device-memory: ");
    bool failed = false;
    std::vector<uint8_t> buffer(static_cast<size_t>(dataWindowSize));
    for (const Region& r : regions) {
        Print(r.announcement, r.from);
        if (failed)
            continue;
        const int units = r.layout->unitsPerRow;
        const int bytesPerUnit = r.layout->bytesPerUnit;
        // A block is one row of units; the EEPROM read counts its size in words.
        const int n = units * bytesPerUnit;
        const uint16_t size = static_cast<uint16_t>(r.type == EM ? units : n);
        const int code = r.type == PM ? BOOT_READ_PM : r.type == EM ? BOOT_READ_EM : BOOT_READ_CM;
        for (uint32_t a = r.from; a < r.to; a += 2u * static_cast<uint32_t>(units)) {
            if (stopRequested()) {
                Print("\r\nError: job cancelled\r\n");
                failed = true;
                break;
            }
            uint16_t error = 0;
            if (!Command(moduleId, code, a, size, nullptr, 0, &error)) {
                if (error == BOOT_RESULT_NO_MEMORY) {
                    Print("\r\nWarn: memory not available (iAdr=0x%X)\r\n", a);
                    char item[64];
                    std::snprintf(item, sizeof item, "%s from 0x%06X", r.name, a);
                    contents.notAvailable.push_back(item);
                    break;
                }
                failed = true;
                break;
            }
            if (ReadData(moduleId, code, buffer.data(), n) != n) {
                Print(r.type == PM ? "\r\nError: receive FLASH-data failed (iAdr=0x%X)\r\n"
                                   : "\r\nError: receive EEPROM-data failed (iAdr=0x%X)\r\n",
                      a);
                failed = true;
                break;
            }
            if (r.type == PM)
                Print("%s\r\n", hexText(buffer.data(), n).c_str());
            if (!hex.Insert(2ull * a, buffer.data(), n, 4 - bytesPerUnit)) {
                Print(r.type == PM   ? "\r\nError: insert FLASH-memory block to HEX-file failed (iAdr=0x%X)\r\n"
                      : r.type == EM ? "\nError: insert EEPROM-memory block to HEX-file failed (iAdr=0x%X)\n"
                                     : "\r\nError: insert EEPROM-memory block to HEX-file failed (iAdr=0x%X)\r\n",
                      a);
                failed = true;
                break;
            }
            Print(".");
            const uint32_t last = a + 2u * static_cast<uint32_t>(units) - 1;
            if (r.type == PM) {
                if (!contents.programRead || a < contents.programFrom)
                    contents.programFrom = a;
                contents.programTo = std::max(contents.programRead ? contents.programTo : 0u, last);
                contents.programRead = true;
            } else {
                (r.type == EM ? contents.eepromWords : contents.configurationWords) += units;
            }
            progress(JOB_READ_MEMORY, totalBlocks ? ++doneBlocks * 100 / totalBlocks : 100);
        }
    }
    if (failed)
        return false;
    if (!hex.Write(path, false)) {
        Print("\r\nError: write HEX-file failed (strFilePath='%s')\r\n", path.c_str());
        return false;
    }
    Print("\r\ndone\r\n");
    Print("%s\r\n", backupSummary(path, contents).c_str());
    progress(JOB_READ_MEMORY, 100);
    return true;
}

// ---- jobs

bool CBootload::ProcessJob(const BootloadJob& job)
{
    currentJob = job.code;
    DeviceDescriptor device = job.device;
    bool good = false;
    switch (job.code) {
    case JOB_READ_MEMORY:
        good = ReadMemory(&device, job.path);
        Print(good ? "Info: Read of device-memory done\r\n" : "Error: Read of device-memory failed\r\n");
        break;
    case JOB_PROGRAM_PM:
        tolerateErrors = job.checksDisabled;
        good = Program(&device, PM, job.path, job.isBootloaderFile, job.allowConfigOverwrite, job.restore);
        tolerateErrors = false;
        if (good)
            notifyValue(NOTIFY_PROGRAMMED, 0);
        else
            Print("Error: Write of device-memory (FLASH) failed\r\n");
        break;
    case JOB_PROGRAM_EM:
        good = Program(&device, EM, job.path, false, false, job.restore);
        if (good)
            notifyValue(NOTIFY_PROGRAMMED, 0);
        else
            Print("Error: Write of device-memory (EEPROM) failed\r\n");
        break;
    case JOB_IDENTIFY:
        if (!Command(device.moduleId, BOOT_READ_DEVICE_ID, 0, 0)) {
            Print("Error: Read of deviceId failed\r\n");
        } else if (ReadDeviceId(device.moduleId, &device)) {
            Print("Device found: name='%s' (iModuleId=%d, family=%d/'%s')\r\n", device.name, device.moduleId,
                  device.family, familyName(device.family));
            BootloadNotification n;
            n.code = NOTIFY_DEVICE;
            n.device = device;
            n.job = job.code;
            notify(n);
            good = true;
        }
        break;
    case JOB_READ_BOOTLOADER_VERSION:
    case JOB_READ_APPLICATION_VERSION: {
        const bool application = job.code == JOB_READ_APPLICATION_VERSION;
        VersionRecord record;
        good = ReadVersion(device.moduleId, &record, application);
        if (good) {
            const std::string text = versionText(record);
            notifyValue(NOTIFY_VERSION_KNOWN, application && text != "unknown" ? 1 : 0);
            notifyText(application ? NOTIFY_APPLICATION_VERSION : NOTIFY_BOOTLOADER_VERSION, text);
        } else {
            Print("Error: Read of version-info failed\r\n");
        }
        break;
    }
    case JOB_START_APPLICATION:
    case JOB_START_BOOTLOADER: {
        const bool bootloader = job.code == JOB_START_BOOTLOADER;
        good = StartTarget(device, bootloader);
        if (good) {
            Print(bootloader ? "Info: Bootloader started\r\n" : "Info: Application started\r\n");
            notifyValue(NOTIFY_VERSION_KNOWN, 0);
            notifyValue(NOTIFY_STARTED, 0);
        } else {
            Print(bootloader ? "Error: Start of bootloader failed\r\n" : "Error: Start of application failed\r\n");
        }
        break;
    }
    case JOB_READ_FIRMWARE_TYPE: good = ReadFirmwareType(device); break;
    default: break;
    }
    if (!good)
        Print("Error: Job failed (cmd=0x%02X)\r\n", job.code);
    if (job.code == JOB_IDENTIFY && job.searchIndex >= 0)
        searchStep(job, good);
    notifyValue(NOTIFY_JOB_ENDED, good ? 1 : 0, job.code);
    currentJob = 0;
    return good;
}

// One id of a search asked: the bar counts the ids, and after the last one the log says what the
// search found, apart from the failure lines of the ids that did not answer.
void CBootload::searchStep(const BootloadJob& job, bool answered)
{
    if (job.searchIndex == 0) {
        searchFound = 0;
        searchSilent.clear();
    }
    if (answered)
        ++searchFound;
    else
        searchSilent.push_back(job.device.moduleId);
    progress(JOB_IDENTIFY, job.searchTotal > 0 ? (job.searchIndex + 1) * 100 / job.searchTotal : 100);
    if (job.searchIndex + 1 == job.searchTotal)
        Print("%s\r\n", searchSummary(searchFound, searchSilent).c_str());
}
