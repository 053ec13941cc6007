/*
 * Drives the controller firmware tool through the PRG interface table. ConnectKernel finds the
 * kernel file, resets the target into its ROM boot loader over the control lines, passes the
 * kernel file and timeouts as options and opens the connection; ReadVersions, RunFlash and
 * ResetTarget build on it. State lives in tmsState: the connected flag makes ConnectKernel do its
 * work once until ResetTarget clears it, and targetTouched tells RunFlash whether the target needs
 * the reset back into normal operation. Texts go through tmsText to the debug log and the optional
 * tool log, and the kernel's and the flash image's messages are routed there too.
 */
#include "tmsflash/TmsFirmware.h"

#include "base/DebugLog.h"
#include "base/Globals.h"
#include "base/ProgramState.h"
#include "link/UsbLink.h"
#include "tmsflash/FlashImage.h"
#include "tmsflash/KernelFile.h"
#include "tmsflash/PrgState.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

TmsFirmwareState tmsState;

namespace
{

// Optional sink set by setTmsLog; while it is empty, texts go only to the debug log.
std::function<void(const char*)> tmsLog;
// Filled by Init and kept, so that every later table call and the final Close use the same
// connection.
PRG_HANDLE prgHandle = nullptr;

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Kernel messages of either kind go to the tool's log; the handle and the kind are not used.
void logCallback(PRG_HANDLE, int, const char* text)
{
    tmsText("%s", text);
}

// Polls every 100 ms until the status word leaves PRG_STATUS_RUNNING, with no time limit.
void waitWhileRunning(const PrgInterface* prg)
{
    while (prg->Status(prgHandle) == PRG_STATUS_RUNNING)
        sleepMs(100);
}

// The tool as the program starts: no file, no kernel connection, the default choices, the kernel
// files looked up where the program lies, no stop asked for.
void resetTmsFirmware()
{
    // The whole state is rebuilt from its defaults, so unlike initTmsFirmware this also restores
    // the check boxes and kernelDir.
    tmsState = TmsFirmwareState{};
    kernelProgramDirectory.clear();
    prgStopRequested = false;
}
// Held in a namespace-scope const so that the registration runs during static initialization.
const bool registered = addProgramStateReset(FLOOR_SUBSYSTEMS, resetTmsFirmware);

} // namespace

void setTmsLog(std::function<void(const char*)> log)
{
    tmsLog = std::move(log);
}

void tmsText(const char* format, ...)
{
    // Longer texts are cut to 1023 characters by vsnprintf.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    logMessage(LOG_INFO, "%s", buffer);
    if (tmsLog)
        tmsLog(buffer);
}

void initTmsFirmware()
{
    // Routes the flash image's progress and error texts into the same log.
    flashImage.message = [](const char* text) { tmsText("%s", text); };
    tmsState.filePath.clear();
    tmsState.connected = false;
    tmsState.fileValid = false;
    tmsState.done = false;
    tmsState.firmwareName = "BROWSE to scan!";
}

std::string partText(uint16_t part)
{
    switch (part) {
    case 1: return "F281x(1)";
    case 2: return "F281x(2)";
    case 3: return "C281x";
    }
    // Unknown values print as four hex digits, e.g. 0x1A gives "001A"; eight bytes hold them and
    // the terminator.
    char text[8];
    std::snprintf(text, sizeof text, "%04X", part);
    return text;
}

std::string revisionText(uint16_t revision)
{
    switch (revision) {
    case 1: return "A)";
    case 2: return "B";
    case 3: return "C/D";
    case 5: return "E";
    case 6: return "F";
    case 7: return "G";
    }
    char text[8];
    std::snprintf(text, sizeof text, "%04X", revision);
    return text;
}

bool versionBlockName(const uint16_t (&block)[16], std::string& name)
{
    name.clear();
    // Word 7 carries the marker; without it the block counts as unprogrammed and name stays empty.
    if (block[7] != VERSION_INFO_MARKER)
        return false;
    char text[17] = {};
    // Words 8 to 15 hold two characters each, low byte first: a word 0x4241 gives "AB". text[16]
    // stays zero, so the name ends there at the latest.
    for (int k = 0; k < 8; ++k) {
        text[2 * k] = static_cast<char>(block[8 + k] & 0xFF);
        text[2 * k + 1] = static_cast<char>(block[8 + k] >> 8);
    }
    name = text; // up to 16 characters, shorter at a zero byte
    return true;
}

bool ConnectKernel()
{
    if (tmsState.connected)
        return true;
    const char* name = kernelFileName(deviceType);
    const std::vector<std::string> searched = kernelSearchPath(tmsState.kernelDir);
    const std::string kernel = findKernelFile(name, searched);
    // On failure every searched directory is listed, comma separated, and the target is not reset.
    if (kernel.empty()) {
        tmsText("Unnable to find boot loader file \"%s\"\r\n", name);
        std::string where;
        for (const std::string& dir : searched)
            where += (where.empty() ? "" : ", ") + dir;
        tmsText("  (searched: %s)\r\n", where.c_str());
        return false;
    }
    // The dialog stops the poll on the window thread before its worker gets here.
    if (!pollingStopped)
        pollingStopped = 1;

    // Set before the reset so that RunFlash resets the target even when the connection below
    // fails.
    tmsState.targetTouched = true;
    // RTS held in reset with DTR set, then released: the target starts its ROM boot loader, with
    // 100 ms per step.
    setControlLines(1, 1);
    sleepMs(100);
    setControlLines(0, 1);
    sleepMs(100);
    tmsText("Target is executing ROM boot loader\r\n");

    const PrgInterface* prg = PRG_GetInterface();
    prg->Init(&prgHandle);
    char options[1024];
    // The part of comPortText after its first three characters follows "0xC": with "COM5" the
    // option reads "EmuPortAddr=0xC5"; a text of three characters or fewer gives "0xC".
    const char* port = std::strlen(comPortText) > 3 ? comPortText + 3 : "";
    std::snprintf(options, sizeof options, "EmuPortAddr=0xC%s", port);
    prg->SetOptions(prgHandle, options);
    prg->SetOptions(prgHandle, "EmuBaudRate=38400");
    // The same kernel file serves as the boot load, erase, programming and verify file.
    std::snprintf(options, sizeof options, "PrgBootLoadFileName=%s", kernel.c_str());
    prg->SetOptions(prgHandle, options);
    prg->SetOptions(prgHandle, "PrgSkipBootLoad=NO");
    prg->SetMessageCallBack(prgHandle, logCallback);
    std::snprintf(options, sizeof options, "PrgEraseFileName=%s", kernel.c_str());
    prg->SetOptions(prgHandle, options);
    prg->SetOptions(prgHandle, "PrgEraseTimeout=200");
    std::snprintf(options, sizeof options, "PrgProgrammingFileName=%s", kernel.c_str());
    prg->SetOptions(prgHandle, options);
    prg->SetOptions(prgHandle, "PrgProgrammingTimeout=200,PrgProgrammingOption1=0,PrgProgrammingOption2=0,"
                               "PrgProgrammingOption3=0,PrgProgrammingOption4=0");
    std::snprintf(options, sizeof options, "PrgVerifyFileName=%s", kernel.c_str());
    prg->SetOptions(prgHandle, options);
    prg->SetOptions(prgHandle, "PrgVerifyTimeout=200,PrgVerifyOption1=0x0f0f,PrgVerifyOption2=0x001f,"
                               "PrgVerifyOption3=0,PrgVerifyOption4=0");

    // Every option is set before Open; a final status other than 0 returns false with connected
    // unset, so the next call resets and opens again.
    prg->Open(prgHandle);
    waitWhileRunning(prg);
    if (prg->Status(prgHandle) != 0)
        return false;
    tmsState.connected = true;
    return true;
}

void ResetTarget()
{
    tmsText("\r\n*** Resetting TMS320 ***\r\n");
    // RTS reset with DTR clear releases the target into normal operation.
    setControlLines(1, 0);
    sleepMs(100);
    setControlLines(0, 0);
    sleepMs(100);
    if (usbHandle)
        setupPort();
    tmsText("\r\n*** Ready, hit CANCEL to close the window! ***");
    tmsState.connected = false;
    tmsState.targetTouched = false;
    // Close comes after the flags are cleared, so the next ConnectKernel starts over with a fresh
    // reset and Init.
    PRG_GetInterface()->Close(prgHandle);
}

namespace
{

bool readBlock(uint32_t address, int bytes, uint16_t* words, const char* name)
{
    // Always page 0; bytes is a byte count, so words must hold bytes / 2 words.
    const int result = PRG_GetInterface()->MemRead(prgHandle, address, 0, static_cast<uint32_t>(bytes), words);
    if (result != 0) {
        tmsText("ERROR: Unable to read the TMS320 memory (%s, Code 0x%X)\r\n", name, static_cast<unsigned>(result));
        return false;
    }
    return true;
}

} // namespace

bool ReadVersions()
{
    // Both names hold "Illegal Version!" until a valid block replaces them, so they keep it on any
    // failure below.
    tmsState.firmwareName = "Illegal Version!";
    tmsState.bootFirmwareName = "Illegal Version!";
    if (!ConnectKernel())
        return false;
    tmsText("Read silicon ID: ");
    uint16_t id[2] = {};
    // Four bytes: id[0] is the part word and id[1] the revision word.
    if (!readBlock(PARTID_REVID_ADDR, 4, id, "PARTID_REVID_ADDR"))
        return false;
    tmsText("Part %s, Rev %s\n", partText(id[0]).c_str(), revisionText(id[1]).c_str());

    tmsText("Read version information from flash:\r\n");
    uint16_t firmware[16] = {};
    uint16_t boot[16] = {};
    std::string firmwareName, bootName;
    if (!readBlock(FIRMWARE_VERSION_INFO_ADDR_OLD, VERSION_INFO_BYTES, firmware, "FIRMWARE_VERSION_INFO_ADDR_OLD"))
        return false;
    // The old location is read first; only when its word 7 lacks the marker is the block at the
    // new address read over it.
    if (firmware[7] != VERSION_INFO_MARKER &&
        !readBlock(FIRMWARE_VERSION_INFO_ADDR, VERSION_INFO_BYTES, firmware, "FIRMWARE_VERSION_INFO_ADDR"))
        return false;
    if (!readBlock(BOOTLOAD_VERSION_INFO_ADDR, VERSION_INFO_BYTES, boot, "BOOTLOAD_VERSION_INFO_ADDR"))
        return false;

    if (versionBlockName(boot, bootName)) {
        tmsText("  Device BOOT firmware: \"%.16s\"\r\n", bootName.c_str());
        tmsState.bootFirmwareName = bootName;
    } else {
        tmsText("  Device BOOT firmware not programmed\r\n");
    }
    if (versionBlockName(firmware, firmwareName)) {
        tmsText("  Device FIRMWARE: \"%.16s\"\r\n", firmwareName.c_str());
        tmsState.firmwareName = firmwareName;
    } else {
        tmsText("  Device FIRMWARE: Not programmed with valid software (This is OK if no bootloader is used)\r\n");
    }
    return true;
}

bool ImportFirmwareFile(const std::string& path)
{
    tmsState.fileValid = false;
    tmsState.filePath = path;
    // On a failed import fileValid stays false while filePath keeps the path.
    if (flashImage.ImportCoff(path.c_str()) != 0)
        return false;
    flashImage.StampImage(deviceType);
    tmsState.fileValid = true;
    tmsState.done = false;
    return true;
}

bool RunFlash()
{
    // done is set only by a successful verify and cleared by ImportFirmwareFile, so the same file
    // is not flashed twice.
    if (tmsState.done)
        return false;
    // Each later step runs only while all earlier ones succeeded.
    bool good = ConnectKernel();
    if (good && (tmsState.eraseFirmware || tmsState.eraseBootLoader)) {
        // Both boxes give 0x3FC | 0x003 = 0x3FF; firmware alone gives 0x3FC.
        const uint16_t mask = static_cast<uint16_t>((tmsState.eraseFirmware ? ERASE_MASK_FIRMWARE : 0) |
                                                    (tmsState.eraseBootLoader ? ERASE_MASK_BOOTLOADER : 0));
        tmsText("Erase the flash (mask 0x%4.4X)\n", mask);
        if (flashImage.EraseSectors(mask)) {
            tmsText("Flash erased sucessfully\n");
        } else {
            tmsText("Flash erasure failed!!!\n");
            good = false;
        }
    }
    if (good && tmsState.program) {
        tmsText("Program the flash:");
        if (flashImage.ProgramImage()) {
            tmsText("\nProgram OK\n");
        } else {
            tmsText("Failed flash programming!!!\n");
            good = false;
        }
    }
    if (good && tmsState.verify) {
        tmsText("Verify the flash:");
        if (flashImage.VerifyImage()) {
            tmsText("\nVerify OK\n");
            tmsState.done = true;
        } else {
            tmsText("Failed flash verify!!!\n");
            good = false;
        }
    }
    // connected is still set, so ReadVersions reuses the connection; its result does not change
    // good.
    if (good)
        ReadVersions();
    // A controller that was never taken out of normal operation (no kernel file) is left alone.
    if (tmsState.targetTouched)
        ResetTarget();
    return good;
}
