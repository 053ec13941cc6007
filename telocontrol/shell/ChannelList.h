#pragma once
// The main window's work without its window: the selected channel, the poll of one channel per
// tick, the switching of a channel, the texts of the channel list and the window title. The Qt
// main window draws these texts; telocontrol-cli prints them.

#include "base/Globals.h"
#include "channels/ChannelSwitch.h"
#include "display/MonitorRounds.h"

#include <cstdint>
#include <string>
#include <vector>

class YKR;

// Selects slot n when it holds a channel (n <= 126): true. The caller tells the open dialogs.
bool selectChannel(int n);
// Steps from the selected channel to the next present one in `direction` (+1 or -1; 0 and
// larger values count as +1, smaller ones as -1), wrapping around; then selects it.
bool stepChannel(int direction);
// Switches a present channel off when its measured status says on, else on.
SwitchResult switchChannel(int n);
// The same; true only when the supply took the command.
bool toggleChannel(int n);

// The next present slot after lastPolled (127 wraps to 0), or -1 when there is none.
int nextPollSlot();
// Reads the measurement blocks of slot n that the option word asks for, and for controllers
// with 12 or 16 slots the two cached status words. True when every read answered; the record's
// pollState and measured say what its measurement group holds.
bool pollChannel(int n);
// The same, telling a refusal (the supply answered with an error status) apart from no answer.
// A read that got no answer ends the poll: the reads after it would only wait out their
// time-outs too.
PollOutcome pollChannelOutcome(int n);
// True after CANCEL of the "Communication Problem" dialog while the supply does not answer:
// the window then shows a lasting "no communication" state.
bool communicationLost();
// Test mode: the test-mode word to channels 0-11, present or not.
void sendTestModeWords();
// One timer tick: polls the next present channel, then the test-mode words; counts the poll.
// False when it did nothing (stopped, or already running).
bool poll();

// Texts of the channel list.
constexpr int listLineHeight = 18;
constexpr int listLineWidth = 255;

struct ChannelListLine {
    int slot; // -1 for the counter lines of calibration mode
    int y;
    std::string text;
    bool stale = false; // the values did not come with the channel's last poll
};
// The lines as the list shows them, top to bottom, unpadded; each listed channel's lineY is
// set to the y of its line (as the drawing does).
std::vector<ChannelListLine> buildChannelList();
// One channel's line: sense voltage, current, terminal voltage, state, flags, counters.
std::string channelLineText(const YKR& channel);
// The line of a channel that has no measured values to show: "U%-3d no answer".
std::string noAnswerLineText(const YKR& channel);
// The heat-sink line of the -as layout, from slot 11's sense voltage and current; without a
// temperature (no current through the sensor) the temperature is a placeholder.
std::string heatSinkLineText(const YKR& channel);
// The two counter lines of calibration mode.
std::string measurementCounterLine();
std::string moduleErrorCounterLine();
// A line as drawn: padded with blanks to 255 characters, longer text cut there.
std::string padListLine(const std::string& text);

// "KV740", "VQZ", "CRIX(SNMP)" / "CRIX(USB)", "BZN", "DRO4", else "UNKNOWN".
const char* deviceWord();
// The main window title with a progress text (empty for none). Lower floors hand their progress
// text to setTitle (base/UiHooks.h); the window's hooks build the title with this.
std::string windowTitle(const char* text);
