#pragma once
// telocontrol-cli's commands for the factory calibration and the controller's network block:
//   cal N QUANTITY REAL_LOW READ_LOW REAL_HIGH READ_HIGH
//   netconfig
//   netconfig set FIELD VALUE

#include "cli/CliCommand.h"

extern const CliCommand calCommand;
extern const CliCommand netconfigCommand;
