#include "shell/MainWindow.h"

#include "base/CommandLine.h"
#include "base/Globals.h"
#include "base/MessageBoxes.h"
#include "base/UiHooks.h"
#include "bootload/FwUpdateDialog.h"
#include "dialogs/QtWindowNotices.h"
#include "link/ChannelAccess.h"
#include "link/FrameProtocol.h"
#include "link/UsbLink.h"
#include "psconfig/ReadConfigDialog.h"
#include "psconfig/SaveConfigDialog.h"
#include "shell/AboutBox.h"
#include "shell/ChannelList.h"
#include "shell/ChannelListView.h"
#include "shell/MeasurementWindow.h"
#include "shell/MenuCommands.h"
#include "shell/QtChannelDialogs.h"
#include "shell/QtChannelStepKeys.h"
#include "shell/QtMeasurementLog.h"
#include "shell/QtUiHooks.h"
#include "tmsflash/FirmwareDialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSizeGrip>
#include <QStatusBar>
#include <QTimer>

#include <cstdio>

namespace
{

constexpr int pollIntervalMs = 100;
constexpr int windowWidth = 800;
constexpr int windowHeight = 342;
constexpr int calibrationWindowHeight = 378;

// Commands whose windows come with other parts of the program; disabled until registered.
constexpr int laterCommands[] = {
    ID_OUTPUT_CALIBRATION,      ID_SCOPE, ID_OUTPUT_CONFIGURATION, ID_SYSTEM_CONFIGURATION,
    ID_FIRMWARE_UPDATE,         ID_TRACE, ID_SAVE_CONFIGURATION,   ID_READ_CONFIGURATION,
    ID_FIRMWARE_UPDATE_VIA_CAN,
};

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("TELOcontrol"));
    move(0, 0);
    resize(windowWidth, (fCmdLine & CMD_CALIBRATION) ? calibrationWindowHeight : windowHeight);
    // The notices to the other windows live on this thread.
    QtWindowNotices::instance();

    list = new ChannelListView(this);
    setCentralWidget(list);
    list->setFocus();
    connect(list, &ChannelListView::channelClicked, this, &MainWindow::lineClicked);
    connect(list, &ChannelListView::channelContextClicked, this, [this](int slot) {
        selectAndNotify(slot);
        if (outputConfigurationOpener)
            outputConfigurationOpener();
    });
    connect(list, &ChannelListView::digitTyped, this, &MainWindow::digitTyped);
    // The title follows every drawing of the list (selection, search state).
    connect(list, &ChannelListView::drawn, this, [] { setTitle(""); });

    timer = new QTimer(this);
    timer->setInterval(pollIntervalMs);
    connect(timer, &QTimer::timeout, this, &MainWindow::pollTick);

    qApp->installEventFilter(new ChannelStepKeys([this](int direction) { stepAndNotify(direction); }, this));

    buildFullMenu();
    registerChannelDialogs(*this);
    setCommandHandler(ID_FIRMWARE_UPDATE_VIA_CAN, [this] {
        CFwUpdateDlg dialog(this);
        dialog.exec();
    });

    setCommandHandler(ID_READ_CONFIGURATION, [this] {
        ReadConfigDialog dialog(this);
        dialog.exec();
    });
    setCommandHandler(ID_SAVE_CONFIGURATION, [this] { saveConfigurationToFile(this); });
    setCommandHandler(ID_FIRMWARE_UPDATE, [this] { ToggleFirmwareDialog(this); });
    registerMeasurementLog(*this);
}

MainWindow::~MainWindow() = default;

QAction* MainWindow::addCommand(QWidget* menu, const char* text, int command)
{
    auto* action = new QAction(QString::fromUtf8(text), menu);
    action->setData(command);
    connect(action, &QAction::triggered, this, [this, command] { runCommand(command); });
    menu->addAction(action);
    actions[command] = action;
    return action;
}

void MainWindow::buildFullMenu()
{
    // A new bar: the old one goes with its menus and entries.
    auto* bar = new QMenuBar(this);
    setMenuBar(bar);
    actions.clear();

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    addCommand(file, "&Read Power Supply Configuration from File", ID_READ_CONFIGURATION);
    addCommand(file, "&Save Power Supply Configuration to File", ID_SAVE_CONFIGURATION);
    addCommand(file, "&Log Measurements to File…", ID_LOG_MEASUREMENTS)->setCheckable(true);
    file->addSeparator();
    addCommand(file, "&Exit", IDM_EXIT);

    QMenu* output = bar->addMenu(QStringLiteral("&Output"));
    addCommand(output, "&SelectOutput", ID_SELECT_OUTPUT);
    addCommand(output, "&OutputConfiguration", ID_OUTPUT_CONFIGURATION);
    addCommand(output, "Output&Calibration", ID_OUTPUT_CALIBRATION);
    addCommand(output, "&DVM", ID_DVM);
    addCommand(output, "&Trace", ID_TRACE);
    addCommand(output, "Scope", ID_SCOPE)->setShortcut(QKeySequence(Qt::Key_G));

    QMenu* power = bar->addMenu(QStringLiteral("S&witch"));
    addCommand(power, "all on", ID_ALL_ON);
    addCommand(power, "all off", ID_ALL_OFF);
    power->addSeparator();
    addCommand(power, "group 1 on", ID_GROUP1_ON);
    addCommand(power, "group 1 off", ID_GROUP1_OFF);
    addCommand(power, "group 2 on", ID_GROUP2_ON);
    addCommand(power, "group 2 off", ID_GROUP2_OFF);
    power->addSeparator();
    addCommand(power, "all inhibit on", ID_ALL_INHIBIT_ON);
    addCommand(power, "all inhibit off", ID_ALL_INHIBIT_OFF);

    QMenu* system = bar->addMenu(QStringLiteral("S&ystem"));
    addCommand(system, "&Configuration", ID_SYSTEM_CONFIGURATION);
    addCommand(system, "&Firmware Update", ID_FIRMWARE_UPDATE);
    addCommand(system, "F&irmware Update via CAN", ID_FIRMWARE_UPDATE_VIA_CAN);

    addCommand(bar, "&Stop", ID_STOP);

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    addCommand(help, "&Info...", IDM_ABOUT)
        ->setShortcuts({QKeySequence(Qt::ALT | Qt::Key_Slash), QKeySequence(Qt::ALT | Qt::Key_Question)});

    for (int command : laterCommands)
        if (QAction* action = commandAction(command))
            action->setEnabled(handlers.count(command) > 0);
    updateStopText();
}

void MainWindow::buildShortMenu()
{
    auto* bar = new QMenuBar(this);
    setMenuBar(bar);
    actions.clear();
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    addCommand(file, "&Exit", IDM_EXIT);
    addCommand(bar, "&Firmware Update", ID_FIRMWARE_UPDATE)->setEnabled(handlers.count(ID_FIRMWARE_UPDATE) > 0);
    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    addCommand(help, "&Info...", IDM_ABOUT)
        ->setShortcuts({QKeySequence(Qt::ALT | Qt::Key_Slash), QKeySequence(Qt::ALT | Qt::Key_Question)});
}

void MainWindow::trimMenus()
{
    if (deviceType == DEVICE_BZN || deviceType == DEVICE_DRO4) {
        buildShortMenu();
        return;
    }
    if (fCmdLine & CMD_CALIBRATION)
        return;
    for (int command : {ID_TRACE, ID_SCOPE, ID_ALL_INHIBIT_ON, ID_ALL_INHIBIT_OFF}) {
        if (QAction* action = commandAction(command)) {
            actions.erase(command);
            delete action;
        }
    }
}

QAction* MainWindow::commandAction(int command) const
{
    const auto it = actions.find(command);
    return it == actions.end() ? nullptr : it->second.data();
}

void MainWindow::setCommandHandler(int command, std::function<void()> handler)
{
    handlers[command] = std::move(handler);
    if (QAction* action = commandAction(command))
        action->setEnabled(true);
}

void MainWindow::setOutputConfigurationOpener(std::function<void()> opener)
{
    outputConfigurationOpener = std::move(opener);
}

void MainWindow::runCommand(int command)
{
    // While the connect fills the channel table nothing may use it; Exit ends the connect.
    if (connectRunning && command != IDM_EXIT)
        return;
    // The switch commands: the next poll shows what the channels did; a refusal or a missing
    // answer is told at once.
    const struct {
        int command;
        uint8_t module;
        uint16_t word;
        const char* what;
    } switches[] = {
        {ID_ALL_ON, MODULE_ALL_CHANNELS, COMMAND_WORD_ON, "all channels on"},
        {ID_ALL_OFF, MODULE_ALL_CHANNELS, COMMAND_WORD_OFF, "all channels off"},
        {ID_GROUP1_ON, 1, COMMAND_WORD_ON, "group 1 on"},
        {ID_GROUP1_OFF, 1, COMMAND_WORD_OFF, "group 1 off"},
        {ID_GROUP2_ON, 2, COMMAND_WORD_ON, "group 2 on"},
        {ID_GROUP2_OFF, 2, COMMAND_WORD_OFF, "group 2 off"},
        {ID_ALL_WORD3, MODULE_ALL_CHANNELS, COMMAND_WORD_3, "all channels (command word 3)"},
        {ID_GROUP1_WORD3, 1, COMMAND_WORD_3, "group 1 (command word 3)"},
        {ID_GROUP2_WORD3, 2, COMMAND_WORD_3, "group 2 (command word 3)"},
        {ID_ALL_INHIBIT_ON, MODULE_ALL_CHANNELS, COMMAND_WORD_INHIBIT_ON, "the inhibit of all channels on"},
        {ID_ALL_INHIBIT_OFF, MODULE_ALL_CHANNELS, COMMAND_WORD_INHIBIT_OFF, "the inhibit of all channels off"},
    };
    for (const auto& sw : switches) {
        if (sw.command != command)
            continue;
        if (!supplyFree())
            return;
        reportSwitch(sendSwitchCommand(sw.module, sw.word), sw.what);
        return;
    }
    switch (command) {
    case IDM_ABOUT: showAbout(); return;
    case IDM_EXIT: close(); return;
    case ID_SELECT_OUTPUT: stepAndNotify(+1); return;
    case ID_NOTHING: return;
    case ID_DVM: toggleMeasurementWindow(); return;
    case ID_STOP:
        pollingStopped = !pollingStopped;
        updateStopText();
        return;
    // Windows that work on the supply from the start; the window does not wait while a
    // firmware job holds the link. (The channel dialogs check for themselves, so that an open
    // one can still be closed; the controller firmware dialog owns the job.)
    case ID_READ_CONFIGURATION:
    case ID_SAVE_CONFIGURATION:
    case ID_TRACE:
    case ID_SCOPE:
    case ID_FIRMWARE_UPDATE_VIA_CAN:
        if (!supplyFree())
            return;
        break;
    default: break;
    }
    const auto handler = handlers.find(command);
    if (handler != handlers.end() && handler->second)
        handler->second();
}

bool MainWindow::supplyFree()
{
    // Jobs start only from this thread, so a link that is free now stays free for the command.
    const LinkClaim probe;
    if (probe)
        return true;
    uiHooks().supplyBusy();
    return false;
}

void MainWindow::reportSwitch(SwitchResult result, const char* what)
{
    if (result == SwitchResult::Switched || result == SwitchResult::NoChannel)
        return;
    showErrorMessage(switchFailureText(result, what), "[SN %s] Switch", usbSerialText());
}

void MainWindow::lineClicked(int slot)
{
    if (!supplyFree())
        return;
    char what[32];
    std::snprintf(what, sizeof what, "U%d", slot);
    reportSwitch(switchChannel(slot), what);
}

void MainWindow::updateStopText()
{
    if (QAction* action = commandAction(ID_STOP))
        action->setText(pollingStopped ? QStringLiteral("&Start") : QStringLiteral("&Stop"));
    updateStatusBar();
}

void MainWindow::startPolling()
{
    timer->start();
}

bool MainWindow::pollTick()
{
    // Other windows stop the poll too (the controller firmware tool): the menu follows.
    updateStopText();
    // A box or dialog that the core opened may be waiting inside an exchange: the link is in use.
    if (QtUiHooks* hooks = installedQtUiHooks(); hooks && hooks->busy())
        return false;
    // Another thread's job holds the link: this tick is left out rather than waited for.
    if (!LinkClaim().held())
        return false;
    if (!poll())
        return false;
    updateStatusBar();
    list->viewport()->update();
    QtWindowNotices::instance().tellRefreshed();
    return true;
}

void MainWindow::updateStatusBar()
{
    // The status bar is there only while it has something to say: the connect's step; that the
    // poll is stopped (the menu's "Start" alone is easily missed); or, after CANCEL of the
    // problem dialog, that the supply does not answer (the list shows its values greyed).
    QString text;
    if (connectRunning)
        text = connectText;
    else if (pollingStopped)
        text = QString::fromUtf8(pollingStoppedText);
    else if (communicationLost())
        text = QString::fromUtf8(noCommunicationText);
    QStatusBar* bar = findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly);
    if (!text.isEmpty()) {
        bar = statusBar();
        if (bar->currentMessage() != text)
            bar->showMessage(text);
        ownStatus = text;
        bar->show();
    } else if (bar) {
        // A notice of its own (the supply busy with a firmware job) runs out by itself; what this
        // window said goes.
        if (!ownStatus.isEmpty() && bar->currentMessage() == ownStatus)
            bar->clearMessage();
        // A lasting widget of its own (the measurement log's file) keeps the bar.
        bool kept = !bar->currentMessage().isEmpty();
        for (QWidget* child : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            kept = kept || (!qobject_cast<QSizeGrip*>(child) && child->isVisibleTo(bar));
        if (!kept)
            bar->hide();
    }
}

QString MainWindow::statusText() const
{
    const QStatusBar* bar = findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly);
    return bar && bar->isVisibleTo(this) ? bar->currentMessage() : QString();
}

QString MainWindow::communicationStateText() const
{
    return statusText();
}

void MainWindow::beginConnect()
{
    connectRunning = true;
    connectText = QStringLiteral("Connecting to the power supply");
    list->setChannelsShown(false);
    menuBar()->setEnabled(false);
    if (QtUiHooks* hooks = installedQtUiHooks())
        hooks->resetConnectRequests();
    skipButton = new QPushButton(QStringLiteral("Skip"));
    skipButton->setObjectName(QStringLiteral("skipProbes"));
    skipButton->setToolTip(
        QStringLiteral("Skip the remaining SNMP tunnel probes: the channels are searched through the "
                       "direct USB link"));
    skipButton->hide();
    connect(skipButton, &QPushButton::clicked, this, [this] {
        if (QtUiHooks* hooks = installedQtUiHooks())
            hooks->requestSkipProbes();
        skipButton->setEnabled(false);
    });
    statusBar()->addPermanentWidget(skipButton);
    updateStatusBar();
}

void MainWindow::endConnect()
{
    connectRunning = false;
    connectText.clear();
    if (skipButton) {
        statusBar()->removeWidget(skipButton);
        skipButton->deleteLater();
        skipButton = nullptr;
    }
    menuBar()->setEnabled(true);
    list->setChannelsShown(true);
    updateStatusBar();
}

void MainWindow::showConnectStatus(const QString& text, bool skippable)
{
    if (!connectRunning)
        return;
    connectText = text.isEmpty() ? QStringLiteral("Connecting to the power supply") : text;
    if (skipButton)
        skipButton->setVisible(skippable);
    updateStatusBar();
}

bool MainWindow::selectAndNotify(int channel)
{
    if (connectRunning || !selectChannel(channel))
        return false;
    list->scrollToChannel(selectedChannel);
    list->viewport()->update();
    QtWindowNotices::instance().tellSelectionChanged(selectedChannel);
    setTitle("");
    return true;
}

void MainWindow::stepAndNotify(int direction)
{
    if (connectRunning)
        return;
    if (stepChannel(direction)) {
        // The highlighted line is the selection: it stays in sight.
        list->scrollToChannel(selectedChannel);
        list->viewport()->update();
        QtWindowNotices::instance().tellSelectionChanged(selectedChannel);
        setTitle("");
    }
}

void MainWindow::digitTyped(int digit)
{
    if (!supplyFree())
        return;
    const SwitchResult result = switchChannel(digit);
    if (result == SwitchResult::NoChannel) {
        uiHooks().beep();
        return;
    }
    selectAndNotify(digit);
    char what[32];
    std::snprintf(what, sizeof what, "U%d", digit);
    reportSwitch(result, what);
}

void MainWindow::toggleMeasurementWindow()
{
    if (measurement) {
        measurement->close();
        return;
    }
    if (selectedChannel < 0 || selectedChannel > 126)
        return;
    measurement = new MeasurementWindow(this);
    measurement->show();
}

void MainWindow::showAbout()
{
    AboutBox box(this);
    box.exec();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Closing the main window ends the program, whatever dialogs are still open.
    event->accept();
    timer->stop();
    if (connectRunning) {
        // The connect ends at its next step (the probe or the slot it is at); the start-up then
        // ends the program.
        if (QtUiHooks* hooks = installedQtUiHooks())
            hooks->abandonConnect();
        return;
    }
    if (measurement)
        measurement->close();
    QCoreApplication::exit(0);
}
