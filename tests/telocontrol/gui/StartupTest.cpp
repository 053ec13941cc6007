// TELOcontrol's start-up: command line, connect for every device type, menu trimming, titles
// and exit codes.

#include "GuiTestSupport.h"

#include "base/CommandLine.h"
#include "link/FrameProtocol.h"
#include "link/FrameTransport.h"
#include "link/TransportBinding.h"
#include "shell/MenuCommands.h"

#include <QAction>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace
{

// Every command the menu bar offers, menus and top-level entries alike.
std::set<int> menuCommands(QMainWindow* window)
{
    // findChildren searches the menu bar's object tree recursively, so it reaches actions owned by
    // its menus. actions() adds entries placed directly on the bar, which need not be its
    // children. Only actions whose data holds a command id count, so menu titles and separators
    // without one are skipped. The set keeps a command found both ways once.
    std::set<int> commands;
    for (QAction* action : window->menuBar()->findChildren<QAction*>())
        if (action->data().isValid())
            commands.insert(action->data().toInt());
    for (QAction* action : window->menuBar()->actions())
        if (action->data().isValid())
            commands.insert(action->data().toInt());
    return commands;
}

// Records the exits the core asks for instead of ending the test.
struct ExitRecorder {
    // Each exit the core requests is appended in order, so a test can compare the whole sequence,
    // e.g. {-1} for a single cancel.
    ExitRecorder()
    {
        setTerminateHandler([this](int code) { codes.push_back(code); });
    }
    // Clears the handler when the recorder goes out of scope, so the stored lambda never outlives
    // the object it captured.
    ~ExitRecorder() { setTerminateHandler(nullptr); }
    std::vector<int> codes;
};

// A tunnel whose probe answers on its third call; frames still travel the direct way.
int tunnelProbes = 0;
// The counter is global and a test must zero it first. With the pre-increment, calls 1 and 2
// return false and call 3 returns true, so a connect that retries until an answer makes exactly
// three probes.
bool probeOnThirdCall()
{
    return ++tunnelProbes >= 3;
}
// A separate copy of the direct transport, so a test can tell by address (&tunnelFrames) whether
// the tunnel's frame transport was bound.
const FrameTransport tunnelFrames = usbFrameTransport;
const SnmpTunnelTransport tunnel = {probeOnThirdCall, &tunnelFrames};

// A supply without the tunnel, whose probes each take their time without an answer (on the
// connect's thread). Each probe notes how often the window's event loop had turned and how often
// the window had been painted by then.
std::atomic<int> silentProbes{0};
// These counters are atomic because the probes run on the connect's thread, while the timer and
// the paint filter update them on the GUI thread. The plain vector below is guarded by probeLock
// instead.
std::atomic<int> loopTurns{0};
std::atomic<int> paints{0};
std::mutex probeLock;
std::vector<std::pair<int, int>> turnsAndPaintsAtProbe;
// The snapshot is taken before the sleep, so each entry shows the state when the probe began. The
// 150 ms wait leaves room for many 10 ms timer turns between probes. Always returning false means
// the tunnel never answers.
bool silentProbe()
{
    {
        std::lock_guard guard(probeLock);
        turnsAndPaintsAtProbe.emplace_back(loopTurns.load(), paints.load());
    }
    ++silentProbes;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return false;
}
const SnmpTunnelTransport silentTunnel = {silentProbe, &tunnelFrames};

// Watches the main window while the program starts: counts its paints and the turns of the
// event loop, samples its status bar, and acts when a status text appears.
class StartWatch : public QObject
{
public:
    // Zeroes the shared counters and clears the snapshots before watching, so each test counts
    // only its own start.
    explicit StartWatch(std::function<void(MainWindow*, const QString&)> onStatus = {}) : onStatus(std::move(onStatus))
    {
        silentProbes = 0;
        loopTurns = 0;
        paints = 0;
        turnsAndPaintsAtProbe.clear();
        // An application-wide filter sees events for every object, so paints of any child widget
        // inside the main window are counted.
        qApp->installEventFilter(this);
        // Each timeout counts as one loop turn. The timer fires only while the GUI event loop
        // processes events, so a blocked loop leaves loopTurns unchanged.
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [this] {
            ++loopTurns;
            // The window is looked up on every tick because it does not exist yet when the watch
            // is built, before the Session starts.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* window = qobject_cast<MainWindow*>(w)) {
                    const QString text = window->statusText();
                    // Keeps each distinct status text once, in first-seen order. A text that
                    // appears and vanishes between two 10 ms samples is not recorded.
                    if (!text.isEmpty() && !seen.contains(text))
                        seen << text;
                    // Sampled only while connecting. One enabled sample during the connect sets
                    // the flag for good.
                    if (window->connecting())
                        menuBarEnabledWhileConnecting |= window->menuBar()->isEnabled();
                    // this-> is needed because inside the constructor the name onStatus means the
                    // moved-from parameter, which the lambda does not capture. The callback runs
                    // on every tick, also with an empty text.
                    if (this->onStatus)
                        this->onStatus(window, text);
                }
        });
        timer.start();
    }
    ~StartWatch() override { qApp->removeEventFilter(this); }
    QStringList seen;
    bool menuBarEnabledWhileConnecting = false;

protected:
    // isWidgetType is checked first so the static_cast is valid. Returning false lets every event
    // pass on unchanged.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            qobject_cast<MainWindow*>(static_cast<QWidget*>(watched)->window()))
            ++paints;
        return false;
    }

private:
    std::function<void(MainWindow*, const QString&)> onStatus;
    QTimer timer;
};

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT
private slots:
    // Runs after each test function and each data row, so every Session starts from the state
    // resetProgramState sets up.
    void cleanup() { resetProgramState(); }

    // Each row gives the simulator spec, whether to pass -ac, the expected title, the number of
    // drawn list lines, and the commands the menu must and must not offer.
    void everyDeviceType_data()
    {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<bool>("calibration");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QList<int>>("present");
        QTest::addColumn<QList<int>>("absent");
        const QList<int> later = {ID_OUTPUT_CONFIGURATION, ID_OUTPUT_CALIBRATION, ID_SYSTEM_CONFIGURATION,
                                  ID_SAVE_CONFIGURATION, ID_READ_CONFIGURATION};
        const QList<int> common =
            QList<int>{IDM_ABOUT, IDM_EXIT,   ID_SELECT_OUTPUT, ID_DVM,        ID_STOP,
                       ID_ALL_ON, ID_ALL_OFF, ID_GROUP1_ON,     ID_GROUP2_OFF, ID_FIRMWARE_UPDATE} +
            later;
        // These commands appear only in the calibration KV740 row's required list. The
        // non-calibration rows list them as absent.
        const QList<int> calibrationOnly = {ID_TRACE, ID_SCOPE, ID_ALL_INHIBIT_ON, ID_ALL_INHIBIT_OFF};
        QTest::newRow("KV740") << "16:0-11" << false << "TELOcontrol --> KV740(SIM0001) channel U0" << 12
                               << common + QList<int>{ID_FIRMWARE_UPDATE_VIA_CAN} << calibrationOnly;
        QTest::newRow("KV740 calibration")
            << "16:0-3" << true << "TELOcontrol --> KV740(SIM0001) channel U0" << 6
            << common + calibrationOnly + QList<int>{ID_FIRMWARE_UPDATE_VIA_CAN} << QList<int>{};
        QTest::newRow("VQZ") << "17:2-4" << false << "TELOcontrol --> VQZ(SIM0001) channel U2" << 3 << common
                             << calibrationOnly + QList<int>{ID_FIRMWARE_UPDATE_VIA_CAN};
        QTest::newRow("CRIX") << "18:0,20,126" << false << "TELOcontrol --> CRIX(USB)(SIM0001) channel U0" << 3
                              << common << calibrationOnly + QList<int>{ID_FIRMWARE_UPDATE_VIA_CAN};
        // BZN and DRO4 rows require only this short menu and forbid the channel commands.
        const QList<int> shortMenu = {IDM_EXIT, ID_FIRMWARE_UPDATE, IDM_ABOUT};
        QTest::newRow("BZN") << "21:0-3" << false << "TELOcontrol --> BZN(SIM0001)" << 0 << shortMenu
                             << QList<int>{ID_DVM, ID_STOP, ID_ALL_ON, ID_TRACE, ID_FIRMWARE_UPDATE_VIA_CAN};
        QTest::newRow("DRO4 calibration") << "22:0-3" << true << "TELOcontrol --> DRO4(SIM0001)" << 2 << shortMenu
                                          << QList<int>{ID_DVM, ID_STOP, ID_ALL_ON, ID_TRACE, ID_SCOPE};
    }
    void everyDeviceType()
    {
        QFETCH(QString, spec);
        QFETCH(bool, calibration);
        QFETCH(QString, title);
        QFETCH(int, lines);
        QFETCH(QList<int>, present);
        QFETCH(QList<int>, absent);
        // -ac is added only for calibration rows. The spec and the arguments go to the Session
        // together.
        std::vector<const char*> args;
        if (calibration)
            args.push_back("-ac");
        Session s(spec.toLatin1().constData(), args);
        QVERIFY(s.started && s.exposed);
        QCOMPARE(s.window()->pos(), QPoint(0, 0));
        // The window is taller with calibration: 378 rather than 342 pixels.
        QCOMPARE(s.window()->size(), QSize(800, calibration ? 378 : 342));
        // The title and the drawn lines are checked only after an explicit paint.
        s.paint();
        QCOMPARE(s.window()->windowTitle(), title);
        QCOMPARE(int(s.list()->drawnLines().size()), lines);
        const std::set<int> commands = menuCommands(s.window());
        // The failure message prints the number of the missing or unexpected command.
        for (int command : present)
            QVERIFY2(commands.count(command), qPrintable(QString::number(command)));
        for (int command : absent)
            QVERIFY2(!commands.count(command), qPrintable(QString::number(command)));
        // A few polls go through on every type.
        for (int tick = 0; tick < 3; ++tick)
            QVERIFY(s.window()->pollTick());
    }

    void titleShowsTheOptionWordWhenAsked()
    {
        // 0x0A00 without 0x0800 leaves 0x0200, which the title shows in hex digits as 200.
        Session s("16:0-1", {"-H"});
        QVERIFY(s.started && s.exposed);
        s.paint();
        // -H clears 0x0800 from the default 0x0A00.
        QCOMPARE(s.window()->windowTitle(), QString("TELOcontrol --> KV740(SIM0001) channel U0 (fCmdLine=200)"));
    }

    void canModeWithoutDeviceIsUnknown()
    {
        // No device is opened; the search finds nothing and asks.
        QString question;
        // The casts assume every modal raised here is a QMessageBox. Clicking Ignore lets the
        // start go on without a device.
        ModalDriver driver([&](QWidget* box) {
            question = static_cast<QMessageBox*>(box)->text();
            static_cast<QMessageBox*>(box)->button(QMessageBox::Ignore)->click();
        });
        Session s(std::vector<std::shared_ptr<usbx::Device>>{}, {"-u"});
        QVERIFY(s.started && s.exposed);
        QVERIFY(question.startsWith("No Modules found."));
        s.paint();
        QCOMPARE(s.window()->windowTitle(), QString("TELOcontrol --> UNKNOWN(): Search channels: "));
        QVERIFY(s.window()->pollTick());
    }

    void crixUsesTheTunnelWhenItAnswers()
    {
        tunnelProbes = 0;
        // The tunnel is installed only around the Session constructor, where the connect runs, and
        // removed right after so later code does not see it.
        setSnmpTunnelTransport(&tunnel);
        Session s("18:0-1");
        setSnmpTunnelTransport(nullptr);
        QVERIFY(s.started && s.exposed);
        // Three probes matches probeOnThirdCall answering on its third call. The bound frame
        // transport is then the tunnel's own copy.
        QCOMPARE(tunnelProbes, 3);
        QCOMPARE(snmpTunnel, uint8_t(1));
        QCOMPARE(boundFrameTransport(), &tunnelFrames);
        s.paint();
        QCOMPARE(s.window()->windowTitle(), QString("TELOcontrol --> CRIX(SNMP)(SIM0001) channel U0"));
    }

    // A CRIX without the tunnel: while the probes run on the connect's thread, the window is
    // drawn, its event loop turns, its status bar says which probe runs and its menus are
    // inactive; then the direct search, one slot after the other.
    void windowIsPaintedAndAnswersDuringTheProbes()
    {
        setSnmpTunnelTransport(&silentTunnel);
        bool pictured = false;
        StartWatch watch([&](MainWindow* window, const QString& text) {
            // The flag makes one screenshot, though the same status stays up for several 10 ms
            // ticks.
            if (!pictured && text == "Looking for the SNMP tunnel: probe 3 of 11") {
                pictured = true;
                saveScreenshot(window, "startup-probes");
            }
        });
        Session s("18:0-3");
        setSnmpTunnelTransport(nullptr);
        QVERIFY(s.started && s.exposed);
        // The silent tunnel never answers, so all 11 probes run, about 1.65 s at 150 ms each. The
        // connect then falls back to the direct USB transport.
        QCOMPARE(silentProbes.load(), 11);
        QCOMPARE(snmpTunnel, uint8_t(0));
        QCOMPARE(boundFrameTransport(), &usbFrameTransport);
        {
            // The probe thread wrote the vector, so it is read under the same lock.
            std::lock_guard guard(probeLock);
            QCOMPARE(int(turnsAndPaintsAtProbe.size()), 11);
            // Index 1 is the second probe: a paint must have happened before it began.
            QVERIFY(turnsAndPaintsAtProbe[1].second > 0); // painted before the second probe
            // Each probe must see strictly more loop turns than the one before, which shows the
            // event loop ran during every 150 ms gap.
            for (size_t k = 1; k < turnsAndPaintsAtProbe.size(); ++k)
                QVERIFY2(turnsAndPaintsAtProbe[k].first > turnsAndPaintsAtProbe[k - 1].first,
                         qPrintable(QString("no turn of the event loop before probe %1").arg(k + 1)));
        }
        QVERIFY2(watch.seen.contains("Looking for the SNMP tunnel: probe 3 of 11"), qPrintable(watch.seen.join('|')));
        QVERIFY(!watch.menuBarEnabledWhileConnecting);
        // The hooks record statuses that the 10 ms sampling may miss.
        QVERIFY(s.hooks.sawStatus("Looking for the SNMP tunnel: probe 11 of 11"));
        QVERIFY(s.hooks.sawStatus("Searching channels: U17"));
        QVERIFY(s.hooks.sawStatus("Searching channels: U126"));
        QVERIFY(s.hooks.sawStatus("Reading channel U3"));
        // Connected: the status bar has nothing more to say, the menus work, the list shows.
        QCOMPARE(s.window()->statusText(), QString());
        QVERIFY(s.window()->menuBar()->isEnabled());
        s.paint();
        QCOMPARE(s.lineTexts().size(), 4);
        QCOMPARE(s.window()->windowTitle(), QString("TELOcontrol --> CRIX(USB)(SIM0001) channel U0"));
    }

    // Skip during the second probe: the rest are not made, the direct way is taken.
    void operatorSkipsTheRemainingProbes()
    {
        setSnmpTunnelTransport(&silentTunnel);
        bool clicked = false;
        StartWatch watch([&](MainWindow* window, const QString& text) {
            auto* skip = window->findChild<QPushButton*>(QStringLiteral("skipProbes"));
            // Clicks once, only while the skip button is visible and probe 2 is shown.
            if (!clicked && skip && skip->isVisible() && text == "Looking for the SNMP tunnel: probe 2 of 11") {
                clicked = true;
                skip->click();
            }
        });
        Session s("18:0-3");
        setSnmpTunnelTransport(nullptr);
        QVERIFY(clicked);
        QVERIFY(s.started && s.exposed);
        // The bound allows for the probe under way when the skip is clicked. Eleven probes would
        // mean the skip had no effect.
        QVERIFY2(silentProbes.load() <= 3, qPrintable(QString::number(silentProbes.load())));
        QCOMPARE(snmpTunnel, uint8_t(0));
        QCOMPARE(boundFrameTransport(), &usbFrameTransport);
        // QTRY_VERIFY retries until a timeout, since the button may be removed only on a later
        // pass of the event loop.
        QTRY_VERIFY(!s.window()->findChild<QPushButton*>(QStringLiteral("skipProbes")));
        s.paint();
        QCOMPARE(s.lineTexts().size(), 4);
    }

    // Closing the window during the probes ends the connect at its next step and the program with 0.
    void closingDuringTheConnectEndsTheProgram()
    {
        setSnmpTunnelTransport(&silentTunnel);
        StartWatch watch([](MainWindow* window, const QString& text) {
            // Closing when probe 2 is shown. The visibility check keeps later ticks from closing
            // the window again.
            if (text == "Looking for the SNMP tunnel: probe 2 of 11" && window->isVisible())
                window->close();
        });
        Session s("18:0-3");
        setSnmpTunnelTransport(nullptr);
        QVERIFY(!s.started);
        QCOMPARE(s.program->exitCode(), 0);
        QVERIFY2(silentProbes.load() <= 3, qPrintable(QString::number(silentProbes.load())));
        // The connect stopped before the direct channel search began.
        QVERIFY(!s.hooks.sawStatus("Searching channels: U0"));
    }

    // The README's picture of the main window: a KV740 with some channels on, polled.
    void screenshot()
    {
        // Skips unless a screenshot directory is configured.
        if (!screenshotsWanted())
            QSKIP("TELO_SCREENSHOT_DIR not set");
        Session s("16:0-11");
        QVERIFY(s.started && s.exposed);
        // Switches on six channels. The test expects each send to return 2.
        for (int n : {0, 2, 3, 5, 8, 9})
            QCOMPARE(sendCommandWord(channelModule(n), COMMAND_WORD_ON), 2);
        // The simulated clock is advanced three seconds before the twelve poll ticks, then the
        // window is painted for the picture.
        s.supply()->advanceClock(std::chrono::seconds(3));
        for (int tick = 0; tick < 12; ++tick)
            QVERIFY(s.window()->pollTick());
        s.paint();
        saveScreenshot(s.window(), "telocontrol");
    }

    void usageEndsWithExitCodeOne()
    {
        QString caption, text;
        ModalDriver driver([&](QWidget* box) {
            caption = box->windowTitle();
            text = static_cast<QMessageBox*>(box)->text();
            static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
        });
        // With these options the usage box appears. Clicking Ok ends the start with exit code 1,
        // before any main window is made.
        Session s("16:0-1", {"-t", "-q"});
        QVERIFY(!s.started);
        QCOMPARE(s.program->exitCode(), 1);
        QCOMPARE(caption, QString("TELOcontrol Command Line Options"));
        QVERIFY(text.startsWith("Syntax: TELOcontrol [options] [COMport] [OptNum]\n"));
        QVERIFY(!s.program->mainWindow());
    }

    void cancelInTheUsbQuestionsEndsWithMinusOne()
    {
        {
            // Each scenario sits in its own block, so its recorder clears the terminate handler
            // before the next one installs it.
            ExitRecorder exits;
            QString caption;
            ModalDriver driver([&](QWidget* box) {
                caption = box->windowTitle();
                static_cast<QMessageBox*>(box)->button(QMessageBox::Cancel)->click();
            });
            // An empty device list without -u leads to the USB question. Cancel there requests
            // exit -1, which the recorder catches instead of ending the test process.
            Session s(std::vector<std::shared_ptr<usbx::Device>>{});
            QCOMPARE(caption, QString("USB communication interrupted"));
            QCOMPARE(exits.codes, std::vector<int>{-1});
            QVERIFY(!s.started);
        }
        {
            // No device is chosen yet while the dialog asks: the title names none.
            ExitRecorder exits;
            QString title;
            // Two devices bring up a choice dialog, counted once. The driver reads the main
            // window's title while it is still open, then closes the dialog, which also ends with
            // -1.
            ModalDriver driver([&](QWidget* dialog) {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (qobject_cast<MainWindow*>(w))
                        title = w->windowTitle();
                dialog->close();
            });
            Session s({simulatedDevice("16:0-1:FIRST"), simulatedDevice("17:0-2:SECOND")});
            QCOMPARE(driver.count, 1);
            QCOMPARE(exits.codes, std::vector<int>{-1});
            QVERIFY(!s.started);
            QCOMPARE(title, QString("TELOcontrol --> UNKNOWN(): Search channels: "));
        }
    }

    // The device is listed as available, but the open that follows the choice fails: the box
    // says why and the program ends with 0.
    void aFailedOpenEndsWithExitCodeZero()
    {
        // The first open goes to the simulated device. Every later open returns SI_DEVICE_IN_USE,
        // so a start that opens the device twice fails on the second open.
        struct OpensOnce : usbx::Device {
            std::shared_ptr<usbx::Device> inner = simulatedDevice("16:0-1:HELD");
            int opens = 0;
            usbx::DeviceStrings strings() const override { return inner->strings(); }
            SI_STATUS open(std::unique_ptr<usbx::Connection>& connection) override
            {
                return ++opens > 1 ? SI_DEVICE_IN_USE : inner->open(connection);
            }
        };
        ExitRecorder exits;
        QString caption, text;
        ModalDriver driver([&](QWidget* box) {
            caption = box->windowTitle();
            text = static_cast<QMessageBox*>(box)->text();
            static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
        });
        Session s(std::vector<std::shared_ptr<usbx::Device>>{std::make_shared<OpensOnce>()});
        QVERIFY(!s.started);
        QCOMPARE(driver.count, 1);
        QCOMPARE(caption, QString("USB communication"));
        QVERIFY2(text.startsWith("USB open error status 16."), qPrintable(text));
        // No terminate request: the program ends through its normal exit code 0.
        QVERIFY(exits.codes.empty());
        QCOMPARE(s.program->exitCode(), 0);
    }

    void abortedSearchEndsWithExitCodeZero()
    {
        // Abort in the search box ends the start with exit code 0.
        ModalDriver driver([](QWidget* box) { static_cast<QMessageBox*>(box)->button(QMessageBox::Abort)->click(); });
        Session s("16:none");
        QCOMPARE(driver.count, 1);
        QVERIFY(!s.started);
        QCOMPARE(s.program->exitCode(), 0);
    }

    void exitCommandEndsTheLoopAndClosesTheDevice()
    {
        // The Session is on the heap so the program can be reset, closing the device, before the
        // Session itself is deleted.
        auto* s = new Session("16:0-1");
        QVERIFY(s->started);
        QVERIFY(usbHandle);
        // The zero-delay timer fires only once run() has entered the event loop, so Exit is
        // triggered from inside the running program.
        QTimer::singleShot(0, s->window(), [s] { s->window()->commandAction(IDM_EXIT)->trigger(); });
        QCOMPARE(s->program->run(), 0);
        QVERIFY(!s->window()->isVisible());
        // Resetting the program releases the device, so usbHandle is null afterwards.
        s->program.reset();
        QVERIFY(!usbHandle);
        delete s;
    }
};

// QTEST_MAIN builds the application object and runs each private slot as a test, with cleanup
// after each.
QTEST_MAIN(StartupTest)
#include "StartupTest.moc"
