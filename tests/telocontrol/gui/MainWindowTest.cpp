// The main window against the in-process simulated supply: poll, list, mouse, keys, menu
// commands, the About box and the measurement window.

#include "GuiTestSupport.h"

#include "base/CommandLine.h"
#include "dialogs/OutputConfigDialog.h"
#include "dialogs/QtWindowNotices.h"
#include "link/FrameProtocol.h"
#include "shell/AboutBox.h"
#include "shell/MeasurementWindow.h"
#include "shell/MenuCommands.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>

// Each test builds a Session on a simulated supply and ticks the poll by hand. Channel records
// change only when a tick polls them.
class MainWindowTest : public QObject
{
    Q_OBJECT
private slots:
    // Also after a failed check: the program's state as at start-up.
    void cleanup() { resetProgramState(); }

    // On channels 0, 3 and 5, four ticks poll 0, 3, 5 and then wrap to 0. Each tick emits
    // refreshed once and counts once in pollCount.
    void pollsOneChannelPerTickRoundRobin()
    {
        Session s("16:0,3,5");
        QVERIFY(s.started);
        QSignalSpy refreshed(&QtWindowNotices::instance(), &QtWindowNotices::refreshed);
        std::vector<int> order;
        for (int tick = 0; tick < 4; ++tick) {
            QVERIFY(s.window()->pollTick());
            order.push_back(lastPolled);
        }
        QCOMPARE(order, (std::vector<int>{0, 3, 5, 0}));
        QCOMPARE(refreshed.count(), 4);
        QCOMPARE(pollCount, 4u);

        // A channel's record changes only on its own tick.
        QCOMPARE(sendCommandWord(channelModule(3), COMMAND_WORD_ON), 2);
        QVERIFY(s.window()->pollTick()); // polls 3
        QVERIFY(channelTable.channel[3].measureData().status & STATUS_ON);
        QCOMPARE(sendCommandWord(channelModule(5), COMMAND_WORD_ON), 2);
        // Channel 5 is on in the supply, but its record still says off until its own tick comes.
        QVERIFY(!(channelTable.channel[5].measureData().status & STATUS_ON));
        QVERIFY(s.window()->pollTick()); // polls 5
        QVERIFY(channelTable.channel[5].measureData().status & STATUS_ON);

        // Stopped: nothing is polled and nobody is told; the status bar says so.
        QCOMPARE(s.window()->statusText(), QString());
        s.window()->runCommand(ID_STOP);
        QCOMPARE(s.window()->commandAction(ID_STOP)->text(), QString("&Start"));
        QCOMPARE(s.window()->statusText(), QString("Polling stopped"));
        QVERIFY(!s.window()->pollTick());
        // The four ticks above plus those at 429 and 433 make six. The stopped tick adds none.
        QCOMPARE(refreshed.count(), 6);
        s.window()->runCommand(ID_STOP);
        QCOMPARE(s.window()->commandAction(ID_STOP)->text(), QString("&Stop"));
        QCOMPARE(s.window()->statusText(), QString());
        QVERIFY(s.window()->pollTick());
        // Polling resumes after 5, which wraps to 0.
        QCOMPARE(lastPolled, 0);

        // Stopped by another window, the menu entry and the status bar follow at the next tick.
        pollingStopped = 1;
        QVERIFY(!s.window()->pollTick());
        QCOMPARE(s.window()->commandAction(ID_STOP)->text(), QString("&Start"));
        QCOMPARE(s.window()->statusText(), QString("Polling stopped"));
    }

    void testModeSendsItsWordAfterEveryPoll()
    {
        Session s("16:0-1", {"-t"});
        QVERIFY(s.started);
        QVERIFY(s.window()->pollTick());
        QVERIFY(s.window()->pollTick());
        // Two ticks give each of the two channels two test-mode words, one per tick each. This
        // holds although a tick polls only one of them.
        QCOMPARE(s.supply()->channelState(0).testModeWords, 2u);
        QCOMPARE(s.supply()->channelState(1).testModeWords, 2u);
    }

    void pollTimerRunsAfterStart()
    {
        Session s("16:0-1");
        QVERIFY(s.started);
        // The session stopped it; a real start leaves it running at 100 ms.
        QCOMPARE(s.window()->pollTimer()->interval(), 100);
        s.window()->startPolling();
        // Waits up to 5 s for the running timer to tick at least twice.
        QTRY_VERIFY_WITH_TIMEOUT(pollCount >= 2, 5000);
    }

    void listLinesAsDrawn()
    {
        Session s("17:0-2");
        QVERIFY(s.started && s.exposed);
        // The raw status words are written straight into the records, without polling. They must
        // draw as the three status texts below.
        channelTable.channel[0].measureData().status = 0x0011;
        channelTable.channel[1].measureData().status = 0x0040;
        channelTable.channel[2].measureData().status = 0x0000;
        s.paint();
        const auto& lines = s.list()->drawnLines();
        QCOMPARE(lines.size(), size_t(3));
        for (size_t i = 0; i < lines.size(); ++i) {
            // Lines are 18 px apart, and each channel's record stores its line's y position.
            QCOMPARE(lines[i].y, int(18 * i));
            QCOMPARE(lines[i].text.size(), size_t(255));
            QCOMPARE(channelTable.channel[i].lineY, int(18 * i));
        }
        QCOMPARE(s.lineTexts(), (QStringList{
                                    "U0   Usense:  0.00000V  I:  0.00000A  Status: INHIBIT",
                                    "U1   Usense:  0.00000V  I:  0.00000A  Status: Off",
                                    "U2   Usense:  0.00000V  I:  0.00000A  Status: OFF",
                                }));
        // After drawing, the title names the selected channel.
        QCOMPARE(s.window()->windowTitle(), QString("TELOcontrol --> VQZ(SIM0001) channel U0"));
    }

    void slavesAndCounterLinesOnlyInCalibrationMode()
    {
        {
            Session s(std::vector<std::shared_ptr<usbx::Device>>{simulatedDevice("16:0-2", {1})});
            QVERIFY(s.started && s.exposed);
            // A marker value. If it is still there after painting, the hidden slave's record was
            // never given a line position.
            channelTable.channel[1].lineY = -99;
            s.paint();
            QCOMPARE(s.lineTexts().size(), 2);
            QVERIFY(s.lineTexts()[0].startsWith("U0 "));
            QVERIFY(s.lineTexts()[1].startsWith("U2 "));
            QCOMPARE(channelTable.channel[1].lineY, -99);
            // Without the two counter lines the window is 2 × 18 = 36 px shorter than the 378 px
            // of calibration mode.
            QCOMPARE(s.window()->height(), 342);
        }
        {
            Session s(std::vector<std::shared_ptr<usbx::Device>>{simulatedDevice("16:0-2", {1})}, {"-ac"});
            QVERIFY(s.started && s.exposed);
            s.paint();
            const QStringList texts = s.lineTexts();
            // Two counter lines come first, then the three channels, slave 1 included. That pushes
            // channel 0 down to y 36.
            QCOMPARE(texts.size(), 5);
            QVERIFY(texts[0].startsWith("Measurement 0, Read Retrys: 0, Write Errors: 0, OtherMessage: 0"));
            QCOMPARE(texts[1], QString("Module Read Errors: 0, Module Write Errors: 0"));
            QVERIFY(texts[3].startsWith("U1 "));
            QVERIFY(texts[3].contains("  Slave:  OFF"));
            QCOMPARE(channelTable.channel[0].lineY, 36);
            QCOMPARE(s.window()->height(), 378);
        }
    }

    void heatSinkLayout()
    {
        Session s("16:0-11", {"-as"});
        QVERIFY(s.started && s.exposed);
        s.paint();
        const QStringList texts = s.lineTexts();
        QCOMPARE(texts.size(), 8);
        QVERIFY(texts[6].startsWith("U6 "));
        QVERIFY(texts[7].startsWith("Heat sink temperature: "));
        QVERIFY(texts[7].contains("\u00B0C / "));
        QCOMPARE(s.list()->drawnLines()[7].slot, 11);
        QCOMPARE(s.list()->drawnLines()[7].y, 7 * 18);
    }

    void clicksOnAScrolledList()
    {
        Session s("16:0-11");
        QVERIFY(s.started && s.exposed);
        // Room for a few lines only, so that the list scrolls.
        s.window()->resize(800, 160);
        QTRY_COMPARE(s.window()->height(), 160);
        s.paint();
        QVERIFY(s.list()->scrollMaximum() >= 2);

        QSignalSpy selected(&QtWindowNotices::instance(), &QtWindowNotices::selectionChanged);
        // Scroll position 2 moves the drawing up by 2 × 18 = 36 px.
        s.list()->verticalScrollBar()->setValue(2);
        QCOMPARE(s.list()->scrollPosition(), 2);
        QCOMPARE(s.list()->drawingOffset(), -36);

        // The first visible line is the third listed channel.
        QTest::mouseClick(s.list()->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
        QVERIFY(s.channelOn(2));
        QVERIFY(!s.channelOn(0));
        // At y 23 the second visible line is channel 3. A right click only selects it and emits
        // selectionChanged once, with 3.
        QTest::mouseClick(s.list()->viewport(), Qt::RightButton, {}, QPoint(20, 5 + 18));
        QCOMPARE(selectedChannel, 3);
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.at(0).at(0).toInt(), 3);
        QVERIFY(!s.channelOn(3)); // a right click only selects

        // A left click toggles: the record says on after the poll, so the next click switches off.
        while (lastPolled != 2)
            s.window()->pollTick();
        QTest::mouseClick(s.list()->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
        QVERIFY(!s.channelOn(2));

        // Below the last line nothing is hit.
        QCOMPARE(s.list()->channelAt(12 * 18 + 5 + s.list()->drawingOffset()), -1);
    }

    void failedPollLooksStaleAndCancelShowsNoCommunication()
    {
        Session s("16:0-2");
        QVERIFY(s.started && s.exposed);
        for (int tick = 0; tick < 3; ++tick)
            QVERIFY(s.window()->pollTick());
        s.paint();
        for (const auto& line : s.list()->drawnLines())
            QVERIFY(!line.stale);

        QVERIFY(s.window()->selectAndNotify(0));
        s.window()->runCommand(ID_DVM);
        QVERIFY(s.window()->measurementWindow());
        QVERIFY(!s.window()->measurementWindow()->showsStaleValues());

        // Channel 0 refuses its poll: its line keeps the old values, greyed, and says so.
        telosim::Faults refuse;
        // Every poll of the supply now fails with an error status. After three ticks on 0-2, the
        // next tick polls channel 0 again.
        refuse.errorStatus = 1000;
        s.supply()->setFaults(refuse);
        QVERIFY(s.window()->pollTick());
        s.paint();
        auto lines = s.list()->drawnLines();
        QVERIFY(lines[0].stale);
        QVERIFY(QString::fromStdString(lines[0].text).trimmed().endsWith("  no answer"));
        QVERIFY(!lines[1].stale);
        // One refused poll greys only that line and sets no notice for the whole window.
        QVERIFY(s.window()->communicationStateText().isEmpty());
        // QTRY because the measurement window learns of the stale values through queued notices.
        QTRY_VERIFY(s.window()->measurementWindow()->showsStaleValues());

        // After CANCEL of the problem dialog, a supply that does not answer is a lasting state of
        // the window, and no line looks live.
        communicationProblem.cancelled = true;
        telosim::Faults silent;
        silent.dropReplies = 1000;
        s.supply()->setFaults(silent);
        QVERIFY(s.window()->pollTick());
        QCOMPARE(s.window()->communicationStateText(), QString(MainWindow::noCommunicationText));
        s.paint();
        for (const auto& line : s.list()->drawnLines())
            QVERIFY(line.stale);

        // Answers again: the notice goes, the polled channel is live again.
        s.supply()->setFaults({});
        QVERIFY(s.window()->pollTick());
        QVERIFY(s.window()->communicationStateText().isEmpty());
        s.paint();
        // Indexing by channel works because no line is hidden here, so line i shows channel i.
        QVERIFY(!s.list()->drawnLines()[lastPolled].stale);
    }

    void scrollBarShownWhenTheListIsTallerThanTheWindow()
    {
        Session s("16:0-11");
        QVERIFY(s.started && s.exposed);
        s.window()->resize(800, 600);
        s.paint();
        // At 600 px all twelve lines fit. At 160 px they do not, and the bar appears with a range
        // of at least two lines.
        QTRY_VERIFY(!s.list()->verticalScrollBar()->isVisible());
        s.window()->resize(800, 160);
        QTRY_COMPARE(s.window()->height(), 160);
        s.paint();
        QTRY_VERIFY(s.list()->verticalScrollBar()->isVisible());
        QTRY_VERIFY(s.list()->verticalScrollBar()->maximum() >= 2);
    }

    void selectedChannelIsHighlighted()
    {
        Session s("16:0-3");
        QVERIFY(s.started && s.exposed);
        QVERIFY(s.window()->selectAndNotify(2));
        s.paint();
        const QImage image = s.list()->viewport()->grab().toImage();
        const QColor highlight = s.list()->palette().color(QPalette::Highlight);
        // Beyond the text, at the right edge of the line.
        const int x = image.width() - 3;
        QCOMPARE(image.pixelColor(x, 2 * 18 + 9), highlight);
        QVERIFY(image.pixelColor(x, 1 * 18 + 9) != highlight);
    }

    void scrollKeys()
    {
        Session s("16:0-11");
        QVERIFY(s.started && s.exposed);
        s.window()->resize(800, 160);
        QTRY_COMPARE(s.window()->height(), 160);
        s.paint();
        const int maximum = s.list()->scrollMaximum();
        QVERIFY(maximum >= 3);
        struct Step {
            Qt::Key key;
            int position;
        } steps[] = {
            {Qt::Key_Down, 1},           {Qt::Key_Down, 2},       {Qt::Key_Up, 1},
            {Qt::Key_PageDown, maximum}, {Qt::Key_Down, maximum}, {Qt::Key_Home, maximum},
            {Qt::Key_PageUp, 0},         {Qt::Key_Up, 0},         {Qt::Key_End, 0},
        };
        for (const auto& step : steps) {
            QTest::keyClick(s.list(), step.key);
            QCOMPARE(s.list()->scrollPosition(), step.position);
            // The drawing offset is always -18 times the scroll position.
            QCOMPARE(s.list()->drawingOffset(), -18 * step.position);
        }
    }

    void hiddenSlaveIsNotHit()
    {
        // Outside calibration mode slave 0 is not listed; the first line is channel 1's.
        Session s(std::vector<std::shared_ptr<usbx::Device>>{simulatedDevice("16:0-2", {0})});
        QVERIFY(s.started && s.exposed);
        s.paint();
        // The first drawn line belongs to channel 1, so the click switches on 1, not the hidden
        // slave 0.
        QTest::mouseClick(s.list()->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
        QVERIFY(s.channelOn(1));
        QVERIFY(!s.channelOn(0));
    }

    void digitKeys()
    {
        Session s("16:0-3");
        QVERIFY(s.started);
        QSignalSpy selected(&QtWindowNotices::instance(), &QtWindowNotices::selectionChanged);
        // There is no channel 7 on a four-channel supply. The key beeps and leaves the selection
        // and signals untouched.
        QTest::keyClick(s.list(), Qt::Key_7);
        QCOMPARE(s.hooks.beeps, 1);
        QCOMPARE(selectedChannel, 0);
        QCOMPARE(selected.count(), 0);

        // A digit for an existing channel both selects it and toggles it on, with one signal and
        // no beep.
        QTest::keyClick(s.list(), Qt::Key_2);
        QVERIFY(s.channelOn(2));
        QCOMPARE(selectedChannel, 2);
        QCOMPARE(selected.count(), 1);
        QCOMPARE(s.hooks.beeps, 1);

        // Once the poll saw it on, the digit switches it off again.
        while (lastPolled != 2)
            s.window()->pollTick();
        QTest::keyClick(s.list(), Qt::Key_2);
        QVERIFY(!s.channelOn(2));
    }

    void arrowKeysStepUnlessTypingInAField()
    {
        Session s("16:0,3,5");
        QVERIFY(s.started && s.exposed);
        QSignalSpy selected(&QtWindowNotices::instance(), &QtWindowNotices::selectionChanged);
        QWindow* mainWindow = s.window()->windowHandle();

        // In the main window: left from the lowest channel wraps to the highest.
        QTest::keyClick(mainWindow, Qt::Key_Left);
        QCOMPARE(selectedChannel, 5);
        QTest::keyClick(mainWindow, Qt::Key_Right);
        QCOMPARE(selectedChannel, 0);
        QTest::keyClick(mainWindow, Qt::Key_Right);
        QCOMPARE(selectedChannel, 3);
        QCOMPARE(selected.count(), 3);

        // In a dialog of the program: an editable field keeps its arrows, anything else steps.
        QDialog dialog(s.window());
        auto* edit = new QLineEdit("12.5", &dialog);
        auto* button = new QPushButton("OK", &dialog);
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(edit);
        layout->addWidget(button);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QWindow* dialogWindow = dialog.windowHandle();

        edit->setFocus();
        edit->setCursorPosition(4);
        // The editable field takes the arrow: the cursor moves from 4 to 3 and the channel stays
        // 3.
        QTest::keyClick(dialogWindow, Qt::Key_Left);
        QCOMPARE(selectedChannel, 3);
        QCOMPARE(edit->cursorPosition(), 3);

        edit->setReadOnly(true);
        // Read-only, the field no longer keeps the arrow, and Left steps from 3 to 0.
        QTest::keyClick(dialogWindow, Qt::Key_Left);
        QCOMPARE(selectedChannel, 0);

        button->setFocus();
        QTest::keyClick(dialogWindow, Qt::Key_Right);
        QCOMPARE(selectedChannel, 3);
        // Two steps in the dialog join the three in the main window, making five.
        QCOMPARE(selected.count(), 5);
    }

    // Walking the menus with the arrows, into and past an entry without a menu (Stop), never
    // steps the channel; the release of a key whose press a menu took is no step either.
    void arrowKeysInTheMenusNeverStepTheChannel()
    {
        Session s("16:0-11");
        QVERIFY(s.started && s.exposed);
        QMenuBar* bar = s.window()->menuBar();
        QAction* file = bar->actions().first();
        // Activating the first menu-bar entry opens its popup, which the QTRY waits for.
        bar->setActiveAction(file);
        QTRY_VERIFY(QApplication::activePopupWidget());
        QSet<QString> walked;
        // Fourteen Right presses walk across the whole menu bar and wrap back to File. The
        // selection must stay 0 after each one.
        for (int i = 0; i < 14; ++i) {
            QWidget* popup = QApplication::activePopupWidget();
            // While a popup is open it gets the key. On an entry without a menu there is no popup,
            // so the key goes to the main window, which must not step on it either.
            QWindow* target = popup ? popup->windowHandle() : s.window()->windowHandle();
            QTest::keyClick(target, Qt::Key_Right);
            QCoreApplication::processEvents();
            QCOMPARE(selectedChannel, 0);
            if (bar->activeAction())
                walked << bar->activeAction()->text();
        }
        QVERIFY2(walked.contains("&Stop") && walked.contains("&Help") && walked.contains("&File"),
                 qPrintable(QStringList(walked.values()).join(',')));
        // Escape leaves the menus; then the arrows step again.
        for (int i = 0; i < 3 && bar->activeAction(); ++i) {
            QWidget* popup = QApplication::activePopupWidget();
            QTest::keyClick(popup ? popup->windowHandle() : s.window()->windowHandle(), Qt::Key_Escape);
            QCoreApplication::processEvents();
        }
        QTRY_VERIFY(!bar->activeAction());
        QTest::keyClick(s.window()->windowHandle(), Qt::Key_Right);
        QCOMPARE(selectedChannel, 1);
        // Only the release is sent here. With the menus closed, it must not add a second step
        // beyond the press above.
        QTest::keyRelease(s.window()->windowHandle(), Qt::Key_Right);
        QCOMPARE(selectedChannel, 1);
    }

    // A list longer than the window (a CRIX, or a small window): stepping to a channel below or
    // above what is shown scrolls its line into view, whole.
    void selectedLineScrollsIntoView()
    {
        Session s("16:0-11");
        QVERIFY(s.started && s.exposed);
        s.window()->resize(800, 170);
        QTRY_COMPARE(s.window()->height(), 170);
        s.paint();
        // A line's drawn y plus the drawing offset gives its viewport y. It counts as visible only
        // when its full 18 px fit, and a slot that was not drawn is never visible.
        auto visible = [&](int slot) {
            const int height = s.list()->viewport()->height();
            for (const auto& line : s.list()->drawnLines())
                if (line.slot == slot)
                    return line.y + s.list()->drawingOffset() >= 0 && line.y + s.list()->drawingOffset() + 18 <= height;
            return false;
        };
        QCOMPARE(s.list()->scrollPosition(), 0);
        for (int n = 1; n <= 11; ++n) {
            QTest::keyClick(s.window()->windowHandle(), Qt::Key_Right);
            QCOMPARE(selectedChannel, n);
            QVERIFY2(visible(n), qPrintable(QString("U%1 at position %2").arg(n).arg(s.list()->scrollPosition())));
        }
        // Reaching U11 at the bottom of a 170 px window has scrolled at least four lines.
        QVERIFY2(s.list()->scrollPosition() >= 4, qPrintable(QString::number(s.list()->scrollPosition())));
        // Wrapping to U0 goes back to the top; a digit selects and shows too.
        QTest::keyClick(s.window()->windowHandle(), Qt::Key_Right);
        QCOMPARE(selectedChannel, 0);
        QCOMPARE(s.list()->scrollPosition(), 0);
        QVERIFY(s.window()->selectAndNotify(9));
        QVERIFY(visible(9));
        // Scrolling by hand is left alone until the selection changes again.
        s.list()->scroll(ChannelListView::Scroll::PageUp);
        QCOMPARE(s.list()->scrollPosition(), 0);
        s.window()->pollTick();
        s.paint();
        QCOMPARE(s.list()->scrollPosition(), 0);
    }

    void switchCommands()
    {
        Session s("16:0-3", {"-ac"});
        QVERIFY(s.started);
        // True only when exactly the listed channels among 0-3 are on in the supply.
        auto allOn = [&](std::initializer_list<int> channels) {
            for (int n = 0; n < 4; ++n) {
                const bool expected = std::find(channels.begin(), channels.end(), n) != channels.end();
                if (s.channelOn(n) != expected)
                    return false;
            }
            return true;
        };
        // Even channels are in group 1, odd ones in group 2.
        s.window()->commandAction(ID_GROUP1_ON)->trigger();
        QVERIFY(allOn({0, 2}));
        s.window()->commandAction(ID_GROUP2_ON)->trigger();
        QVERIFY(allOn({0, 1, 2, 3}));
        s.window()->commandAction(ID_GROUP1_OFF)->trigger();
        QVERIFY(allOn({1, 3}));
        s.window()->commandAction(ID_GROUP2_OFF)->trigger();
        QVERIFY(allOn({}));
        s.window()->commandAction(ID_ALL_ON)->trigger();
        QVERIFY(allOn({0, 1, 2, 3}));
        s.window()->commandAction(ID_ALL_OFF)->trigger();
        QVERIFY(allOn({}));
        s.window()->commandAction(ID_ALL_INHIBIT_ON)->trigger();
        QVERIFY(s.supply()->channelState(2).status & STATUS_INHIBIT);
        // With inhibit set on every channel, All On switches nothing on.
        s.window()->commandAction(ID_ALL_ON)->trigger();
        QVERIFY(allOn({}));
        s.window()->commandAction(ID_ALL_INHIBIT_OFF)->trigger();
        QVERIFY(!(s.supply()->channelState(2).status & STATUS_INHIBIT));

        s.window()->commandAction(ID_SELECT_OUTPUT)->trigger();
        // Starting from the start-up selection 0, this command leaves channel 1 selected.
        QCOMPARE(selectedChannel, 1);
    }

    void laterWindowsAreDisabledUntilRegistered()
    {
        {
            // A window on its own, before the program adds the scope and the trace: their entries
            // are there (calibration mode keeps them) but disabled until a handler is registered.
            resetProgramState();
            // No Session parses -ac here, so calibration mode is set by hand. The reset above
            // clears the previous test's flags first.
            fCmdLine |= CMD_CALIBRATION;
            MainWindow bare;
            for (int command : {ID_SCOPE, ID_TRACE}) {
                QVERIFY2(bare.commandAction(command), qPrintable(QString::number(command)));
                QVERIFY2(!bare.commandAction(command)->isEnabled(), qPrintable(QString::number(command)));
            }
            int traces = 0;
            // Registering a handler enables only its own entry; Scope stays disabled.
            bare.setCommandHandler(ID_TRACE, [&] { ++traces; });
            QVERIFY(bare.commandAction(ID_TRACE)->isEnabled());
            QVERIFY(!bare.commandAction(ID_SCOPE)->isEnabled());
            bare.commandAction(ID_TRACE)->trigger();
            QCOMPARE(traces, 1);
        }
        Session s("16:0-1", {"-ac"});
        QVERIFY(s.started);
        // The channel and controller dialogs are registered by the window itself.
        for (int command : {ID_OUTPUT_CONFIGURATION, ID_OUTPUT_CALIBRATION, ID_SYSTEM_CONFIGURATION, ID_FIRMWARE_UPDATE,
                            ID_SAVE_CONFIGURATION, ID_READ_CONFIGURATION, ID_FIRMWARE_UPDATE_VIA_CAN})
            QVERIFY2(s.window()->commandAction(command)->isEnabled(), qPrintable(QString::number(command)));
        int opened = 0;
        // A handler set later replaces the window's own, and one trigger calls it exactly once.
        s.window()->setCommandHandler(ID_OUTPUT_CONFIGURATION, [&] { ++opened; });
        QVERIFY(s.window()->commandAction(ID_OUTPUT_CONFIGURATION)->isEnabled());
        s.window()->commandAction(ID_OUTPUT_CONFIGURATION)->trigger();
        QCOMPARE(opened, 1);

        // The right click opens the output configuration through its opener.
        int opener = 0;
        s.window()->setOutputConfigurationOpener([&] { ++opener; });
        QVERIFY(s.exposed);
        s.paint();
        // In calibration mode two counter lines (36 px) come first. Adding 18 reaches the second
        // channel line, and 5 more lands inside it, so the click hits channel 1.
        QTest::mouseClick(s.list()->viewport(), Qt::RightButton, {}, QPoint(20, 36 + 18 + 5));
        QCOMPARE(selectedChannel, 1);
        QCOMPARE(opener, 1);
    }

    void aboutBox()
    {
        Session s("16:0");
        QVERIFY(s.started);
        QString program, library, driver;
        ModalDriver driverOfBox([&](QWidget* box) {
            QCOMPARE(box->windowTitle(), QString("Info"));
            program = box->findChild<QLabel*>("id1087")->text();
            library = box->findChild<QLabel*>("id1088")->text();
            driver = box->findChild<QLabel*>("id1089")->text();
            saveScreenshot(box, "about");
            clickControl(box, AboutBox::ID_OK);
        });
        s.window()->runCommand(IDM_ABOUT);
        QCOMPARE(driverOfBox.count, 1);
        QCOMPARE(program, QString("TELOcontrol  Version 2.1.3505.0"));
        // Each of the two 32-bit words gives two dotted parts, high 16 bits then low. For example,
        // 0x00030002 and 0x00010000 read as 3.2.1.0.
        const QString version = QString("%1.%2.%3.%4")
                                    .arg(usbDllVersion[0] >> 16)
                                    .arg(usbDllVersion[0] & 0xFFFF)
                                    .arg(usbDllVersion[1] >> 16)
                                    .arg(usbDllVersion[1] & 0xFFFF);
        QCOMPARE(library, "SiUSBXp.dll Version " + version);
        QVERIFY(driver.startsWith("USB Driver Version "));
    }

    void measurementWindowFollowsPollAndSelection()
    {
        Session s("16:0-2");
        QVERIFY(s.started);
        s.window()->runCommand(ID_DVM);
        QPointer<MeasurementWindow> dvm = s.window()->measurementWindow();
        QVERIFY(dvm);
        QCOMPARE(dvm->windowTitle(), QString("[SN SIM0001] U0 Output"));
        auto field = [&](int id) { return dvm->findChild<QLineEdit*>(QStringLiteral("id%1").arg(id))->text(); };

        // Switched on and settled, then polled: the window shows the new values.
        QCOMPARE(sendCommandWord(channelModule(0), COMMAND_WORD_ON), 2);
        // The supply runs on a manual clock, so its output rises only when advanced. Five seconds
        // lets channel 0 settle at a voltage above zero.
        s.supply()->advanceClock(std::chrono::seconds(5));
        // Ticks until channel 0's record holds the settled values. processEvents then lets the
        // window receive the notice.
        while (lastPolled != 0)
            s.window()->pollTick();
        QCoreApplication::processEvents();
        const YKR& ch = channelTable.channel[0];
        QVERIFY(ch.measureData().uSense > 0);
        // Voltage and current use three decimals, and load power uses one decimal of their
        // product, all from the same record values.
        QCOMPARE(field(ID_SENSE_VOLTAGE), QString::asprintf("%.3f", ch.toVolts(ch.measureData().uSense)));
        QCOMPARE(field(ID_CURRENT), QString::asprintf("%.3f", ch.toAmperes(ch.measureData().iModule)));
        QCOMPARE(field(ID_LOAD_POWER), QString::asprintf("%.1f", ch.toAmperes(ch.measureData().iModule) *
                                                                     ch.toVolts(ch.measureData().uSense)));
        saveScreenshot(dvm, "dvm");

        // The window follows the selection to channel 1. That channel is off, so its sense voltage
        // reads 0.000.
        s.window()->stepAndNotify(+1);
        QCoreApplication::processEvents();
        QCOMPARE(dvm->channel(), 1);
        QCOMPARE(dvm->windowTitle(), QString("[SN SIM0001] U1 Output"));
        QCOMPARE(field(ID_SENSE_VOLTAGE), QString("0.000"));

        // The menu command closes it again; Cancel does too.
        s.window()->runCommand(ID_DVM);
        QTRY_VERIFY(!dvm);
        s.window()->runCommand(ID_DVM);
        dvm = s.window()->measurementWindow();
        QVERIFY(dvm);
        clickControl(dvm, MeasurementWindow::ID_CANCEL);
        QTRY_VERIFY(!dvm);

        // Without a selected channel it does not open.
        selectedChannel = -1;
        s.window()->runCommand(ID_DVM);
        QVERIFY(!s.window()->measurementWindow());
    }
};

// Creates the QApplication and runs each private slot, with cleanup after each.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
