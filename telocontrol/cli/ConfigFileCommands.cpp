/*
 * Turns the words after save or restore into a ConfigFileCommand and runs it through the shared
 * configuration transfer code. The check entries and the run entries each parse the words again,
 * so whichever runs reports a usage error. runSave writes the file and lists the channels it
 * saved. runRestore copies the options into a RestoreRequest and lets prepareRestore choose the
 * channels or refuse. It then reads the file and prints a report for each channel on standard
 * output. The exit status tells apart a usage error, a file error and a restore that left a
 * selected channel incomplete.
 */
#include "cli/ConfigFileCommands.h"

#include "base/DebugLog.h"
#include "base/Globals.h"
#include "cli/CliHooks.h"
#include "psconfig/ConfigurationTransfer.h"
#include "psconfig/ModuleFileIo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

// Accepts only a whole decimal number from 0 to 126. Trailing text, a range error or a value
// outside those bounds returns false and leaves value untouched, so "127", "5x" and "" all fail.
static bool parseNumber(const std::string& text, int& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text.c_str(), &end, 10);
    if (errno || *end || number < 0 || number > 126)
        return false;
    value = static_cast<int>(number);
    return true;
}

// Appends to channels without clearing it, one item per comma, where an item is a number or a
// low-high range: "0-3,8" adds 0, 1, 2, 3 and 8, and "1,1" adds 1 twice. One bad item fails the
// whole list, such as an empty item in "" or "0,", a reversed range "5-2", a leading minus, or
// "1-2-3", whose high part "2-3" is no number. The result is true only when the vector ends up
// non-empty.
bool parseChannelList(const std::string& text, std::vector<int>& channels)
{
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t dash = item.find('-');
        int first = 0, last = 0;
        if (dash == std::string::npos) {
            if (!parseNumber(item, first))
                return false;
            last = first;
        } else if (!parseNumber(item.substr(0, dash), first) || !parseNumber(item.substr(dash + 1), last) ||
                   last < first) {
            return false;
        }
        for (int n = first; n <= last; ++n)
            channels.push_back(n);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return !channels.empty();
}

namespace
{

// The parsed form of one command; save uses only save and path. A fromChannel of -1 gives each
// target channel the file channel of its own number. toGiven tells an explicit --to list apart
// from an empty default.
struct ConfigFileCommand {
    bool save = false;
    std::string path;
    bool user = false, configuration = false, calibration = false;
    int fromChannel = -1; // -1 matching numbers
    bool toGiven = false;
    std::vector<int> to;
};

// The format must hold at most one %s. The returned CLI_EXIT_USAGE is discarded by
// parseConfigFileCommand, which returns false instead.
int usageError(const char* format, const std::string& text = "")
{
    std::fprintf(stderr, "telocontrol-cli: ");
    std::fprintf(stderr, format, text.c_str());
    std::fprintf(stderr, "\n");
    return CLI_EXIT_USAGE;
}

int runSave(const ConfigFileCommand& command)
{
    const TransferResult result = saveSupplyConfiguration(command.path);
    if (!result.fileOk) {
        // One status for a file that was not written, whatever kept it from being written.
        std::fprintf(stderr, "telocontrol-cli: %s not saved: %s\n", command.path.c_str(), result.error.c_str());
        return CLI_EXIT_FILE;
    }
    std::printf("saved %zu channels to %s: %s\n", result.done.size(), command.path.c_str(),
                channelListText(result.done).c_str());
    return CLI_EXIT_OK;
}

int runRestore(const ConfigFileCommand& command)
{
    RestoreRequest request;
    request.user = command.user;
    request.configuration = command.configuration;
    request.calibration = command.calibration;
    request.fromChannel = command.fromChannel;
    request.toGiven = command.toGiven;
    request.to = command.to;
    std::vector<int> channels;
    std::string refusal;
    // A refusal is treated as a usage error, so the file is not read at all.
    if (!prepareRestore(request, channels, refusal))
        return usageError("%s", refusal);

    // The report of each channel goes to standard output: what was left out and why, then the
    // summary; what the setters and the link say meanwhile joins it there. The debug log's lines
    // reach the terminal only with --verbose (a log file of -l still gets them).
    auto* hooks = dynamic_cast<CliHooks*>(&uiHooks());
    const bool verbose = hooks && hooks->verbose();
    // The threshold is saved so that the exact earlier value comes back after the read, whether or
    // not it was lowered.
    const int consoleThreshold = debugLogger().consoleThreshold;
    if (!verbose)
        debugLogger().consoleThreshold = 0;
    if (hooks)
        hooks->setStream(stdout);
    const TransferResult result = readSupplyConfiguration(command.path, channels, {}, [](const ChannelReport& report) {
        for (const std::string& line : reportLines(report))
            std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    // The stream and the threshold are put back before the result is examined, so the file error
    // below goes to standard error again.
    if (hooks)
        hooks->setStream(stderr);
    debugLogger().consoleThreshold = consoleThreshold;
    if (!result.fileOk) {
        std::fprintf(stderr, "telocontrol-cli: Error in configuration file \"%s\": %s\n", command.path.c_str(),
                     result.error.c_str());
        return CLI_EXIT_FILE;
    }
    // A file that was read but left a selected channel out, or copied it only in part, gives
    // CLI_EXIT_INCOMPLETE rather than a file error.
    return result.complete() ? CLI_EXIT_OK : CLI_EXIT_INCOMPLETE;
}

// The words after "save" or "restore".
bool parseConfigFileCommand(bool save, const CliArguments& words, ConfigFileCommand& command)
{
    command = ConfigFileCommand{};
    command.save = save;
    const char* verb = save ? "save" : "restore";
    // The first word must be the path, so "restore --user" is refused instead of reading a file
    // named --user.
    if (words.empty() || words[0].empty() || words[0][0] == '-') {
        usageError("%s needs a file name", verb);
        return false;
    }
    command.path = words[0];
    if (save)
        return true;
    for (size_t i = 1; i < words.size(); ++i) {
        std::string word = words[i];
        std::string value;
        const size_t eq = word.find('=');
        // Both "--from=5" and "--from 5" are read, and only --from and --to take the next word. A
        // flag with "=", such as "--user=x", falls through to the unknown-option error, which
        // quotes the whole word. A --from or --to given as the last word keeps value empty, and
        // both parsers reject that.
        if (eq != std::string::npos) {
            value = word.substr(eq + 1);
            word.resize(eq);
        } else if ((word == "--from" || word == "--to") && i + 1 < words.size()) {
            value = words[++i];
        }
        if (word == "--user" && eq == std::string::npos) {
            command.user = true;
        } else if (word == "--config" && eq == std::string::npos) {
            command.configuration = true;
        } else if (word == "--calibration" && eq == std::string::npos) {
            command.calibration = true;
        } else if (word == "--from") {
            if (value == "matching" || value == "MATCHING") {
                command.fromChannel = -1;
            } else if (!parseNumber(value, command.fromChannel)) {
                usageError("--from takes a file channel 0 ... 126 or matching, not \"%s\"", value);
                return false;
            }
        } else if (word == "--to") {
            // A repeated --to replaces the list instead of adding to it.
            command.toGiven = true;
            command.to.clear();
            if (!parseChannelList(value, command.to)) {
                usageError("--to takes channels such as 0-3,8 (0 ... 126), not \"%s\"", value);
                return false;
            }
        } else {
            usageError("unknown restore option \"%s\"", words[i]);
            return false;
        }
    }
    return true;
}

// Parses only to report usage errors; the result is dropped, and the run entry parses the same
// words again.
bool checkSave(const CliArguments& args)
{
    ConfigFileCommand command;
    return parseConfigFileCommand(true, args, command);
}

bool checkRestore(const CliArguments& args)
{
    ConfigFileCommand command;
    return parseConfigFileCommand(false, args, command);
}

int runSaveCommand(const CliArguments& args)
{
    ConfigFileCommand command;
    return parseConfigFileCommand(true, args, command) ? runSave(command) : CLI_EXIT_USAGE;
}

int runRestoreCommand(const CliArguments& args)
{
    ConfigFileCommand command;
    return parseConfigFileCommand(false, args, command) ? runRestore(command) : CLI_EXIT_USAGE;
}

} // namespace

const CliCommand saveCommand = {
    "save",    "save FILE\twrite every present channel's calibration, limits and user configuration to FILE",
    1,         1,
    checkSave, runSaveCommand,
};

const CliCommand restoreCommand = {
    "restore",
    "restore FILE [--user] [--config] [--calibration] [--from N|matching] [--to LIST]\n"
    "\tcopy the chosen groups (default --user) from file channel N, or the same number, to the\n"
    "\tchannels of LIST (\"0-3,8\"; default every present channel); --config needs -ac (or -f on a\n"
    "\tVQZ), --calibration -ac; a VQZ without them always copies user and configuration data",
    1,
    20,
    checkRestore,
    runRestoreCommand,
};
