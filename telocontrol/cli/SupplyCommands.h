#pragma once
// The commands of telocontrol-cli that work on the channels.

#include "cli/CliCommand.h"

extern const CliCommand listCommand;
extern const CliCommand showCommand;
extern const CliCommand onCommand;
extern const CliCommand offCommand;
extern const CliCommand setCommand;

// "KV740", "VQZ", ... for messages.
const char* deviceModelName();
