/*
 * Holds the main window's channel logic without any widget. selectChannel and stepChannel move
 * selectedChannel between present slots. poll runs once per tick: it takes the next present slot
 * after lastPolled from nextPollSlot and reads it through pollChannelOutcome, which fills the
 * record's measurement bytes, cached status words, pollState and measured. buildChannelList turns
 * the table into text lines, greying a line when communication is lost or the channel is not
 * answering, and windowTitle builds the title from the device word, the USB serial and the search
 * or selection state. The file's two poll flags go back to their start values through the reset
 * registered for FLOOR_SHELL.
 */
#include "shell/ChannelList.h"

#include "base/CommandLine.h"
#include "base/Globals.h"
#include "base/ProgramState.h"
#include "base/UiHooks.h"
#include "channels/ChannelRecords.h"
#include "link/ChannelAccess.h"
#include "link/FrameProtocol.h"
#include "link/UsbLink.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace
{

// Set for the length of poll, so that a call arriving while a poll is still running returns false
// instead of polling twice.
bool pollRunning = false;
// Outcome of the latest poll. It starts true, so communicationLost reports nothing before the
// first poll.
bool lastPollAnswered = true;

void resetPollState()
{
    pollRunning = false;
    lastPollAnswered = true;
}
// Registering at static initialisation puts resetPollState on the FLOOR_SHELL reset list; the flag
// only carries the call.
const bool registered = addProgramStateReset(FLOOR_SHELL, resetPollState);

// Checks the index before channel[n] is touched: negative numbers and numbers at or past
// channelCount give false.
bool slotPresent(int n)
{
    return n >= 0 && n < channelCount && channelTable.channel[n].present();
}

// Appends printf-formatted text to a line buffer.
void append(char* line, size_t size, size_t& used, const char* format, ...) __attribute__((format(printf, 4, 5)));
void append(char* line, size_t size, size_t& used, const char* format, ...)
{
    // The last byte is kept for the terminator, so a buffer filled to size - 1 takes no further
    // text.
    if (used >= size - 1)
        return;
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the whole text would have had, so the min keeps used within the
    // buffer. Example: size 1024, used 1000, a 40-character text writes 23 characters and used
    // becomes 1023. A negative result leaves used unchanged.
    const int n = std::vsnprintf(line + used, size - used, format, args);
    va_end(args);
    if (n > 0)
        used = std::min(size - 1, used + static_cast<size_t>(n));
}

} // namespace

bool selectChannel(int n)
{
    // Slots above 126 are refused even when channelCount is larger. A refused call leaves
    // selectedChannel as it was.
    if (n > 126 || !slotPresent(n))
        return false;
    selectedChannel = n;
    return true;
}

bool stepChannel(int direction)
{
    // Only the sign counts, so 5 steps one slot forward just like 1.
    direction = direction >= 0 ? 1 : -1;
    int slot = selectedChannel;
    // Slots 0..126 come round after 127 steps, so a lone present channel reselects itself.
    // Example: selected 5, direction +1, present slots 0 and 5: the search passes 6..126 and stops
    // at 0. With no slot present the loop ends one past the start, and selectChannel refuses it.
    for (int steps = 0; steps < 128; ++steps) {
        slot += direction;
        if (slot > 126)
            slot = 0;
        else if (slot < 0)
            slot = 126;
        if (slotPresent(slot))
            break;
    }
    return selectChannel(slot);
}

SwitchResult switchChannel(int n)
{
    if (!slotPresent(n))
        return SwitchResult::NoChannel;
    // The choice rests on the status bytes of the last poll, so a switch that no poll has seen yet
    // sends the same word again.
    const bool on = channelTable.channel[n].MODULE_MEASURE_DATA::status & STATUS_ON;
    return sendSwitchCommand(channelModule(static_cast<unsigned>(n)), on ? COMMAND_WORD_OFF : COMMAND_WORD_ON);
}

bool toggleChannel(int n)
{
    return switchChannel(n) == SwitchResult::Switched;
}

int nextPollSlot()
{
    // Starting after lastPolled makes successive ticks go round the present slots. The count
    // covers all channelCount slots, lastPolled itself last. Example: channelCount 4, lastPolled
    // 3, only slot 1 present: 0, then 1.
    int slot = lastPolled;
    for (int steps = 0; steps < channelCount; ++steps) {
        slot = slot + 1 >= channelCount ? 0 : slot + 1;
        if (slotPresent(slot))
            return slot;
    }
    return -1;
}

bool pollChannel(int n)
{
    return pollChannelOutcome(n) == PollOutcome::Answered;
}

PollOutcome pollChannelOutcome(int n)
{
    YKR& channel = channelTable.channel[n];
    // Only the low byte of idModule is used as the module id in the reads.
    const int id = channel.idModule & 0xFF;
    // The measurement group is handled as raw bytes: block k lands at byte offset 8·k.
    auto* measure = reinterpret_cast<uint8_t*>(&channel.measureData());
    // A refusal is told by the link's count of refused replies: a read through the controller's
    // cache reports it only as a short read.
    PollOutcome outcome = PollOutcome::Answered;
    // If the refused-reply counter changed since just before the read, the supply answered with an
    // error; if it did not, there was no answer.
    auto failed = [&](uint32_t refusedBefore) {
        outcome = moduleReadErrors.load() != refusedBefore ? PollOutcome::Refused : PollOutcome::NoAnswer;
    };
    // A read that fails leaves its bytes as they were; the state tells that they are old.
    const uint32_t refusedBefore0 = moduleReadErrors.load();
    const int first = readMeasurementBlock(0, id, measure, 8);
    const bool block0 = first == READ_OK;
    if (first == READ_REFUSED)
        outcome = PollOutcome::Refused;
    else if (!block0)
        failed(refusedBefore0);
    const uint32_t blocks[] = {CMD_POLL_BLOCK1, CMD_POLL_BLOCK2, CMD_POLL_BLOCK3};
    // Blocks 1-3 are read only when their option bit is set. The loop stops at the first failure,
    // so the later blocks keep their old bytes.
    for (int block = 1; block <= 3 && outcome == PollOutcome::Answered; ++block) {
        if (!(fCmdLine & blocks[block - 1]))
            continue;
        const uint32_t refusedBefore = moduleReadErrors.load();
        if (readMeasurementBlock(block, id, measure + 8 * block, 8) != READ_OK)
            failed(refusedBefore);
    }
    // The status words exist only in the controller's cache, for the slots it serves.
    if (outcome == PollOutcome::Answered && !(fCmdLine & CMD_CAN_MODE) &&
        (controllerSlots == 12 || controllerSlots == 16) && static_cast<uint32_t>(id) < controllerSlots) {
        // Reached only outside CAN mode, for 12- or 16-slot controllers and ids below the slot
        // count. The words of id n start n·CACHE_CHANNEL_WORDS after CACHE_STATUS_WORDS.
        uint8_t words[4];
        const uint32_t refusedBefore = moduleReadErrors.load();
        if (readWords(MODULE_CONTROLLER, CACHE_STATUS_WORDS + CACHE_CHANNEL_WORDS * static_cast<uint32_t>(id), words,
                      4) == 4) {
            // The low byte comes first: bytes 0x34, 0x12 give 0x1234.
            channel.cacheWord0 = static_cast<uint32_t>(words[0] | (words[1] << 8));
            channel.cacheWord1 = static_cast<uint32_t>(words[2] | (words[3] << 8));
        } else {
            failed(refusedBefore);
        }
    }
    const bool answered = outcome == PollOutcome::Answered;
    // Once any poll has read block 0, measured stays true. A later failing poll then shows the old
    // values with "no answer" rather than the bare no-answer line.
    channel.measured = channel.measured || block0;
    channel.pollState = answered ? YKR::PollState::Answered : YKR::PollState::NoAnswer;
    lastPollAnswered = answered;
    return outcome;
}

bool communicationLost()
{
    // Both conditions are needed: after CANCEL, one poll that answers again clears the lasting
    // state.
    return communicationProblemState().cancelled && !lastPollAnswered;
}

void sendTestModeWords()
{
    // Slots 0-11 each get the word, whether slotPresent holds for them or not.
    for (unsigned i = 0; i <= 11; ++i)
        sendCommandWord(channelModule(i), COMMAND_WORD_TEST_MODE);
}

bool poll()
{
    if (pollingStopped || pollRunning)
        return false;
    pollRunning = true;
    // With polling disabled the tick still sends the test-mode words, counts and flags new data.
    if (pollingEnabled) {
        const int slot = nextPollSlot();
        if (slot >= 0) {
            lastPolled = slot;
            pollChannel(slot);
        }
    }
    if (fCmdLine & CMD_TEST_MODE)
        sendTestModeWords();
    ++pollCount;
    // Set on every tick, even when no slot was read or the read failed.
    newMeasurementData = 1;
    pollRunning = false;
    return true;
}

std::string channelLineText(const YKR& channel)
{
    char line[1024];
    size_t used = 0;
    const MODULE_MEASURE_DATA& m = channel.measureData();
    append(line, sizeof line, used, "U%-3d Usense:%9.5lfV  I:%9.5lfA", channel.idModule, channel.toVolts(m.uSense),
           channel.toAmperes(m.iModule));
    if (deviceType == DEVICE_KV740 || deviceType == DEVICE_CRIX)
        append(line, sizeof line, used, "  Umodule:%9.5lfV", channel.toVolts(m.uModule));
    append(line, sizeof line, used, "%s", channel.isSlave() ? "  Slave:  " : "  Status: ");

    const uint16_t s = m.status;
    // The first matching bit wins in this order, so INHIBIT hides UP, DOWN and ON. No state bit
    // gives "OFF ", and only the synchronized bit gives "Off ".
    const char* state = "OFF ";
    if (s & STATUS_INHIBIT)
        state = "INHIBIT ";
    else if (s & STATUS_UP)
        state = "UP ";
    else if (s & STATUS_DOWN)
        state = "DOWN ";
    else if (s & STATUS_ON)
        state = "ON ";
    else if (s & STATUS_SYNCHRONIZED)
        state = "Off ";
    append(line, sizeof line, used, "%s", state);

    static const struct {
        uint16_t bit;
        const char* text;
    } flags[] = {
        {STATUS_TEMPERATURE_MAX, "TEMP "}, {STATUS_UMODULE_MAX, "UModMax "}, {STATUS_IMODULE_MAX, "IModMax "},
        {STATUS_USENSE_MIN, "USenMin "},   {STATUS_USENSE_MAX, "USenMax "},  {STATUS_POWER_MAX, "Power "},
        {STATUS_TIMEOUT, "Timeout "},      {STATUS_ILIMIT, "ILimit "},       {STATUS_RESERVED, "r "},
        {STATUS_RESERVED_ERROR, "R "},     {STATUS_SELFTEST_FAILED, "!"},
    };
    // Every set flag is appended, in table order.
    for (const auto& flag : flags) {
        if (s & flag.bit)
            append(line, sizeof line, used, "%s", flag.text);
    }

    if ((fCmdLine & CMD_POLL_BLOCK2) && deviceType == DEVICE_VQZ) {
        append(line, sizeof line, used, ", rx0Overflow: %u", static_cast<unsigned>(m.rx0Overflow));
        append(line, sizeof line, used, ", rx1Overflow: %u", static_cast<unsigned>(m.rx1Overflow));
        append(line, sizeof line, used, ", rx0Count: %u", static_cast<unsigned>(m.rx0Count));
    }
    if (fCmdLine & CMD_POLL_BLOCK3) {
        // With block 3 the same idle field is labelled idle for KV740 and CRIX, and rx1Count for
        // the other types.
        if (deviceType == DEVICE_KV740 || deviceType == DEVICE_CRIX)
            append(line, sizeof line, used, ", idle: %u", static_cast<unsigned>(m.idle));
        else
            append(line, sizeof line, used, ", rx1Count: %u", static_cast<unsigned>(m.idle));
        append(line, sizeof line, used, ", mainCounter: %u", static_cast<unsigned>(m.mainCounter));
    }
    return line;
}

std::string heatSinkLineText(const YKR& channel)
{
    const MODULE_MEASURE_DATA& m = channel.measureData();
    const double u = channel.toVolts(m.uSense);
    const double w = channel.toAmperes(m.iModule);
    // u and w are the converted sense voltage and current; e is their difference over 1000 and r
    // the ratio w/e. The sensor curve is inverted: r = 190.57 + 0.0195139·200² = 971.126 gives t =
    // 200 − 178.6655 = 21.33 °C. An r below 190.57 or an e of 0 leaves t not finite.
    const double e = (u - w) / 1000.0;
    const double r = w / e;
    const double t = std::sqrt((r - 190.57) / 0.0195139) - 178.6655;
    char line[1024];
    // The degree sign is written in UTF-8, the encoding of this system's texts.
    if (std::isfinite(t)) {
        std::snprintf(line, sizeof line,
                      "Heat sink temperature: %+3.1lf \u00B0C / %3.1lf \u00B0F, Aux Supply Voltage: %5.2lf V", t,
                      t * 1.8 + 32.0, e * 2400.0 + u);
    } else {
        // No sensor reading (slot 11 off, or a value outside the sensor's curve).
        std::snprintf(line, sizeof line,
                      "Heat sink temperature:  --- \u00B0C /  --- \u00B0F, Aux Supply Voltage: %5.2lf V",
                      std::isfinite(e) ? e * 2400.0 + u : u);
    }
    return line;
}

std::string measurementCounterLine()
{
    char line[1024];
    std::snprintf(line, sizeof line,
                  "Measurement %u, Read Retrys: %u, Write Errors: %u, OtherMessage: %u, TraceOverflow: %u    ",
                  pollCount, readRetries.load(), writeErrors.load(), 0u, 0u);
    return line;
}

std::string moduleErrorCounterLine()
{
    char line[1024];
    std::snprintf(line, sizeof line, "Module Read Errors: %u, Module Write Errors: %u", moduleReadErrors.load(),
                  moduleWriteErrors.load());
    return line;
}

std::vector<ChannelListLine> buildChannelList()
{
    std::vector<ChannelListLine> lines;
    int y = 0;
    // In calibration mode two counter lines with slot -1 come first, and slave channels are listed
    // too.
    const bool calibration = fCmdLine & CMD_CALIBRATION;
    if (calibration) {
        lines.push_back({-1, y, measurementCounterLine()});
        y += listLineHeight;
        lines.push_back({-1, y, moduleErrorCounterLine()});
        y += listLineHeight;
    }
    const bool heatSinkLayout = fCmdLine & CMD_HEAT_SINK;
    // Read once, so every line of one build uses the same lost state.
    const bool lost = communicationLost();
    for (int slot = 0; slot < channelCount; ++slot) {
        YKR& channel = channelTable.channel[slot];
        if (!channel.present() || (channel.isSlave() && !calibration))
            continue;
        channel.lineY = y;
        // Values that did not come with the last poll are marked; none are shown as read when
        // no poll ever answered.
        const bool stale = lost || !channel.answering();
        const bool nothingRead = channel.pollState == YKR::PollState::NoAnswer && !channel.measured;
        // In the heat-sink layout slot 11 becomes the heat-sink line and slots 0-6 are listed as
        // usual. Slots 7-10 and those above 11 are left out and take no y.
        if (heatSinkLayout && slot == 11) {
            lines.push_back({slot, y, nothingRead ? noAnswerLineText(channel) : heatSinkLineText(channel), stale});
        } else if (!heatSinkLayout || slot <= 6) {
            std::string text;
            if (nothingRead)
                text = noAnswerLineText(channel);
            else if (channel.pollState == YKR::PollState::NoAnswer)
                text = channelLineText(channel) + "  no answer";
            else
                text = channelLineText(channel);
            lines.push_back({slot, y, text, stale});
        } else {
            continue;
        }
        y += listLineHeight;
    }
    return lines;
}

std::string noAnswerLineText(const YKR& channel)
{
    char line[64];
    std::snprintf(line, sizeof line, "U%-3d no answer", channel.idModule);
    return line;
}

std::string padListLine(const std::string& text)
{
    // substr cuts the text at 255 characters and resize pads it with blanks, so every line is
    // exactly 255 long.
    std::string line = text.substr(0, listLineWidth);
    line.resize(listLineWidth, ' ');
    return line;
}

const char* deviceWord()
{
    switch (deviceType) {
    case DEVICE_KV740: return "KV740";
    case DEVICE_VQZ: return "VQZ";
    case DEVICE_CRIX: return snmpTunnel ? "CRIX(SNMP)" : "CRIX(USB)";
    case DEVICE_BZN: return "BZN";
    case DEVICE_DRO4: return "DRO4";
    default: return "UNKNOWN";
    }
}

std::string windowTitle(const char* text)
{
    char suffix[1024];
    // A search text takes precedence. Otherwise a controllerSlots of 0 gives no suffix, found
    // channels show the selected slot, and else an empty search text is shown.
    if (text && *text)
        std::snprintf(suffix, sizeof suffix, ": Search channels: %s", text);
    else if (controllerSlots == 0)
        suffix[0] = '\0';
    else if (channelTable.found != 0)
        std::snprintf(suffix, sizeof suffix, " channel U%d", selectedChannel);
    else
        std::snprintf(suffix, sizeof suffix, ": Search channels: %s", "");

    char title[2048];
    // The option word is appended in hex unless CMD_HIDE_FLAGS is set.
    if (fCmdLine & CMD_HIDE_FLAGS)
        std::snprintf(title, sizeof title, "TELOcontrol --> %s(%s)%s", deviceWord(), usbSerialText(), suffix);
    else
        std::snprintf(title, sizeof title, "TELOcontrol --> %s(%s)%s (fCmdLine=%X)", deviceWord(), usbSerialText(),
                      suffix, fCmdLine);
    return title;
}
