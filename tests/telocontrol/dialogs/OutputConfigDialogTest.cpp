// The output configuration dialog against the in-process simulated supply: what an edit sends
// (counted in the supply's write log), the regulation-bit rules, the failure-action combos, the
// factory maxima, the refresh that leaves typing alone, and how the main window opens it.

#include "../gui/GuiTestSupport.h"

#include "dialogs/OutputConfigDialog.h"
#include "dialogs/QtDialogHelpers.h"
#include "link/FrameProtocol.h"
#include "psconfig/ModuleFileIo.h"
#include "psconfig/ReadConfigDialog.h"
#include "shell/MenuCommands.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <fstream>

namespace
{

uint16_t word16(const uint8_t* image, size_t offset)
{
    return static_cast<uint16_t>(image[offset] | image[offset + 1] << 8);
}

// Parameter-port writes to channel n in the supply's write log: (port, value) pairs.
std::vector<std::pair<uint32_t, uint32_t>> parameterWrites(telosim::SimulatedSupply* supply, int n)
{
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (const auto& w : supply->writeLog()) {
        if (w.module != (0x80 | n) || !w.hasAddress || (w.address >> 16) != 1)
            continue;
        uint32_t value = 0;
        for (size_t i = 0; i < w.data.size(); ++i)
            value |= uint32_t(w.data[i]) << (8 * i);
        writes.emplace_back(w.address & 0xFFFF, value);
    }
    return writes;
}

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

// Opens the dialog from the menu for channel n.
OutputConfigDialog* openFor(Session& s, int n)
{
    if (!s.window()->selectAndNotify(n))
        qFatal("channel %d not present", n);
    s.window()->runCommand(ID_OUTPUT_CONFIGURATION);
    return DLG_MODULE_USER_CONFIG::dialog();
}

} // namespace

class OutputConfigDialogTest : public QObject
{
    Q_OBJECT
private slots:
    void changedFieldGoesThroughItsSetterAlone()
    {
        Session s("16:0-3");
        QVERIFY(s.started);
        OutputConfigDialog* d = openFor(s, 2);
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QString("[SN SIM0001] U2 Output Configuration"));
        QCOMPARE(d->channel(), 2);
        QCOMPARE(edit(d, 1029)->text(), QString("10"));

        s.supply()->clearWriteLog();
        typeInto(edit(d, 1029), "500");
        clickControl(d, IDC_OK);
        QCOMPARE(parameterWrites(s.supply(), 2), (std::vector<std::pair<uint32_t, uint32_t>>{{0x2006, 500}}));
        QCOMPARE(s.supply()->writeLog().size(), size_t(1));
        QCOMPARE(word16(s.supply()->channelState(2).userConfig, 6), uint16_t(500));
        QCOMPARE(channelTable.channel[2].userData().rampUp, uint16_t(500));
        QCOMPARE(edit(d, 1029)->text(), QString("500")); // refilled from the channel

        // A scaled value: volts in, raw out.
        s.supply()->clearWriteLog();
        typeInto(edit(d, 1007), "7,5"); // a decimal comma is accepted
        clickControl(d, IDC_OK);
        QCOMPARE(parameterWrites(s.supply(), 2), (std::vector<std::pair<uint32_t, uint32_t>>{{0x2002, 7680}}));
    }

    void unchangedDialogWritesNothingEvenWhereTheDisplayRounds()
    {
        Session s("16:0-1");
        QVERIFY(s.started);
        // A raw value that the field's three decimals (one fewer than a step of 2^-10 V needs)
        // cannot show exactly, and that the shown text would read back as a neighbour.
        int raw = 0;
        for (int r = 20000; r < 30000 && !raw; ++r) {
            char shown[32];
            std::snprintf(shown, sizeof shown, "%.3f", std::ldexp(r, -10));
            if (std::lround(std::atof(shown) * 1024) != r)
                raw = r;
        }
        QVERIFY(raw != 0);
        QVERIFY(channelTable.channel[1].MODULE_USER_CONFIG::maxUSense(static_cast<int16_t>(raw)));

        OutputConfigDialog* d = openFor(s, 1);
        QVERIFY(d);
        s.supply()->clearWriteLog();
        clickControl(d, IDC_OK);
        check(d, 1117)->click(); // a flag box applies too: only its own word goes out
        QCOMPARE(parameterWrites(s.supply(), 1), (std::vector<std::pair<uint32_t, uint32_t>>{{0x201C, 0x0001}}));
        QCOMPARE(int(word16(s.supply()->channelState(1).userConfig, 14)), raw);
    }

    void regulationBits()
    {
        Session s("16:0-1");
        QVERIFY(s.started);
        OutputConfigDialog* d = openFor(s, 0);
        QVERIFY(d);
        auto flags = [&] { return word16(s.supply()->channelState(0).userConfig, 28); };

        // Slow regulation brings moderate regulation with it.
        check(d, 1119)->click();
        QCOMPARE(flags() & 0x0006, 0x0006);
        QVERIFY(check(d, 1118)->isChecked());
        // Clearing moderate regulation clears slow regulation.
        check(d, 1118)->click();
        QCOMPARE(flags() & 0x0006, 0);
        QVERIFY(!check(d, 1119)->isChecked());

        // With the internal sense connection the two regulation boxes are disabled.
        QVERIFY(check(d, 1118)->isEnabled());
        check(d, 1126)->click();
        QCOMPARE(flags() & 0x0008, 0x0008);
        QVERIFY(!check(d, 1118)->isEnabled());
        QVERIFY(!check(d, 1119)->isEnabled());
    }

    void loneComboKeepsTheOtherActionBits()
    {
        Session s("16:0-1");
        QVERIFY(s.started);
        // Bits 12-13 have no combo; they must survive.
        QVERIFY(channelTable.channel[1].MODULE_USER_CONFIG::errorAction(0x7555));
        OutputConfigDialog* d = openFor(s, 1);
        QVERIFY(d);
        auto* combo = qobject_cast<QComboBox*>(dialogItem(d, 1065));
        QVERIFY(combo);
        QCOMPARE(combo->count(), 4);
        QCOMPARE(combo->currentIndex(), 1);
        QCOMPARE(combo->itemText(3), QString("Switch all channels off."));

        s.supply()->clearWriteLog();
        combo->setCurrentIndex(3);
        emit combo->activated(3); // as the operator's choice
        clickControl(d, IDC_OK);
        QCOMPARE(parameterWrites(s.supply(), 1), (std::vector<std::pair<uint32_t, uint32_t>>{{0x200A, 0x755D}}));
        QCOMPARE(word16(s.supply()->channelState(1).userConfig, 10), uint16_t(0x755D));
    }

    void factoryMaxima_data()
    {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<bool>("calibration");
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("editable");
        QTest::addColumn<uint32_t>("port");
        QTest::newRow("KV740 maxUnom") << "16:0" << false << 1008 << false << 0x1022u;
        QTest::newRow("KV740 maxUSense") << "16:0" << false << 1075 << false << 0x1026u;
        QTest::newRow("KV740 -ac maxUnom") << "16:0" << true << 1008 << true << 0x1022u;
        QTest::newRow("KV740 -ac maxPower") << "16:0" << true << 1080 << true << 0x102Eu;
        QTest::newRow("VQZ maxUSense") << "17:0" << false << 1075 << true << 0x1026u;
        QTest::newRow("VQZ maxPower") << "17:0" << false << 1080 << true << 0x102Eu;
    }
    void factoryMaxima()
    {
        QFETCH(QString, spec);
        QFETCH(bool, calibration);
        QFETCH(int, id);
        QFETCH(bool, editable);
        QFETCH(uint32_t, port);
        std::vector<const char*> args;
        if (calibration)
            args.push_back("-ac");
        const QByteArray specText = spec.toLatin1();
        Session s(specText.constData(), args);
        QVERIFY(s.started);
        OutputConfigDialog* d = openFor(s, 0);
        QVERIFY(d);
        QCOMPARE(edit(d, id)->isReadOnly(), !editable);
        // A text that somehow got there, even marked as edited, is not read back from a
        // read-only field; a writable one takes what was typed.
        s.supply()->clearWriteLog();
        const QString text = id == 1080 ? "100" : "20";
        if (editable) {
            typeInto(edit(d, id), text);
        } else {
            edit(d, id)->setText(text);
            emit edit(d, id)->textEdited(text);
        }
        clickControl(d, IDC_OK);
        const auto writes = parameterWrites(s.supply(), 0);
        if (editable) {
            QCOMPARE(writes.size(), size_t(1));
            QCOMPARE(writes[0].first, port);
        } else {
            QVERIFY(writes.empty());
        }
    }

    void alternativeTemplateOnVqz()
    {
        Session s("17:0-1");
        QVERIFY(s.started);
        OutputConfigDialog* d = openFor(s, 1);
        QVERIFY(d);
        QVERIFY(!d->standardTemplate());
        QVERIFY(!dialogItem(d, 1007));
        QVERIFY(!dialogItem(d, 1071));
        QCOMPARE(edit(d, 1031)->text(), QString("1.250"));
        s.supply()->clearWriteLog();
        typeInto(edit(d, 1031), "2.5");
        clickControl(d, IDC_OK);
        // The scaling factor is one 4-byte write over Unom/Inom.
        QCOMPARE(parameterWrites(s.supply(), 1), (std::vector<std::pair<uint32_t, uint32_t>>{{0x2002, 0x40200000}}));
    }

    void refreshLeavesTypingAloneAndSelectionIsFollowed()
    {
        Session s("16:0-3");
        QVERIFY(s.started);
        OutputConfigDialog* d = openFor(s, 0);
        QVERIFY(d);
        edit(d, 1007)->setFocus();
        typeInto(edit(d, 1007), "12.3");
        for (int i = 0; i < 4; ++i)
            QVERIFY(s.window()->pollTick());
        QCoreApplication::processEvents();
        QCOMPARE(edit(d, 1007)->text(), QString("12.3"));
        QVERIFY(!edit(d, ID_SENSE_VOLTAGE)->text().isEmpty());

        // Another channel selected: the dialog follows with the new channel's values.
        QVERIFY(s.window()->selectAndNotify(3));
        QTRY_COMPARE(d->channel(), 3);
        QCOMPARE(d->windowTitle(), QString("[SN SIM0001] U3 Output Configuration"));
        QCOMPARE(edit(d, 1007)->text(), QString("8.000"));

        // The menu entry closes it again; a right click on a line opens it.
        s.window()->runCommand(ID_OUTPUT_CONFIGURATION);
        QVERIFY(!DLG_MODULE_USER_CONFIG::dialog());
        emit s.list()->channelContextClicked(1);
        QVERIFY(DLG_MODULE_USER_CONFIG::dialog());
        QCOMPARE(DLG_MODULE_USER_CONFIG::dialog()->channel(), 1);
        QCOMPARE(selectedChannel, 1);
    }

    void onOffAndCancel()
    {
        Session s("16:0-1");
        QVERIFY(s.started);
        OutputConfigDialog* d = openFor(s, 1);
        QVERIFY(d);
        clickControl(d, IDC_ON);
        QVERIFY(s.channelOn(1));
        clickControl(d, IDC_OFF);
        QVERIFY(!s.channelOn(1));
        // A refused ON is told as such (before, it went unnoticed).
        {
            QStringList boxes;
            ModalDriver driver([&](QWidget* modal) {
                if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                    boxes << box->text();
                    box->accept();
                }
            });
            telosim::Faults refuse;
            refuse.errorStatus = 1;
            refuse.faultsAfter = 16; // the re-read of both groups (8 frames each) comes first
            s.supply()->setFaults(refuse);
            clickControl(d, IDC_ON);
            QTRY_COMPARE(boxes, QStringList{"The supply refused to switch U1 on."});
            QVERIFY(!s.channelOn(1));
        }

        // CANCEL closes without reading the fields.
        s.supply()->clearWriteLog();
        typeInto(edit(d, 1029), "77");
        QPointer<OutputConfigDialog> guard(d);
        clickControl(d, IDC_CANCEL);
        QVERIFY(!DLG_MODULE_USER_CONFIG::dialog());
        QTRY_VERIFY(guard.isNull());
        QVERIFY(s.supply()->writeLog().empty());
    }

    // An open dialog under a file restore. Before, the dialog kept showing 77 and its OK wrote
    // 77 back over the file's 20.
    void fileRestoreUnderAnOpenDialogIsShownAndNotUndone()
    {
        Session s("16:0-7");
        QVERIFY(s.started);
        OutputConfigDialog* d = openFor(s, 4);
        QVERIFY(d);
        typeInto(edit(d, 1030), "77");
        clickControl(d, IDC_OK);
        QCOMPARE(word16(s.supply()->channelState(4).userConfig, 8), uint16_t(77));
        typeInto(edit(d, 1029), "300"); // typed, not yet confirmed

        QTemporaryDir folder;
        const QString path = folder.filePath("restore.pscfg");
        std::ofstream(path.toStdString()) << "<PsConfig><Output><U4><User rampDown=\"20\"/></U4></Output></PsConfig>";
        moduleFileIo.filePath = path.toStdString();
        ModalDriver driver([](QWidget* modal) {
            if (auto* read = qobject_cast<ReadConfigDialog*>(modal)) {
                read->findChild<QCheckBox*>(controlName(IDC_READ_USER_DATA))->setChecked(true);
                auto* list = read->findChild<QListWidget*>(controlName(IDC_DEVICE_CHANNELS));
                list->clearSelection();
                list->item(4)->setSelected(true);
                read->accept();
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                box->accept();
            }
        });
        s.window()->runCommand(ID_READ_CONFIGURATION);
        QCOMPARE(word16(s.supply()->channelState(4).userConfig, 8), uint16_t(20));
        // The dialog shows what the channel holds now; what the operator is typing stays.
        QTRY_COMPARE(edit(d, 1030)->text(), QString("20"));
        QCOMPARE(edit(d, 1029)->text(), QString("300"));

        // OK writes what was typed, and nothing of what the dialog showed before.
        s.supply()->clearWriteLog();
        clickControl(d, IDC_OK);
        QCOMPARE(parameterWrites(s.supply(), 4), (std::vector<std::pair<uint32_t, uint32_t>>{{0x2006, 300}}));
        QCOMPARE(word16(s.supply()->channelState(4).userConfig, 8), uint16_t(20));
        moduleFileIo.filePath.clear();
    }

    // A change from the other dialog or from the main window's commands is shown too.
    void changesFromElsewhereRefillTheFieldsNotBeingEdited()
    {
        Session s("16:0-3");
        QVERIFY(s.started);
        OutputConfigDialog* d = openFor(s, 2);
        QVERIFY(d);
        typeInto(edit(d, 1069), "1,5");
        QVERIFY(channelTable.channel[2].setUnom(9.0)); // as the calibration wizard would
        QVERIFY(channelTable.channel[2].MODULE_USER_CONFIG::maxTimeout(12));
        QTRY_COMPARE(edit(d, 1007)->text(), QString("9.000"));
        QCOMPARE(edit(d, 1078)->text(), QString("12"));
        QCOMPARE(edit(d, 1069)->text(), QString("1,5"));
        s.supply()->clearWriteLog();
        clickControl(d, IDC_OK);
        QCOMPARE(parameterWrites(s.supply(), 2), (std::vector<std::pair<uint32_t, uint32_t>>{{0x200C, 1536}}));
    }

    // Typed numbers are taken exactly or refused with the field, its range and unit; then
    // nothing at all is sent and the focus is on that field. Before, 70000 went out as 4464.
    void typedNumbersAreTakenExactlyOrRefused_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("beyond 16 bits") << 1029 << "70000"
                                        << "Ramp Up: 70000 is out of range (0 ... 65535 V/s)";
        QTest::newRow("negative") << 1029 << "-1"
                                  << "Ramp Up: -1 is out of range (0 ... 65535 V/s)";
        QTest::newRow("letters") << 1076 << "abc"
                                 << "max. Power: \"abc\" is no number (0 ... 65535 W)";
        QTest::newRow("trailing text") << 1078 << "12s"
                                       << "Communication Timeout: \"12s\" is no number (0 ... 65535)";
        QTest::newRow("empty") << 1073 << ""
                               << "max. Temperature: the field is empty (-32768 ... 32767 \u00B0C)";
        QTest::newRow("group") << 1021 << "0"
                               << "Group Number: 0 is out of range (1 ... 127)";
        QTest::newRow("scaled, the field's range") << 1070 << "40"
                                                   << "Value 40.000000 is too large (maximum is 31.999023)";
        QTest::newRow("scaled, letters") << 1072 << "x"
                                         << "max. Current: \"x\" is no number (-8 ... 7.99976 A)";
    }
    void typedNumbersAreTakenExactlyOrRefused()
    {
        QFETCH(int, id);
        QFETCH(QString, text);
        QFETCH(QString, message);
        Session s("16:0-1");
        QVERIFY(s.started);
        OutputConfigDialog* d = openFor(s, 1);
        QVERIFY(d);
        QStringList boxes;
        ModalDriver driver([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes << box->text();
                box->accept();
            }
        });
        s.supply()->clearWriteLog();
        typeInto(edit(d, 1030), "33"); // a good value beside the bad one goes out neither
        typeInto(edit(d, id), text);
        clickControl(d, IDC_OK);
        QTRY_COMPARE(boxes, QStringList{message});
        QVERIFY(s.supply()->writeLog().empty());
        QCOMPARE(edit(d, id)->text(), text);
        QCOMPARE(d->focusWidget(), edit(d, id));
        // Corrected, both go out.
        typeInto(edit(d, id), id == 1021 || id == 1072 ? "5" : "20");
        clickControl(d, IDC_OK);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(parameterWrites(s.supply(), 1).size(), size_t(2));
        QCOMPARE(word16(s.supply()->channelState(1).userConfig, 8), uint16_t(33));
    }

    void refusedValueKeepsTheOldOne()
    {
        Session s("16:0-1");
        QVERIFY(s.started);
        OutputConfigDialog* d = openFor(s, 0);
        QVERIFY(d);
        QStringList boxes, texts;
        ModalDriver driver([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes << box->windowTitle();
                texts << box->text();
                box->accept();
            }
        });
        // 31 V is above the channel's maximum of 30 V: the channel refuses it. The caption as the
        // setters name it; the body says what was refused and the maximum shown beside it
        // (before, "No valid reply from the power supply").
        typeInto(edit(d, 1007), "31");
        typeInto(edit(d, 1029), "40");
        clickControl(d, IDC_OK);
        QCOMPARE(boxes, QStringList{"MODULE_USER_CONFIG::Unom: Error Code 0x3"});
        QCOMPARE(texts,
                 QStringList{"The supply refused Sense Voltage 31 V (result code 3). The channel's maximum is 30 V."});
        QCOMPARE(edit(d, 1007)->text(), QString("5.000"));
        QCOMPARE(edit(d, 1029)->text(), QString("40")); // the other fields still went out
    }

    // The picture of a refusal for docs/: TELO_SCREENSHOT_DIR=docs, under a real display.
    void screenshotOfARefusal()
    {
        const QByteArray dir = qgetenv("TELO_SCREENSHOT_DIR");
        if (dir.isEmpty())
            QSKIP("TELO_SCREENSHOT_DIR not set");
        Session s("16:0-3");
        QVERIFY(s.started);
        OutputConfigDialog* d = openFor(s, 1);
        QVERIFY(d);
        bool saved = false;
        ModalDriver driver([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                QTest::qWait(200);
                saved = box->grab().save(QString::fromLocal8Bit(dir) + "/refusal-message.png");
                box->accept();
            }
        });
        typeInto(edit(d, 1007), "31");
        clickControl(d, IDC_OK);
        QVERIFY(saved);
    }

    // The README's picture: TELO_SCREENSHOT_DIR=docs, run under a real display (xvfb-run).
    void screenshot()
    {
        const QByteArray dir = qgetenv("TELO_SCREENSHOT_DIR");
        if (dir.isEmpty())
            QSKIP("TELO_SCREENSHOT_DIR not set");
        Session s("16:0-11", {"-ac"});
        QVERIFY(s.started);
        QCOMPARE(sendCommandWord(channelModule(3), COMMAND_WORD_ON), 2);
        s.supply()->advanceClock(std::chrono::seconds(2));
        OutputConfigDialog* d = openFor(s, 3);
        QVERIFY(d);
        for (int i = 0; i < 12; ++i)
            s.window()->pollTick();
        QTest::qWait(200);
        QVERIFY(d->grab().save(QString::fromLocal8Bit(dir) + "/output-configuration.png"));
    }
};

QTEST_MAIN(OutputConfigDialogTest)
#include "OutputConfigDialogTest.moc"
