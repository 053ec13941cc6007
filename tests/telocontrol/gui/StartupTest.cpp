// TELOcontrol's start-up: command line, connect for every device type, menu trimming, titles
// and exit codes.

#include "GuiTestSupport.h"

#include "base/CommandLine.h"
#include "shell/Connect.h"
#include "shell/MenuCommands.h"

#include <QAction>
#include <QMenuBar>
#include <QMessageBox>

#include <set>

namespace
{

// Every command the menu bar offers, menus and top-level entries alike.
std::set<int> menuCommands(QMainWindow* window)
{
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
    ExitRecorder()
    {
        setTerminateHandler([this](int code) { codes.push_back(code); });
    }
    ~ExitRecorder() { setTerminateHandler(nullptr); }
    std::vector<int> codes;
};

// A tunnel whose probe answers on its third call; frames still travel the direct way.
int tunnelProbes = 0;
bool probeOnThirdCall()
{
    return ++tunnelProbes >= 3;
}
const ChannelAccessOperations tunnelOperations = usbChannelOperations;
const SnmpTunnelTransport tunnel = {probeOnThirdCall, &tunnelOperations};

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { resetProgramState(); }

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
        std::vector<const char*> args;
        if (calibration)
            args.push_back("-ac");
        Session s(spec.toLatin1().constData(), args);
        QVERIFY(s.started && s.exposed);
        QCOMPARE(s.window()->pos(), QPoint(0, 0));
        QCOMPARE(s.window()->size(), QSize(800, calibration ? 378 : 342));
        s.paint();
        QCOMPARE(s.window()->windowTitle(), title);
        QCOMPARE(int(s.list()->drawnLines().size()), lines);
        const std::set<int> commands = menuCommands(s.window());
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
        setSnmpTunnelTransport(&tunnel);
        Session s("18:0-1");
        setSnmpTunnelTransport(nullptr);
        QVERIFY(s.started && s.exposed);
        QCOMPARE(tunnelProbes, 3);
        QCOMPARE(snmpTunnel, uint8_t(1));
        QCOMPARE(boundChannelOperations(), &tunnelOperations);
        s.paint();
        QCOMPARE(s.window()->windowTitle(), QString("TELOcontrol --> CRIX(SNMP)(SIM0001) channel U0"));
    }

    void usageEndsWithExitCodeOne()
    {
        QString caption, text;
        ModalDriver driver([&](QWidget* box) {
            caption = box->windowTitle();
            text = static_cast<QMessageBox*>(box)->text();
            static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
        });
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
            ExitRecorder exits;
            QString caption;
            ModalDriver driver([&](QWidget* box) {
                caption = box->windowTitle();
                static_cast<QMessageBox*>(box)->button(QMessageBox::Cancel)->click();
            });
            Session s(std::vector<std::shared_ptr<usbx::Device>>{});
            QCOMPARE(caption, QString("USB communication interrupted"));
            QCOMPARE(exits.codes, std::vector<int>{-1});
            QVERIFY(!s.started);
        }
        {
            ExitRecorder exits;
            ModalDriver driver([](QWidget* dialog) { dialog->close(); });
            Session s({simulatedDevice("16:0-1:FIRST"), simulatedDevice("17:0-2:SECOND")});
            QCOMPARE(driver.count, 1);
            QCOMPARE(exits.codes, std::vector<int>{-1});
            QVERIFY(!s.started);
        }
    }

    void abortedSearchEndsWithExitCodeZero()
    {
        ModalDriver driver([](QWidget* box) { static_cast<QMessageBox*>(box)->button(QMessageBox::Abort)->click(); });
        Session s("16:none");
        QCOMPARE(driver.count, 1);
        QVERIFY(!s.started);
        QCOMPARE(s.program->exitCode(), 0);
    }

    void exitCommandEndsTheLoopAndClosesTheDevice()
    {
        auto* s = new Session("16:0-1");
        QVERIFY(s->started);
        QVERIFY(usbHandle);
        QTimer::singleShot(0, s->window(), [s] { s->window()->commandAction(IDM_EXIT)->trigger(); });
        QCOMPARE(s->program->run(), 0);
        QVERIFY(!s->window()->isVisible());
        s->program.reset();
        QVERIFY(!usbHandle);
        delete s;
    }
};

QTEST_MAIN(StartupTest)
#include "StartupTest.moc"
