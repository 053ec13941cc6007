/*
 * Defines the program-wide globals with their start-up values and registers resetGlobals on the
 * base floor, so resetProgramState puts every one of them back to exactly those values.
 */
#include "base/Globals.h"

#include "base/ProgramState.h"

#include <cstring>

uint32_t fCmdLine = 0x00000A00u;
char comPortText[100] = "COM4";
uint8_t overwriteSystemConfig = 0;
uint32_t deviceType = 0;
uint8_t snmpTunnel = 0;
uint32_t controllerSlots = 12;
int32_t selectedChannel = -1;
int32_t lastPolled = -1;
uint32_t pollCount = 0;
std::atomic<uint8_t> pollingStopped{0};
std::atomic<uint8_t> pollingEnabled{1};
std::atomic<uint8_t> newMeasurementData{0};

namespace
{

void resetGlobals()
{
    // Each value here must match its initialiser above; a new global needs a line in both places,
    // or a reset leaves it as the last run set it.
    fCmdLine = 0x00000A00u;
    std::strcpy(comPortText, "COM4");
    overwriteSystemConfig = 0;
    deviceType = 0;
    snmpTunnel = 0;
    controllerSlots = 12;
    selectedChannel = -1;
    lastPolled = -1;
    pollCount = 0;
    pollingStopped = 0;
    pollingEnabled = 1;
    newMeasurementData = 0;
}

const bool registered = addProgramStateReset(FLOOR_BASE, resetGlobals);

} // namespace
