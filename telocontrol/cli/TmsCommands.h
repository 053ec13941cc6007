#pragma once
// telocontrol-cli's commands for the controller's TMS320 firmware: tms-info, tms-import and
// tms-flash, through the same code as the "Firmware" dialog.

#include <string>
#include <vector>

// True when `verb` is one of them.
bool isTmsCommand(const std::string& verb);
// Checks the arguments (command[0] is the verb); false with a message on standard error.
bool checkTmsArguments(const std::vector<std::string>& command);
// Runs the command; the device link is opened by the caller unless the command needs none.
bool tmsCommandNeedsDevice(const std::vector<std::string>& command);
int runTmsCommand(const std::vector<std::string>& command);

constexpr const char* tmsCommandUsage =
    "  tms-info [--kernel-dir=DIR]\tread the controller's part, revision, firmware and boot firmware names\n"
    "  tms-import FILE [--type=N]\timport and stamp a COFF file for device type N (default: other types);\n"
    "\tprints the import and stamping texts and the checksum, touches no device\n"
    "  tms-flash FILE [--erase-boot] [--no-verify] [--kernel-dir=DIR]\terase sectors C-J (and A-B),\n"
    "\tprogram and verify the controller's flash from a COFF file, then reset it\n"
    "\t(kernel files: --kernel-dir, TELO_TMS_KERNEL_DIR, beside the program, its data directory, PATH)\n";
