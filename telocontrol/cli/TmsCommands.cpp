/*
 * Handles the three controller-flash verbs: tms-info, tms-import and tms-flash. One parser accepts
 * only the options each verb allows; the check functions run it on a throwaway TmsArguments, and
 * the run functions pass through runTms. runTms sends the firmware tool's texts to standard output
 * and sets tmsState before calling the flash layer. tms-import only imports a COFF file into
 * flashImage and prints a checksum word. tms-info reads the version names and resets the target if
 * it was touched. tms-flash imports the file, sets the erase, program and verify flags and runs
 * the flash. During tms-info and tms-flash, SIGINT and SIGTERM only raise prgStopRequested, and
 * the earlier handlers return when runTms ends.
 */
#include "cli/TmsCommands.h"
#include "cli/ScopedSignals.h"

#include "base/DebugLog.h"
#include "base/Globals.h"
#include "tmsflash/FlashImage.h"
#include "tmsflash/PrgState.h"
#include "tmsflash/TmsFirmware.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// type -1 means no --type was given; verify is on unless --no-verify is given.
struct TmsArguments {
    std::string file;
    bool eraseBoot = false;
    bool verify = true;
    int type = -1;
    std::string kernelDir;
};

// Each word must match an option allowed for this verb, and the first word without "--" becomes
// the file; tms-info takes no file. "--kernel-dir=" with nothing after its 13-character prefix
// fails the size test and falls through to the unexpected-argument refusal, as does a second file
// name.
bool parse(const std::string& verb, const CliArguments& words, TmsArguments& args)
{
    for (const std::string& arg : words) {
        if (arg.rfind("--kernel-dir=", 0) == 0 && verb != "tms-import" && arg.size() > 13) {
            args.kernelDir = arg.substr(13);
        } else if (arg == "--erase-boot" && verb == "tms-flash") {
            args.eraseBoot = true;
        } else if (arg == "--no-verify" && verb == "tms-flash") {
            args.verify = false;
        } else if (arg.rfind("--type=", 0) == 0 && verb == "tms-import") {
            char* end = nullptr;
            const long type = std::strtol(arg.c_str() + 7, &end, 10);
            // Base 10 only. Trailing text such as "16x" leaves *end nonzero. An empty "--type="
            // reads as 0 and is refused by the list.
            if (*end || (type != 16 && type != 17 && type != 18 && type != 21 && type != 22)) {
                std::fprintf(stderr, "telocontrol-cli: --type takes 16, 17, 18, 21 or 22\n");
                return false;
            }
            args.type = static_cast<int>(type);
        } else if (arg.rfind("--", 0) != 0 && args.file.empty() && verb != "tms-info") {
            args.file = arg;
        } else {
            std::fprintf(stderr, "telocontrol-cli: %s: unexpected argument \"%s\"\n", verb.c_str(), arg.c_str());
            return false;
        }
    }
    if (verb != "tms-info" && args.file.empty()) {
        std::fprintf(stderr, "telocontrol-cli: %s needs a COFF file\n", verb.c_str());
        return false;
    }
    return true;
}

// The tool's texts on standard output, with the window's line ends made plain.
void printText(const char* text)
{
    // Every '\r' is dropped, so "done\r\n" prints as "done\n". The flush makes each text appear at
    // once.
    for (const char* c = text; *c; ++c)
        if (*c != '\r')
            std::fputc(*c, stdout);
    std::fflush(stdout);
}

extern "C" void onInterrupt(int)
{
    // Stops between packets; the target is still reset.
    prgStopRequested = true;
}

bool importFile(const std::string& path)
{
    // The reason from flashImage.importError is added only when the import left one.
    if (!ImportFirmwareFile(path)) {
        if (flashImage.importError.empty())
            std::fprintf(stderr, "telocontrol-cli: \"%s\" could not be imported\n", path.c_str());
        else
            std::fprintf(stderr, "telocontrol-cli: \"%s\" could not be imported: %s\n", path.c_str(),
                         flashImage.importError.c_str());
        return false;
    }
    return true;
}

int runTms(const std::string& verb, const CliArguments& words)
{
    TmsArguments args;
    if (!parse(verb, words, args))
        return CLI_EXIT_USAGE;
    setTmsLog(printText);
    // The tool's texts are printed already; the debug log adds only warnings and errors.
    debugLogger().consoleThreshold = 2;
    initTmsFirmware();
    tmsState.kernelDir = args.kernelDir;
    prgStopRequested = false;

    if (verb == "tms-import") {
        // --type replaces the global deviceType before the import, and that type then chooses
        // which of two fixed image addresses the checksum word is read from: one for BZN and DRO4,
        // the other for every other type.
        if (args.type >= 0)
            deviceType = static_cast<uint32_t>(args.type);
        if (!importFile(args.file))
            return CLI_EXIT_FILE;
        const bool sized = deviceType == DEVICE_BZN || deviceType == DEVICE_DRO4;
        std::printf("checksum = 0x%04X\n", flashImage.word(sized ? 0x3F3FF2 : 0x3F3FEE));
        return CLI_EXIT_OK;
    }

    // Restarted calls: the device layer's reads and writes go on, and the flash loop sees the flag.
    ScopedSignals stop({SIGINT, SIGTERM}, onInterrupt, SA_RESTART);
    int result = CLI_EXIT_OK;
    if (verb == "tms-info") {
        const bool read = ReadVersions();
        // The reset follows whenever ReadVersions touched the target, even if the read failed.
        if (tmsState.targetTouched)
            ResetTarget();
        std::printf("\n");
        if (read)
            std::printf("firmware = %s\nboot firmware = %s\n", tmsState.firmwareName.c_str(),
                        tmsState.bootFirmwareName.c_str());
        else
            result = CLI_EXIT_DEVICE;
    } else if (!importFile(args.file)) {
        result = CLI_EXIT_FILE;
    } else {
        // The firmware sectors are always erased; the boot loader is erased only with
        // --erase-boot.
        tmsState.eraseFirmware = true;
        tmsState.eraseBootLoader = args.eraseBoot;
        tmsState.program = true;
        tmsState.verify = args.verify;
        const bool good = RunFlash();
        std::printf("\n");
        if (good)
            std::printf("firmware = %s\n", tmsState.firmwareName.c_str());
        result = good ? CLI_EXIT_OK : CLI_EXIT_DEVICE;
    }
    setTmsLog(nullptr);
    return result;
}

bool checkInfo(const CliArguments& words)
{
    TmsArguments args;
    return parse("tms-info", words, args);
}
bool checkImport(const CliArguments& words)
{
    TmsArguments args;
    return parse("tms-import", words, args);
}
bool checkFlash(const CliArguments& words)
{
    TmsArguments args;
    return parse("tms-flash", words, args);
}
int runInfo(const CliArguments& words)
{
    return runTms("tms-info", words);
}
int runImport(const CliArguments& words)
{
    return runTms("tms-import", words);
}
int runFlash(const CliArguments& words)
{
    return runTms("tms-flash", words);
}

} // namespace

// tms-info takes at most one word, --kernel-dir=DIR. tms-flash takes up to four words: the file
// and its three options.
const CliCommand tmsInfoCommand = {
    "tms-info",
    "tms-info [--kernel-dir=DIR]\tread the controller's part, revision, firmware and boot firmware names\n"
    "\t(kernel files: --kernel-dir, TELO_TMS_KERNEL_DIR, beside the program, its data directory, PATH)",
    0,
    1,
    checkInfo,
    runInfo,
    CliConnect::Device};

const CliCommand tmsImportCommand = {
    "tms-import",
    "tms-import FILE [--type=N]\timport and stamp a COFF file for device type N (default: the types\n"
    "\twithout a size record); prints the texts and the checksum, touches no device (exit 5: not imported)",
    1,
    2,
    checkImport,
    runImport,
    CliConnect::Nothing};

const CliCommand tmsFlashCommand = {
    "tms-flash",
    "tms-flash FILE [--erase-boot] [--no-verify] [--kernel-dir=DIR]\terase sectors C-J (and A-B), program\n"
    "\tand verify the controller's flash from a COFF file, then reset it (Ctrl-C stops between packets)",
    1,
    4,
    checkFlash,
    runFlash,
    CliConnect::Device};
