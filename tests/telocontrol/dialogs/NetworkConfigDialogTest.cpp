// The controller's network configuration dialog against the in-process simulated supply: the
// block is written whole and only when something changed, with the bits and bytes the dialog
// does not own kept, and the rules of auto-negotiation and fast power-fail detection.

#include "../gui/GuiTestSupport.h"

#include "dialogs/NetworkConfigDialog.h"
#include "dialogs/OutputConfigDialog.h"
#include "dialogs/QtDialogHelpers.h"
#include "shell/MenuCommands.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>

#include <cstring>

namespace
{

QLineEdit* edit(QWidget* dialog, int id)
{
    auto* e = qobject_cast<QLineEdit*>(dialogItem(dialog, id));
    if (!e)
        qFatal("no edit id%d", id);
    return e;
}

QCheckBox* check(QWidget* dialog, int id)
{
    auto* c = qobject_cast<QCheckBox*>(dialogItem(dialog, id));
    if (!c)
        qFatal("no check box id%d", id);
    return c;
}

uint16_t word16(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Controller writes in the supply's write log, and the bytes they carried.
std::vector<uint8_t> controllerWrites(telosim::SimulatedSupply* supply, int& frames)
{
    std::vector<uint8_t> bytes;
    frames = 0;
    for (const auto& w : supply->writeLog()) {
        if (w.module != 0xFF)
            continue;
        ++frames;
        bytes.insert(bytes.end(), w.data.begin(), w.data.end());
    }
    return bytes;
}

NetworkConfigDialog* open(Session& s)
{
    s.window()->runCommand(ID_SYSTEM_CONFIGURATION);
    return DLG_SYSTEM_CONFIG::dialog();
}

} // namespace

class NetworkConfigDialogTest : public QObject
{
    Q_OBJECT
private slots:
    void roundTripKeepsWhatTheDialogDoesNotOwn_data()
    {
        QTest::addColumn<QString>("spec");
        QTest::newRow("KV740, block at 0x9420") << "16:0-1";
        QTest::newRow("CRIX, block at 0x9580") << "18:0-1";
    }
    void roundTripKeepsWhatTheDialogDoesNotOwn()
    {
        QFETCH(QString, spec);
        const QByteArray specText = spec.toLatin1();
        Session s(specText.constData());
        QVERIFY(s.started);
        const std::vector<uint8_t> before = s.supply()->controllerBlock();
        NetworkConfigDialog* d = open(s);
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QString("[SN SIM0001] Configuration"));
        QCOMPARE(edit(d, 1091)->text(), QString("192.168.0.50"));
        QCOMPARE(edit(d, 1049)->text(), QString("0256"));
        QCOMPARE(edit(d, 1046)->text(), QString("80"));
        QVERIFY(check(d, 1094)->isChecked());
        QVERIFY(!check(d, 1095)->isEnabled()); // speed follows auto-negotiation

        // OK without a change writes nothing.
        s.supply()->clearWriteLog();
        clickControl(d, IDC_OK);
        QVERIFY(s.supply()->writeLog().empty());
        QVERIFY(!DLG_SYSTEM_CONFIG::dialog());

        // One octet changed: the whole block goes out, the rest as it was.
        d = open(s);
        QVERIFY(d);
        s.supply()->clearWriteLog();
        typeInto(edit(d, 1091), "10.168.0.50");
        clickControl(d, IDC_OK);
        int frames = 0;
        const std::vector<uint8_t> written = controllerWrites(s.supply(), frames);
        QCOMPARE(written.size(), size_t(60));
        std::vector<uint8_t> expected = before;
        expected[3] = 10;
        QCOMPARE(written, expected);
        QCOMPARE(s.supply()->controllerBlock(), expected);
        QCOMPARE(word16(expected, 12) & 0x0100, 0x0100);  // a network bit without a box
        QCOMPARE(word16(expected, 44), uint16_t(0x1008)); // option bits without a box
    }

    void autoNegotiationAndPowerFailRules()
    {
        Session s("16:0", {"-ac"});
        QVERIFY(s.started);
        NetworkConfigDialog* d = open(s);
        QVERIFY(d);
        QVERIFY(edit(d, 1049)->isEnabled()); // MAC boxes in calibration mode
        // Auto-negotiation off: speed and duplex become editable at once, nothing is written yet.
        s.supply()->clearWriteLog();
        check(d, 1094)->click();
        QVERIFY(check(d, 1095)->isEnabled());
        QVERIFY(s.supply()->writeLog().empty());
        check(d, 1095)->click();
        check(d, 1096)->click();
        // Fast PF detection clears "Ignore I/O input for PF detection".
        check(d, 1087)->click();
        check(d, 1089)->click();
        typeInto(edit(d, 1051), "1a2b");
        clickControl(d, IDC_OK);
        std::vector<uint8_t> block = s.supply()->controllerBlock();
        QCOMPARE(word16(block, 12), uint16_t(0x0103));
        QCOMPARE(word16(block, 44) & 0x0180, 0x0100);
        QCOMPARE(word16(block, 14), uint16_t(0x1A2B));

        // With auto-negotiation on again, OK writes speed and duplex as 0 whatever they show.
        d = open(s);
        QVERIFY(d);
        QVERIFY(!check(d, 1094)->isChecked());
        check(d, 1094)->click();
        clickControl(d, IDC_OK);
        block = s.supply()->controllerBlock();
        QCOMPARE(word16(block, 12), uint16_t(0x0104));
    }

    // What is typed is taken exactly or refused, and the dialog stays open on the refused field
    // with nothing written. Before, port 70000 was written as 4464, and an address with an
    // octet of 500 or the text "gateway" closed the dialog without a word and without a write.
    void typedValuesAreTakenExactlyOrRefused_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("port beyond 16 bits") << 1046 << "70000"
                                             << "HTTP Port Number: 70000 is out of range (0 ... 65535)";
        QTest::newRow("port with text") << 1047 << "161x"
                                        << "SNMP Port Number: \"161x\" is no number (0 ... 65535)";
        QTest::newRow("octet above 255")
            << 1091 << "192.168.0.500"
            << "IP Address: \"192.168.0.500\" is no address (four numbers 0 ... 255 separated by dots, such as "
               "192.168.0.50)";
        QTest::newRow("no address")
            << 1092 << "gateway"
            << "Default Gateway: \"gateway\" is no address (four numbers 0 ... 255 separated by dots, such as "
               "192.168.0.50)";
        QTest::newRow("three octets") << 1093 << "255.255.0"
                                      << "Subnet Mask: \"255.255.0\" is no address (four numbers 0 ... 255 separated "
                                         "by dots, such as 192.168.0.50)";
    }
    void typedValuesAreTakenExactlyOrRefused()
    {
        QFETCH(int, id);
        QFETCH(QString, text);
        QFETCH(QString, message);
        Session s("16:0-1");
        QVERIFY(s.started);
        NetworkConfigDialog* d = open(s);
        QVERIFY(d);
        QStringList boxes;
        ModalDriver driver([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes << box->text();
                box->accept();
            }
        });
        const std::vector<uint8_t> before = s.supply()->controllerBlock();
        s.supply()->clearWriteLog();
        typeInto(edit(d, 1048), "3"); // a good change beside the bad one is not written either
        typeInto(edit(d, id), text);
        clickControl(d, IDC_OK);
        QTRY_COMPARE(boxes, QStringList{message});
        QCOMPARE(DLG_SYSTEM_CONFIG::dialog(), d); // still open
        QCOMPARE(d->focusWidget(), edit(d, id));
        int frames = 0;
        QVERIFY(controllerWrites(s.supply(), frames).empty());
        QCOMPARE(s.supply()->controllerBlock(), before);
        clickControl(d, IDC_CANCEL);
    }

    // OK writes only what the operator edited, onto the block as the controller holds it then:
    // a change made elsewhere meanwhile (telocontrol-cli netconfig, another program) stays.
    void okWritesOnlyTheEditedFields()
    {
        Session s("16:0-1");
        QVERIFY(s.started);
        NetworkConfigDialog* d = open(s);
        QVERIFY(d);
        CONTROLLER_CONFIG_DATA other{};
        QVERIFY(readControllerConfig(other));
        other.snmpPort = 1161;
        QVERIFY(writeControllerConfig(other));
        typeInto(edit(d, 1091), "10.0.0.9");
        clickControl(d, IDC_OK);
        QVERIFY(!DLG_SYSTEM_CONFIG::dialog());
        const std::vector<uint8_t> block = s.supply()->controllerBlock();
        QCOMPARE(word16(block, 32), uint16_t(1161));
        QCOMPARE(block[3], uint8_t(10));
        QCOMPARE(block[0], uint8_t(9));
    }

    void boxesOutsideCalibrationModeAndUnreadableBlock()
    {
        Session s("16:0");
        QVERIFY(s.started);
        NetworkConfigDialog* d = open(s);
        QVERIFY(d);
        QVERIFY(!edit(d, 1049)->isEnabled());
        QVERIFY(!check(d, 1098)->isEnabled());
        QVERIFY(check(d, 1090)->isEnabled());
        QVERIFY(!check(d, 1105)->isEnabled()); // CRIX only
        clickControl(d, IDC_CANCEL);
        QVERIFY(!DLG_SYSTEM_CONFIG::dialog());

        // A block that does not arrive is reported; no dialog shows zeros as a configuration.
        QStringList captions;
        ModalDriver driver([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                captions << box->windowTitle();
                box->accept();
            }
        });
        telosim::Faults faults;
        faults.errorStatus = 100;
        s.supply()->setFaults(faults);
        s.window()->runCommand(ID_SYSTEM_CONFIGURATION);
        s.supply()->setFaults({});
        QVERIFY(!DLG_SYSTEM_CONFIG::dialog());
        QCOMPARE(captions.size(), 1);
        QVERIFY(captions[0].contains("could not be read"));
    }
};

QTEST_MAIN(NetworkConfigDialogTest)
#include "NetworkConfigDialogTest.moc"
