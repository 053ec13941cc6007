#pragma once
// The operator-facing hooks of the core as Qt windows.
//
// The hooks may be called from a thread other than the GUI thread (the firmware worker uses the
// same link): boxes and the device choice then run on the GUI thread while the caller waits;
// the "Communication Problem" dialog is shown and closed there without waiting, and its CANCEL
// is seen by the caller's next retry round.

#include "base/UiHooks.h"
#include "shell/CommunicationDialog.h"

#include <QPointer>
#include <QWidget>

#include <atomic>

class QtUiHooks : public UiHooks
{
public:
    QtUiHooks();
    ~QtUiHooks() override;

    int messageBox(const std::string& text, const std::string& caption, MsgButtons buttons, MsgIcon icon) override;
    void setWindowTitle(const std::string& title) override;
    void setTitleText(const std::string& text) override;
    void beep() override;
    // A beep and the notice in the main window's status bar.
    void supplyBusy() override;
    int selectUsbDevice(const UsbDeviceEntry* entries, int count) override;
    void showCommunicationDialog(const std::string& title, const std::string& text) override;
    bool processCommunicationDialog() override;
    void closeCommunicationDialog() override;
    void removeMenuCommand(int command) override;
    void setConnectStatus(const std::string& text, bool skippable) override;
    bool skipTunnelProbes() override { return skipProbes.load(); }
    bool connectAbandoned() override { return abandoned.load(); }

    // The operator's answers to a running connect (from the main window).
    void requestSkipProbes() { skipProbes = true; }
    void abandonConnect() { abandoned = true; }
    // A new connect: nothing skipped or abandoned yet.
    void resetConnectRequests()
    {
        skipProbes = false;
        abandoned = false;
    }

    // Window whose title setWindowTitle() changes, the owner of the boxes and dialogs, and the
    // window whose menu loses commands.
    void setMainWindow(QWidget* window) { mainWindow = window; }

    // True while a box or dialog of these hooks is open. The core asked for it, possibly in the
    // middle of an exchange, so nothing else may start one meanwhile (the poll waits).
    bool busy() const { return openDialogs.load() > 0; }
    // The "Communication Problem" dialog while it is shown (GUI thread only).
    CommunicationDialog* communicationDialog() const { return problemDialog; }

private:
    int messageBoxHere(const std::string& text, const std::string& caption, MsgButtons buttons, MsgIcon icon);
    int selectUsbDeviceHere(const UsbDeviceEntry* entries, int count);
    void showCommunicationDialogHere(const QString& title, const QString& text);
    void closeCommunicationDialogHere();

    QPointer<QWidget> mainWindow;
    QPointer<CommunicationDialog> problemDialog;
    std::atomic<int> openDialogs{0};
    // CANCEL of the current problem dialog, for a caller on another thread.
    std::atomic<bool> problemCancelled{false};
    std::atomic<bool> skipProbes{false};
    std::atomic<bool> abandoned{false};
};

// The hooks installed as uiHooks() when they are Qt hooks, else null.
QtUiHooks* installedQtUiHooks();
