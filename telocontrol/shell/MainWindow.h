#pragma once
// The main window of TELOcontrol: the channel list, the menu with the switching commands and the
// 100 ms poll. It tells the other windows (dialogs/QtWindowNotices.h) that it polled, after every
// poll, when the records hold new measurements, and that the selection changed, when the
// operator selected another channel. A dialog takes the channel from selectedChannel when it
// opens and when the selection changed.

#include "shell/ChannelList.h"
#include "shell/MeasurementWindow.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <map>

class ChannelListView;
class QAction;
class QPushButton;
class QTimer;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Runs a menu command by its number (MenuCommands.h).
    void runCommand(int command);
    // The menu entry of a command, or null when the menu has none (any more).
    QAction* commandAction(int command) const;
    // Commands whose windows belong to other parts of the program are run by the handler their
    // part registers; until then their entries are shown disabled. Registering enables them.
    void setCommandHandler(int command, std::function<void()> handler);
    // A right click on a channel line selects it, then calls this (the output configuration
    // dialog registers it and opens itself unless it is open).
    void setOutputConfigurationOpener(std::function<void()> opener);

    // Menu trimming after the connect: device types 21 and 22 get the short menu (Exit,
    // Firmware Update, Info); the others lose Trace, Scope and the inhibit commands outside
    // calibration mode.
    void trimMenus();

    // The poll: a 100 ms timer, one present channel per tick.
    void startPolling();
    QTimer* pollTimer() const { return timer; }
    // One tick; false when it polled nothing (stopped, busy, or a box of the core is open).
    bool pollTick();

    // Selects a channel and tells the dialogs; false for an empty slot.
    bool selectAndNotify(int channel);
    // Steps the selection to the next present channel in `direction` and tells the dialogs.
    void stepAndNotify(int direction);

    // The connect runs beside the window (the program's start-up): meanwhile the window is drawn
    // and answers, its status bar tells the connect's steps, its list stays empty and its
    // commands wait (Exit and closing the window end the connect).
    void beginConnect();
    void endConnect();
    bool connecting() const { return connectRunning; }
    // A step of the connect; `skippable` offers the Skip button (the tunnel probes).
    void showConnectStatus(const QString& text, bool skippable);
    // The status bar's text while it is shown, else empty.
    QString statusText() const;
    static constexpr const char* pollingStoppedText = "Polling stopped";

    ChannelListView* channelList() const { return list; }
    // The status bar's notice (as statusText): "No communication with the power supply." while
    // the supply does not answer after CANCEL of the problem dialog, the busy notice, ...
    QString communicationStateText() const;
    static constexpr const char* noCommunicationText = "No communication with the power supply.";
    // The status bar's notice when a command needed the supply while a firmware job holds it.
    static constexpr const char* supplyBusyText =
        "The power supply is busy with a firmware job: the command was not sent. Try again when the job has ended.";
    // The measurement window while it is open.
    MeasurementWindow* measurementWindow() const { return measurement; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildFullMenu();
    void buildShortMenu();
    QAction* addCommand(QWidget* menu, const char* text, int command);
    void toggleMeasurementWindow();
    void showAbout();
    void digitTyped(int digit);
    void lineClicked(int slot);
    // True when the link is free for a command of the window; else the operator is told (beep,
    // status bar) and the command is not run.
    bool supplyFree();
    void reportSwitch(SwitchResult result, const char* what);
    void updateStopText();
    void updateStatusBar();

    ChannelListView* list;
    QTimer* timer;
    bool connectRunning = false;
    QString connectText;
    QString ownStatus; // the last text of updateStatusBar()
    QPushButton* skipButton = nullptr;
    QPointer<MeasurementWindow> measurement;
    std::map<int, QPointer<QAction>> actions;
    std::map<int, std::function<void()>> handlers;
    std::function<void()> outputConfigurationOpener;
};
