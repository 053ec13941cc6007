// The output calibration dialog against the in-process simulated supply, whose channels have
// hidden converter errors: the wizard's voltage and current runs, typed in from what a reference
// meter at the channel shows, must leave the channel within 0.1 % of full scale of the truth.
// Also: the read-only view outside calibration mode and the module-id move.

#include "../gui/GuiTestSupport.h"

#include "dialogs/CalibrationDialog.h"
#include "dialogs/OutputConfigDialog.h"
#include "dialogs/QtDialogHelpers.h"
#include "link/FrameProtocol.h"
#include "shell/MenuCommands.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyle>

#include <cmath>
#include <limits>

namespace
{

// Full scale of the simulated channels: maxUnom 30 V, maxInom 7.5 A.
constexpr double voltTolerance = 0.001 * 30.0;
constexpr double ampereTolerance = 0.001 * 7.5;

std::shared_ptr<usbx::Device> channelsWithErrors(const char* spec, uint32_t seed)
{
    auto options = telosim::SupplyOptions::parse(spec);
    if (!options)
        qFatal("bad supply spec %s", spec);
    options->calibrationErrorSeed = seed;
    options->manualClock = false; // the outputs settle on their own while the wizard waits
    return usbx::makeSimulatedDevice(*options);
}

QLineEdit* edit(QWidget* dialog, int id)
{
    auto* e = qobject_cast<QLineEdit*>(dialogItem(dialog, id));
    if (!e)
        qFatal("no edit id%d", id);
    return e;
}

CalibrationDialog* openFor(Session& s, int n)
{
    if (!s.window()->selectAndNotify(n))
        qFatal("channel %d not present", n);
    s.window()->runCommand(ID_OUTPUT_CALIBRATION);
    return DLG_MODULE_SYSTEM_CONFIG::dialog();
}

// Lets the output settle, then polls so that the dialog's averaged readings hold only new samples.
void settleAndPoll(Session& s)
{
    QTest::qWait(150);
    for (int i = 0; i < 12; ++i) {
        s.window()->pollTick();
        QCoreApplication::processEvents();
    }
}

using State = CalibrationWizard::State;

State wizardState()
{
    return DLG_MODULE_SYSTEM_CONFIG::wizard.state();
}

QString meter(double value)
{
    return QString::number(value, 'f', 5);
}

// What the channel reports now, read the way the poll reads it.
MODULE_MEASURE_DATA reading(int n)
{
    MODULE_MEASURE_DATA m{};
    if (readMeasurementBlock(0, n, reinterpret_cast<uint8_t*>(&m), 8) != READ_OK)
        qFatal("no measurement of channel %d", n);
    return m;
}

} // namespace

class CalibrationDialogTest : public QObject
{
    Q_OBJECT
private slots:
    void wizardCalibratesAgainstTheHiddenErrors()
    {
        Session s({channelsWithErrors("16:0", 7)}, {"-ac"});
        QVERIFY(s.started);
        YKR& ch = channelTable.channel[0];
        // No ramps, no supervision in the way, no load for the voltage run.
        QVERIFY(ch.MODULE_USER_CONFIG::rampUp(0));
        QVERIFY(ch.MODULE_USER_CONFIG::rampDown(0));
        QVERIFY(ch.MODULE_USER_CONFIG::errorAction(0));
        s.supply()->setLoad(0, std::numeric_limits<double>::infinity());
        QCOMPARE(sendCommandWord(channelModule(0), COMMAND_WORD_ON), 2);

        // Before: the channel is off by more than the tolerance, in what it makes and reports.
        QVERIFY(ch.setUnom(15.0));
        QTest::qWait(150);
        telosim::ChannelState truth = s.supply()->channelState(0);
        QVERIFY2(std::fabs(truth.senseVolts - 15.0) > voltTolerance, qPrintable(meter(truth.senseVolts)));
        QVERIFY(std::fabs(ch.toVolts(reading(0).uSense) - truth.senseVolts) > voltTolerance);

        CalibrationDialog* d = openFor(s, 0);
        QVERIFY(d);
        QVERIFY(!d->readOnly());

        // Voltage run.
        clickControl(d, 1133);
        QCOMPARE(wizardState(), State::VoltageLow);
        QVERIFY(dialogItem(d, 1135)->isVisibleTo(d));
        QVERIFY(!dialogItem(d, 1113)->isVisibleTo(d));
        QCOMPARE(ch.userData().Unom, static_cast<int16_t>(ch.systemData().maxUnom / 4));
        settleAndPoll(s);
        typeInto(edit(d, 1054), meter(s.supply()->channelState(0).senseVolts));
        d->command(IDC_OK);
        QCOMPARE(wizardState(), State::VoltageHigh);
        settleAndPoll(s);
        typeInto(edit(d, 1056), meter(s.supply()->channelState(0).senseVolts));
        d->command(IDC_OK); // calibrates, then samples the internal set value twice
        QCOMPARE(wizardState(), State::Idle);
        QVERIFY(!d->sampling());
        QVERIFY(ch.userData().flags & 0x0008); // left with internal sense
        QCOMPARE(ch.userData().Unom, ch.systemData().maxUnom);

        // After: set values and readings within the tolerance, with both sense connections.
        for (double volts : {5.0, 15.0, 25.0}) {
            QVERIFY(ch.setUnom(volts));
            QTest::qWait(150);
            truth = s.supply()->channelState(0);
            const MODULE_MEASURE_DATA m = reading(0);
            QVERIFY2(std::fabs(truth.terminalVolts - volts) <= voltTolerance, qPrintable(meter(truth.terminalVolts)));
            QVERIFY(std::fabs(ch.toVolts(m.uModule) - truth.terminalVolts) <= voltTolerance);
            QVERIFY(std::fabs(ch.toVolts(m.uSense) - truth.senseVolts) <= voltTolerance);
        }
        QVERIFY(ch.MODULE_USER_CONFIG::flags(static_cast<uint16_t>(ch.userData().flags & ~0x0008)));
        for (double volts : {5.0, 15.0, 25.0}) {
            QVERIFY(ch.setUnom(volts));
            QTest::qWait(150);
            truth = s.supply()->channelState(0);
            QVERIFY2(std::fabs(truth.senseVolts - volts) <= voltTolerance, qPrintable(meter(truth.senseVolts)));
            QVERIFY(std::fabs(ch.toVolts(reading(0).uSense) - truth.senseVolts) <= voltTolerance);
        }

        // Current run, with the ampere meter as a short circuit at the load.
        s.supply()->setLoad(0, 0.0);
        QVERIFY(ch.setInom(4.0));
        QTest::qWait(150);
        truth = s.supply()->channelState(0);
        QVERIFY(std::fabs(truth.amperes - 4.0) > ampereTolerance);
        clickControl(d, 1134);
        QCOMPARE(wizardState(), State::CurrentLow);
        settleAndPoll(s);
        typeInto(edit(d, 1062), meter(s.supply()->channelState(0).amperes));
        d->command(IDC_OK);
        QCOMPARE(wizardState(), State::CurrentHigh);
        settleAndPoll(s);
        typeInto(edit(d, 1063), meter(s.supply()->channelState(0).amperes));
        d->command(IDC_OK);
        QCOMPARE(wizardState(), State::Idle);
        for (double amperes : {2.0, 4.0, 6.0}) {
            QVERIFY(ch.setInom(amperes));
            QTest::qWait(150);
            truth = s.supply()->channelState(0);
            QVERIFY2(std::fabs(truth.amperes - amperes) <= ampereTolerance, qPrintable(meter(truth.amperes)));
            QVERIFY(std::fabs(ch.toAmperes(reading(0).iModule) - truth.amperes) <= ampereTolerance);
        }
    }

    // Escape while the wizard samples the internal set value, and Escape or CANCEL while it waits
    // for a reading. Before, Escape during "Sampling..." closed the dialog and left the channel
    // at 75 % with three quantities rewritten, and the standard template had no CANCEL.
    void escapeOrCancelStopsTheRunAndPutsTheChannelBack()
    {
        Session s({channelsWithErrors("16:0", 3)}, {"-ac"});
        QVERIFY(s.started);
        YKR& ch = channelTable.channel[0];
        QVERIFY(ch.MODULE_USER_CONFIG::rampUp(0));
        QVERIFY(ch.MODULE_USER_CONFIG::rampDown(0));
        QVERIFY(ch.MODULE_USER_CONFIG::errorAction(0));
        QVERIFY(ch.setUnom(12.0));
        QVERIFY(ch.setInom(2.5));
        s.supply()->setLoad(0, std::numeric_limits<double>::infinity());
        QCOMPARE(sendCommandWord(channelModule(0), COMMAND_WORD_ON), 2);
        const MODULE_USER_CONFIG_DATA before = ch.userData();
        QVERIFY(!(before.flags & 0x0008)); // senses at the load
        const uint16_t uModulGain = calibrationGain(ch, CAL_UMODUL);
        const uint16_t uInternalGain = calibrationGain(ch, CAL_UINTERNAL);

        CalibrationDialog* d = openFor(s, 0);
        QVERIFY(d);
        QVERIFY(dialogItem(d, IDC_CANCEL)); // the CANCEL the prompt names
        QVERIFY(dialogItem(d, IDC_CANCEL)->isEnabled());
        QStringList boxes;
        ModalDriver driver([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes << box->text();
                box->accept();
            }
        });
        auto userWord = [&](size_t offset) {
            const telosim::ChannelState state = s.supply()->channelState(0);
            return static_cast<uint16_t>(state.userConfig[offset] | state.userConfig[offset + 1] << 8);
        };

        clickControl(d, 1133);
        QCOMPARE(wizardState(), State::VoltageLow);
        settleAndPoll(s);
        typeInto(edit(d, 1054), meter(s.supply()->channelState(0).senseVolts));
        d->command(IDC_OK);
        QCOMPARE(wizardState(), State::VoltageHigh);
        settleAndPoll(s);
        typeInto(edit(d, 1056), meter(s.supply()->channelState(0).senseVolts));
        QPointer<CalibrationDialog> guard(d);
        bool sawSampling = false;
        QTimer::singleShot(200, d, [&] {
            sawSampling = d->sampling();
            QTest::keyClick(d, Qt::Key_Escape);
        });
        d->command(IDC_OK); // calibrates three quantities, then samples: Escape stops it there
        QVERIFY(sawSampling);
        QCOMPARE(wizardState(), State::Idle);
        QVERIFY(!guard.isNull());
        QCOMPARE(DLG_MODULE_SYSTEM_CONFIG::dialog(), d); // the dialog stays
        QTRY_COMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].contains("stopped by the operator while sampling"), qPrintable(boxes[0]));
        QVERIFY2(boxes[0].contains("Calibrated: UModul, USense, UNominal."), qPrintable(boxes[0]));
        QVERIFY2(boxes[0].contains("Not calibrated: UInternal."), qPrintable(boxes[0]));
        QVERIFY2(boxes[0].contains("are back as they were"), qPrintable(boxes[0]));
        // The channel holds its nominal values and sense connection of before the run, and the
        // calibrations that the run completed.
        QCOMPARE(userWord(2), static_cast<uint16_t>(before.Unom));
        QCOMPARE(userWord(4), static_cast<uint16_t>(before.Inom));
        QCOMPARE(userWord(28) & 0x0008, 0);
        QVERIFY(calibrationGain(ch, CAL_UMODUL) != uModulGain);
        QCOMPARE(calibrationGain(ch, CAL_UINTERNAL), uInternalGain);

        // CANCEL while the run waits for a reading stops it the same way; the dialog stays.
        clickControl(d, 1133);
        QCOMPARE(wizardState(), State::VoltageLow);
        QCOMPARE(userWord(2), static_cast<uint16_t>(ch.systemData().maxUnom / 4));
        clickControl(d, IDC_CANCEL);
        QCOMPARE(wizardState(), State::Idle);
        QTRY_COMPARE(boxes.size(), 2);
        QVERIFY2(boxes[1].contains("Calibrated: nothing."), qPrintable(boxes[1]));
        QCOMPARE(userWord(2), static_cast<uint16_t>(before.Unom));
        QCOMPARE(DLG_MODULE_SYSTEM_CONFIG::dialog(), d);
        // With no run, Escape closes the dialog.
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(!DLG_MODULE_SYSTEM_CONFIG::dialog());
        QTRY_VERIFY(guard.isNull());
    }

    // A point in current limit, and readings that give no calibration the channel can hold
    // (millivolts typed for volts). Before, the wizard wrote UNominal and UInternal gains of
    // 65535 without a word.
    void wizardRefusesPointsAndResultsThatWouldMiscalibrate()
    {
        Session s({channelsWithErrors("16:0", 5)}, {"-ac"});
        QVERIFY(s.started);
        YKR& ch = channelTable.channel[0];
        QVERIFY(ch.MODULE_USER_CONFIG::rampUp(0));
        QVERIFY(ch.MODULE_USER_CONFIG::rampDown(0));
        QVERIFY(ch.MODULE_USER_CONFIG::errorAction(0));
        QVERIFY(ch.setInom(3.0));
        s.supply()->setLoad(0, 5.0); // 22.5 V would need 4.5 A: current limit at the high point
        QCOMPARE(sendCommandWord(channelModule(0), COMMAND_WORD_ON), 2);
        CalibrationDialog* d = openFor(s, 0);
        QVERIFY(d);
        QStringList boxes;
        ModalDriver driver([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes << box->text();
                box->accept();
            }
        });
        auto systemWrites = [&] {
            int n = 0;
            for (const auto& w : s.supply()->writeLog())
                n += w.hasAddress && (w.address & 0x3F000) == 0x11000;
            return n;
        };

        clickControl(d, 1133);
        settleAndPoll(s);
        typeInto(edit(d, 1054), meter(s.supply()->channelState(0).senseVolts));
        d->command(IDC_OK);
        QCOMPARE(wizardState(), State::VoltageHigh);
        settleAndPoll(s);
        QVERIFY(s.supply()->channelState(0).status & STATUS_ILIMIT);
        s.supply()->clearWriteLog();
        typeInto(edit(d, 1056), meter(s.supply()->channelState(0).senseVolts));
        d->command(IDC_OK);
        QTRY_COMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].contains("The point is not taken: the channel is in current limit"), qPrintable(boxes[0]));
        QCOMPARE(wizardState(), State::VoltageHigh); // the step waits for the next OK
        QCOMPARE(systemWrites(), 0);

        // Without the load, but with the reading typed in millivolts.
        s.supply()->setLoad(0, std::numeric_limits<double>::infinity());
        settleAndPoll(s);
        typeInto(edit(d, 1056), meter(1000 * s.supply()->channelState(0).senseVolts));
        d->command(IDC_OK);
        QTRY_COMPARE(boxes.size(), 2);
        QVERIFY2(boxes[1].contains("does not fit"), qPrintable(boxes[1]));
        QVERIFY2(boxes[1].contains("check the readings and their units"), qPrintable(boxes[1]));
        QCOMPARE(wizardState(), State::VoltageHigh);
        QCOMPARE(systemWrites(), 0);

        // The right reading: the run goes on and ends.
        typeInto(edit(d, 1056), meter(s.supply()->channelState(0).senseVolts));
        d->command(IDC_OK);
        QCOMPARE(wizardState(), State::Idle);
        QCOMPARE(boxes.size(), 2);
        for (CalQuantity q : {CAL_UMODUL, CAL_USENSE, CAL_UNOMINAL, CAL_UINTERNAL}) {
            QVERIFY(calibrationGain(ch, q) > 16384);
            QVERIFY(calibrationGain(ch, q) < 49152);
        }
    }

    // The channel takes the new offset and refuses the new gain: the dialog says so and shows
    // what the channel holds. Before, the record took both before sending, and the dialog showed
    // a gain the channel did not have.
    void calShowsWhatTheChannelHoldsAfterARefusal()
    {
        Session s("16:0-1", {"-ac"});
        QVERIFY(s.started);
        CalibrationDialog* d = openFor(s, 1);
        QVERIFY(d);
        QStringList boxes;
        ModalDriver driver([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes << box->windowTitle() + ": " + box->text();
                box->accept();
            }
        });
        CALIBRATION_POINTS& p = calibrationPointTable[CAL_USENSE];
        p = {1.0, 1.02, 10.0, 10.1};
        s.supply()->refuseParameter(1, 0x1014, 1); // calUSenGain
        clickControl(d, 1113);
        QTRY_COMPARE(boxes.size(), 2);
        QVERIFY2(boxes[0].contains("MODULE_SYSTEM_CONFIG::calUSenGain: Error Code 0x3"), qPrintable(boxes[0]));
        QVERIFY2(boxes[0].contains("The supply refused USense Gain 32479 (result code 3)."), qPrintable(boxes[0]));
        QVERIFY2(boxes[1].contains("took the new USense offset but not the new gain 32479"), qPrintable(boxes[1]));
        QCOMPARE(edit(d, 1074)->text(), QString("32768"));  // the gain it holds
        QCOMPARE(edit(d, 1053)->text(), QString("0.0107")); // the new offset, raw 11
        QCOMPARE(calibrationGain(channelTable.channel[1], CAL_USENSE), uint16_t(32768));
    }

    void readOnlyOutsideCalibrationMode()
    {
        Session s("16:0-1");
        QVERIFY(s.started);
        CalibrationDialog* d = openFor(s, 1);
        QVERIFY(d);
        QVERIFY(d->readOnly());
        QCOMPARE(d->windowTitle(), QString("[SN SIM0001] U1 Output Calibration (read only)"));
        QVERIFY(edit(d, 1074)->isReadOnly());
        QCOMPARE(edit(d, 1074)->text(), QString("32768"));
        QCOMPARE(edit(d, 1077)->text(), QString("1001"));
        // Read-only looks read-only (before, white fields and active-looking buttons that did
        // nothing): no edit shows the white of a field that takes input, the buttons that would
        // change the channel and the flag boxes are inactive; CANCEL closes.
        for (QLineEdit* e : d->findChildren<QLineEdit*>()) {
            QVERIFY(e->isReadOnly());
            QCOMPARE(e->palette().color(QPalette::Base), e->palette().color(QPalette::Window));
        }
        for (int id : {1113, 1114, 1115, 1120, 1121, 1125, 1133, 1134, 1116, 1119, 1124})
            QVERIFY2(!dialogItem(d, id)->isEnabled(), qPrintable(QString::number(id)));
        QVERIFY(dialogItem(d, IDC_CANCEL)->isEnabled());

        s.supply()->clearWriteLog();
        auto* box = qobject_cast<QCheckBox*>(dialogItem(d, 1116));
        QVERIFY(box);
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(!box->isChecked());
        // As if it got there, even marked as typed: Enter still does nothing.
        edit(d, 1074)->setText("30000");
        emit edit(d, 1074)->textEdited("30000");
        QTest::keyClick(d, Qt::Key_Return);
        clickControl(d, 1113);
        QVERIFY(s.supply()->writeLog().empty());

        QPointer<CalibrationDialog> guard(d);
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(!DLG_MODULE_SYSTEM_CONFIG::dialog());
        QTRY_VERIFY(guard.isNull());
    }

    // No field cuts its text, on both templates, in calibration mode and outside it. Before, the
    // firmware field showed only a part of "name version".
    void noFieldCutsItsText_data()
    {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<bool>("calibration");
        QTest::newRow("standard") << "16:0-2" << false;
        QTest::newRow("standard, -ac") << "16:0-2" << true;
        QTest::newRow("VQZ") << "17:0-2" << false;
        QTest::newRow("VQZ, -ac") << "17:0-2" << true;
    }
    void noFieldCutsItsText()
    {
        QFETCH(QString, spec);
        QFETCH(bool, calibration);
        std::vector<const char*> args;
        if (calibration)
            args.push_back("-ac");
        const QByteArray specText = spec.toLatin1();
        Session s(specText.constData(), args);
        QVERIFY(s.started);
        CalibrationDialog* d = openFor(s, 2);
        QVERIFY(d);
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QTest::qWait(50);
        QVERIFY(edit(d, 1083)->text().startsWith("YKR SimChannel 3.2.0.2"));
        for (QLineEdit* e : d->findChildren<QLineEdit*>()) {
            if (!e->isVisible() || e->text().isEmpty())
                continue;
            // The text area: the frame and the edit's own margin of 2 pixels on each side off.
            const int frame = e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, e);
            const QMargins margins = e->textMargins();
            const int room = e->width() - 2 * frame - 4 - margins.left() - margins.right();
            QVERIFY2(e->fontMetrics().horizontalAdvance(e->text()) <= room,
                     qPrintable(e->objectName() + ": " + e->text()));
        }
    }

    void moduleIdMove()
    {
        Session s("16:0-3", {"-ac"});
        QVERIFY(s.started);
        CalibrationDialog* d = openFor(s, 2);
        QVERIFY(d);
        QStringList texts;
        ModalDriver driver([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                texts << box->text();
                box->accept();
            }
        });
        // An occupied id: the message, and nothing moves.
        s.supply()->clearWriteLog();
        typeInto(edit(d, 1082), "3");
        d->command(IDC_OK);
        QCOMPARE(texts, QStringList{"Module ID 3 is already used by module with serial number 1003"});
        QVERIFY(s.supply()->writeLog().empty());
        QCOMPARE(d->channel(), 2);

        // A free id: the channel and its line move there and are selected.
        typeInto(edit(d, 1082), "9");
        d->command(IDC_OK);
        QVERIFY(s.supply()->channelState(9).present);
        QVERIFY(!s.supply()->channelState(2).present);
        QVERIFY(channelTable.channel[9].present());
        QVERIFY(!channelTable.channel[2].present());
        QCOMPARE(channelTable.channel[9].idModule, uint16_t(9));
        QCOMPARE(channelTable.channel[9].systemData().moduleId, uint16_t(9));
        QCOMPARE(selectedChannel, 9);
        QCOMPARE(d->channel(), 9);
        QTRY_COMPARE(d->windowTitle(), QString("[SN SIM0001] U9 Output Calibration"));
        s.paint();
        QVERIFY(s.lineTexts().join("\n").contains("U9 "));
        QVERIFY(!s.lineTexts().join("\n").contains("U2 "));
    }

    void exponentChangeReformatsTheOutputConfiguration()
    {
        Session s("16:0", {"-ac"});
        QVERIFY(s.started);
        QVERIFY(s.window()->selectAndNotify(0));
        s.window()->runCommand(ID_OUTPUT_CONFIGURATION);
        OutputConfigDialog* output = DLG_MODULE_USER_CONFIG::dialog();
        QVERIFY(output);
        QCOMPARE(edit(output, 1007)->text(), QString("5.000"));
        CalibrationDialog* d = openFor(s, 0);
        QVERIFY(d);
        s.supply()->clearWriteLog();
        typeInto(edit(d, 1080), "-8");
        d->command(IDC_OK);
        // Only the exponent word went out; the other fields kept their raw values.
        QCOMPARE(s.supply()->writeLog().size(), size_t(1));
        QCOMPARE(channelTable.channel[0].systemData().voltageExponent, int8_t(-8));
        // Raw 5120 with 2^-8 V is 20 V, shown with two decimals now.
        QTRY_COMPARE(edit(output, 1007)->text(), QString("20.00"));
    }

    void serialAndModuleSerial()
    {
        Session s("16:0-5", {"-ac"});
        QVERIFY(s.started);
        YKR& ch = channelTable.channel[5];
        QVERIFY(ch.MODULE_SYSTEM_CONFIG::serialNumber(5299999));
        CalibrationDialog* d = openFor(s, 5);
        QVERIFY(d);
        QCOMPARE(edit(d, 1085)->text(), QString("5299999"));
        QVERIFY(ch.MODULE_SYSTEM_CONFIG::serialNumber(5300000));
        DLG_MODULE_SYSTEM_CONFIG::showValues(d, true);
        QCOMPARE(edit(d, 1077)->text(), QString("5300000"));
        QCOMPARE(edit(d, 1085)->text(), QString("20703"));
        // A module serial number: the channel id goes into the low byte.
        s.supply()->clearWriteLog();
        typeInto(edit(d, 1085), "20704");
        d->command(IDC_OK);
        QCOMPARE(s.supply()->channelState(5).serialNumber, 5300229u);
        QCOMPARE(s.supply()->writeLog().size(), size_t(1));
        QCOMPARE(edit(d, 1077)->text(), QString("5300229"));
    }

    void vqzAllLowAllHigh()
    {
        Session s({channelsWithErrors("17:0", 11)}, {"-ac"});
        QVERIFY(s.started);
        YKR& ch = channelTable.channel[0];
        QVERIFY(ch.MODULE_USER_CONFIG::errorAction(0));
        s.supply()->setLoad(0, std::numeric_limits<double>::infinity());
        QCOMPARE(sendCommandWord(channelModule(0), COMMAND_WORD_ON), 2);
        CalibrationDialog* d = openFor(s, 0);
        QVERIFY(d);
        QVERIFY(!d->standardTemplate());
        QVERIFY(!dialogItem(d, 1052)); // only USense and IModul on a VQZ
        const uint16_t currentGain = calibrationGain(ch, CAL_IMODUL);

        QVERIFY(ch.ugain(1.25f)); // about 5 V
        settleAndPoll(s);
        typeInto(edit(d, 1054), meter(s.supply()->channelState(0).senseVolts));
        clickControl(d, 1128);   // All Low
        QVERIFY(ch.ugain(6.0f)); // about 24 V
        settleAndPoll(s);
        typeInto(edit(d, 1056), meter(s.supply()->channelState(0).senseVolts));
        clickControl(d, 1065);                                  // All High: calibrates USense, then IModul
        QCOMPARE(calibrationGain(ch, CAL_IMODUL), currentGain); // no current flowed: no line
        for (float gain : {2.0f, 4.0f}) {
            QVERIFY(ch.ugain(gain));
            QTest::qWait(150);
            const telosim::ChannelState truth = s.supply()->channelState(0);
            QVERIFY(std::fabs(ch.toVolts(reading(0).uSense) - truth.senseVolts) <= voltTolerance);
        }
    }

    // The read-only view for docs/: TELO_SCREENSHOT_DIR=docs, under a real display.
    void screenshotReadOnly()
    {
        const QByteArray dir = qgetenv("TELO_SCREENSHOT_DIR");
        if (dir.isEmpty())
            QSKIP("TELO_SCREENSHOT_DIR not set");
        Session s("16:0-3");
        QVERIFY(s.started);
        CalibrationDialog* d = openFor(s, 2);
        QVERIFY(d);
        QVERIFY(d->readOnly());
        QTest::qWait(200);
        QVERIFY(d->grab().save(QString::fromLocal8Bit(dir) + "/output-calibration-read-only.png"));
    }

    // The README's picture: TELO_SCREENSHOT_DIR=docs, run under a real display (xvfb-run).
    void screenshot()
    {
        const QByteArray dir = qgetenv("TELO_SCREENSHOT_DIR");
        if (dir.isEmpty())
            QSKIP("TELO_SCREENSHOT_DIR not set");
        Session s({channelsWithErrors("16:0-3", 7)}, {"-ac"});
        QVERIFY(s.started);
        QVERIFY(channelTable.channel[2].MODULE_USER_CONFIG::rampUp(0)); // at its point at once
        s.supply()->setLoad(2, std::numeric_limits<double>::infinity());
        QCOMPARE(sendCommandWord(channelModule(2), COMMAND_WORD_ON), 2);
        CalibrationDialog* d = openFor(s, 2);
        QVERIFY(d);
        clickControl(d, 1133);
        settleAndPoll(s);
        typeInto(edit(d, 1054), meter(s.supply()->channelState(2).senseVolts));
        QTest::qWait(200);
        QVERIFY(d->grab().save(QString::fromLocal8Bit(dir) + "/output-calibration.png"));
        ModalDriver driver([](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                box->accept();
        });
        clickControl(d, 1133); // the run is stopped, and the box that says so closed
    }
};

QTEST_MAIN(CalibrationDialogTest)
#include "CalibrationDialogTest.moc"
