#include "channels/ChannelSwitch.h"

#include "channels/ChannelNotices.h"
#include "link/ChannelAccess.h"

SwitchResult sendSwitchCommand(uint8_t module, uint16_t word)
{
    // A command word comes back as -1 whether the module refused it or no reply came; a refusal
    // is an answer with error status, which the link counts.
    const uint32_t refusals = moduleWriteErrors.load();
    const int result = sendCommandWord(module, word);
    if (result == -2 || (result < 0 && moduleWriteErrors.load() != refusals))
        return SwitchResult::Refused;
    if (result < 0)
        return SwitchResult::NoReply;
    noticeChannelChanged((module & 0x80) ? (module & 0x7F) : -1);
    return SwitchResult::Switched;
}

std::string switchFailureText(SwitchResult result, const char* what)
{
    switch (result) {
    case SwitchResult::Refused: return std::string("The supply refused to switch ") + what + ".";
    case SwitchResult::NoReply:
        return std::string("No valid reply from the power supply: ") + what + " was not switched.";
    case SwitchResult::NoChannel: return std::string("There is no channel ") + what + ".";
    case SwitchResult::Switched: break;
    }
    return "";
}
