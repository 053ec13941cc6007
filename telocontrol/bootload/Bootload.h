#pragma once
// The bootloader client of the channel controllers: its single commands (BootloaderCommands.cpp),
// the jobs that combine them (identify, versions, start, program from a HEX file after the
// programming plan, read memory into a backup; Bootload.cpp), and the job thread that runs them.
// Everything a job does is reported as log lines and notifications.
//
// While a CBootload exists the main window's poll is suspended (pollingEnabled).

#include "bootload/BootloaderCommands.h"
#include "bootload/DeviceTable.h"
#include "bootload/HexFile.h"
#include "bootload/ProgrammingPlan.h"
#include "bootload/WorkerThread.h"

#include <cstdint>
#include <string>
#include <vector>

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
    void printLines(const std::vector<std::string>& lines);
    bool writeRows(int moduleId, const ProgrammingPlan& plan, const DeviceImage& image, MemoryType memoryType);
    bool writeParameters(int moduleId, const std::vector<ParameterWrite>& writes);

    bool tolerateErrors = false; // job thread only
    int currentJob = 0;
    // The search that runs (job thread only).
    int searchFound = 0;
    std::vector<int> searchSilent;
};
