// telocontrol-cli: TELOcontrol's work without windows. It connects as the program does (device
// choice, transport, module search) and runs one command on the supply. Every argument is
// checked before the supply is touched.

#include "base/CommandLine.h"
#include "base/Globals.h"
#include "base/ProcessExit.h"
#include "cli/CliCommand.h"
#include "cli/CliHooks.h"
#include "cli/ConfigCommands.h"
#include "cli/ConfigFileCommands.h"
#include "cli/FirmwareCommands.h"
#include "cli/MonitorCommand.h"
#include "cli/SupplyCommands.h"
#include "cli/TmsCommands.h"
#include "link/TransportBinding.h"
#include "link/UsbLink.h"
#include "shell/Connect.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// The commands; a part of the program with commands of its own adds its entries here.
const std::vector<const CliCommand*>& commands()
{
    // The table's order is the order of the command list in the usage text. findCommand returns
    // the first entry with a matching name, so a name listed twice would only ever reach its
    // earlier entry.
    static const std::vector<const CliCommand*> table = {
        &listCommand,      &showCommand,      &onCommand,       &offCommand,     &setCommand,
        &calCommand,       &netconfigCommand, &saveCommand,     &restoreCommand, &tmsInfoCommand,
        &tmsImportCommand, &tmsFlashCommand,  &fwSearchCommand, &fwInfoCommand,  &fwBackupCommand,
        &fwProgramCommand, &fwRestoreCommand, &fwStartCommand,  &monitorCommand,
    };
    return table;
}

// Compares the whole word with each name exactly, case included. It returns null when nothing
// matches: checkCommand treats that as a usage error, and readArguments uses it to keep "-l" from
// taking a command word as its file name.
const CliCommand* findCommand(const std::string& word)
{
    for (const CliCommand* command : commands()) {
        if (word == command->name)
            return command;
    }
    return nullptr;
}

const char* const cliOptions =
    "Options of telocontrol-cli:\n"
    "  --device=INDEX|SERIAL\tdevice to choose when several are listed (default: the first available)\n"
    "  --usb-retries=N\tanswer Retry N times to \"No USB devices found or available\" (default 0, then Cancel)\n"
    "  --search-retries=N\tanswer Retry N times to \"No Modules found\" (default 0)\n"
    "  --no-modules=abort|ignore\tthen answer Abort (default) or Ignore\n"
    "  --dialog-rounds=N\tretries while \"Communication Problem\" is shown before CANCEL (default 3; 1 for\n"
    "\tmonitor, which runs unattended)\n"
    "  --comport=TEXT, --optnum=N\tthe COMport and OptNum arguments of TELOcontrol (N: 0 ... 0x7FFFFFFF)\n"
    "  --verbose\tprint the window titles (connect and search progress) and the debug lines of restore\n"
    "  --help\tprint this text\n"
    "\n"
    "Environment: TELO_USB (devices: sim:TYPE:CHANNELS[:SERIAL], tty:PATH[:TYPE[:SERIAL]], ';' between),\n"
    "TELO_CAPTURE=FILE (pcap of the traffic), TELO_USB_TIMEOUT=MS (1 ... 60000, replaces the read and write\n"
    "time-outs).\n"
    "\n"
    "Exit status: 0 done, 1 usage, 2 no device opened, 3 search aborted, 4 the supply refused or did not\n"
    "answer (a firmware job failed), 5 a file could not be read, parsed, imported or written (a backup\n"
    "read in full whose file was not written too), 6 restore: a channel not copied or not completely,\n"
    "255 the program ended itself (Cancel in a device question).";

// The whole usage: on standard output for --help, on standard error after a usage error.
void printUsage(std::FILE* stream)
{
    std::string text = "Usage: telocontrol-cli [options] [TELOcontrol options] COMMAND [ARGUMENTS]\n\nCommands:\n";
    // Commands with a null usage text are left out of the listing. Every usage line is indented by
    // two spaces, so a usage text of several lines stays aligned under its first line.
    for (const CliCommand* command : commands()) {
        if (!command->usage)
            continue;
        text += "  ";
        for (const char* c = command->usage; *c; ++c) {
            text += *c;
            // c[1] is tested so that a newline ending the usage text gets no indent, because
            // nothing follows it on that line.
            if (*c == '\n' && c[1])
                text += "  ";
        }
        text += '\n';
    }
    std::fprintf(stream, "%s\n%s\n\nOptions of TELOcontrol:\n%s\n", text.c_str(), cliOptions, usageText().c_str());
}

// The range 0 ... 1000000 keeps the cast to int from overflowing. On a refusal `value` is left as
// it was, and readArguments reports the option as unknown or incomplete.
bool takeNumber(const std::string& text, int& value)
{
    long number = 0;
    if (!cliIntegerText(text, number) || number < 0 || number > 1000000)
        return false;
    value = static_cast<int>(number);
    return true;
}

// OptNum replaces the whole option word; a text that is no number of the word's range is refused
// instead of being ignored or spilling into every bit.
bool takeOptionWord(const std::string& text)
{
    // Only the range is checked here. The text itself goes on unchanged to TELOcontrol's parser as
    // the last program argument.
    long number = 0;
    return cliIntegerText(text, number) && number >= 0 && number <= 0x7FFFFFFF;
}

// answers feed CliHooks. programArgs are handed to parseCommandLine after argv[0]. command holds
// the command word followed by its arguments. usageError collects every refused argument.
struct Arguments {
    CliAnswers answers;
    std::vector<std::string> programArgs;
    std::string comport, optnum;
    std::vector<std::string> command;
    bool usageError = false;
    bool help = false;
};

// The format must contain one %s, which receives `text`. Reading continues after a refusal, so
// every bad argument is reported before the program exits with the usage status.
void refuse(Arguments& a, const char* format, const std::string& text)
{
    std::fprintf(stderr, "telocontrol-cli: ");
    std::fprintf(stderr, format, text.c_str());
    std::fprintf(stderr, "\n");
    a.usageError = true;
}

Arguments readArguments(int argc, char* argv[])
{
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Once a command word has been seen, every later argument belongs to the command, even one
        // that starts with "-" or "--".
        if (!a.command.empty()) {
            a.command.push_back(arg);
        } else if (arg.rfind("--", 0) == 0) {
            // "--device=2" gives the name "--device" and the value "2". A bare "--device" gets an
            // empty value and is refused. The empty branch bodies below mean that takeNumber has
            // already stored the value.
            const auto eq = arg.find('=');
            const std::string name = arg.substr(0, eq);
            const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
            CliAnswers& answers = a.answers;
            if (name == "--help") {
                a.help = true;
            } else if (name == "--device" && !value.empty()) {
                answers.device = value;
            } else if (name == "--usb-retries" && takeNumber(value, answers.usbRetries)) {
            } else if (name == "--search-retries" && takeNumber(value, answers.searchRetries)) {
            } else if (name == "--no-modules" && (value == "abort" || value == "ignore")) {
                answers.ignoreNoModules = value == "ignore";
            } else if (name == "--dialog-rounds" && takeNumber(value, answers.dialogRounds) &&
                       answers.dialogRounds > 0) {
                // This marks an explicit count, so a reader of answers can tell it from the
                // default; "--dialog-rounds=0" fails the > 0 test and is refused.
                answers.dialogRoundsGiven = true;
            } else if (name == "--comport" && !value.empty()) {
                a.comport = value;
            } else if (name == "--optnum" && takeOptionWord(value)) {
                a.optnum = value;
            } else if (name == "--verbose" && eq == std::string::npos) {
                // "--verbose" takes no value: "--verbose=1" has an '=' and falls through to the
                // refusal.
                answers.verbose = true;
            } else {
                refuse(a, "unknown or incomplete option \"%s\"", arg);
            }
        } else if (arg[0] == '-') {
            // Single-dash arguments go unchanged to TELOcontrol's own option parser.
            a.programArgs.push_back(arg);
            // "-l FILE": the file name is the next argument, and never a command word.
            if (arg == "-l") {
                // "-l" with nothing after it, or followed by a command word such as "show", is
                // refused. Otherwise it would swallow the command word as a file name.
                if (i + 1 >= argc || findCommand(argv[i + 1]))
                    refuse(a, "option %s needs a file name before the command", arg);
                else
                    a.programArgs.push_back(argv[++i]);
            }
        } else {
            a.command.push_back(arg);
        }
    }
    // An --optnum without --comport gets "COM4" as its COMport. Both are appended after all
    // single-dash options, comport before optnum, wherever they appeared on the command line.
    if (!a.optnum.empty() && a.comport.empty())
        a.comport = "COM4";
    if (!a.comport.empty())
        a.programArgs.push_back(a.comport);
    if (!a.optnum.empty())
        a.programArgs.push_back(a.optnum);
    return a;
}

// The command with its arguments, or null (with the reason printed) when they do not do.
const CliCommand* checkCommand(const std::vector<std::string>& words, bool& printUsageText)
{
    // Only an unknown command or a wrong argument count asks for the usage text. A refusal from
    // command->check returns null without the usage text.
    printUsageText = false;
    const CliCommand* command = words.empty() ? nullptr : findCommand(words[0]);
    // This is the number of arguments after the command word. It is -1 for empty words, but then
    // command is null as well. For example, with minArguments 1 and maxArguments 2, "show a b c"
    // gives a count of 3 and is refused.
    const int count = static_cast<int>(words.size()) - 1;
    if (!command || count < command->minArguments || count > command->maxArguments) {
        // With no words at all, only the usage text is printed and no command is named.
        if (!words.empty())
            std::fprintf(stderr, "telocontrol-cli: wrong command or arguments: %s\n", words[0].c_str());
        printUsageText = true;
        return nullptr;
    }
    const CliArguments args(words.begin() + 1, words.end());
    if (command->check && !command->check(args))
        return nullptr;
    return command;
}

} // namespace

int main(int argc, char* argv[])
{
    Arguments a = readArguments(argc, argv);
    // --help is tested before any usage error. It prints the usage to standard output and exits 0,
    // even when other arguments were refused.
    if (a.help) {
        printUsage(stdout);
        return CLI_EXIT_OK;
    }

    // hooks live on main's stack. Each return after this point first calls setUiHooks(nullptr), so
    // no pointer to them remains registered.
    CliHooks hooks(a.answers);
    setUiHooks(&hooks);
    // Cancel in a USB device question ends the program with -1 (status 255).
    setTerminateHandler(exitProcess);
    // argv[0] comes first, so parseCommandLine sees a normal argv layout. The c_str pointers stay
    // valid because a.programArgs is not changed afterwards.
    std::vector<const char*> programArgv = {argv[0]};
    for (const auto& arg : a.programArgs)
        programArgv.push_back(arg.c_str());
    if (!parseCommandLine(static_cast<int>(programArgv.size()), programArgv.data()))
        a.usageError = true;

    // A failure of the option parsing starts usageText as true. Otherwise checkCommand decides
    // whether the usage text is printed.
    bool usageText = a.usageError;
    const CliCommand* command = a.usageError ? nullptr : checkCommand(a.command, usageText);
    if (!command) {
        if (usageText)
            printUsage(stderr);
        setUiHooks(nullptr);
        return CLI_EXIT_USAGE;
    }

    // a.command is not empty here, because checkCommand returned a command.
    const CliArguments args(a.command.begin() + 1, a.command.end());
    if (command->connect != CliConnect::Search) {
        // The controller's tools need the device alone (no module search), or nothing at all.
        int result = CLI_EXIT_CONNECT;
        if (command->connect == CliConnect::Nothing) {
            result = command->run(args);
        } else if (command->connect == CliConnect::Link && (fCmdLine & CMD_CAN_MODE)) {
            result = command->run(args);
        } else if (openUsbLink()) {
            if (command->connect == CliConnect::Link)
                bindChannelTransport();
            result = command->run(args);
            closeUsbLink();
        }
        setUiHooks(nullptr);
        return result;
    }

    // The program's own connect sequence: device choice, tunnel probe, transport, search.
    int result = CLI_EXIT_OK;
    // Each ConnectResult maps to its exit status. The command runs only on Connected, and its own
    // status becomes the program's.
    switch (runConnectSequence(fCmdLine)) {
    case ConnectResult::NoDevice: result = CLI_EXIT_CONNECT; break;
    case ConnectResult::SearchAborted: result = CLI_EXIT_ABORTED; break;
    case ConnectResult::Connected: result = command->run(args); break;
    }

    // The link is closed here only outside CMD_CAN_MODE.
    if (!(fCmdLine & CMD_CAN_MODE))
        closeUsbLink();
    setUiHooks(nullptr);
    return result;
}
