#pragma once
// The bootloader client of the channel controllers: the command set that travels in module
// frames (command register 0x1C000, data window 0xD000), the jobs that combine the commands
// (identify, versions, start, program from a HEX file, read memory into a backup), and the job
// thread that runs them. Everything a job does is reported as log lines and notifications.
//
// While a CBootload exists the main window's poll is suspended (pollingEnabled).

#include "bootload/DeviceTable.h"
#include "bootload/HexFile.h"
#include "bootload/WorkerThread.h"

#include <cstdint>
#include <string>
#include <vector>

// Frame addresses of the protocol.
constexpr uint32_t BOOT_COMMAND_REGISTER = 0x1C000;
constexpr uint32_t BOOT_DATA_WINDOW = 0xD000;

// Command codes.
constexpr int BOOT_READ_PM = 2;
constexpr int BOOT_WRITE_PM = 3;
constexpr int BOOT_READ_EM = 4;
constexpr int BOOT_WRITE_EM = 5;
constexpr int BOOT_READ_CM = 6;
constexpr int BOOT_WRITE_CM = 7;
constexpr int BOOT_READ_DEVICE_ID = 9;
constexpr int BOOT_START_APPLICATION = 10;
constexpr int BOOT_READ_BOOTLOADER_VERSION = 11;
constexpr int BOOT_READ_APPLICATION_VERSION = 12;
constexpr int BOOT_SET_PARAMETER = 13;
constexpr int BOOT_START_BOOTLOADER = 15;
constexpr int BOOT_READ_FIRMWARE_TYPE = 16;

// Results the program acts on.
constexpr uint16_t BOOT_RESULT_OK = 0;
constexpr uint16_t BOOT_RESULT_NO_MEMORY = 4;
constexpr uint16_t BOOT_RESULT_EXCHANGE_FAILED = 9; // set by the program: no valid result frame
constexpr uint16_t BOOT_RESULT_PARAMETER_UNSUPPORTED = 50;

// The 8-byte command block, little-endian: code, address, size, data checksum.
void buildCommandBlock(uint8_t block[8], int code, uint32_t address, uint16_t size, const uint8_t* data,
                       int dataLength);
// Two's complement of the low 8 bits of the byte sum.
uint8_t dataChecksum(const uint8_t* data, int length);
// Type code of a HEX parameter for the set-parameter block: 0 when it has none.
int parameterTypeCode(int dataType, int valueSize);

// Module ids a search asks (0 ... n - 1): 127 with -sa, else the controller's slots; at least 14,
// and 14 with -s8.
int searchModuleCount();

// The summary after a search: "Search finished: 12 controllers found; no answer from ids 12, 13"
// (runs of three and more ids as "a–b").
std::string searchSummary(int found, const std::vector<int>& silent);

// What a backup holds, for the line after it: "Backup complete: FILE (program memory
// 0x000000–0x007FFF, 512 EEPROM words, 7 configuration words; not available: …)".
struct BackupContents {
    bool programRead = false;
    uint32_t programFrom = 0, programTo = 0; // device addresses, both inclusive
    int eepromWords = 0;
    int configurationWords = 0;
    std::vector<std::string> notAvailable; // "configuration memory from 0xF8000E"
};
std::string backupSummary(const std::string& path, const BackupContents& contents);

struct VersionRecord {
    uint8_t major = 0, minor = 0;
    uint16_t third = 0, fourth = 0;
    uint8_t day = 0, month = 0;
    uint16_t year = 0;
    uint8_t second = 0, minute = 0, hour = 0;
};
VersionRecord parseVersionRecord(const uint8_t bytes[14]);
// The dialog's version line: with build time, the plain version, or "unknown".
std::string versionText(const VersionRecord& record);

class CBootload : public CWorkerUpdateDlg
{
public:
    CBootload();
    ~CBootload() override;

    // Starts the job thread; the listener receives every notification.
    bool Start(BootloadListener* target);
    // Stops the job thread and drops the jobs still queued.
    void Stop();

    // Posting; each appends one job record (false when the queue is full).
    bool PostSearch();
    bool PostIdentify(int moduleId);
    bool PostStart(int moduleId, bool bootloader);
    bool PostReadVersion(int moduleId, bool application);
    bool PostReadFirmwareType(int moduleId);
    // memoryType PM: job 3 with the flags; EM: job 5; CM: job 7; other types post nothing.
    // restore: the file is a backup, taken without parameter records when it has none.
    bool PostProgram(const DeviceDescriptor& device, int memoryType, const std::string& path, bool isBootloaderFile,
                     bool allowConfigOverwrite, bool checksDisabled, bool restore = false);
    bool PostReadMemory(const DeviceDescriptor& device, const std::string& path);
    // Jobs queued, the running one included.
    size_t pendingJobs() { return queue.size(); }

    // Formats at most 1023 characters and posts them as a log line.
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Single commands (job thread).
    bool Command(int moduleId, int code, uint32_t address, uint16_t size, const uint8_t* data = nullptr,
                 int dataLength = 0, uint16_t* error = nullptr);
    bool WriteData(int moduleId, const uint8_t* data, int length);
    int ReadData(int moduleId, int code, uint8_t* buffer, int n);
    bool CheckReply(int code, const uint8_t* bytes, int length);
    bool SetParameter(int moduleId, int number, int typeCode, const uint32_t* value, uint16_t* error);
    bool ReadDeviceId(int moduleId, DeviceDescriptor* device);
    bool ReadVersion(int moduleId, VersionRecord* record, bool application);
    bool StartTarget(const DeviceDescriptor& device, bool bootloader);
    bool ReadFirmwareType(const DeviceDescriptor& device);
    bool WriteMemory(int moduleId, const MemoryRow& row);
    // A read command and the data read that follows it; error gets the command's result.
    bool ReadBlock(int moduleId, int code, uint32_t address, uint16_t size, uint8_t* buffer, int n,
                   uint16_t* error = nullptr);

    // The two large jobs.
    bool Program(const DeviceDescriptor* device, MemoryType memoryType, const std::string& path, bool isBootloaderFile,
                 bool allowConfigOverwrite, bool restore = false);
    bool ReadMemory(const DeviceDescriptor* device, const std::string& path);

    // Runs one job on the calling thread, as the job thread does.
    bool ProcessJob(const BootloadJob& job) override;

private:
    bool post(BootloadJob job);
    void notifyValue(int code, int32_t value, int job = 0);
    void notifyText(int code, const std::string& text);
    void progress(int job, int percent);

    void searchStep(const BootloadJob& job, bool answered);

    bool tolerateErrors = false; // job thread only
    int currentJob = 0;
    // The search that runs (job thread only).
    int searchFound = 0;
    std::vector<int> searchSilent;
};
