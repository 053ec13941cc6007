// The calibration wizard without a window, against the in-process simulated supply whose
// channels have hidden converter errors: its states and what each step sends, the points it
// refuses, and the restore of a run that stops in any state. The simulated clock moves only when
// a test moves it, so that the output settles exactly where a step waits.

#include "../link/LinkTestSupport.h"

#include "channels/ModuleSearch.h"
#include "dialogs/CalibrationWizard.h"
#include "link/FrameProtocol.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{

using State = CalibrationWizard::State;
using Told = CalibrationWizard::Told;
constexpr auto voltageRun = CalibrationRunKind::Voltage;
constexpr auto currentRun = CalibrationRunKind::Current;

// Full scale of the simulated channels (maxUnom 30 V, maxInom 7.5 A, exponents -10 and -12):
// a run leaves the channel within 0.1 % of it.
constexpr double voltTolerance = 0.001 * 30.0;
constexpr double ampereTolerance = 0.001 * 7.5;

class Wizard : public LinkFixture
{
protected:
    void SetUp() override
    {
        LinkFixture::SetUp();
        telosim::SupplyOptions options = *telosim::SupplyOptions::parse("16:0-1");
        options.calibrationErrorSeed = 7;
        options.manualClock = true;
        supply = connectSimulated(options);
        ASSERT_TRUE(supply);
        ASSERT_EQ(searchModules(), 2);
        // No ramps and no supervision in the way; no load for the voltage points.
        ASSERT_TRUE(ch().MODULE_USER_CONFIG::rampUp(0));
        ASSERT_TRUE(ch().MODULE_USER_CONFIG::rampDown(0));
        ASSERT_TRUE(ch().MODULE_USER_CONFIG::errorAction(0));
        supply->setLoad(0, std::numeric_limits<double>::infinity());
        ASSERT_EQ(sendCommandWord(channelModule(0), COMMAND_WORD_ON), 2);
        settle();
    }

    static YKR& ch() { return channelTable.channel[0]; }

    // The output settles; then the poll's ten samples, as the dialog averages them.
    void settle()
    {
        supply->advanceClock(std::chrono::seconds(1));
        for (int i = 0; i < AVERAGED_READINGS::sampleCount; ++i) {
            ASSERT_EQ(readMeasurementBlock(0, 0, reinterpret_cast<uint8_t*>(&ch().measureData()), 8), READ_OK);
            const MODULE_MEASURE_DATA& m = ch().measureData();
            averagedReadings.add(m.uSense, m.uModule, m.iModule);
        }
    }

    // What the reference meter at the load shows, as the operator types it.
    std::string meter(bool amperes) const
    {
        const telosim::ChannelState truth = supply->channelState(0);
        char text[32];
        std::snprintf(text, sizeof text, "%.5f", amperes ? truth.amperes : truth.senseVolts);
        return text;
    }

    // A word of the user configuration as the supply holds it.
    uint16_t userWord(size_t offset) const
    {
        const telosim::ChannelState state = supply->channelState(0);
        return static_cast<uint16_t>(state.userConfig[offset] | state.userConfig[offset + 1] << 8);
    }
    uint16_t unomRaw() const { return userWord(2); }
    uint16_t inomRaw() const { return userWord(4); }
    bool internalSense() const { return userWord(28) & 0x0008; }

    int systemWrites() const
    {
        int n = 0;
        for (const auto& w : supply->writeLog())
            n += w.hasAddress && (w.address & 0x3F000) == 0x11000;
        return n;
    }

    // Runs the wizard to `target` from its start, with right readings.
    void runTo(CalibrationWizard& wizard, State target)
    {
        const bool current = target == State::CurrentLow || target == State::CurrentHigh;
        if (current)
            supply->setLoad(0, 0.0); // the ampere meter's short circuit
        wizard.start(ch(), current ? currentRun : voltageRun);
        while (wizard.state() != target) {
            ASSERT_TRUE(wizard.running());
            settle();
            const CalibrationWizard::Step step =
                wizard.sampling() ? wizard.takeFreshSamples(ch()) : wizard.enterReading(ch(), meter(current).c_str());
            ASSERT_EQ(step.told, Told::Nothing) << step.text;
        }
    }

    telosim::SimulatedSupply* supply = nullptr;
};

TEST_F(Wizard, VoltageRunTakesTheTwoPointsThenSamplesTheInternalSetValue)
{
    CalibrationWizard wizard;
    EXPECT_EQ(wizard.prompt(), std::string());
    const uint16_t maxUnom = ch().systemData().maxUnom;
    ASSERT_EQ(maxUnom, 30720); // 30 V with 2^-10 V

    EXPECT_EQ(wizard.start(ch(), voltageRun).told, Told::Nothing);
    EXPECT_EQ(wizard.state(), State::VoltageLow);
    EXPECT_EQ(wizard.awaitedQuantity(), CAL_USENSE);
    EXPECT_EQ(wizard.awaitedEnd(), CalPoint::Low);
    EXPECT_STREQ(wizard.prompt(),
                 "Measure Sense Voltage low\r\nThis shold be done with almost zero load (Then\r\nSense "
                 "Voltage and Terminal Voltage are identical)");
    EXPECT_EQ(unomRaw(), 7680); // 25 %
    EXPECT_FALSE(internalSense());

    settle();
    const std::string low = meter(false);
    EXPECT_EQ(wizard.enterReading(ch(), low.c_str()).told, Told::Nothing);
    EXPECT_EQ(wizard.state(), State::VoltageHigh);
    EXPECT_EQ(wizard.awaitedEnd(), CalPoint::High);
    EXPECT_EQ(unomRaw(), 23040); // 75 %
    // The low point: the meter's value for the three voltage quantities; the channel's readings,
    // and 7.5 V (raw 7680) as the nominal value set.
    const double real = std::stod(low);
    for (CalQuantity q : {CAL_USENSE, CAL_UMODUL, CAL_UNOMINAL})
        EXPECT_EQ(calibrationPointTable[q].realLow, real) << calQuantityName(q);
    EXPECT_EQ(calibrationPointTable[CAL_USENSE].readLow, ch().toVolts(averagedReadings.meanUSense));
    EXPECT_EQ(calibrationPointTable[CAL_UMODUL].readLow, ch().toVolts(averagedReadings.meanUModule));
    EXPECT_EQ(calibrationPointTable[CAL_UNOMINAL].readLow, 7.5);

    settle();
    supply->clearWriteLog();
    EXPECT_EQ(wizard.enterReading(ch(), meter(false).c_str()).told, Told::Nothing);
    EXPECT_EQ(wizard.state(), State::InternalHighSamples);
    EXPECT_TRUE(wizard.sampling());
    EXPECT_EQ(wizard.awaitedQuantity(), CAL_UINTERNAL);
    EXPECT_STREQ(wizard.prompt(), "Sampling the channel, please wait ...\r\n(CANCEL or Escape stops the calibration)");
    EXPECT_EQ(systemWrites(), 6); // offset, then gain, of UModul, USense, UNominal
    EXPECT_TRUE(internalSense());

    supply->advanceClock(std::chrono::seconds(1));
    EXPECT_EQ(wizard.takeFreshSamples(ch()).told, Told::Nothing);
    EXPECT_EQ(wizard.state(), State::InternalLowSamples);
    EXPECT_EQ(wizard.awaitedEnd(), CalPoint::Low);
    EXPECT_EQ(unomRaw(), 7680);
    EXPECT_EQ(calibrationPointTable[CAL_UINTERNAL].readHigh, 22.5);
    // The real internal set value is the terminal voltage as the channel now reports it.
    EXPECT_EQ(calibrationPointTable[CAL_UINTERNAL].realHigh, ch().toVolts(averagedReadings.meanUModule));

    supply->advanceClock(std::chrono::seconds(1));
    EXPECT_EQ(wizard.takeFreshSamples(ch()).told, Told::Finished);
    EXPECT_EQ(wizard.state(), State::Idle);
    EXPECT_EQ(calibrationPointTable[CAL_UINTERNAL].readLow, 7.5);
    EXPECT_EQ(unomRaw(), maxUnom); // left at 100 %, with internal sense
    EXPECT_TRUE(internalSense());
    EXPECT_EQ(systemWrites(), 8);
    EXPECT_EQ(wizard.stop("after the end"), ""); // nothing left to put back

    // The channel makes and reports what it is told, within the tolerance.
    for (double volts : {5.0, 15.0, 25.0}) {
        ASSERT_TRUE(ch().setUnom(volts));
        settle();
        const telosim::ChannelState truth = supply->channelState(0);
        EXPECT_NEAR(truth.terminalVolts, volts, voltTolerance);
        EXPECT_NEAR(ch().toVolts(averagedReadings.meanUModule), truth.terminalVolts, voltTolerance);
    }
}

TEST_F(Wizard, CurrentRunTakesItsPointsInCurrentLimit)
{
    supply->setLoad(0, 0.0);
    CalibrationWizard wizard;
    EXPECT_EQ(wizard.start(ch(), currentRun).told, Told::Nothing);
    EXPECT_EQ(wizard.state(), State::CurrentLow);
    EXPECT_EQ(wizard.awaitedQuantity(), CAL_IMODUL);
    EXPECT_STREQ(wizard.prompt(), "Measure Current low\r\nThis shold be done with a short circuit at the\r\nload, e.g. "
                                  "with the ampere meter.");
    EXPECT_EQ(inomRaw(), 7680); // 25 % of 7.5 A with 2^-12 A
    EXPECT_EQ(unomRaw(), ch().systemData().maxUnom);

    settle();
    EXPECT_EQ(wizard.enterReading(ch(), meter(true).c_str()).told, Told::Nothing);
    EXPECT_EQ(wizard.state(), State::CurrentHigh);
    EXPECT_EQ(inomRaw(), 23040);
    EXPECT_EQ(calibrationPointTable[CAL_INOMINAL].readLow, 1.875);

    settle();
    EXPECT_EQ(wizard.enterReading(ch(), meter(true).c_str()).told, Told::Finished);
    EXPECT_EQ(wizard.state(), State::Idle);
    EXPECT_EQ(inomRaw(), 30720);
    for (double amperes : {2.0, 4.0, 6.0}) {
        ASSERT_TRUE(ch().setInom(amperes));
        settle();
        const telosim::ChannelState truth = supply->channelState(0);
        EXPECT_NEAR(truth.amperes, amperes, ampereTolerance);
        EXPECT_NEAR(ch().toAmperes(averagedReadings.meanIModule), truth.amperes, ampereTolerance);
    }
}

// A reading that is no number, a channel whose status makes the point worthless, readings that
// give no calibration the channel can hold: nothing is sent, and the step waits for OK again.
TEST_F(Wizard, RefusedStepsSendNothingAndWait)
{
    const struct {
        const char* what;
        State state;
        std::function<void(telosim::SimulatedSupply&)> before; // after the output settled
        std::string text;                                      // "" for the meter's reading
        Told told;
        std::string says;
    } cases[] = {
        {"letters",
         State::VoltageLow,
         {},
         "abc",
         Told::ReadingRefused,
         "Sense Voltage (low): \"abc\" is no reading; type what the reference meter shows, in V"},
        {"empty, in the current run",
         State::CurrentHigh,
         {},
         " ",
         Told::ReadingRefused,
         "Current (high): \" \" is no reading; type what the reference meter shows, in A"},
        {"switched off", State::VoltageHigh,
         [](telosim::SimulatedSupply&) { sendCommandWord(channelModule(0), COMMAND_WORD_OFF); }, "", Told::PointRefused,
         "The point is not taken: the channel is off (switch it on, or clear what switched it off).\nPress OK "
         "again when the channel is ready; CANCEL or Escape stops the calibration."},
        {"current point without the short circuit", State::CurrentLow,
         [](telosim::SimulatedSupply& s) { s.setLoad(0, std::numeric_limits<double>::infinity()); }, "",
         Told::PointRefused, "The point is not taken: the channel is not in current limit"},
        {"millivolts for volts",
         State::VoltageHigh,
         {},
         "22500",
         Told::ResultRefused,
         "check the readings and their units. Nothing was written.\nCorrect the reading and press OK again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CalibrationWizard wizard;
        runTo(wizard, c.state);
        if (c.before)
            c.before(*supply);
        settle();
        const uint16_t unom = unomRaw(), inom = inomRaw();
        supply->clearWriteLog();
        const std::string typed = c.text.empty() ? meter(wizard.kind() == currentRun) : c.text;
        const CalibrationWizard::Step step = wizard.enterReading(ch(), typed.c_str());
        EXPECT_EQ(step.told, c.told);
        EXPECT_NE(step.text.find(c.says), std::string::npos) << step.text;
        EXPECT_EQ(wizard.state(), c.state);
        EXPECT_TRUE(supply->writeLog().empty());
        EXPECT_EQ(unomRaw(), unom);
        EXPECT_EQ(inomRaw(), inom);
        wizard.stop("end of the case");
        sendCommandWord(channelModule(0), COMMAND_WORD_ON);
        supply->setLoad(0, std::numeric_limits<double>::infinity());
    }
}

// CANCEL, Escape, another channel or the dialog's close stop a run in any state: the channel
// gets back the nominal voltage, current limit and sense connection it had before, and the
// operator learns what was calibrated.
TEST_F(Wizard, StopInAnyStatePutsTheChannelBack)
{
    const struct {
        State state;
        const char* calibrated;
    } cases[] = {
        {State::VoltageLow, "Calibrated: nothing.\nNot calibrated: UModul, USense, UNominal, UInternal."},
        {State::VoltageHigh, "Calibrated: nothing."},
        {State::InternalHighSamples, "Calibrated: UModul, USense, UNominal.\nNot calibrated: UInternal."},
        {State::InternalLowSamples, "Calibrated: UModul, USense, UNominal.\nNot calibrated: UInternal."},
        {State::CurrentLow, "Calibrated: nothing.\nNot calibrated: IModul, INominal."},
        {State::CurrentHigh, "Calibrated: nothing."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        // Before the run: 12 V, 2.5 A, internal sense.
        ASSERT_TRUE(ch().setUnom(12.0));
        ASSERT_TRUE(ch().setInom(2.5));
        ASSERT_TRUE(ch().MODULE_USER_CONFIG::flags(static_cast<uint16_t>(ch().userData().flags | 0x0008)));
        const uint16_t uModulGain = calibrationGain(ch(), CAL_UMODUL);
        CalibrationWizard wizard;
        runTo(wizard, c.state);
        const std::string summary = wizard.stop("stopped by the operator (CANCEL or Escape)");
        EXPECT_EQ(wizard.state(), State::Idle);
        const bool voltage = c.state != State::CurrentLow && c.state != State::CurrentHigh;
        EXPECT_EQ(summary.rfind(std::string(voltage ? "The voltage" : "The current") +
                                    " calibration stopped: stopped by the operator (CANCEL or Escape).\n",
                                0),
                  0u)
            << summary;
        EXPECT_NE(summary.find(c.calibrated), std::string::npos) << summary;
        EXPECT_NE(summary.find("The nominal values and the sense connection are back as they were before the run."),
                  std::string::npos)
            << summary;
        EXPECT_EQ(unomRaw(), 12288);
        EXPECT_EQ(inomRaw(), 10240);
        EXPECT_TRUE(internalSense());
        // The record says what the supply holds.
        EXPECT_EQ(ch().userData().Unom, 12288);
        // What a run calibrated stays; what it did not reach is untouched.
        EXPECT_EQ(calibrationGain(ch(), CAL_UMODUL) != uModulGain,
                  c.state == State::InternalHighSamples || c.state == State::InternalLowSamples);
        EXPECT_EQ(wizard.stop("again"), "");
    }
}

// What the channel does not take stops the run there, and what it was given is put back.
TEST_F(Wizard, ARefusalOrAFailedSampleStopsTheRun)
{
    ASSERT_TRUE(ch().setUnom(12.0));
    const uint16_t before = unomRaw();
    {
        CalibrationWizard wizard;
        runTo(wizard, State::VoltageLow);
        settle();
        supply->refuseParameter(0, 0x2002, 1); // the nominal voltage of the high point
        const CalibrationWizard::Step step = wizard.enterReading(ch(), meter(false).c_str());
        EXPECT_EQ(step.told, Told::Stopped);
        EXPECT_EQ(step.text.rfind("The voltage calibration stopped: the channel did not take the nominal voltage of "
                                  "the high point.",
                                  0),
                  0u)
            << step.text;
        EXPECT_EQ(wizard.state(), State::Idle);
        EXPECT_EQ(unomRaw(), before);
        // The setter told its refusal.
        ASSERT_FALSE(hooks.boxes.empty());
        EXPECT_EQ(hooks.boxes.back().caption, "MODULE_USER_CONFIG::Unom: Error Code 0x3");
    }
    {
        CalibrationWizard wizard;
        runTo(wizard, State::InternalHighSamples);
        supply->advanceClock(std::chrono::seconds(1));
        telosim::Faults refuse;
        refuse.errorStatus = 1;
        supply->setFaults(refuse);
        const CalibrationWizard::Step step = wizard.takeFreshSamples(ch());
        EXPECT_EQ(step.told, Told::Stopped);
        EXPECT_NE(step.text.find("the channel's measurement could not be read"), std::string::npos) << step.text;
        EXPECT_EQ(wizard.state(), State::Idle);
        EXPECT_EQ(unomRaw(), before);
    }
}

// The points of the hand calibration: a typed real value with what the channel shows now.
TEST(CalibrationPoints, TakenFromTheChannelNow)
{
    YKR ch;
    ch.systemData().voltageExponent = -10;
    ch.systemData().currentExponent = -12;
    ch.userData().Unom = 5120; // 5 V
    ch.userData().Inom = 8192; // 2 A
    averagedReadings = AVERAGED_READINGS{};
    for (int i = 0; i < AVERAGED_READINGS::sampleCount; ++i)
        averagedReadings.add(5100, 5110, 8000); // 4.98046875 V, 4.990234375 V, 1.953125 A
    for (CALIBRATION_POINTS& p : calibrationPointTable)
        p = {};

    takeCalibrationPoint(ch, CalPoint::High, 5.01, {CAL_USENSE, CAL_UMODUL, CAL_UNOMINAL});
    takeCalibrationReading(ch, CalPoint::High, {CAL_UINTERNAL});
    takeCalibrationPoint(ch, CalPoint::Low, 1.99, {CAL_IMODUL, CAL_INOMINAL});
    EXPECT_EQ(calibrationPointTable[CAL_USENSE].realHigh, 5.01);
    EXPECT_EQ(calibrationPointTable[CAL_USENSE].readHigh, 4.98046875);
    EXPECT_EQ(calibrationPointTable[CAL_UMODUL].readHigh, 4.990234375);
    EXPECT_EQ(calibrationPointTable[CAL_UNOMINAL].realHigh, 5.01);
    EXPECT_EQ(calibrationPointTable[CAL_UNOMINAL].readHigh, 5.0);
    EXPECT_EQ(calibrationPointTable[CAL_UINTERNAL].realHigh, 0.0); // the reading only
    EXPECT_EQ(calibrationPointTable[CAL_UINTERNAL].readHigh, 5.0);
    EXPECT_EQ(calibrationPointTable[CAL_IMODUL].realLow, 1.99);
    EXPECT_EQ(calibrationPointTable[CAL_IMODUL].readLow, 1.953125);
    EXPECT_EQ(calibrationPointTable[CAL_INOMINAL].readLow, 2.0);
    EXPECT_EQ(calibrationPointTable[CAL_IMODUL].realHigh, 0.0); // the other end untouched

    double value = 0;
    std::string refusal;
    EXPECT_TRUE(readCalibrationReading(CAL_USENSE, CalPoint::Low, "7,5", value, refusal));
    EXPECT_EQ(value, 7.5);
    EXPECT_FALSE(readCalibrationReading(CAL_UINTERNAL, CalPoint::High, "1e12", value, refusal));
    EXPECT_EQ(refusal, "UInternal real high: \"1e12\" is no reading; type what the reference meter shows, in V");
}

} // namespace
