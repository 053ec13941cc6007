#pragma once
// The firmware update commands of telocontrol-cli (fw-search, fw-info, fw-backup, fw-program,
// fw-restore, fw-start): the jobs of the update dialog, run on the job thread, with their log on
// standard output.

#include <string>
#include <vector>

// True for the verbs of these commands.
bool isFirmwareCommand(const std::string& verb);
// Checks the command's arguments before the supply is touched; says what is wrong on standard
// error.
bool checkFirmwareCommand(const std::vector<std::string>& command);
// Runs it: 0 done, 4 a job failed or the controller refused.
int runFirmwareCommand(const std::vector<std::string>& command);
// Lines for the usage text.
extern const char* const firmwareCommandsUsage;
