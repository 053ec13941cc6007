#pragma once
// telocontrol-cli save FILE and restore FILE [--user] [--config] [--calibration]
// [--from FILE_CHANNEL|matching] [--to LIST]: the save command and the read dialog without
// windows, through the same code.

#include <string>
#include <vector>

// Exit statuses of the two commands beyond those of every command.
constexpr int EXIT_FILE = 5;       // the file could not be read, parsed or written
constexpr int EXIT_INCOMPLETE = 6; // a selected channel was not copied, or not completely

extern const char* const configFileUsage;

struct ConfigFileCommand {
    bool save = false;
    std::string path;
    bool user = false, configuration = false, calibration = false;
    int fromChannel = -1; // -1 matching numbers
    bool toGiven = false;
    std::vector<int> to;
};

bool isConfigFileCommand(const std::string& verb);
// Checks the words of the command (verb first) before the supply is touched; says on standard
// error what is wrong.
bool parseConfigFileCommand(const std::vector<std::string>& words, ConfigFileCommand& command);
// Runs it on the connected supply; returns the exit status.
int runConfigFileCommand(const ConfigFileCommand& command);
