// The measurement and status fields of the output configuration dialog and the measurement
// window, and the field readers on a real channel.

#include "GuiTestSupport.h"

#include "base/CommandLine.h"
#include "dialogs/OutputConfigDialog.h"
#include "dialogs/QtDialogHelpers.h"

#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace
{

// A dialog with every measurement and status control.
struct StatusDialog {
    // Builds one line edit per measurement or state control and a plain text edit for the
    // multi-line status, each named by controlName, so that showStatus and getItemText can find it
    // by id; all are children of the dialog, which owns them.
    StatusDialog()
    {
        auto* layout = new QVBoxLayout(&dialog);
        for (int id : {ID_STATE_LINE, ID_SENSE_VOLTAGE, ID_TERMINAL_VOLTAGE, ID_CURRENT, ID_LOAD_POWER, ID_MODULE_POWER,
                       ID_HOTSPOT_TEMPERATURE}) {
            auto* edit = new QLineEdit(&dialog);
            edit->setObjectName(controlName(id));
            layout->addWidget(edit);
        }
        auto* lines = new QPlainTextEdit(&dialog);
        lines->setObjectName(controlName(ID_STATUS_LINES));
        layout->addWidget(lines);
    }
    // Reads a control back through the same getItemText helper the program uses, into a 1024-byte
    // buffer, then converts the text from the local 8-bit encoding.
    QString text(int id)
    {
        char buffer[1024];
        getItemText(&dialog, id, buffer, sizeof buffer);
        return QString::fromLocal8Bit(buffer);
    }
    // Members are constructed before the constructor body runs, so the dialog exists as the parent
    // of every control the body creates.
    QDialog dialog;
};

// Channel 4 with exponents -10 (volts) and -12 (amperes).
YKR& channel4()
{
    // Writes straight into the global channel table and returns that entry, so a test can set its
    // measurement data before calling showStatus.
    YKR& ch = channelTable.channel[4];
    ch.idModule = 4;
    ch.slotSerial = 1004;
    // Going by measurementValues, these exponents scale raw words by powers of two: with -10 a raw
    // 12288 shows as 12288 / 1024 = 12.000, and with -12 a raw 8192 shows as 8192 / 4096 = 2.000.
    ch.systemData().voltageExponent = -10;
    ch.systemData().currentExponent = -12;
    return ch;
}

} // namespace

class StatusFieldsTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt calls this after every test function and every data row, so the channel data and
    // command-line flags set by one row do not reach the next.
    void cleanup() { resetProgramState(); }

    void stateAndStatusLines_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("lines");
        // Each row sets the whole status word and checks both the state text and the status lines;
        // 0x0011 is the one shown combination that gives ILLEGAL.
        QTest::newRow("off") << 0x0000 << "OFF"
                             << "";
        QTest::newRow("on, rising") << 0x0003 << "ON, Voltage rising"
                                    << "";
        QTest::newRow("inhibit") << 0x0010 << "INHIBIT"
                                 << "";
        QTest::newRow("on and inhibit") << 0x0011 << "ILLEGAL"
                                        << "";
        QTest::newRow("falling in current limit") << 0x000D << "ON, Voltage falling, Current Limit"
                                                  << "";
        // 0xFFE0 sets eleven bits and yields eleven lines, each ended by a newline, in the order
        // the dialog prints them, while the state stays OFF.
        QTest::newRow("every line in order")
            << 0xFFE0 << "OFF"
            << "Sense Voltage too LOW\nSense Voltage too HIGH\nTerminal Voltage too HIGH\nCurrent too HIGH\n"
               "Temperature too HIGH\nPower too HIGH\nReserved Error Flag\nCommunication Timeout\n"
               "Self Test Failed!\nInternal: Synchronized\nReserved Status Flag!\n";
        QTest::newRow("two lines") << 0x8801 << "ON"
                                   << "Sense Voltage too LOW\nTemperature too HIGH\n";
    }
    void stateAndStatusLines()
    {
        QFETCH(int, status);
        QFETCH(QString, state);
        QFETCH(QString, lines);
        // The int column is narrowed to the 16-bit status word; every row's value fits.
        channel4().measureData().status = static_cast<uint16_t>(status);
        StatusDialog d;
        DLG_MODULE_USER_CONFIG::showStatus(&d.dialog, 4);
        QCOMPARE(d.text(ID_STATE_LINE), state);
        QCOMPARE(d.text(ID_STATUS_LINES), lines);
    }

    void measurementValues_data()
    {
        QTest::addColumn<int>("uSense");
        QTest::addColumn<int>("uModule");
        QTest::addColumn<int>("iModule");
        QTest::addColumn<int>("temperature");
        QTest::addColumn<QStringList>("texts"); // 1088, 1091, 1092, 1095, 1096, 1097
        // Load power is sense voltage times current (12.000 x 2.000 = 24.0) and module power is
        // terminal voltage times current (12.500 x 2.000 = 25.0); the temperature shows as the raw
        // integer.
        QTest::newRow("values") << 12288 << 12800 << 8192 << 41
                                << QStringList{"12.000", "12.500", "2.000", "24.0", "25.0", "41"};
        // The products -1.000 x 1.000 and -2.000 x 1.000 are negative and show as 0.0, while the
        // negative voltages and temperature are shown as they are.
        QTest::newRow("negative power shows 0")
            << -1024 << -2048 << 4096 << -5 << QStringList{"-1.000", "-2.000", "1.000", "0.0", "0.0", "-5"};
        // The extreme raw words -32768 and 32767 in the terminal voltage and temperature show as
        // the texts " OK " and "FAIL" instead of numbers.
        QTest::newRow("in order") << 0 << -32768 << 0 << -32768
                                  << QStringList{"0.000", " OK ", "0.000", "0.0", "0.0", " OK "};
        QTest::newRow("failed") << 0 << 32767 << 0 << 32767
                                << QStringList{"0.000", "FAIL", "0.000", "0.0", "0.0", "FAIL"};
    }
    void measurementValues()
    {
        QFETCH(int, uSense);
        QFETCH(int, uModule);
        QFETCH(int, iModule);
        QFETCH(int, temperature);
        QFETCH(QStringList, texts);
        MODULE_MEASURE_DATA& m = channel4().measureData();
        m.uSense = static_cast<int16_t>(uSense);
        m.uModule = static_cast<int16_t>(uModule);
        m.iModule = static_cast<int16_t>(iModule);
        m.temperature = static_cast<int16_t>(temperature);
        StatusDialog d;
        DLG_MODULE_USER_CONFIG::showStatus(&d.dialog, 4);
        // Same order as the texts column, so texts[i] belongs to ids[i].
        const int ids[] = {ID_SENSE_VOLTAGE, ID_TERMINAL_VOLTAGE, ID_CURRENT,
                           ID_LOAD_POWER,    ID_MODULE_POWER,     ID_HOTSPOT_TEMPERATURE};
        for (int i = 0; i < 6; ++i)
            QCOMPARE(d.text(ids[i]), texts[i]);
    }

    void pwmLinesInCalibrationMode()
    {
        YKR& ch = channel4();
        StatusDialog d;
        ch.systemData().pwmMinPeriod = 100; // 5 µs: 200 kHz
        ch.systemData().pwmOffset = 1024;   // 1 V
        ch.systemData().maxUnom = 3072;     // 3 V
        ch.userData().Unom = 1024;          // 1 V
        // Without the calibration flag no frequency lines appear, even though the settings are
        // valid.
        DLG_MODULE_USER_CONFIG::showStatus(&d.dialog, 4);
        QCOMPARE(d.text(ID_STATUS_LINES), QString());

        // Setting CMD_CALIBRATION in the global command-line flags makes showStatus add the three
        // frequency lines.
        fCmdLine |= CMD_CALIBRATION;
        DLG_MODULE_USER_CONFIG::showStatus(&d.dialog, 4);
        QCOMPARE(d.text(ID_STATUS_LINES), QString("fMax 200.00 kHz\nfMin 50.00 kHz\nfNom 100.00 kHz\n"));

        // A zero minimum period gives a single INVALID line, printed after the status line from
        // 0x1000.
        ch.systemData().pwmMinPeriod = 0;
        ch.measureData().status = 0x1000;
        DLG_MODULE_USER_CONFIG::showStatus(&d.dialog, 4);
        QCOMPARE(d.text(ID_STATUS_LINES), QString("Sense Voltage too HIGH\nfMax, fMin, fNom INVALID\n"));
    }

    void noChannelChangesNothing()
    {
        // At exponent -10 this raw 1024 would show as 1.000, so an empty field afterwards proves
        // that none of the three numbers filled it.
        channel4().measureData().uSense = 1024;
        StatusDialog d;
        for (int number : {-1, 127, 0xFFFF})
            DLG_MODULE_USER_CONFIG::showStatus(&d.dialog, number);
        QCOMPARE(d.text(ID_SENSE_VOLTAGE), QString());
        // A dialog without some of the controls gets the others.
        QDialog small;
        auto* sense = new QLineEdit(&small);
        sense->setObjectName(controlName(ID_SENSE_VOLTAGE));
        // A dialog that has only the sense voltage control still gets that field filled.
        DLG_MODULE_USER_CONFIG::showStatus(&small, 4);
        QCOMPARE(sense->text(), QString("1.000"));
    }

    void readersSendOnlyChangesToTheChannel()
    {
        // The field readers with a channel's setter as callback, against the simulated supply.
        Session s("16:0-1");
        QVERIFY(s.started);
        YKR& ch = channelTable.channel[1];
        // Reading the user configuration first makes the cached userData match the supply before
        // the fields are filled from it.
        QCOMPARE(ch.MODULE_USER_CONFIG::read(), READ_OK);
        QDialog dialog;
        auto* ramp = new QLineEdit(&dialog);
        ramp->setObjectName(controlName(1029));
        auto* voltage = new QLineEdit(&dialog);
        voltage->setObjectName(controlName(1007));
        auto rampSetter = [&ch](int v) { return ch.rampUp(static_cast<uint16_t>(v)); };
        auto unomSetter = [&ch](int v) { return ch.Unom(static_cast<int16_t>(v)); };
        setEditInt(&dialog, 1029, ch.userData().rampUp, "%i");
        char format[10];
        // The voltage field is shown with one digit fewer than precisionDigits gives for the
        // voltage exponent.
        realFormat(format, precisionDigits(ch.systemData().voltageExponent) - 1);
        setEditReal(&dialog, 1007, ch.getUnom(), format);

        // The displayed values read back unchanged: nothing goes to the channel.
        const uint64_t requests = s.supply()->requestCount();
        // A reader returns false and does not call its setter when the parsed text equals the
        // stored value.
        QVERIFY(!getEditUInt16(&dialog, 1029, ch.userData().rampUp, rampSetter));
        QVERIFY(!getEditScaled(&dialog, 1007, ch.userData().Unom, ch.systemData().voltageExponent, unomSetter));
        QCOMPARE(s.supply()->requestCount(), requests);

        // Hexadecimal and a decimal comma: each change is one parameter write that the channel keeps.
        ramp->setText("0x20");
        // The text 0x20 parses as 32; the reader returns true after calling rampSetter.
        QVERIFY(getEditUInt16(&dialog, 1029, ch.userData().rampUp, rampSetter));
        voltage->setText("5,5");
        // The comma is taken as the decimal point, so 5,5 becomes 5.5 V, turned into a raw word by
        // the voltage exponent before unomSetter sends it.
        QVERIFY(getEditScaled(&dialog, 1007, ch.userData().Unom, ch.systemData().voltageExponent, unomSetter));
        QCOMPARE(s.supply()->requestCount(), requests + 2);
        // Reading the configuration back from the supply shows both writes reached it, not just
        // the local copy.
        QCOMPARE(ch.MODULE_USER_CONFIG::read(), READ_OK);
        QCOMPARE(int(ch.userData().rampUp), 32);
        QCOMPARE(ch.getUnom(), 5.5);
    }
};

QTEST_MAIN(StatusFieldsTest)
#include "StatusFieldsTest.moc"
