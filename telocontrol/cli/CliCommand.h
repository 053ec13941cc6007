#pragma once
// A command of telocontrol-cli: its word, its arguments, a check of the arguments that runs
// before the supply is touched, and the work that runs once the program's connect sequence
// (device choice, transport, module search) has succeeded. main.cpp keeps the table of them;
// a command of another part of the program lives in that part's own file here and adds one
// line to the table.

#include <string>
#include <vector>

// Exit statuses.
constexpr int CLI_EXIT_OK = 0;
constexpr int CLI_EXIT_USAGE = 1;   // unknown option, command or argument
constexpr int CLI_EXIT_CONNECT = 2; // no device could be opened
constexpr int CLI_EXIT_ABORTED = 3; // Abort in the "No Modules found" question
constexpr int CLI_EXIT_DEVICE = 4;  // the supply refused a command or did not answer
constexpr int CLI_EXIT_FILE = 5;    // a file could not be read, parsed, imported or written

// The words after the command word.
using CliArguments = std::vector<std::string>;

// What a command needs before it runs.
enum class CliConnect {
    Search,  // the program's connect sequence with the module search
    Device,  // the device opened, no search (the controller's own tools)
    Link,    // the device opened and the transport bound; the command searches itself
    Nothing, // no device at all
};

struct CliCommand {
    const char* name;
    // Lines for the usage text: "WORD ARGS\twhat it does" (more lines joined by '\n').
    const char* usage;
    int minArguments;
    int maxArguments;
    // Checks the words before the supply is touched and says why they do not do on standard
    // error. Null: any words within the counts.
    bool (*check)(const CliArguments& args);
    // Runs on the connected supply; returns the exit status.
    int (*run)(const CliArguments& args);
    CliConnect connect = CliConnect::Search;
};

// Argument readers shared by the commands; each prints why a text does not do.
// A channel number 0 ... 126.
bool cliChannelArgument(const std::string& text, int& channel);
// An integer: decimal, 0x hexadecimal or leading-0 octal, the whole text.
bool cliIntegerText(const std::string& text, long& value);
// A finite real number, the whole text.
bool cliNumberText(const std::string& text, double& value);
// Channels such as "0-11", "0,3,5" or "0-3,8" (0 ... 126), appended to `channels`.
bool parseChannelList(const std::string& text, std::vector<int>& channels);
// A channel the search found; false (with a message) otherwise.
bool cliChannelPresent(int channel);
