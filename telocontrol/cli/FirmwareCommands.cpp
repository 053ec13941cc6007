/*
 * Runs the firmware update jobs for the fw- commands. Each command word is put back in front of
 * its arguments and parsed into Arguments. The words are then either checked for usable files or
 * run against a CBootload, which reports through a CliListener. runFirmwareCommand posts one job
 * at a time and blocks in waitJobs until the listener has counted that job's end. It then reads
 * the devices, versions and running type that the listener collected. Every command except
 * fw-search and fw-start first identifies the channel's controller, and programming or restoring
 * also requires the fitting running firmware type unless --no-checks is given.
 */
#include "cli/FirmwareCommands.h"

#include "bootload/Bootload.h"
#include "bootload/HexFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace
{

constexpr int EXIT_OK = CLI_EXIT_OK;
constexpr int EXIT_DEVICE = CLI_EXIT_DEVICE;

// Prints the job log as it comes and counts the ends of jobs.
class CliListener : public BootloadListener
{
public:
    // Every notification is handled under lock, the same lock on which waitJobs waits. Log text is
    // printed at once with its carriage returns removed. The other codes store values that the
    // waiting thread reads once waitJobs returns.
    void notify(const BootloadNotification& n) override
    {
        std::lock_guard guard(lock);
        switch (n.code) {
        case NOTIFY_LOG: {
            std::string text = n.text;
            text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
            break;
        }
        case NOTIFY_DEVICE: devices.push_back(n.device); break;
        case NOTIFY_BOOTLOADER_VERSION: bootloaderVersion = n.text; break;
        case NOTIFY_APPLICATION_VERSION: applicationVersion = n.text; break;
        case NOTIFY_RUNNING_TYPE: runningType = n.value; break;
        case NOTIFY_FILE_NOT_WRITTEN: fileNotWritten = true; break;
        case NOTIFY_JOB_ENDED:
            ++ended;
            // A job end whose value is 0 counts as a failure, and each end wakes waitJobs to
            // recheck its target.
            failed += n.value == 0;
            changed.notify_all();
            break;
        default: break;
        }
    }
    // Waits until `count` jobs have ended since the last call; true when none of them failed.
    bool waitJobs(int count)
    {
        // ended counts every job end so far and waitedFor counts the ends already consumed, so a
        // job that ends before the wait begins still counts. With ended 3 and waitedFor 2,
        // waitJobs(1) returns at once. Resetting failed makes each result cover only the jobs
        // since the previous wait.
        std::unique_lock guard(lock);
        const int target = waitedFor + count;
        changed.wait(guard, [&] { return ended >= target; });
        waitedFor = target;
        const bool good = failed == 0;
        failed = 0;
        return good;
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<DeviceDescriptor> devices;
    // fw-info prints these as "unknown" when the controller never reported them.
    std::string bootloaderVersion = "unknown", applicationVersion = "unknown";
    int runningType = 0;
    bool fileNotWritten = false;
    int ended = 0, waitedFor = 0, failed = 0;
};

bool parseModule(const std::string& text, int& moduleId)
{
    return cliChannelArgument(text, moduleId);
}

struct Arguments {
    int moduleId = -1;
    std::string file;
    bool bootloader = false, overwriteConfig = false, noChecks = false;
};

// Options are accepted only for the verbs that use them, and they may appear anywhere. Any other
// word starting with "--" is an error, and the remaining words are positional. fw-search takes
// none, fw-info and fw-start take the channel, and the other verbs take the channel and then the
// file. For example, "fw-program 3 a.hex --bootloader" gives channel 3 and file a.hex.
bool parse(const std::vector<std::string>& command, Arguments& a)
{
    const std::string& verb = command[0];
    std::vector<std::string> positional;
    for (size_t i = 1; i < command.size(); ++i) {
        const std::string& arg = command[i];
        if (arg == "--bootloader" && (verb == "fw-program" || verb == "fw-start"))
            a.bootloader = true;
        else if (arg == "--overwrite-config" && verb == "fw-program")
            a.overwriteConfig = true;
        else if (arg == "--no-checks" && verb == "fw-program")
            a.noChecks = true;
        else if (arg.rfind("--", 0) == 0) {
            std::fprintf(stderr, "telocontrol-cli: %s takes no option \"%s\"\n", verb.c_str(), arg.c_str());
            return false;
        } else
            positional.push_back(arg);
    }
    const size_t wanted = verb == "fw-search" ? 0 : (verb == "fw-info" || verb == "fw-start") ? 1 : 2;
    if (positional.size() != wanted) {
        std::fprintf(stderr, "telocontrol-cli: wrong arguments for %s\n", verb.c_str());
        return false;
    }
    if (wanted >= 1 && !parseModule(positional[0], a.moduleId))
        return false;
    if (wanted == 2)
        a.file = positional[1];
    return true;
}

// Posts one job and waits for its end.
template <typename Post> bool job(CliListener& listener, Post post)
{
    // A job that was not queued is reported here and never waited for.
    if (!post()) {
        std::fprintf(stderr, "telocontrol-cli: the job could not be queued\n");
        return false;
    }
    return listener.waitJobs(1);
}

bool identify(CBootload& boot, CliListener& listener, int moduleId, DeviceDescriptor& device)
{
    // The list is cleared so that only this identification's answers count. The last device
    // reported is used, and no device at all counts as failure.
    listener.devices.clear();
    if (!job(listener, [&] { return boot.PostIdentify(moduleId); }) || listener.devices.empty()) {
        std::fprintf(stderr, "telocontrol-cli: the controller of channel %d was not identified\n", moduleId);
        return false;
    }
    device = listener.devices.back();
    return true;
}

// Why programming cannot start, with the command that gets the controller there from what it runs
// now: the bootloader is started from either firmware; the update application is started from
// the bootloader once one is programmed, and programming one ends by starting it.
void explainWrongFirmware(const std::string& verb, int n, bool known, int running, int needed)
{
    // work names the refused step: a restore, programming a bootloader when needed is 3, and plain
    // programming otherwise.
    const char* work = verb == "fw-restore" ? "a restore" : needed == 3 ? "programming a bootloader" : "programming";
    // known is false when reading the firmware type failed; the message then points to fw-info and
    // --no-checks instead of a start command.
    if (!known) {
        std::fprintf(stderr,
                     "telocontrol-cli: the running firmware of channel %d could not be read; %s needs the %s (fw-info "
                     "%d shows what its controller answers, --no-checks programs without this check)\n",
                     n, work, firmwareTypeText(needed), n);
        return;
    }
    // The hint depends on the case. With needed 1, a single fw-start --bootloader is enough. With
    // needed 3 and running 1, fw-program or fw-start applies. Any other running type needs
    // fw-start --bootloader first and then fw-program. snprintf cuts the hint at 159 characters.
    char hint[160];
    if (needed == 1)
        std::snprintf(hint, sizeof hint, "fw-start %d --bootloader starts it", n);
    else if (running == 1)
        std::snprintf(hint, sizeof hint,
                      "fw-program %d FILE_FBU.HEX programs and starts one; fw-start %d starts one already programmed",
                      n, n);
    else
        std::snprintf(hint, sizeof hint,
                      "fw-start %d --bootloader, then fw-program %d FILE_FBU.HEX programs and starts it", n, n);
    // Running types 1 to 3 are named by firmwareTypeText; any other, such as 7, prints as "a
    // firmware of unknown type 7".
    const std::string runs = running >= 1 && running <= 3 ? std::string("the ") + firmwareTypeText(running)
                                                          : "a firmware of unknown type " + std::to_string(running);
    std::fprintf(stderr, "telocontrol-cli: channel %d runs %s; %s needs the %s (%s)\n", n, runs.c_str(), work,
                 firmwareTypeText(needed), hint);
}

} // namespace

namespace
{

bool checkFirmwareCommand(const std::vector<std::string>& command)
{
    Arguments a;
    if (!parse(command, a))
        return false;
    const std::string& verb = command[0];
    if ((verb == "fw-program" || verb == "fw-restore") && access(a.file.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "telocontrol-cli: cannot read \"%s\": %s\n", a.file.c_str(), std::strerror(errno));
        return false;
    }
    if (verb == "fw-backup") {
        // The directory is the part before the last slash: "b.hex" checks ".", "/b.hex" checks
        // "/", and "out/b.hex" checks "out". The file itself need not exist yet.
        const size_t slash = a.file.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : a.file.substr(0, slash);
        if (access(dir.c_str(), W_OK) != 0) {
            std::fprintf(stderr, "telocontrol-cli: cannot write into \"%s\": %s\n", dir.c_str(), std::strerror(errno));
            return false;
        }
    }
    return true;
}

int runFirmwareCommand(const std::vector<std::string>& command)
{
    Arguments a;
    if (!parse(command, a))
        return CLI_EXIT_USAGE;
    const std::string& verb = command[0];
    // listener is declared before boot and so is destroyed after it, and boot.Stop runs on every
    // path before the return.
    CliListener listener;
    CBootload boot;
    boot.Start(&listener);
    // A failed identify or a refused firmware check sets no result, so it ends with EXIT_DEVICE.
    int result = EXIT_DEVICE;
    DeviceDescriptor device;

    if (verb == "fw-search") {
        // The search waits for as many job ends as searchModuleCount gives, and the status depends
        // only on whether any device answered. If the search cannot be posted, nothing is waited
        // for and the empty list gives EXIT_DEVICE.
        const int count = searchModuleCount();
        if (boot.PostSearch())
            listener.waitJobs(count);
        for (const DeviceDescriptor& d : listener.devices)
            std::printf("%5d  -  %s\n", d.moduleId, d.name);
        result = listener.devices.empty() ? EXIT_DEVICE : EXIT_OK;
    } else if (verb == "fw-start") {
        // fw-start posts no identification first, and the job's result alone decides the status.
        result = job(listener, [&] { return boot.PostStart(a.moduleId, a.bootloader); }) ? EXIT_OK : EXIT_DEVICE;
    } else if (identify(boot, listener, a.moduleId, device)) {
        if (verb == "fw-info") {
            // Each job call stands to the left of && good, so all three reads run even after one
            // fails, and the status is bad if any of them failed.
            bool good = job(listener, [&] { return boot.PostReadVersion(a.moduleId, false); });
            good = job(listener, [&] { return boot.PostReadVersion(a.moduleId, true); }) && good;
            good = job(listener, [&] { return boot.PostReadFirmwareType(a.moduleId); }) && good;
            std::printf("Device: %s (module %d, device ID 0x%04X, revision %d.%d, family %s)\n", device.name,
                        device.moduleId, static_cast<unsigned>(device.deviceId), device.revision, device.dot,
                        familyName(device.family));
            std::printf("Bootloader: %s\n", listener.bootloaderVersion.c_str());
            std::printf("Device Firmware: %s\n", listener.applicationVersion.c_str());
            std::printf("Type running: %s\n", firmwareTypeText(listener.runningType));
            result = good ? EXIT_OK : EXIT_DEVICE;
        } else if (verb == "fw-backup") {
            // The controller answered in full and only the file could not be written: a file
            // error, not the supply's.
            const bool good = job(listener, [&] { return boot.PostReadMemory(device, a.file); });
            result = good ? EXIT_OK : listener.fileNotWritten ? CLI_EXIT_FILE : EXIT_DEVICE;
        } else if (verb == "fw-program" || verb == "fw-restore") {
            // running is true only when the type read succeeded. With --no-checks the read still
            // runs, but its answer is ignored.
            const bool running = job(listener, [&] { return boot.PostReadFirmwareType(a.moduleId); });
            // As in the update dialog: an application or a backup goes in through the bootloader,
            // a bootloader through the update application.
            const int needed = a.bootloader ? 3 : 1;
            if (!a.noChecks && (!running || listener.runningType != needed)) {
                explainWrongFirmware(verb, a.moduleId, running, listener.runningType, needed);
            } else if (verb == "fw-program") {
                result =
                    job(listener,
                        [&] {
                            return boot.PostProgram(device, PM, a.file, a.bootloader, a.overwriteConfig, a.noChecks);
                        })
                        ? EXIT_OK
                        : EXIT_DEVICE;
            } else {
                // A restore programs PM and then EM from the same backup file. EM is skipped once
                // PM fails, and both must succeed.
                const bool pm =
                    job(listener, [&] { return boot.PostProgram(device, PM, a.file, false, false, false, true); });
                const bool em = pm && job(listener, [&] {
                                    return boot.PostProgram(device, EM, a.file, false, false, false, true);
                                });
                result = pm && em ? EXIT_OK : EXIT_DEVICE;
            }
        }
    }
    boot.Stop();
    return result;
}

// The command word goes in front of the arguments again.
template <const char* verb> bool checkWith(const CliArguments& args)
{
    // Each verb array gives its own instantiation, so every CliCommand gets a plain function with
    // its verb built in.
    std::vector<std::string> command = {verb};
    command.insert(command.end(), args.begin(), args.end());
    return checkFirmwareCommand(command);
}
template <const char* verb> int runWith(const CliArguments& args)
{
    std::vector<std::string> command = {verb};
    command.insert(command.end(), args.begin(), args.end());
    return runFirmwareCommand(command);
}

// These are named constexpr arrays because a string literal cannot be a template argument.
constexpr char fwSearch[] = "fw-search", fwInfo[] = "fw-info", fwBackup[] = "fw-backup", fwProgram[] = "fw-program",
               fwRestore[] = "fw-restore", fwStart[] = "fw-start";

} // namespace

const CliCommand fwSearchCommand = {
    fwSearch,         "fw-search\tidentify the channel controllers (firmware update)", 0, 0, checkWith<fwSearch>,
    runWith<fwSearch>};
const CliCommand fwInfoCommand = {
    fwInfo,
    "fw-info N\tcontroller, bootloader and application versions and the running firmware of channel N",
    1,
    1,
    checkWith<fwInfo>,
    runWith<fwInfo>};
const CliCommand fwBackupCommand = {fwBackup,
                                    "fw-backup N FILE\tread channel N's controller memory into a backup file",
                                    2,
                                    2,
                                    checkWith<fwBackup>,
                                    runWith<fwBackup>};
// The two numbers bound the argument count; here that is N and FILE plus up to three options, just
// as fw-start allows N and an optional --bootloader.
const CliCommand fwProgramCommand = {
    fwProgram,
    "fw-program N FILE [--bootloader] [--overwrite-config] [--no-checks]\n\tprogram an enriched HEX file (the "
    "bootloader must run; for --bootloader the update application)",
    2,
    5,
    checkWith<fwProgram>,
    runWith<fwProgram>};
const CliCommand fwRestoreCommand = {
    fwRestore,
    "fw-restore N FILE\tprogram the program memory and EEPROM of a backup file (the bootloader must run)",
    2,
    2,
    checkWith<fwRestore>,
    runWith<fwRestore>};
const CliCommand fwStartCommand = {
    fwStart,         "fw-start N [--bootloader]\tstart the application (or the bootloader)", 1, 2, checkWith<fwStart>,
    runWith<fwStart>};
