// The scope and the trace windows in the running program, against the in-process simulated
// supply: the key G with and without the menu entry, recording, freezing and continuing, the
// window coming back with its samples; the trace from the menu, its status box, and a trace that
// never completes, cancelled or ended by its time limit, with the window responsive meanwhile.

#include "../gui/GuiTestSupport.h"

#include "display/QtScope.h"
#include "display/QtTrace.h"
#include "link/FrameProtocol.h"
#include "shell/MenuCommands.h"

#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>

#include <cstdlib>

namespace
{

// A supply on the steady clock, so that a trace records while the window waits.
std::shared_ptr<usbx::Device> liveDevice(const char* spec)
{
    auto options = telosim::SupplyOptions::parse(spec);
    options->manualClock = false;
    return usbx::makeSimulatedDevice(*options);
}

uint16_t traceCount(int channel)
{
    uint8_t bytes[2] = {};
    readBytes(channelModule(channel), 0xF000, 2, bytes, 2);
    return uint16_t(bytes[0] | bytes[1] << 8);
}

} // namespace

class DisplayWindowsTest : public QObject
{
    Q_OBJECT
private slots:
    void keyGWorksWithoutTheMenuEntryAndTogglesRecording()
    {
        Session s("16:0-3");
        QVERIFY(s.started);
        QVERIFY(!s.window()->commandAction(ID_SCOPE)); // trimmed outside calibration mode
        auto* scope = s.window()->findChild<QtScope*>();
        QVERIFY(scope);
        QTest::keyClick(s.window(), Qt::Key_G);
        QVERIFY(scope->window());
        QVERIFY(QTest::qWaitForWindowExposed(scope->window()));
        QCOMPARE(scope->window()->windowTitle(), QString("YKR Signals, 600 Points, total time 60.000000 s"));
        QVERIFY(scope->scopeRunning());

        s.paint();
        s.paint();
        GRAPH_SERIES& uSense = scope->graph()->series[0];
        QCOMPARE(uSense.received, 2);
        QCOMPARE(scope->graph()->series[3].received, 0); // "Y3" is fed with nothing

        // G in the scope window works as well as in the main window.
        QTest::keyClick(scope->window(), Qt::Key_G); // frozen
        QVERIFY(!scope->scopeRunning());
        s.paint();
        QCOMPARE(uSense.received, 2);
        QApplication::setActiveWindow(s.window());
        QTest::keyClick(s.window(), Qt::Key_G); // continues from the frozen samples
        s.paint();
        QCOMPARE(uSense.received, 3);

        // Closed, the window goes; the samples stay for the next one.
        scope->window()->close();
        QTRY_VERIFY(!scope->window());
        QApplication::setActiveWindow(s.window());
        QTest::keyClick(s.window(), Qt::Key_G);
        QVERIFY(scope->window());
        QCOMPARE(uSense.received, 3);
    }

    void scopeFromTheMenuInCalibrationModeFollowsTheSelectedChannel()
    {
        Session s("16:0-3", {"-ac"});
        QVERIFY(s.started);
        QAction* entry = s.window()->commandAction(ID_SCOPE);
        QVERIFY(entry && entry->isEnabled());
        entry->trigger();
        auto* scope = s.window()->findChild<QtScope*>();
        QVERIFY(scope->scopeRunning());
        // Channel 1 on and settled: the feed carries its voltages and current.
        QVERIFY(s.window()->selectAndNotify(1));
        sendCommandWord(channelModule(1), COMMAND_WORD_ON);
        s.supply()->advanceClock(std::chrono::seconds(3));
        for (int i = 0; i < 8; ++i)
            s.window()->pollTick();
        s.paint();
        const GRAPH_WINDOW& g = *scope->graph();
        QVERIFY(std::abs(g.series[0].sample[0] - s.supply()->channelState(1).senseVolts) < 0.01);
        QVERIFY(std::abs(g.series[2].sample[0] - s.supply()->channelState(1).amperes) < 0.01);
        QVERIFY(g.series[0].upperBound >= g.series[0].lowerBound);

        // Save: the samples as CSV, the picture as PNG.
        const QString dir = QDir::tempPath() + QStringLiteral("/telo_scope_%1").arg(QCoreApplication::applicationPid());
        QDir().mkpath(dir);
        QVERIFY(scope->window()->saveTo(dir + "/scope.csv"));
        QVERIFY(scope->window()->saveTo(dir + "/scope.png"));
        QFile csv(dir + "/scope.csv");
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QCOMPARE(csv.readLine(), QByteArray("point,\"uSense\",\"uModul\",\"iModul\",\"Y3\"\n"));
        QCOMPARE(QImage(dir + "/scope.png").size(), scope->window()->clientSize());
        QDir(dir).removeRecursively();
        if (const char* path = std::getenv("TELO_GRAPH_SCREENSHOT")) {
            // For the README: a minute of a channel ramping up and down into its load.
            for (int i = 0; i < 600; ++i) {
                if (i % 200 == 0)
                    sendCommandWord(channelModule(1), i % 400 == 0 ? COMMAND_WORD_OFF : COMMAND_WORD_ON);
                s.supply()->advanceClock(std::chrono::milliseconds(100));
                s.window()->pollTick();
                s.paint();
            }
            scope->window()->resize(900, 480);
            QCoreApplication::processEvents();
            scope->window()->grab().save(QString::fromLocal8Bit(path));
        }
    }

    void traceFromTheMenuShowsTheCaptureAndItsStatus()
    {
        Session s(std::vector<std::shared_ptr<usbx::Device>>{liveDevice("16:0-3")}, {"-ac"});
        QVERIFY(s.started);
        telosim::TraceSettings settings;
        settings.seconds = 0.3;
        settings.status = 0x12;
        s.supply()->setTrace(-1, settings);
        QVERIFY(s.window()->selectAndNotify(2));
        auto* trace = s.window()->findChild<QtTrace*>();
        trace->setLimits(std::chrono::seconds(10), std::chrono::milliseconds(50));
        QSignalSpy finished(trace, &QtTrace::finished);
        QString boxText;
        ModalDriver driver([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                boxText = box->text();
                box->accept();
            }
        });
        s.window()->commandAction(ID_TRACE)->trigger();
        QVERIFY(trace->waiting());
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.first().first().toInt(), 0);
        QTRY_COMPARE(boxText, QString("Special Trace Status 0x12"));
        QVERIFY(trace->window() && trace->window()->isVisible());
        QCOMPARE(trace->window()->windowTitle(), QString("ZTVSE Trace Sync (70 Values)"));
        QCOMPARE(trace->graph()->series[0].received, 70);
        QCOMPARE(traceCount(2), uint16_t(0xFFFF));
    }

    void neverCompletingTraceIsCancelledOrEndsAtItsLimit()
    {
        Session s(std::vector<std::shared_ptr<usbx::Device>>{liveDevice("16:0-3")}, {"-ac"});
        QVERIFY(s.started);
        telosim::TraceSettings never;
        never.seconds = 0.2;
        never.never = true;
        s.supply()->setTrace(-1, never);
        QVERIFY(s.window()->selectAndNotify(1));
        auto* trace = s.window()->findChild<QtTrace*>();
        trace->setLimits(std::chrono::seconds(2), std::chrono::milliseconds(50));
        QSignalSpy finished(trace, &QtTrace::finished);

        s.window()->runCommand(ID_TRACE);
        QVERIFY(trace->progress());
        // The window works while the trace is awaited: the poll goes on.
        const uint32_t polls = pollCount;
        QTRY_VERIFY(s.window()->pollTick() && pollCount > polls + 2);
        auto* cancel = trace->progress()->findChild<QPushButton*>();
        QVERIFY(cancel);
        cancel->click();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toInt(), 2);
        QVERIFY(!trace->waiting());
        QVERIFY(traceCount(1) != 0xFFFF);

        QString boxText;
        ModalDriver driver([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                boxText = box->text();
                box->accept();
            }
        });
        s.window()->runCommand(ID_TRACE);
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.last().first().toInt(), 3);
        QTRY_VERIFY(boxText.startsWith("The trace of channel U1 did not complete within 2 s"));
        QVERIFY(traceCount(1) != 0xFFFF);
        QCOMPARE(trace->graph()->series[0].received, 0);
    }
};

QTEST_MAIN(DisplayWindowsTest)
#include "DisplayWindowsTest.moc"
