#pragma once
// The few places where core code needs the operator: message boxes, questions,
// the window title and the warning beep. The Qt program installs windows here;
// the command-line tool and the tests install scripted answers.

#include <string>

struct UsbDeviceEntry; // link/UsbDeviceList.h

enum class MsgButtons { Ok, OkCancel, AbortRetryIgnore, YesNoCancel, YesNo, RetryCancel };
enum class MsgIcon { None, Error, Question, Warning, Information };

// Answers, numbered as the dialogs of the original program returned them.
enum MsgAnswer : int {
    IDOK = 1,
    IDCANCEL = 2,
    IDABORT = 3,
    IDRETRY = 4,
    IDIGNORE = 5,
    IDYES = 6,
    IDNO = 7,
};

class UiHooks
{
public:
    virtual ~UiHooks() = default;
    // Shows a box and returns the button pressed.
    virtual int messageBox(const std::string& text, const std::string& caption, MsgButtons buttons, MsgIcon icon);
    // The main window's title.
    virtual void setWindowTitle(const std::string& title);
    // The progress text of connect and search ("" when there is none). The window layer builds
    // its title around it; by default the text itself becomes the title.
    virtual void setTitleText(const std::string& text);
    // The short warning sound.
    virtual void beep();
    // A command of the window needed the supply while another thread's job (a firmware update)
    // holds the link: the window does not wait for it, it says so. By default a beep.
    virtual void supplyBusy();

    // The device selection dialog: offers the available entries (formatUsbDeviceLine) and
    // returns the chosen index, or -1 when the operator cancelled (the program then ends).
    // By default nothing is chosen.
    virtual int selectUsbDevice(const UsbDeviceEntry* entries, int count);

    // The "Communication Problem" dialog, shown modeless while an exchange keeps failing.
    virtual void showCommunicationDialog(const std::string& title, const std::string& text);
    // Handles the dialog's own pending input while the retry loop runs; true once its CANCEL
    // button was pressed. By default CANCEL counts as pressed, so nothing retries forever.
    virtual bool processCommunicationDialog();
    virtual void closeCommunicationDialog();

    // Removes a menu command that the chosen device type does not offer.
    virtual void removeMenuCommand(int command);

    // The step the connect is at, for the operator ("Looking for the SNMP tunnel: probe 3 of
    // 11", "Searching channels: U17"); "" when it is over. `skippable`: the operator may skip
    // the rest of this step (skipTunnelProbes). By default nothing is shown.
    virtual void setConnectStatus(const std::string& text, bool skippable = false);
    // True once the operator asked to skip the tunnel probes still to come.
    virtual bool skipTunnelProbes();
    // True once the operator closed the program during the connect: the search stops.
    virtual bool connectAbandoned();
};

// Hands a progress text to the window title (through the hooks in use).
void setTitle(const char* text);

// The hooks in use; the default one writes boxes to standard error and answers with the
// button that stops (Cancel, Abort, No, else OK).
UiHooks& uiHooks();
// Installs hooks (nullptr restores the default); the caller keeps ownership.
void setUiHooks(UiHooks* hooks);
