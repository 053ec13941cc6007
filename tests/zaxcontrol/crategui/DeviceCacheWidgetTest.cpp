/*
 * Qt Test checks for the device-value spin boxes, driving a real window with key clicks, wheel
 * events, mouse clicks and focus changes. Each test builds a fresh Window, which shows and
 * activates the main window and parks the focus on a plain line edit, so a field only has the
 * focus when a test moves it there. Device values arrive through setValue, and user edits are
 * watched with QSignalSpy on valueEdited. Only committed typing may emit valueEdited. The tests
 * follow how the text, style sheet, bold font and status bar message change as a field goes
 * between showing, editing and pending.
 */
#include "crategui/IntegerDeviceCacheWidget.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QSignalSpy>
#include <QStatusBar>
#include <QWheelEvent>
#include <QtTest>

// A window with a status bar, two fields and a plain line edit to move the focus to.
struct Window {
    QMainWindow main;
    // Members are built in declaration order, so central exists before the fields that take it as
    // parent. setCentralWidget in the constructor hands central to main, and main deletes it
    // together with the fields and the line edit.
    QWidget* central = new QWidget;
    DoubleDeviceCacheWidget* voltage = new DoubleDeviceCacheWidget(central);
    IntegerDeviceCacheWidget* speed = new IntegerDeviceCacheWidget(central);
    QLineEdit* other = new QLineEdit(central);
    Window()
    {
        main.setCentralWidget(central);
        main.statusBar(); // the status texts need a status bar to show in
        voltage->setRange(-1000, 1000);
        voltage->setSuffix(" V");
        speed->setRange(0, 20000);
        speed->setSpecialValueText("OFF");
        // The central widget has no layout, so the widgets are placed by hand where they cannot
        // overlap and each one gets its own clicks and wheel events.
        voltage->move(0, 0);
        speed->move(0, 40);
        other->move(0, 80);
        // as the main window's editable fields: a value counts once it is committed
        voltage->setKeyboardTracking(false);
        speed->setKeyboardTracking(false);
        main.show();
        // Focus and key events only reach a widget once its window is active; the QTRY checks in
        // focus() would time out otherwise.
        QVERIFY(QTest::qWaitForWindowActive(&main));
        // Starting every test on the plain line edit keeps the fields out of their focused style
        // and status text until a test moves the focus.
        focus(other);
    }
    static void focus(QWidget* w)
    {
        // Tab focus is the way a user enters a field; the selection test expects the field's text
        // to be selected after this. QTRY_VERIFY polls because focus changes arrive through the
        // event loop.
        w->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(w->hasFocus());
    }
};

class DeviceCacheWidgetTest : public QObject
{
    Q_OBJECT
private slots:
    void noValueTextUntilTheFirstDeviceValue()
    {
        Window w;
        // Before any device value the field shows the no-value text, still followed by the suffix.
        QCOMPARE(w.voltage->text(), QString::fromUtf8("\u00bf ? V"));
        w.voltage->setValue(12.5);
        QCOMPARE(w.voltage->text(), QString("12.50 V"));
        // the special value text stands for the device's minimum, not for a field without a value
        QCOMPARE(w.speed->text(), QString::fromUtf8("\u00bf ?"));
        // 0 is the minimum of 0..20000, so the special value text replaces it.
        w.speed->setValue(0);
        QCOMPARE(w.speed->text(), QString("OFF"));
        w.speed->setValue(1200);
        QCOMPARE(w.speed->text(), QString("1200"));
    }

    // Device values are shown unclamped and unrounded, are flagged when out of range, and never
    // emit valueEdited.
    void deviceValuesAreShownAsTheyAreAndNeverComeBackAsEdits()
    {
        Window w;
        QSignalSpy edits(w.voltage, SIGNAL(valueEdited(double)));
        QSignalSpy intEdits(w.speed, SIGNAL(valueEdited(int)));
        struct Case {
            double value;
            const char* text;
            bool outOfRange;
        };
        // 3.3 as float widens to about 3.2999999523, yet it shows as "3.30 V". -1000 is the range
        // minimum, so it is not flagged.
        const Case cases[] = {
            {4.123456, "4.123456 V", false}, // more decimals than the field's two
            {static_cast<float>(3.3), "3.30 V", false},
            {2e9, "2000000000.00 V", true}, // beyond the range
            {-1000, "-1000.00 V", false},
        };
        for (const Case& c : cases) {
            w.voltage->setValue(c.value);
            QCOMPARE(w.voltage->text(), QString(c.text));
            QCOMPARE(w.voltage->deviceValueOutOfRange(), c.outOfRange);
        }
        // a speed above the maximum and one below the minimum are not shown as the limits
        w.speed->setValue(25000);
        QCOMPARE(w.speed->text(), QString("25000"));
        QVERIFY(w.speed->deviceValueOutOfRange());
        // -5 is below the minimum of 0, yet the field shows "-5" and not the special value text
        // "OFF".
        w.speed->setValue(-5);
        QCOMPARE(w.speed->text(), QString("-5"));
        // with the focus and Enter, but nothing typed, nothing is sent either
        Window::focus(w.voltage);
        QTest::keyClick(w.voltage, Qt::Key_Return);
        Window::focus(w.other);
        QCOMPARE(edits.count(), 0);
        QCOMPARE(intEdits.count(), 0);
    }

    // A wheel notch or Page key changes only the shown text of a focused field; valueEdited waits
    // for Enter.
    void theWheelAndPageKeysEditButDoNotWrite()
    {
        Window w;
        QSignalSpy edits(w.speed, SIGNAL(valueEdited(int)));
        // With a step of 50, a notch moves 1000 to 1050, and PageUp adds ten steps, 1050 + 500 =
        // 1550.
        w.speed->setSingleStep(50);
        w.speed->setValue(1000);
        // without the focus the wheel changes nothing
        QWheelEvent away(QPointF(5, 5), w.speed->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w.speed, &away);
        QCOMPARE(w.speed->text(), QString("1000"));
        QVERIFY(!w.speed->isEditing());
        // with the focus a notch is an edit: shown, yellow, written only on Enter
        Window::focus(w.speed);
        QWheelEvent notch(QPointF(5, 5), w.speed->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w.speed, &notch);
        QVERIFY(w.speed->isEditing());
        QCOMPARE(w.speed->text(), QString("1050"));
        QTest::keyClick(w.speed, Qt::Key_PageUp);
        QCOMPARE(w.speed->text(), QString("1550"));
        QCOMPARE(edits.count(), 0);
        QTest::keyClick(w.speed, Qt::Key_Return);
        // Enter sends a single valueEdited carrying the stepped value.
        QCOMPARE(edits.count(), 1);
        QCOMPARE(edits.at(0).at(0).toInt(), 1550);
    }

    void aValueOutsideTheRangeIsRefusedNotTruncated()
    {
        Window w;
        w.speed->setValue(1000);
        QSignalSpy edits(w.speed, SIGNAL(valueEdited(int)));
        Window::focus(w.speed);
        // Typing 25000 into a 0..20000 field keeps all five digits rather than dropping the last
        // one.
        QTest::keyClicks(w.speed, "25000");
        QCOMPARE(w.speed->text(), QString("25000")); // not 2500
        // Enter on an out-of-range text emits nothing, keeps the field in editing and shows the
        // range in the status bar.
        QTest::keyClick(w.speed, Qt::Key_Return);
        QCOMPARE(edits.count(), 0);
        QVERIFY(w.speed->isEditing());
        QVERIFY2(w.main.statusBar()->currentMessage().contains("0 ... 20000"),
                 qPrintable(w.main.statusBar()->currentMessage()));
        // leaving the field drops the refused text and shows the device value again
        Window::focus(w.other);
        QCOMPARE(edits.count(), 0);
        // Losing the focus with a refused text emits nothing either: the device value 1000 is back
        // and the status bar says nothing is written.
        QCOMPARE(w.speed->text(), QString("1000"));
        QVERIFY(w.main.statusBar()->currentMessage().contains("nothing is written"));
    }

    void aSentValueIsPendingUntilTheAnswer()
    {
        Window w;
        // With write confirmation on, Enter leaves the field pending rather than going back to the
        // device value.
        w.voltage->setWriteConfirmation(true); // as bound to a cache object
        w.voltage->setValue(5);
        Window::focus(w.voltage);
        QTest::keyClicks(w.voltage, "80");
        QTest::keyClick(w.voltage, Qt::Key_Return);
        QVERIFY(w.voltage->isPending());
        QVERIFY(!w.voltage->isEditing());
        w.voltage->setValue(5); // a poll answered before the write
        // While pending, the typed 80 stays shown even though a device value arrives.
        QCOMPARE(w.voltage->text(), QString("80.00 V"));
        // refused: the device value is back, and the field is no longer marked
        w.voltage->writeFinished(false, "refused");
        QVERIFY(!w.voltage->isPending());
        QCOMPARE(w.voltage->text(), QString("5.00 V"));
        QCOMPARE(w.voltage->styleSheet(), QString("border: 2px solid black;"));
        QVERIFY(!w.voltage->findChild<QLineEdit*>()->font().bold());
    }

    void escapeAndLeavingRestoreTheStyle()
    {
        Window w;
        w.voltage->setValue(5);
        QLineEdit* edit = w.voltage->findChild<QLineEdit*>();
        Window::focus(w.voltage);
        QTest::keyClicks(w.voltage, "7");
        // The first typed character turns the font bold; Escape and losing the focus each turn it
        // back.
        QVERIFY(edit->font().bold());
        QTest::keyClick(w.voltage, Qt::Key_Escape);
        QVERIFY(!edit->font().bold());
        QTest::keyClicks(w.voltage, "7");
        Window::focus(w.other);
        QVERIFY(!edit->font().bold());
    }

    void integerSignalFollowsTheValue()
    {
        Window w;
        // valueChanged(int) fires once for a single device value and carries it as an int.
        QSignalSpy ints(w.speed, SIGNAL(valueChanged(int)));
        w.speed->setValue(2500);
        QCOMPARE(ints.count(), 1);
        QCOMPARE(ints.at(0).at(0).toInt(), 2500);
    }

    void focusFrameTypingStyleAndStatusTexts()
    {
        Window w;
        // The field's own style sheet is replaced by the focus frame while it has the focus and
        // comes back once the focus leaves.
        w.voltage->setStyleSheet("color: blue;");
        w.voltage->setValue(5);
        Window::focus(w.voltage);
        QCOMPARE(w.voltage->styleSheet(), QString("border: 2px solid black;"));
        QCOMPARE(w.main.statusBar()->currentMessage(), QString("To change this value type any text"));
        QTest::keyClick(w.voltage, Qt::Key_7);
        QVERIFY(w.voltage->isEditing());
        // Typing appends the yellow background and bold font to the focus frame, and the status
        // text switches to the editing hint.
        QCOMPARE(w.voltage->styleSheet(), QString("border: 2px solid black;background: yellow;font: bold;"));
        QVERIFY(w.main.statusBar()->currentMessage().startsWith("Edit the value. ENTER key"));
        Window::focus(w.other);
        QVERIFY(!w.voltage->isEditing());
        QCOMPARE(w.voltage->styleSheet(), QString("color: blue;"));
        QCOMPARE(w.main.statusBar()->currentMessage(), QString());
    }

    void enterWritesTheTypedValue()
    {
        Window w;
        QSignalSpy doubles(w.voltage, SIGNAL(valueEdited(double)));
        w.voltage->setValue(5);
        Window::focus(w.voltage);
        QTest::keyClicks(w.voltage, "7.25");
        // Typed text alone emits nothing; Enter emits the parsed 7.25.
        QCOMPARE(doubles.count(), 0);
        QTest::keyClick(w.voltage, Qt::Key_Return);
        QCOMPARE(doubles.count(), 1);
        QCOMPARE(doubles.at(0).at(0).toDouble(), 7.25);
    }

    void leavingTheFieldWritesTheTypedValue()
    {
        Window w;
        QSignalSpy ints(w.speed, SIGNAL(valueEdited(int)));
        w.speed->setValue(1000);
        Window::focus(w.speed);
        QTest::keyClicks(w.speed, "3000");
        // Leaving a field with an in-range typed value commits it, like Enter.
        Window::focus(w.other);
        QCOMPARE(ints.count(), 1);
        QCOMPARE(ints.at(0).at(0).toInt(), 3000);
    }

    void deviceValuesWaitWhileTypingAndEscapeShowsTheNewest()
    {
        Window w;
        QSignalSpy doubles(w.voltage, SIGNAL(valueEdited(double)));
        w.voltage->setValue(5);
        Window::focus(w.voltage);
        QTest::keyClicks(w.voltage, "9");
        // A device value that arrives while the user types is stored in lastDeviceValue but does
        // not replace the typed "9 V".
        w.voltage->setValue(6); // arrives while the user types
        QCOMPARE(w.voltage->text(), QString("9 V"));
        QCOMPARE(w.voltage->lastDeviceValue(), 6.0);
        // Escape drops the typed text and shows the newest device value, 6, not the 5 that was
        // shown when typing began.
        QTest::keyClick(w.voltage, Qt::Key_Escape);
        QVERIFY(!w.voltage->isEditing());
        QCOMPARE(w.voltage->text(), QString("6.00 V"));
        QCOMPARE(w.voltage->styleSheet(), QString("border: 2px solid black;"));
        // Escape only showed the device value: what the device sent is not written back as an edit
        QCOMPARE(doubles.count(), 0);
    }

    void escapeWithoutAValueShowsTheNoValueTextAgain()
    {
        Window w;
        Window::focus(w.voltage);
        QTest::keyClicks(w.voltage, "3");
        QTest::keyClick(w.voltage, Qt::Key_Escape);
        // With no device value yet, Escape shows the no-value text again, not an empty field or 3.
        QCOMPARE(w.voltage->text(), QString::fromUtf8("\u00bf ? V"));
    }

    void arrowKeysDoNotStep()
    {
        Window w;
        w.speed->setValue(1000);
        w.speed->setSingleStep(50);
        Window::focus(w.speed);
        // Up, Down, Up would leave 1050 if the arrows stepped; the value staying 1000 shows that
        // they do nothing.
        QTest::keyClick(w.speed, Qt::Key_Up);
        QTest::keyClick(w.speed, Qt::Key_Down);
        QTest::keyClick(w.speed, Qt::Key_Up);
        QCOMPARE(w.speed->value(), 1000.0);
    }

    void mouseLeavesTheSelectionAloneUntilTheUserTypes()
    {
        Window w;
        w.voltage->setValue(123.25);
        Window::focus(w.voltage);
        QLineEdit* edit = w.voltage->findChild<QLineEdit*>();
        QVERIFY(edit);
        // Focusing the field selects its text, and a click does not clear that selection while
        // nothing has been typed.
        QVERIFY(edit->hasSelectedText());
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(5, edit->height() / 2));
        QVERIFY(edit->hasSelectedText());
        QTest::keyClick(w.voltage, Qt::Key_1);
        // Once the user has typed, a click near the left edge places the cursor as usual, here at
        // position 0.
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(2, edit->height() / 2));
        QCOMPARE(edit->cursorPosition(), 0);
    }
};

QTEST_MAIN(DeviceCacheWidgetTest)
#include "DeviceCacheWidgetTest.moc"
