/*
 * Runs bootloader jobs on a worker thread. The Post methods queue BootloadJob records, ProcessJob
 * dispatches each by its code, and results reach the listener as BootloadNotification records
 * tagged with the running job. Programming reads a HEX file and lets a plan decide each row. For
 * program memory it merges the device's reset row, then writes rows with pauses, writes parameters
 * and starts the target. Reading memory walks four regions block by block into a sparse HEX file,
 * and a search is a run of identify jobs whose last one prints the tally.
 */
#include "bootload/Bootload.h"

#include "base/CommandLine.h"
#include "base/Globals.h"
#include "bootload/JobText.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace
{

constexpr int rowPause = 50; // ms before each non-empty row of the job's memory type

} // namespace

// ---- texts of the jobs

std::string searchSummary(int found, const std::vector<int>& silent)
{
    // Produces for example "Search finished: 3 controllers found; no answer from ids 2, 5–8".
    std::string text =
        "Search finished: " + std::to_string(found) + (found == 1 ? " controller" : " controllers") + " found";
    if (silent.empty())
        return text;
    text += silent.size() == 1 ? "; no answer from id " : "; no answer from ids ";
    // Each pass finds the run i..j of neighbouring entries whose ids rise by one, then continues
    // after it.
    for (size_t i = 0; i < silent.size();) {
        size_t j = i;
        while (j + 1 < silent.size() && silent[j + 1] == silent[j] + 1)
            ++j;
        if (i > 0)
            text += ", ";
        // Three or more ids become a range (5,6,7,8 gives j-i = 3 and "5–8"); a pair stays two ids
        // (5,6 gives "5, 6").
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
    // 64 bytes hold the fixed words plus two six-digit hex addresses.
    char program[64];
    if (contents.programRead)
        std::snprintf(program, sizeof program, "program memory 0x%06X\u20130x%06X", contents.programFrom,
                      contents.programTo);
    else
        std::snprintf(program, sizeof program, "no program memory");
    // Counts are in words as accumulated by ReadMemory; each "not available" entry is appended
    // after a semicolon before the closing bracket.
    std::string text = "Backup complete: " + path + " (" + program + ", " + std::to_string(contents.eepromWords) +
                       " EEPROM words, " + std::to_string(contents.configurationWords) + " configuration words";
    for (size_t i = 0; i < contents.notAvailable.size(); ++i)
        text += (i == 0 ? "; not available: " : ", ") + contents.notAvailable[i];
    return text + ")";
}

// ---- life

CBootload::CBootload()
{
    // Polling of the supply stays off for the lifetime of this object, so no poll competes with
    // the bootloader on the link.
    pollingEnabled = 0;
}

CBootload::~CBootload()
{
    // The thread is stopped before polling is switched back on, so no job still uses the link when
    // polling resumes.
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
    // Jobs still queued when the thread stops are dropped and do not run on a later Start.
    queue.clear();
}

// ---- posting

bool CBootload::post(BootloadJob job)
{
    return queue.post(std::move(job));
}

int searchModuleCount()
{
    // CMD_SEARCH_ALL asks all 127 ids, otherwise the controller's slot count is used. CMD_SEARCH_8
    // or a count below 14 gives 14, so 12 or 0 slots give 14 and 127 stays 127.
    int n = (fCmdLine & CMD_SEARCH_ALL) ? 127 : static_cast<int>(controllerSlots);
    if ((fCmdLine & CMD_SEARCH_8) || n < 14)
        n = 14;
    return n > 127 ? 127 : n;
}

bool CBootload::PostSearch()
{
    const int n = std::min(searchModuleCount(), 127);
    bool good = true;
    // One JOB_IDENTIFY per id 0..n-1, each carrying its index and the total so that searchStep can
    // drive the bar and summarise after the last.
    for (int id = 0; id < n; ++id) {
        BootloadJob job;
        job.code = JOB_IDENTIFY;
        job.device.moduleId = id;
        job.searchIndex = id;
        job.searchTotal = n;
        // post runs before the &&, so every id is queued even after one post failed; the result is
        // false if any post failed.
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
    // Only program memory takes the bootloader-file, overwrite and checks flags. An unknown memory
    // type posts nothing and returns false.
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
    va_list args;
    va_start(args, format);
    // The text is tagged with currentJob, which is 0 outside ProcessJob.
    const std::string text = jobTextV(format, args);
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
    // A job of 0 means the running one; progress passes its own code so that the bar belongs to
    // the right job.
    n.job = job ? job : currentJob;
    notify(n);
}

void CBootload::progress(int job, int percent)
{
    notifyValue(NOTIFY_PROGRESS, percent, job);
}

// ---- programming

void CBootload::printLines(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        Print("%s", line.c_str());
}

bool CBootload::Program(const DeviceDescriptor* device, MemoryType memoryType, const std::string& path,
                        bool isBootloaderFile, bool allowConfigOverwrite, bool restore)
{
    // Both a device and a path are required before any file or link work starts.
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
    // readHexFile reports its problems through Print, so a file that did not open just ends the
    // job.
    if (!file->opened)
        return false;
    DeviceImage& image = file->image;
    // Rows are packed before planning, so the plan and the writes both work on packed rows.
    for (MemoryRow& row : image.rows)
        row.Pack();

    const ProgrammingOptions options{memoryType, isBootloaderFile, allowConfigOverwrite, restore};
    ProgrammingPlan plan = planProgramming(image, file->parameters, file->usable, *device, *layout, options);
    printLines(plan.log);
    // The plan's log is printed first, so a rejected plan still tells the operator why.
    if (!plan.accepted)
        return false;

    // Reset vector: the device's reset GOTO leads into its bootloader and stays so for an
    // application; a new bootloader brings its own GOTO and keeps the rest of row 0.
    if (memoryType == PM) {
        Print("Reading target memory ..\r\n");
        // Row 0 of the device is read from address 0 in bytes, e.g. 64 units of 3 bytes give 192.
        const int rowBytes = layout->program.unitsPerRow * layout->program.bytesPerUnit;
        std::vector<uint8_t> deviceRow(static_cast<size_t>(rowBytes));
        if (!ReadBlock(moduleId, BOOT_READ_PM, 0, static_cast<uint16_t>(rowBytes), deviceRow.data(), rowBytes)) {
            Print(" : Error: Read memory from device failed\r\n");
            return false;
        }
        printLines(adoptDeviceResetRow(image.rows[0], deviceRow.data(), rowBytes, isBootloaderFile));
    }
    // planRows sees the image after row 0 was merged with the device's row.
    planRows(plan, image, options);

    if (!writeRows(moduleId, plan, image, memoryType))
        return false;
    // EEPROM jobs end after the rows: they have no parameters and no start.
    if (memoryType != PM)
        return true;
    // A new bootloader is started in place of the application, and no parameters are written.
    if (isBootloaderFile) {
        Print("Start bootloader ..\r\n");
        const bool started = Command(moduleId, BOOT_START_BOOTLOADER, 0, 0);
        Print(started ? " : done\r\n" : " : failed\r\n");
        return started;
    }
    if (plan.plain) {
        // A restored backup brings no start address, byte count or checksum: the operator
        // starts the application with Start.
        Print("Info: memory restored; start the application with Start\r\n");
        return true;
    }
    Print("Writing standard parameters ..\r\n");
    if (!writeParameters(moduleId, plan.standardParameters))
        return false;
    // Standard parameters are always written; extended ones only when the HEX file carried
    // parameters.
    if (!file->parameters.empty()) {
        Print("Writing extended parameters ..\r\n");
        if (!writeParameters(moduleId, plan.deviceParameters))
            return false;
    }
    Print("Start application ..\r\n");
    const bool started = Command(moduleId, BOOT_START_APPLICATION, plan.startAddress, 0);
    Print(started ? " : done\r\n" : " : failed\r\n");
    return started;
}

// The rows as the plan says, in image order, with a pause before every non-empty row of the job's
// memory type; the first failed write ends the run.
bool CBootload::writeRows(int moduleId, const ProgrammingPlan& plan, const DeviceImage& image, MemoryType memoryType)
{
    Print("Programming Device ..\r\n");
    Print("  Seg. Adr.       Bytes\r\n");
    // Progress for EEPROM is reported under JOB_PROGRAM_EM even though rows are walked over the
    // whole image.
    const int jobCode = memoryType == PM ? JOB_PROGRAM_PM : JOB_PROGRAM_EM;
    int lastPercent = -1;
    for (int i = 0; i < DeviceImage::rowCount; ++i) {
        const MemoryRow& row = image.rows[static_cast<size_t>(i)];
        const RowAction action = plan.rows[static_cast<size_t>(i)];
        if (action == RowAction::OtherType) {
            Print(" xM: 0x%06X (%2d bytes) skipped (memory type=%d)\r\n", row.base, row.PackedSize(), row.type);
            continue;
        }
        // PM percents count from row 0 and EEPROM percents from row pmRows. With 200 PM rows, row
        // 50 gives 25. A value is sent only when it changes.
        const int percent =
            memoryType == PM ? i * 100 / DeviceImage::pmRows : (i - DeviceImage::pmRows) * 100 / DeviceImage::emRows;
        if (percent != lastPercent)
            progress(jobCode, lastPercent = percent);
        // Empty rows advance the bar but neither pause nor write.
        if (action == RowAction::Empty)
            continue;
        // A false pause ends the run as cancelled before this row is touched.
        if (!pause(rowPause)) {
            Print("Error: job cancelled\r\n");
            return false;
        }
        // Protected rows are announced but not written; any other action than Write does nothing
        // more here.
        if (action == RowAction::Protected)
            Print(" xM: 0x%06X (%2d bytes) skipped (protected memory)\r\n", row.base, row.PackedSize());
        else if (action == RowAction::Write && !WriteMemory(moduleId, row))
            return false;
    }
    Print(" : done\r\n");
    progress(jobCode, 100);
    return true;
}

// A parameter write counts when it succeeded, when the module does not support the parameter, or
// when errors are tolerated; the first one that does not count ends the writing.
bool CBootload::writeParameters(int moduleId, const std::vector<ParameterWrite>& writes)
{
    for (const ParameterWrite& p : writes) {
        uint16_t error = 0;
        // error receives the module's 16-bit result. An unsupported parameter is passed over, and
        // while tolerateErrors is set every failure is.
        const bool written = SetParameter(moduleId, p.number, p.typeCode, &p.value, &error);
        if (!written && error != BOOT_RESULT_PARAMETER_UNSUPPORTED && !tolerateErrors)
            return false;
    }
    return true;
}

// ---- reading device memory

bool CBootload::ReadMemory(const DeviceDescriptor* device, const std::string& path)
{
    // The layout is looked up only for a device, so a null device reaches the invalid-parameter
    // message without being dereferenced.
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
    // Device addresses step two per unit, so program memory ends at 2 × unitsPerRow × rows.
    const uint32_t pmEnd = 2u * static_cast<uint32_t>(pm.unitsPerRow * pm.rows);
    auto regionEnd = [](const MemoryRegion& r) { return r.start + 2u * static_cast<uint32_t>(r.unitsPerRow * r.rows); };
    // Program memory is read as two regions split at vectorEnd, then EEPROM, then configuration,
    // in that order.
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
    // Each block covers 2 × unitsPerRow addresses. A region of 0x400 addresses with 64 units per
    // row is 8 blocks.
    for (const Region& r : regions)
        totalBlocks += static_cast<int>((r.to - r.from) / (2u * static_cast<uint32_t>(r.layout->unitsPerRow)));

    Print("Read device-memory: ");
    bool failed = false;
    std::vector<uint8_t> buffer(static_cast<size_t>(bootDataWindowSize));
    for (const Region& r : regions) {
        Print(r.announcement, r.from);
        // After a failure the remaining announcements are still printed but nothing more is read.
        if (failed)
            continue;
        const int units = r.layout->unitsPerRow;
        const int bytesPerUnit = r.layout->bytesPerUnit;
        // A block is one row of units; the EEPROM read counts its size in words.
        const int n = units * bytesPerUnit;
        // The EEPROM command counts its size in units; the others in bytes (64 units of 3 bytes
        // ask 192).
        const uint16_t size = static_cast<uint16_t>(r.type == EM ? units : n);
        const int code = r.type == PM ? BOOT_READ_PM : r.type == EM ? BOOT_READ_EM : BOOT_READ_CM;
        for (uint32_t a = r.from; a < r.to; a += 2u * static_cast<uint32_t>(units)) {
            if (stopRequested()) {
                Print("\r\nError: job cancelled\r\n");
                failed = true;
                break;
            }
            uint16_t error = 0;
            // A "no memory" answer ends only this region and is listed for the summary. Any other
            // command failure ends the whole read.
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
            // The reply must fill exactly one block, n bytes, or the read fails.
            if (ReadData(moduleId, code, buffer.data(), n) != n) {
                Print(r.type == PM ? "\r\nError: receive FLASH-data failed (iAdr=0x%X)\r\n"
                                   : "\r\nError: receive EEPROM-data failed (iAdr=0x%X)\r\n",
                      a);
                failed = true;
                break;
            }
            if (r.type == PM)
                Print("%s\r\n", hexText(buffer.data(), n).c_str());
            // HEX addresses are twice the device addresses, e.g. device 0x100 goes to HEX 0x200.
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
                // programFrom keeps the lowest block start and programTo the highest block end
                // seen. The first PM block sets both.
                if (!contents.programRead || a < contents.programFrom)
                    contents.programFrom = a;
                // Before the first PM block programTo is taken as 0, so the max picks this block's
                // end.
                contents.programTo = std::max(contents.programRead ? contents.programTo : 0u, last);
                contents.programRead = true;
            } else {
                (r.type == EM ? contents.eepromWords : contents.configurationWords) += units;
            }
            // Progress counts blocks over all regions; with no blocks at all it reports 100.
            progress(JOB_READ_MEMORY, totalBlocks ? ++doneBlocks * 100 / totalBlocks : 100);
        }
    }
    // No file is written after a failure; a region ended by "not available" does not count as one.
    if (failed)
        return false;
    if (!hex.Write(path, false)) {
        Print("\r\nError: write HEX-file failed (strFilePath='%s')\r\n", path.c_str());
        // Besides the log line, the listener gets the path in a NOTIFY_FILE_NOT_WRITTEN
        // notification.
        notifyText(NOTIFY_FILE_NOT_WRITTEN, path);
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
    // currentJob tags every notification sent while this job runs and is cleared at the end.
    currentJob = job.code;
    // A copy, because ReadDeviceId fills it in and the job itself is const.
    DeviceDescriptor device = job.device;
    bool good = false;
    switch (job.code) {
    case JOB_READ_MEMORY:
        good = ReadMemory(&device, job.path);
        Print(good ? "Info: Read of device-memory done\r\n" : "Error: Read of device-memory failed\r\n");
        break;
    case JOB_PROGRAM_PM:
        // tolerateErrors applies only to this program-memory job and is cleared as soon as Program
        // returns.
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
            // NOTIFY_VERSION_KNOWN is 1 only for an application version whose text is not
            // "unknown".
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
            // After any start the version is reported as not known, since the running firmware
            // changed.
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
    // Only jobs with a search index, as PostSearch sets, feed the search tally.
    if (job.code == JOB_IDENTIFY && job.searchIndex >= 0)
        searchStep(job, good);
    // The job's code is passed explicitly, and value 1 or 0 tells success.
    notifyValue(NOTIFY_JOB_ENDED, good ? 1 : 0, job.code);
    currentJob = 0;
    return good;
}

// One id of a search asked: the bar counts the ids, and after the last one the log says what the
// search found, apart from the failure lines of the ids that did not answer.
void CBootload::searchStep(const BootloadJob& job, bool answered)
{
    // Index 0 starts a new tally, so the counts assume the search's first job runs first.
    if (job.searchIndex == 0) {
        searchFound = 0;
        searchSilent.clear();
    }
    if (answered)
        ++searchFound;
    else
        searchSilent.push_back(job.device.moduleId);
    // For index 3 of 14 the bar shows (3 + 1) × 100 / 14 = 28.
    progress(JOB_IDENTIFY, job.searchTotal > 0 ? (job.searchIndex + 1) * 100 / job.searchTotal : 100);
    // The summary is printed once, after the job with the last index.
    if (job.searchIndex + 1 == job.searchTotal)
        Print("%s\r\n", searchSummary(searchFound, searchSilent).c_str());
}
