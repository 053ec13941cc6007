#pragma once
// The firmware update commands of telocontrol-cli (fw-search, fw-info, fw-backup, fw-program,
// fw-restore, fw-start): the jobs of the update dialog, run on the job thread, with their log on
// standard output.

#include "cli/CliCommand.h"

extern const CliCommand fwSearchCommand;
extern const CliCommand fwInfoCommand;
extern const CliCommand fwBackupCommand;
extern const CliCommand fwProgramCommand;
extern const CliCommand fwRestoreCommand;
extern const CliCommand fwStartCommand;
