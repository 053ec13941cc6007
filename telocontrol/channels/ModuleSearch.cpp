#include "channels/ModuleSearch.h"

#include "base/CommandLine.h"
#include "base/Globals.h"
#include "base/UiHooks.h"
#include "channels/ChannelRecords.h"
#include "link/ChannelAccess.h"
#include "link/FrameProtocol.h"

#include <cstdio>

namespace
{

void showProgress(const char* format, int found, int slot)
{
    char text[128];
    std::snprintf(text, sizeof text, format, found, slot);
    setTitle(text);
}

// The step for the status bar, beside the title's progress.
void operatorStatus(const char* format, int slot)
{
    char text[64];
    std::snprintf(text, sizeof text, format, slot);
    uiHooks().setConnectStatus(text);
}

void markFound(int slot, int32_t serial)
{
    ++channelTable.found;
    channelTable.channel[slot].idModule = static_cast<uint16_t>(slot);
    channelTable.channel[slot].slotSerial = serial;
    if (selectedChannel == -1)
        selectedChannel = slot;
}

// Asks slot i itself for its first measurement block. False when the line stopped answering.
bool probeDirectly(int slot)
{
    const uint32_t saved = fCmdLine & CMD_MEASURE_DIRECT;
    fCmdLine |= CMD_MEASURE_DIRECT;
    uint8_t buffer[2];
    const int result = readMeasurementBlock(0, slot, buffer, 2);
    fCmdLine = (fCmdLine & ~CMD_MEASURE_DIRECT) | saved;
    if (result == READ_FAULT)
        return false;
    if (result == READ_OK)
        markFound(slot, -1);
    return true;
}

// Reads slot i's serial number from the controller's cache. False when the read came short.
bool probeCache(int slot)
{
    uint8_t value[4];
    if (readWords(MODULE_CONTROLLER, CACHE_SYSTEM_CONFIG + CACHE_CHANNEL_WORDS * static_cast<uint32_t>(slot), value,
                  4) < 4)
        return false;
    const uint32_t serial =
        static_cast<uint32_t>(value[0] | (value[1] << 8) | (value[2] << 16)) | (static_cast<uint32_t>(value[3]) << 24);
    if (serial != 0)
        markFound(slot, static_cast<int32_t>(serial));
    return true;
}

} // namespace

int searchSlotCount()
{
    int slots = (fCmdLine & CMD_SEARCH_ALL) ? channelCount : static_cast<int>(controllerSlots);
    if (fCmdLine & CMD_SEARCH_8)
        slots = 8;
    if (controllerSlots == 0)
        slots = 0;
    return slots;
}

namespace
{

// Examines the slots and reads the found channels' groups; false in `answered` when the
// examination stopped at a slot without answer. -1 when the program is closed meanwhile.
int examineSlots(bool& answered)
{
    answered = true;
    const int slots = searchSlotCount();
    for (int i = 0; i < slots; ++i) {
        // Closing the program during the search ends it as Abort in its question does; so does a
        // command that is asked to stop.
        if (uiHooks().connectAbandoned() || exchangesAbandoned())
            return -1;
        showProgress("%d found, testing %d", channelTable.found, i);
        operatorStatus("Searching channels: U%d", i);
        const bool direct = (fCmdLine & CMD_SEARCH_DIRECT) || i >= static_cast<int>(controllerSlots);
        if (!(direct ? probeDirectly(i) : probeCache(i))) {
            answered = false;
            break;
        }
    }

    for (int j = 0; j < channelCount; ++j) {
        YKR& channel = channelTable.channel[j];
        if (channel.slotSerial == 0)
            continue;
        if (uiHooks().connectAbandoned() || exchangesAbandoned())
            return -1;
        showProgress("%d found, reading %d", channelTable.found, j);
        operatorStatus("Reading channel U%d", j);
        if (channel.MODULE_SYSTEM_CONFIG::read() == READ_OK)
            channel.slotSerial = static_cast<int32_t>(channel.MODULE_SYSTEM_CONFIG_DATA::serialNumber);
        channel.MODULE_USER_CONFIG::read();
        channel.MODULE_FIRMWARE::read();
    }
    return channelTable.found;
}

} // namespace

int searchModules()
{
    for (;;) {
        bool answered = true;
        if (examineSlots(answered) < 0)
            return -1;

        if (deviceType == DEVICE_CRIX || channelTable.found != 0 || controllerSlots == 0)
            return channelTable.found;

        switch (uiHooks().messageBox(
            "No Modules found. This is OK if you want to program new firmware. Click IGNORE in this situation.", "",
            MsgButtons::AbortRetryIgnore, MsgIcon::Information)) {
        case IDRETRY: continue;
        case IDIGNORE: return channelTable.found;
        default: return -1;
        }
    }
}

int searchModulesOnce(bool& answered)
{
    resetChannelTable();
    selectedChannel = -1;
    return examineSlots(answered);
}
