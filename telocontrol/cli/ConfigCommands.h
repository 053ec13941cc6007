#pragma once
// telocontrol-cli's commands for the factory calibration and the controller's network block:
//   cal N QUANTITY REAL_LOW READ_LOW REAL_HIGH READ_HIGH
//   netconfig
//   netconfig set FIELD VALUE

#include <string>
#include <vector>

// The number of words (the verb included) the command takes, or 0 when it is none of these.
size_t configCommandWords(const std::vector<std::string>& command);
// Checks the arguments before the supply is touched; prints what is wrong.
bool checkConfigCommand(const std::vector<std::string>& command);
// Runs the command after the search: 0 done, 1 usage, 4 the supply refused or did not answer.
int runConfigCommand(const std::vector<std::string>& command);
// Lines for the usage text.
extern const char* const configCommandUsage;
