/*
 * Provides the default UiHooks: boxes and the communication dialog go to standard error, questions
 * get the answer that stops, and the other hooks do nothing or decline. uiHooks hands out the
 * installed hooks, falling back to the default object.
 */
#include "base/UiHooks.h"

#include <cstdio>

namespace
{
UiHooks defaultHooks;
// Never null, because setUiHooks maps nullptr back to the default object.
UiHooks* currentHooks = &defaultHooks;

// Without an operator the safe answer is the one that stops: nothing is retried or confirmed.
int stoppingAnswer(MsgButtons buttons)
{
    switch (buttons) {
    case MsgButtons::Ok: return IDOK;
    case MsgButtons::AbortRetryIgnore: return IDABORT;
    case MsgButtons::YesNo: return IDNO;
    case MsgButtons::OkCancel:
    case MsgButtons::YesNoCancel:
    case MsgButtons::RetryCancel: break;
    }
    // OkCancel, YesNoCancel and RetryCancel all answer IDCANCEL.
    return IDCANCEL;
}
} // namespace

int UiHooks::messageBox(const std::string& text, const std::string& caption, MsgButtons buttons, MsgIcon)
{
    std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
    return stoppingAnswer(buttons);
}

void UiHooks::setWindowTitle(const std::string&) {}
void UiHooks::setTitleText(const std::string& text)
{
    // A subclass that overrides only setWindowTitle still gets the progress text as its title
    // through this default.
    setWindowTitle(text);
}

void setTitle(const char* text)
{
    // A null text becomes "", which the hooks read as no progress text.
    uiHooks().setTitleText(text ? text : "");
}

void UiHooks::beep() {}

void UiHooks::supplyBusy()
{
    beep();
}

int UiHooks::selectUsbDevice(const UsbDeviceEntry*, int)
{
    std::fprintf(stderr, "[Select a USB device, please] no device chosen\n");
    return -1;
}

void UiHooks::showCommunicationDialog(const std::string& title, const std::string& text)
{
    std::fprintf(stderr, "[%s] %s\n", title.c_str(), text.c_str());
}

bool UiHooks::processCommunicationDialog()
{
    // true means CANCEL was pressed, so a retry loop without an operator ends at its first check.
    return true;
}

void UiHooks::closeCommunicationDialog() {}

void UiHooks::removeMenuCommand(int) {}

void UiHooks::setConnectStatus(const std::string&, bool) {}

bool UiHooks::skipTunnelProbes()
{
    return false;
}

bool UiHooks::connectAbandoned()
{
    return false;
}

UiHooks& uiHooks()
{
    return *currentHooks;
}

void setUiHooks(UiHooks* hooks)
{
    currentHooks = hooks ? hooks : &defaultHooks;
}
