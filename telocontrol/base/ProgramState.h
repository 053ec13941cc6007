#pragma once
// The program-wide state back to how the program starts, in one call. Each floor adds the reset
// of its own state when its code is linked in; the resets run from the top floor down, so that
// a floor's reset may still use the floors below it (the link is closed before the device list
// goes). Tests call it between cases; a new connection may too.

// Floors in the order of the program's layers.
enum ProgramFloor : int {
    FLOOR_BASE = 0,
    FLOOR_USBXPRESS = 1,
    FLOOR_LINK = 2,
    FLOOR_CHANNELS = 3,
    FLOOR_SUBSYSTEMS = 4, // dialogs, psconfig, bootload, tmsflash, display
    FLOOR_SHELL = 5,
};

void resetProgramState();

// Registers a floor's reset; returns true, so that a file can do it in a static initialiser:
//   const bool registered = addProgramStateReset(FLOOR_LINK, resetOwnState);
bool addProgramStateReset(ProgramFloor floor, void (*reset)());
