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

// One poll of the main window and the drawing of its list after it.
void pollAndPaint(const Session& s)
{
    s.window()->pollTick();
    s.paint();
}

// Every reply lost from now on.
telosim::Faults dropAll()
{
    telosim::Faults faults;
    faults.dropReplies = 1000000;
    return faults;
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

        QCOMPARE(scope->window()->stateText(), QString("recording"));

        // Nothing measured yet (the channel was found, not polled): no sample, nothing drawn.
        s.paint();
        GRAPH_SERIES& uSense = scope->graph()->series[0];
        QCOMPARE(uSense.received, 0);
        // One sample per poll, however often the list is drawn.
        pollAndPaint(s);
        s.paint();
        pollAndPaint(s);
        QCOMPARE(uSense.received, 2);
        QCOMPARE(scope->graph()->series[3].received, 0); // "Y3" is fed with nothing

        // G in the scope window works as well as in the main window.
        QTest::keyClick(scope->window(), Qt::Key_G); // frozen
        QVERIFY(!scope->scopeRunning());
        QCOMPARE(scope->window()->stateText(), QString("frozen"));
        pollAndPaint(s);
        QCOMPARE(uSense.received, 2);
        QApplication::setActiveWindow(s.window());
        QTest::keyClick(s.window(), Qt::Key_G); // continues from the frozen samples
        QCOMPARE(scope->window()->stateText(), QString("recording"));
        pollAndPaint(s);
        QCOMPARE(uSense.received, 3);

        // A poll of the channel that fails records nothing: its old values are no new sample.
        s.supply()->setFaults(dropAll());
        s.hooks.onDialogRound = [&](int) {
            if (CommunicationDialog* dialog = s.hooks.communicationDialog())
                dialog->cancelButton()->click();
        };
        for (int i = 0; i < 4; ++i)
            pollAndPaint(s);
        QVERIFY(!channelTable.channel[0].answering()); // the selected channel's poll failed
        QCOMPARE(uSense.received, 3);
        s.hooks.onDialogRound = nullptr;
        s.supply()->setFaults({});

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
            pollAndPaint(s);
        const GRAPH_WINDOW& g = *scope->graph();
        QVERIFY(std::abs(g.series[0].sample[0] - s.supply()->channelState(1).senseVolts) < 0.01);
        QVERIFY(std::abs(g.series[2].sample[0] - s.supply()->channelState(1).amperes) < 0.01);
        QVERIFY(g.series[0].upperBound >= g.series[0].lowerBound);
        const int taken = g.series[0].received;
        QVERIFY(taken >= 6 && taken <= 8); // channel 1 answers from its first poll on

        // Save: the samples taken as CSV (time since the first sample, units), the picture as PNG.
        const QString dir = QDir::tempPath() + QStringLiteral("/telo_scope_%1").arg(QCoreApplication::applicationPid());
        QDir().mkpath(dir);
        QVERIFY(scope->window()->saveTo(dir + "/scope.csv"));
        QVERIFY(scope->window()->saveTo(dir + "/scope.png"));
        QFile csv(dir + "/scope.csv");
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QList<QByteArray> rows = csv.readAll().split('\n');
        QCOMPARE(rows.first(), QByteArray("time_s,usense_V,umodule_V,current_A"));
        QCOMPARE(rows.size(), taken + 2); // header, samples, the empty rest after the last line end
        double lastTime = -1;
        for (int k = 1; k <= taken; ++k) {
            const QList<QByteArray> cells = rows[k].split(',');
            QCOMPARE(cells.size(), 4);
            const double t = cells[0].toDouble();
            QVERIFY(k == 1 ? t == 0 : t > lastTime);
            lastTime = t;
            // Every row is a measurement of the switched-on channel: no never-measured zeros.
            QVERIFY2(cells[1].toDouble() > 1 && cells[3].toDouble() > 0.01, rows[k].constData());
        }
        QCOMPARE(QImage(dir + "/scope.png").size(), scope->window()->clientSize());
        QDir(dir).removeRecursively();

        // For the README: a minute of a channel ramping up and down into its load.
        if (screenshotsWanted()) {
            for (int i = 0; i < 600; ++i) {
                if (i % 200 == 0)
                    sendCommandWord(channelModule(1), i % 400 == 0 ? COMMAND_WORD_OFF : COMMAND_WORD_ON);
                s.supply()->advanceClock(std::chrono::milliseconds(100));
                pollAndPaint(s);
            }
            scope->window()->resize(900, 480);
            QCoreApplication::processEvents();
            saveScreenshot(scope->window(), "graph-window");
        }
    }

    // A new scope of a channel just switched on: the curves start at the left edge and the rest
    // of the frame stays empty, the labels of the three axes in rows of their own.
    void scopeDrawsOnlyWhatItMeasured()
    {
        Session s("16:0-3", {"-ac"});
        QVERIFY(s.started);
        QVERIFY(s.window()->selectAndNotify(2));
        s.window()->runCommand(ID_SCOPE);
        auto* scope = s.window()->findChild<QtScope*>();
        QVERIFY(scope->window());
        scope->window()->resize(900, 500);
        QTRY_COMPARE(scope->window()->clientSize(), QSize(900, 500));
        sendCommandWord(channelModule(2), COMMAND_WORD_ON);
        for (int i = 0; i < 40; ++i) {
            s.supply()->advanceClock(std::chrono::milliseconds(100));
            pollAndPaint(s);
        }
        const QImage picture = scope->window()->picture();
        // Curves in the series' colours only in the newest part of the frame (left of its middle).
        const QColor red(255, 0, 0), blue(0, 0, 255);
        int curvePixelsLeft = 0, curvePixelsRight = 0;
        for (int y = 6; y < 418; ++y) {
            for (int x = 70; x < 895; ++x) {
                const QColor c = picture.pixelColor(x, y);
                if (c == red || c == blue)
                    (x < 450 ? curvePixelsLeft : curvePixelsRight)++;
            }
        }
        QVERIFY(curvePixelsLeft > 20);
        QCOMPARE(curvePixelsRight, 0);
        // The window says it records.
        QCOMPARE(scope->window()->stateText(), QString("recording"));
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

        // The timings run into the millions ("1.0000e+06"): the axis labels are drawn whole, the
        // frame making room for them, so nothing of them touches the window's left edge.
        const QImage picture = trace->window()->picture();
        const QColor background = trace->window()->palette().color(QPalette::Window);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < 2; ++x)
                QVERIFY2(picture.pixelColor(x, y) == background, qPrintable(QString("%1,%2").arg(x).arg(y)));
        saveScreenshot(trace->window(), "trace-window");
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
