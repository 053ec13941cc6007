#pragma once
// What the window tests share: the program-wide state put back between tests, Qt hooks that
// count beeps and let a test act inside the "Communication Problem" dialog's rounds, a driver
// for modal boxes and dialogs, and a program session on an in-process simulated supply.

#include "../support/Screenshots.h"
#include "base/Globals.h"
#include "base/ProcessExit.h"
#include "base/ProgramState.h"
#include "channels/ChannelRecords.h"
#include "link/ChannelAccess.h"
#include "link/UsbLink.h"
#include "shell/ChannelList.h"
#include "shell/ChannelListView.h"
#include "shell/MainWindow.h"
#include "shell/QtStartup.h"
#include "shell/QtUiHooks.h"
#include "supply/SimulatedSupply.h"
#include "usbxpress/UsbDevice.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// resetProgramState() (base/ProgramState.h) puts the program back to how it starts; every floor
// adds its own part.

// A simulated supply whose physical model moves only when the test says so.
inline std::shared_ptr<usbx::Device> simulatedDevice(const char* spec, std::vector<int> slaves = {})
{
    auto options = telosim::SupplyOptions::parse(spec);
    if (!options)
        qFatal("bad supply spec %s", spec);
    options->manualClock = true;
    options->slaves = std::move(slaves);
    return usbx::makeSimulatedDevice(*options);
}

// Counts may come from another thread (an exchange on a worker thread).
struct TestQtUiHooks : QtUiHooks {
    std::atomic<int> beeps{0};
    std::atomic<int> rounds{0};
    std::function<void(int round)> onDialogRound;

    void beep() override { ++beeps; }
    // The connect's steps as the core told them (from the connect's thread).
    std::mutex statusLock;
    std::vector<std::string> statuses;
    void setConnectStatus(const std::string& text, bool skippable) override
    {
        {
            std::lock_guard guard(statusLock);
            statuses.push_back(text);
        }
        QtUiHooks::setConnectStatus(text, skippable);
    }
    bool sawStatus(const std::string& text)
    {
        std::lock_guard guard(statusLock);
        return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
    }
    bool processCommunicationDialog() override
    {
        ++rounds;
        if (onDialogRound)
            onDialogRound(rounds);
        return QtUiHooks::processCommunicationDialog();
    }
};

// Acts on the next modal box or dialog once exec() shows it.
class ModalDriver : public QObject
{
public:
    explicit ModalDriver(std::function<void(QWidget*)> action) : action(std::move(action))
    {
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal == handled)
                return;
            handled = modal;
            ++count;
            this->action(modal);
        });
        timer.start();
    }
    int count = 0;

private:
    std::function<void(QWidget*)> action;
    QTimer timer;
    QPointer<QWidget> handled;
};

// Types a text into a line edit as the operator does, replacing what it shows; the dialogs take
// only what was typed since they were filled.
inline void typeInto(QLineEdit* edit, const QString& text)
{
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// Clicks the push button with this object name (a control number's name) in a dialog.
inline void clickControl(QWidget* dialog, int id)
{
    auto* button = dialog->findChild<QAbstractButton*>(QStringLiteral("id%1").arg(id));
    if (!button)
        qFatal("no button id%d", id);
    button->click();
}

// TELOcontrol started with `args` on the listed devices, with its poll timer stopped so that the
// test ticks it by hand.
struct Session {
    explicit Session(std::vector<std::shared_ptr<usbx::Device>> devices, std::vector<const char*> args = {})
    {
        resetProgramState();
        usbx::setTimeoutOverride(250);
        usbx::setDevices(std::move(devices));
        args.insert(args.begin(), "TELOcontrol");
        program = std::make_unique<TeloControlProgram>(&hooks);
        started = program->start(static_cast<int>(args.size()), args.data());
        if (started) {
            window()->pollTimer()->stop();
            exposed = QTest::qWaitForWindowExposed(window());
        }
    }
    explicit Session(const char* spec, std::vector<const char*> args = {})
        : Session(std::vector<std::shared_ptr<usbx::Device>>{simulatedDevice(spec)}, std::move(args))
    {
    }
    ~Session()
    {
        program.reset();
        usbx::setTimeoutOverride(0);
        resetProgramState();
    }

    MainWindow* window() const { return program->mainWindow(); }
    ChannelListView* list() const { return window()->channelList(); }
    telosim::SimulatedSupply* supply() const { return usbx::simulatedSupply(0); }
    // Draws the list now.
    void paint() const { list()->viewport()->repaint(); }
    // The drawn line texts without their padding.
    QStringList lineTexts() const
    {
        QStringList texts;
        for (const auto& line : list()->drawnLines())
            texts << QString::fromUtf8(line.text.c_str()).trimmed();
        return texts;
    }
    bool channelOn(int n) const { return supply()->channelState(n).status & STATUS_ON; }

    TestQtUiHooks hooks;
    std::unique_ptr<TeloControlProgram> program;
    bool started = false;
    bool exposed = false;
};
