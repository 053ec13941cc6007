#pragma once
// State shared by the packet link and the programming interface: options, status word, abort
// flag, connection, and the operator's stop request. Not part of the exported interface.

#include "tmsflash/PrgInterface.h"

#include <atomic>
#include <cstdint>

constexpr int PRG_TEXT_SIZE = 261; // 260 characters and the terminator

struct PrgOptions {
    uint32_t EmulatorId = 0;
    uint32_t EmuPortAddr = 0;
    int EmuBaudRate = 0;
    char EmuBoardFileName[PRG_TEXT_SIZE] = {};
    char EmuProcessorName[PRG_TEXT_SIZE] = {};
    char PrgBootLoadFileName[PRG_TEXT_SIZE] = {};
    bool PrgSkipBootLoad = false;
    char PrgEraseFileName[PRG_TEXT_SIZE] = {};
    int PrgEraseTimeout = 0;
    char PrgProgrammingFileName[PRG_TEXT_SIZE] = {};
    char PrgFlashDataFileName[PRG_TEXT_SIZE] = {};
    int PrgProgrammingTimeout = 0;
    uint32_t PrgProgrammingOption[4] = {};
    char PrgVerifyFileName[PRG_TEXT_SIZE] = {};
    int PrgVerifyTimeout = 0;
    uint32_t PrgVerifyOption[4] = {};
};

extern PrgOptions prgOptions;
extern std::atomic<int> prgStatus;
// Set by PRG_Close: running transfers stop after the current packet.
extern std::atomic<bool> prgAbort;
extern std::atomic<bool> prgConnected;
// The operator's stop request (CANCEL, Ctrl-C): like the abort flag, but kept until the owner
// of the job clears it, so that it also ends a loop of several PRG_ calls.
extern std::atomic<bool> prgStopRequested;

inline bool prgStopping()
{
    return prgAbort.load() || prgStopRequested.load();
}

// Formats a text of the interface and hands it to the message callback (kind 1).
void prgText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Set by the library used on its own (null in the program, which opens its link and resets the
// target itself). PRG_Open calls the first before it connects: it opens a device when none is
// open and, when the kernel is to be boot loaded, resets the target into its ROM boot loader;
// 0 when the target can be connected. PRG_Close calls the second when no operation is running: it
// resets a target that the first started back into normal operation and closes the device the
// first opened.
extern int (*prgOpenDeviceHook)();
extern void (*prgCloseDeviceHook)();

// One erase packet (not in the table).
int FlashErase(uint16_t mask);
