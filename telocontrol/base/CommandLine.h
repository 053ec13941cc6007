#pragma once
// Command line of TELOcontrol: TELOcontrol [options] [COMport] [OptNum]

#include <cstdint>
#include <string>

// Bits of fCmdLine.
constexpr uint32_t CMD_CAN_MODE = 0x0001;          // -u   no USB device, no channel transport
constexpr uint32_t CMD_CONFIG_FROM_ZTV = 0x0002;   // -x   configuration read from the controller's cache
constexpr uint32_t CMD_POLL_BLOCK3 = 0x0004;       // -g3
constexpr uint32_t CMD_SHOW_ERRORS = 0x0008;       // -e   only shown in the title
constexpr uint32_t CMD_TEST_MODE = 0x0010;         // -t
constexpr uint32_t CMD_CALIBRATION = 0x0020;       // -ac
constexpr uint32_t CMD_SEARCH_ALL = 0x0040;        // -sa
constexpr uint32_t CMD_SEARCH_DIRECT = 0x0080;     // -sm
constexpr uint32_t CMD_MEASURE_DIRECT = 0x0100;    // -gm
constexpr uint32_t CMD_POLL_BLOCK1 = 0x0200;       // default; -g1 clears
constexpr uint32_t CMD_POLL_BLOCK2 = 0x0400;       // -g2
constexpr uint32_t CMD_HIDE_FLAGS = 0x0800;        // default; -H clears
constexpr uint32_t CMD_FILE_READ_OPTIONS = 0x1000; // -f
constexpr uint32_t CMD_SEARCH_8 = 0x2000;          // -s8
constexpr uint32_t CMD_HEAT_SINK = 0x8000;         // -as

// Fills fCmdLine, comPortText and overwriteSystemConfig from the arguments
// (argv[0] is the program). False when an unknown option was met; parsing goes on after it.
bool parseCommandLine(int argc, const char* const argv[]);

// The usage text, lines joined by line feeds.
std::string usageText();
// The usage box (also printed on standard output for a user in a terminal).
void showUsage();

constexpr const char* usageCaption = "TELOcontrol Command Line Options";
