#pragma once
// telocontrol-cli save FILE and restore FILE [--user] [--config] [--calibration]
// [--from FILE_CHANNEL|matching] [--to LIST]: the save command and the read dialog without
// windows, through the same code.

#include "cli/CliCommand.h"

// Exit status of the two commands beyond those of every command.
constexpr int CLI_EXIT_INCOMPLETE = 6; // a selected channel was not copied, or not completely

extern const CliCommand saveCommand;
extern const CliCommand restoreCommand;
