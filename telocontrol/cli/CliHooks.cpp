/*
 * Answers the program's operator questions from the command-line answers instead of a person. Each
 * box is printed to the chosen stream with the answer taken, the USB device choice follows the
 * device text, and the communication problem dialog counts rounds until it cancels. Retry answers
 * are used up one per question, so a later question of the same kind gets the fallback answer.
 * showCommunicationDialog and closeCommunicationDialog reset the round count that
 * processCommunicationDialog advances.
 */
#include "cli/CliHooks.h"

#include "link/UsbDeviceList.h"
#include "shell/ChannelList.h"

#include <cstdio>
#include <cstdlib>

namespace
{
const char* answerName(int answer)
{
    switch (answer) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
    default: return "?";
    }
}
} // namespace

int CliHooks::messageBox(const std::string& text, const std::string& caption, MsgButtons buttons, MsgIcon)
{
    int answer = IDOK;
    switch (buttons) {
    case MsgButtons::Ok: answer = IDOK; break;
    case MsgButtons::RetryCancel:
        // Each Retry spends one of the given retries; with none left the answer is Cancel.
        answer = answers.usbRetries > 0 ? IDRETRY : IDCANCEL;
        if (answer == IDRETRY)
            --answers.usbRetries;
        break;
    case MsgButtons::AbortRetryIgnore:
        // Once the retries run out, the answer is Ignore when it was asked for, otherwise Abort,
        // which searchModules turns into -1.
        if (answers.searchRetries > 0) {
            --answers.searchRetries;
            answer = IDRETRY;
        } else {
            answer = answers.ignoreNoModules ? IDIGNORE : IDABORT;
        }
        break;
    // Questions the command line gives no answer for take the declining answer: No, or Cancel.
    case MsgButtons::YesNo: answer = IDNO; break;
    case MsgButtons::OkCancel:
    case MsgButtons::YesNoCancel: answer = IDCANCEL; break;
    }
    if (buttons == MsgButtons::Ok)
        std::fprintf(out, "[%s] %s\n", caption.c_str(), text.c_str());
    else
        std::fprintf(out, "[%s] %s -> %s\n", caption.c_str(), text.c_str(), answerName(answer));
    return answer;
}

void CliHooks::setTitleText(const std::string& text)
{
    setWindowTitle(windowTitle(text.c_str()));
}

void CliHooks::setWindowTitle(const std::string& title)
{
    if (answers.verbose)
        std::fprintf(out, "%s\n", title.c_str());
}

int CliHooks::selectUsbDevice(const UsbDeviceEntry* entries, int count)
{
    int chosen = -1;
    if (answers.device.empty()) {
        for (int i = 0; i < count && chosen < 0; ++i) {
            if (entries[i].available)
                chosen = i;
        }
    } else {
        char* end = nullptr;
        // A device text that is wholly decimal picks by index, and any text is also compared with
        // each serial, so "3" matches index 3 or a device whose serial is "3"; only available
        // devices can be chosen.
        const long index = std::strtol(answers.device.c_str(), &end, 10);
        const bool numeric = end && *end == '\0' && end != answers.device.c_str();
        for (int i = 0; i < count && chosen < 0; ++i) {
            if (entries[i].available && ((numeric && index == i) || answers.device == entries[i].serial))
                chosen = i;
        }
    }
    std::fprintf(out, "[Select a USB device, please]\n");
    // The whole list is printed with in-use devices marked and the chosen one starred; -1 is
    // returned when nothing matched.
    for (int i = 0; i < count; ++i) {
        std::fprintf(out, "  %c %s%s\n", i == chosen ? '*' : ' ', entries[i].available ? "" : "(in use) ",
                     formatUsbDeviceLine(entries[i], i).c_str());
    }
    if (chosen < 0)
        std::fprintf(out, "  no available device matches \"%s\"\n", answers.device.c_str());
    return chosen;
}

void CliHooks::showCommunicationDialog(const std::string& title, const std::string& text)
{
    dialogRound = 0;
    std::fprintf(out, "[%s] %s\n", title.c_str(), text.c_str());
}

bool CliHooks::processCommunicationDialog()
{
    // With the default 3 rounds the first two calls return false (keep waiting) and the third
    // returns true (cancel); with 1 round, as unattended sets it, the first call already cancels.
    if (++dialogRound < answers.dialogRounds)
        return false;
    std::fprintf(out, "[Communication Problem] CANCEL after %d retries\n", dialogRound);
    return true;
}

void CliHooks::closeCommunicationDialog()
{
    dialogRound = 0;
}
