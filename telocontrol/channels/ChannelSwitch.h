#pragma once
// Switch commands (command words) to a channel, a group or all channels, with their outcome told
// apart: switched, refused by the supply, or no reply. The main window's line clicks, digit keys
// and Switch menu and the output configuration's ON and OFF use them.

#include <cstdint>
#include <string>

enum class SwitchResult { Switched, NoChannel, Refused, NoReply };

// Sends the command word to the module byte; a switched channel (or, for a group or all
// channels, every channel) is noticed as changed.
SwitchResult sendSwitchCommand(uint8_t module, uint16_t word);
// The operator's words for a switch command the supply did not take ("" when it did): what was
// to be switched, and whether the supply refused it or did not answer.
std::string switchFailureText(SwitchResult result, const char* what);
