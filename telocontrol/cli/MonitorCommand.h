#pragma once
// telocontrol-cli monitor: long runs of measurements into a file, and the last values as metrics
// for a lab's monitoring system.

#include "cli/CliCommand.h"

extern const CliCommand monitorCommand;
