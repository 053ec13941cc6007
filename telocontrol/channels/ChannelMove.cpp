/*
 * Gives a channel a new module id: it checks both ids, sends the id assignment for the channel's
 * serial number, and confirms it by reading the system configuration back at the new id. Only then
 * does it copy the record into the new slot, empty the old slot and notify listeners for both.
 */
#include "channels/ChannelMove.h"

#include "base/DebugLog.h"
#include "base/MessageBoxes.h"
#include "channels/ChannelNotices.h"
#include "channels/ChannelRecords.h"
#include "link/ChannelAccess.h"
#include "link/FrameProtocol.h"

bool moveChannel(int oldId, int newId)
{
    // An invalid old id fails silently, without a message box.
    if (oldId < 0 || oldId >= channelCount)
        return false;
    YKR& ch = channelTable.channel[oldId];
    if (newId < 0 || newId >= channelCount) {
        showPrintBox("Module ID %d is not a channel number (0 ... 126)", newId);
        return false;
    }
    const YKR& target = channelTable.channel[newId];
    // When newId equals oldId and that slot is present, the move lands here and is refused as
    // already used.
    if (target.present()) {
        showPrintBox("Module ID %d is already used by module with serial number %d", newId, target.slotSerial);
        return false;
    }
    // The module-id assignment has no answer of its own: the channel is asked at its new id
    // before the record moves.
    const uint32_t serial = ch.systemData().serialNumber;
    assignModuleId(serial, static_cast<uint16_t>(newId), ch.userData().idGroup);
    MODULE_SYSTEM_CONFIG_DATA answer{};
    // The move counts only if a whole system configuration arrives at the new id and carries the
    // same serial number.
    if (readBytes(channelModule(static_cast<unsigned>(newId)), SYSTEM_CONFIG_ADDRESS, 0,
                  reinterpret_cast<uint8_t*>(&answer), sizeof answer) != static_cast<int>(sizeof answer) ||
        answer.serialNumber != serial) {
        setLastErrorCode(ERROR_NO_REPLY);
        showErrorBox("Module ID %d could not be given to the module with serial number %u", newId, serial);
        return false;
    }
    YKR& moved = channelTable.channel[newId];
    moved = ch;
    moved.idModule = static_cast<uint16_t>(newId);
    moved.systemData().moduleId = static_cast<uint16_t>(newId);
    YKR& old = channelTable.channel[oldId];
    // Clearing slotSerial makes present() false for the old slot; the rest of its record stays as
    // it was.
    old.slotSerial = 0;
    old.idModule = 255;
    logMessage(LOG_INFO, "Module with serial number %u moved from U%d to U%d", serial, oldId, newId);
    noticeChannelChanged(oldId);
    noticeChannelChanged(newId);
    return true;
}
