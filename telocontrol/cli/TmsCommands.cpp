#include "cli/TmsCommands.h"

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

constexpr int EXIT_OK = 0;
constexpr int EXIT_USAGE = 1;
constexpr int EXIT_DEVICE = 4;
constexpr int EXIT_FILE = 5;

struct TmsArguments {
    std::string file;
    bool eraseBoot = false;
    bool verify = true;
    int type = -1;
    std::string kernelDir;
};

bool parse(const std::vector<std::string>& command, TmsArguments& args)
{
    const std::string& verb = command[0];
    for (size_t i = 1; i < command.size(); ++i) {
        const std::string& arg = command[i];
        if (arg.rfind("--kernel-dir=", 0) == 0 && verb != "tms-import" && arg.size() > 13) {
            args.kernelDir = arg.substr(13);
        } else if (arg == "--erase-boot" && verb == "tms-flash") {
            args.eraseBoot = true;
        } else if (arg == "--no-verify" && verb == "tms-flash") {
            args.verify = false;
        } else if (arg.rfind("--type=", 0) == 0 && verb == "tms-import") {
            char* end = nullptr;
            const long type = std::strtol(arg.c_str() + 7, &end, 10);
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
    for (const char* c = text; *c; ++c)
        if (*c != '\r')
            std::fputc(*c, stdout);
    std::fflush(stdout);
}

void onInterrupt(int)
{
    // Stops between packets; the target is still reset.
    prgStopRequested = true;
}

bool importFile(const std::string& path)
{
    if (!ImportFirmwareFile(path)) {
        std::fprintf(stderr, "telocontrol-cli: \"%s\" could not be imported\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

bool isTmsCommand(const std::string& verb)
{
    return verb == "tms-info" || verb == "tms-import" || verb == "tms-flash";
}

bool checkTmsArguments(const std::vector<std::string>& command)
{
    TmsArguments args;
    return parse(command, args);
}

bool tmsCommandNeedsDevice(const std::vector<std::string>& command)
{
    return command[0] != "tms-import";
}

int runTmsCommand(const std::vector<std::string>& command)
{
    TmsArguments args;
    if (!parse(command, args))
        return EXIT_USAGE;
    setTmsLog(printText);
    // The tool's texts are printed already; the debug log adds only warnings and errors.
    debugLogger().consoleThreshold = 2;
    initTmsFirmware();
    tmsState.kernelDir = args.kernelDir;
    prgStopRequested = false;
    const std::string& verb = command[0];

    if (verb == "tms-import") {
        if (args.type >= 0)
            deviceType = static_cast<uint32_t>(args.type);
        if (!importFile(args.file))
            return EXIT_FILE;
        std::printf("checksum = 0x%04X\n",
                    flashImage.word(deviceType == DEVICE_BZN || deviceType == DEVICE_DRO4 ? 0x3F3FF2 : 0x3F3FEE));
        return EXIT_OK;
    }

    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    int result = EXIT_OK;
    if (verb == "tms-info") {
        const bool read = ReadVersions();
        if (tmsState.targetTouched)
            ResetTarget();
        std::printf("\n");
        if (read) {
            std::printf("firmware = %s\nboot firmware = %s\n", tmsState.firmwareName.c_str(),
                        tmsState.bootFirmwareName.c_str());
        } else {
            result = EXIT_DEVICE;
        }
    } else {
        if (!importFile(args.file))
            return EXIT_FILE;
        tmsState.eraseFirmware = true;
        tmsState.eraseBootLoader = args.eraseBoot;
        tmsState.program = true;
        tmsState.verify = args.verify;
        flashImage.progress = nullptr;
        const bool good = RunFlash();
        std::printf("\n");
        if (good)
            std::printf("firmware = %s\n", tmsState.firmwareName.c_str());
        result = good ? EXIT_OK : EXIT_DEVICE;
    }
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    setTmsLog(nullptr);
    return result;
}
