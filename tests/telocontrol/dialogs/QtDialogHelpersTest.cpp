/*
 * Tests the dialog helpers that read and write Qt dialog controls addressed by number, each
 * control carrying the object name "id" followed by that number. Each getter compares a control's
 * text or state with a stored field. It hands a differing value to an optional callback, writes
 * the field only if the callback accepts, and returns whether the field changed. The scaled reader
 * reports out-of-range input through the UI hooks, which RecordingUiHooks collects while a
 * ScopedUiHooks is alive. The tests also cover formats, combo and check boxes, IP addresses, text,
 * centering and read-only dialogs.
 */
#include "dialogs/QtDialogHelpers.h"
#include "../support/RecordingUiHooks.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QtTest>

#include <vector>

namespace
{

// A dialog with numbered controls, as the dialogs of the program have them.
struct TestDialog {
    // Owns every control as a child, so the controls are deleted with the dialog when a test
    // returns.
    QDialog dialog;
    QLineEdit* edit;
    QComboBox* combo;
    QCheckBox* check;
    QPlainTextEdit* text;
    // The object names tie the numbers the tests pass (1007, 1063, 1117, 1087) to these controls.
    TestDialog()
    {
        edit = new QLineEdit(&dialog);
        edit->setObjectName("id1007");
        combo = new QComboBox(&dialog);
        combo->setObjectName("id1063");
        check = new QCheckBox(&dialog);
        check->setObjectName("id1117");
        text = new QPlainTextEdit(&dialog);
        text->setObjectName("id1087");
    }
};

// Records what the apply callback was given and answers as told.
struct Apply {
    std::vector<int> seen;
    bool accept = true;
    // The lambda captures this, so the Apply must outlive every call through it. Each call records
    // the value and answers with accept, so setting accept to false makes the helper refuse the
    // value.
    IntApply function()
    {
        return [this](int v) {
            seen.push_back(v);
            return accept;
        };
    }
};

} // namespace

class DialogHelpersTest : public QObject
{
    Q_OBJECT
private slots:
    // A leading 0 reads as octal and 0x as hexadecimal, so "010" gives 8 and "0x10" gives 16. Text
    // equal to the stored 5, text that is not a number, and empty text all report no change and
    // leave 5.
    void integerReaders_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("stored");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<int>("result");
        QTest::newRow("decimal") << "12" << 5 << true << 12;
        QTest::newRow("octal") << "010" << 5 << true << 8;
        QTest::newRow("hexadecimal") << "0x10" << 5 << true << 16;
        QTest::newRow("unchanged") << "5" << 5 << false << 5;
        QTest::newRow("not a number") << "abc" << 5 << false << 5;
        QTest::newRow("empty") << "" << 5 << false << 5;
        QTest::newRow("negative") << "-3" << 5 << true << -3;
    }
    void integerReaders()
    {
        QFETCH(QString, text);
        QFETCH(int, stored);
        QFETCH(bool, changed);
        QFETCH(int, result);
        TestDialog d;
        d.edit->setText(text);
        int16_t field = static_cast<int16_t>(stored);
        Apply apply;
        QCOMPARE(getEditInt16(&d.dialog, 1007, field, apply.function()), changed);
        QCOMPARE(int(field), result);
        // the callback sees exactly the changes, nothing else
        QCOMPARE(apply.seen.size(), size_t(changed ? 1 : 0));
    }

    // The callback still receives 300 even though it refuses it. The getter then returns false and
    // leaves the field at 100.
    void refusedValueKeepsTheField()
    {
        TestDialog d;
        d.edit->setText("300");
        uint16_t field = 100;
        Apply apply;
        apply.accept = false;
        QVERIFY(!getEditUInt16(&d.dialog, 1007, field, apply.function()));
        QCOMPARE(int(field), 100);
        QCOMPARE(apply.seen, std::vector<int>{300});
    }

    // The stored 65535 equals the typed 65535, so nothing changes; 65534 differs and is written.
    void unsignedFieldsCompareUnsigned()
    {
        TestDialog d;
        d.edit->setText("65535");
        uint16_t field = 65535;
        QVERIFY(!getEditUInt16(&d.dialog, 1007, field));
        d.edit->setText("65534");
        QVERIFY(getEditUInt16(&d.dialog, 1007, field));
        QCOMPARE(int(field), 65534);
    }

    // A comma works as a decimal point. "1.#INF" reads as 1e99 into a double and as 1e38 into a
    // float, and that text is still in the edit for the float read below.
    void realReaders()
    {
        TestDialog d;
        double value = 0;
        d.edit->setText("1,5");
        QVERIFY(getEditDouble(&d.dialog, 1007, value));
        QCOMPARE(value, 1.5);
        d.edit->setText("1.#INF");
        QVERIFY(getEditDouble(&d.dialog, 1007, value));
        QCOMPARE(value, 1e99);

        float f = 0;
        std::vector<float> seen;
        QVERIFY(getEditFloat(&d.dialog, 1007, f, [&](float v) {
            seen.push_back(v);
            return true;
        }));
        QCOMPARE(f, static_cast<float>(1e38));
        QCOMPARE(seen.size(), size_t(1));
        d.edit->setText("2,25");
        QVERIFY(getEditFloat(&d.dialog, 1007, f));
        QCOMPARE(f, 2.25f);
    }

    // With exponent -10 the raw value is the text times 1024, so 1.0 gives 1024. The int16 range
    // then spans 32767/1024 = 31.9990234375 down to -32768/1024 = -32. 0.00048828125 is half a
    // step and rounds away from zero, to 1 or -1. The callback gets the raw value as an unsigned
    // 16-bit number, so -32768 arrives as 32768 and -1 as 65535. Only out-of-range numbers raise a
    // box; NaN, infinity and overflow change nothing silently.
    void scaledReader_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<int>("raw");
        QTest::addColumn<int>("callbackValue");
        QTest::addColumn<QString>("box");
        QTest::newRow("one volt") << "1.0" << true << 1024 << 1024 << "";
        QTest::newRow("upper bound") << "31.9990234375" << true << 32767 << 32767 << "";
        QTest::newRow("lower bound") << "-32" << true << -32768 << 32768 << "";
        QTest::newRow("half a step up") << "0.00048828125" << true << 1 << 1 << "";
        QTest::newRow("half a step down") << "-0.00048828125" << true << -1 << 65535 << "";
        QTest::newRow("decimal comma") << "0,5" << true << 512 << 512 << "";
        QTest::newRow("too large") << "32" << false << 100 << -1
                                   << "Value 32.000000 is too large (maximum is 31.999023)";
        QTest::newRow("too small") << "-32.001" << false << 100 << -1
                                   << "Value -32.001000 is too small (minimum is -32.000000)";
        QTest::newRow("unchanged") << "0.09765625" << false << 100 << -1 << "";
        QTest::newRow("not a number") << "x" << false << 100 << -1 << "";
        QTest::newRow("nan") << "nan" << false << 100 << -1 << "";
        QTest::newRow("-nan") << "-nan" << false << 100 << -1 << "";
        QTest::newRow("NAN(123)") << "NAN(123)" << false << 100 << -1 << "";
        QTest::newRow("inf") << "inf" << false << 100 << -1 << "";
        QTest::newRow("beyond a double") << "1e999" << false << 100 << -1 << "";
    }

    // Each NaN or infinity spelling, and text that overflows a double, returns false, keeps the
    // value and never reaches the callback. "1.#INF" is not among them: it reads as a finite
    // number.
    void nonFiniteTextChangesNothing()
    {
        TestDialog d;
        for (const char* text : {"nan", "-nan", "NAN(123)", "inf", "-Infinity", "1e999"}) {
            d.edit->setText(text);
            double value = 2.5;
            bool called = false;
            QVERIFY(!getEditDouble(&d.dialog, 1007, value, [&](double) { return called = true; }));
            QCOMPARE(value, 2.5);
            float f = 1.5f;
            QVERIFY(!getEditFloat(&d.dialog, 1007, f, [&](float) { return called = true; }));
            QCOMPARE(f, 1.5f);
            QVERIFY(!called);
        }
        // Beyond a float, though not beyond a double.
        d.edit->setText("1e39");
        // 1e39 exceeds the largest float (about 3.4e38), so the float reader refuses it.
        float f = 1.5f;
        QVERIFY(!getEditFloat(&d.dialog, 1007, f));
        QCOMPARE(f, 1.5f);
    }
    void scaledReader()
    {
        QFETCH(QString, text);
        QFETCH(bool, changed);
        QFETCH(int, raw);
        QFETCH(int, callbackValue);
        QFETCH(QString, box);
        RecordingUiHooks hooks;
        // While scope lives, message boxes go to hooks.boxes instead of the screen.
        ScopedUiHooks scope(hooks);
        TestDialog d;
        d.edit->setText(text);
        // 100 / 1024 = 0.09765625, which is why the "unchanged" row reports no change.
        int16_t field = 100; // 0.09765625 V with exponent -10
        Apply apply;
        QCOMPARE(getEditScaled(&d.dialog, 1007, field, -10, apply.function()), changed);
        QCOMPARE(int(field), raw);
        // A callbackValue of -1 marks rows where the callback must not be called at all.
        if (callbackValue >= 0)
            QCOMPARE(apply.seen, std::vector<int>{callbackValue});
        else
            QVERIFY(apply.seen.empty());
        if (box.isEmpty()) {
            QVERIFY(hooks.boxes.empty());
        } else {
            QCOMPARE(hooks.boxes.size(), size_t(1));
            QCOMPARE(QString::fromStdString(hooks.boxes[0].text), box);
            QCOMPARE(QString::fromStdString(hooks.boxes[0].caption), QString("PrintBox"));
        }
    }

    // Because "1.#INF" reads as 1e99, the scaled reader treats it as an ordinary number beyond
    // 31.999023 and shows the too-large box rather than ignoring it.
    void infinityInAScaledFieldIsTooLarge()
    {
        RecordingUiHooks hooks;
        ScopedUiHooks scope(hooks);
        TestDialog d;
        d.edit->setText("1.#INF");
        int16_t field = 7;
        QVERIFY(!getEditScaled(&d.dialog, 1007, field, -10));
        QCOMPARE(int(field), 7);
        QCOMPARE(hooks.boxes.size(), size_t(1));
        // 1e99 as a double prints as 9999...6.000000
        QVERIFY(QString::fromStdString(hooks.boxes[0].text).startsWith("Value 99999999999999996"));
        QVERIFY(QString::fromStdString(hooks.boxes[0].text).contains("is too large (maximum is 31.999023)"));
    }

    void precisionAndFormats()
    {
        // Pairs of exponent and expected decimal digits; zero and positive exponents need none.
        const int cases[][2] = {{-10, 4}, {-8, 3}, {-4, 2}, {-1, 1}, {0, 0}, {5, 0}, {-12, 4}, {-14, 5}};
        for (const auto& c : cases)
            QCOMPARE(precisionDigits(c[0]), c[1]);
        char format[10];
        // realFormat writes a printf format with the given digits, and negative digits become 0.
        realFormat(format, 3);
        QCOMPARE(QString(format), QString("%.3f"));
        realFormat(format, -1);
        QCOMPARE(QString(format), QString("%.0f"));
    }

    void comboBoxes()
    {
        TestDialog d;
        int field = 2;
        // An empty box has no selection, which reads as 0 and counts as a change from 2.
        QVERIFY(getComboIndex(&d.dialog, 1063, field)); // empty box: no selection reads 0
        QCOMPARE(field, 0);
        // The second fill adds nothing to the four texts but still selects index 1.
        fillComboBox(&d.dialog, 1063, failureActionTexts, 3);
        fillComboBox(&d.dialog, 1063, failureActionTexts, 1); // filled once only
        QCOMPARE(d.combo->count(), 4);
        QCOMPARE(d.combo->itemText(3), QString("Switch all channels off."));
        QCOMPARE(d.combo->currentIndex(), 1);
        Apply apply;
        QVERIFY(getComboIndex(&d.dialog, 1063, field, apply.function()));
        QCOMPARE(field, 1);
        // Reading the same index again is no change, so the callback saw only the first read.
        QVERIFY(!getComboIndex(&d.dialog, 1063, field, apply.function()));
        QCOMPARE(apply.seen, std::vector<int>{1});
    }

    void checkBoxes()
    {
        TestDialog d;
        uint32_t word = 0x10;
        // Any nonzero value checks the box.
        setCheckBox(&d.dialog, 1117, 5);
        QVERIFY(d.check->isChecked());
        // Bit 0 is set in 0x10, giving 0x11; a second read finds the bit already set and reports
        // no change.
        QVERIFY(getCheckBit(&d.dialog, 1117, word, 0));
        QCOMPARE(word, 0x11u);
        QVERIFY(!getCheckBit(&d.dialog, 1117, word, 0));
        d.check->setTristate(true);
        d.check->setCheckState(Qt::PartiallyChecked);
        bool flag = true;
        QVERIFY(getCheckBox(&d.dialog, 1117, flag)); // only the checked state counts as set
        QVERIFY(!flag);
    }

    void ipAddresses()
    {
        TestDialog d;
        // The most significant byte prints first: 0xC0 = 192, 0xA8 = 168, 0x0A = 10, 0x01 = 1.
        setIpAddress(&d.dialog, 1007, 0xC0A80A01);
        QCOMPARE(d.edit->text(), QString("192.168.10.1"));
        uint32_t field = 0xC0A80A01;
        QVERIFY(!getIpAddress(&d.dialog, 1007, field));
        d.edit->setText("10.0.0.2");
        QVERIFY(getIpAddress(&d.dialog, 1007, field));
        QCOMPARE(field, 0x0A000002u);
        // An octet of 256 is refused and the field keeps its previous address.
        d.edit->setText("10.0.0.256");
        QVERIFY(!getIpAddress(&d.dialog, 1007, field));
        QCOMPARE(field, 0x0A000002u);
    }

    void textHelpers()
    {
        TestDialog d;
        setEditReal(&d.dialog, 1007, 1.23456, "%.3f");
        QCOMPARE(d.edit->text(), QString("1.235"));
        setEditInt(&d.dialog, 1007, 42, "%i");
        char buffer[4];
        // The result is the number of characters copied. A 4-byte buffer holds at most 3 plus the
        // terminator, so "U3 of SN" returns 3; an unknown id returns -1.
        QCOMPARE(getItemText(&d.dialog, 1007, buffer, sizeof buffer), 2);
        QCOMPARE(QString(buffer), QString("42"));
        setItemTextF(&d.dialog, 1007, "U%d of %s", 3, "SN");
        QCOMPARE(getItemText(&d.dialog, 1007, buffer, sizeof buffer), 3); // cut to the buffer
        QCOMPARE(getItemText(&d.dialog, 4711, buffer, sizeof buffer), -1);
        // Appends to the existing text instead of replacing it.
        appendEditText(&d.dialog, 1087, "Sense Voltage too LOW\n");
        appendEditText(&d.dialog, 1087, "Power too %s\n", "HIGH");
        QCOMPARE(d.text->toPlainText(), QString("Sense Voltage too LOW\nPower too HIGH\n"));
        setWindowTextF(&d.dialog, "[SN %s] U%d Output", "123", 4);
        QCOMPARE(d.dialog.windowTitle(), QString("[SN 123] U4 Output"));
    }

    // Where a window goes over its parent, worked out by hand: left = parent left + (parent width
    // - width) / 2 and top likewise (integer division, toward zero), each raised to 0 when
    // negative, pulled back inside the screen's width and height, and 30 pixels further down
    // when the parent is less tall than the window.
    void centering_data()
    {
        QTest::addColumn<QRect>("parent");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("expected");
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const int w = screen.width(), h = screen.height();
        // 100 + (400 - 200) / 2 = 200 and 100 + (300 - 100) / 2 = 200.
        QTest::newRow("inside") << QRect(100, 100, 400, 300) << QSize(200, 100) << QPoint(200, 200);
        // (303 - 100) / 2 = 101 after truncation, so top is 201.
        QTest::newRow("odd differences") << QRect(100, 100, 401, 303) << QSize(200, 100) << QPoint(200, 201);
        // (100 - 300) / 2 = -100, raised to 0; top is (80 - 60) / 2 = 10.
        QTest::newRow("raised to 0") << QRect(0, 0, 100, 80) << QSize(300, 60) << QPoint(0, 10);
        // 100 + (101 - 200) / 2 = 100 - 49 = 51, then 30 lower because 101 is less than 200.
        QTest::newRow("parent less tall") << QRect(100, 100, 400, 101) << QSize(200, 200) << QPoint(200, 51 + 30);
        // The window is pulled back to w - 300, and because the parent (200) is less tall than the
        // window (300), it moves 30 pixels further down.
        QTest::newRow("beyond the screen") << QRect(w - 100, h - 100, 200, 200) << QSize(300, 300)
                                           << QPoint(w - 300, h - 300 + 30);
    }
    void centering()
    {
        QFETCH(QRect, parent);
        QFETCH(QSize, size);
        QFETCH(QPoint, expected);
        QWidget owner;
        owner.setGeometry(parent);
        QDialog child(&owner);
        child.resize(size);
        // The frame's top-left is compared, and the size must stay as it was.
        QVERIFY(centerOverParent(&child));
        QCOMPARE(child.frameGeometry().topLeft(), expected);
        QCOMPARE(child.size(), size);
    }

    void centeringNeedsAParent()
    {
        QWidget alone;
        alone.move(7, 9);
        // Without a parent it returns false and does not move the widget.
        QVERIFY(!centerOverParent(&alone));
        QCOMPARE(alone.pos(), QPoint(7, 9));
    }

    void readOnlyPresentation()
    {
        TestDialog d;
        d.dialog.show();
        // Check box numbers for the read-only call, ending with 0.
        const int boxes[] = {1117, 0};
        setDialogReadOnly(&d.dialog, boxes);
        QVERIFY(d.edit->isReadOnly());
        QVERIFY(d.text->isReadOnly());
        QVERIFY(!d.check->isChecked());
        // A user click no longer toggles the listed box.
        QTest::mouseClick(d.check, Qt::LeftButton);
        QVERIFY(!d.check->isChecked());
        // the program can still show a state
        setCheckBox(&d.dialog, 1117, 1);
        QVERIFY(d.check->isChecked());
    }
};

// The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(DialogHelpersTest)
#include "QtDialogHelpersTest.moc"
