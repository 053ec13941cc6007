#pragma once
// telocontrol-cli's commands for the controller's TMS320 firmware: tms-info, tms-import and
// tms-flash, through the same code as the "Firmware" dialog.

#include "cli/CliCommand.h"

extern const CliCommand tmsInfoCommand;
extern const CliCommand tmsImportCommand;
extern const CliCommand tmsFlashCommand;
