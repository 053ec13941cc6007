/*
 * Runs the two-point calibration as a state machine on one channel. start sets the sense
 * connection and the nominal values, then waits for the low reading. enterReading passes the typed
 * text to takePoint: a low point moves the setpoint to 75 %, and a high point computes and writes
 * the run's quantities. After the voltage run's high point, two sampling states follow, and
 * takeFreshSamples serves them by reading the channel directly. Every failure leaves through
 * stopStep, which returns to Idle, restores a channel that is still present and builds the
 * operator's summary.
 */
#include "dialogs/CalibrationWizard.h"

#include "base/DebugLog.h"
#include "channels/ChannelRecords.h"

#include <initializer_list>
#include <vector>

namespace
{

using State = CalibrationWizard::State;
using Told = CalibrationWizard::Told;
constexpr auto voltageRun = CalibrationRunKind::Voltage;
constexpr auto currentRun = CalibrationRunKind::Current;

const char* const voltageLowPrompt =
    "Measure Sense Voltage low\r\nThis shold be done with almost zero load (Then\r\nSense "
    "Voltage and Terminal Voltage are identical)";
const char* const voltageHighPrompt = "Measure Sense Voltage high\r\nThis shold be done with almost zero load (Then\r\n"
                                      "Sense Voltage and Terminal Voltage are identical)";
const char* const currentLowPrompt =
    "Measure Current low\r\nThis shold be done with a short circuit at the\r\nload, e.g. with the ampere meter.";
const char* const currentHighPrompt =
    "Measure Current high\r\nThis shold be done with a short circuit at the\r\nload, e.g. with the ampere meter.";
const char* const samplingPrompt = "Sampling the channel, please wait ...\r\n(CANCEL or Escape stops the calibration)";

// The design numbers the states 0 (idle), 1-3 (voltage) and 7-9 (current); the sampling belongs
// to step 3, and 1 and 7 are the starts, which run at once.
int stateNumber(State state)
{
    // A sampling step is logged only when its samples end, so it shows as one step from 3.
    // Example: VoltageHigh enters InternalHighSamples, then InternalLowSamples, then Idle, and the
    // log reads "3 -> 0".
    switch (state) {
    case State::VoltageLow: return 2;
    case State::VoltageHigh:
    case State::InternalHighSamples:
    case State::InternalLowSamples: return 3;
    case State::CurrentLow: return 8;
    case State::CurrentHigh: return 9;
    // Idle gives 0; the starts 1 and 7 are never a state, so start logs them by number.
    default: return 0;
    }
}

// Computes the quantities' new values; all must fit before any is written.
bool computeAll(const YKR& ch, std::initializer_list<CalQuantity> quantities, std::vector<CalibrationValues>& values,
                std::string& refusal)
{
    // values[i] must match the i-th quantity, because writeAll indexes it in the same order;
    // callers pass the same list to both.
    values.clear();
    for (CalQuantity q : quantities) {
        values.push_back(computeCalibration(ch, q, calibrationPointTable[q]));
        // Nothing is written here, so refusing one quantity leaves the channel untouched.
        if (!values.back().fits()) {
            refusal = values.back().refusal;
            return false;
        }
    }
    return true;
}

// Writes the computed values in order, noting each in the run; stops at the first quantity the
// channel did not take completely.
bool writeAll(YKR& ch, std::initializer_list<CalQuantity> quantities, const std::vector<CalibrationValues>& values,
              CalibrationRun& run, std::string& why)
{
    size_t i = 0;
    for (CalQuantity q : quantities) {
        const CalibrationWrite w = writeCalibration(ch, q, values[i++]);
        // The write is noted before the check, so a partial write still appears in the run's
        // summary.
        run.noteWrite(w);
        if (!w.complete()) {
            // offsetTaken means the offset went in and the gain did not, so the gain is named as
            // missing.
            why = std::string("the channel did not take the new ") + calQuantityName(q) +
                  (w.offsetTaken ? " gain" : " offset");
            return false;
        }
    }
    return true;
}

} // namespace

CalQuantity CalibrationWizard::awaitedQuantity() const
{
    switch (current) {
    case State::InternalHighSamples:
    case State::InternalLowSamples: return CAL_UINTERNAL;
    case State::CurrentLow:
    case State::CurrentHigh: return CAL_IMODUL;
    // Idle and both voltage reading states fall here.
    default: return CAL_USENSE;
    }
}

CalPoint CalibrationWizard::awaitedEnd() const
{
    // Every other state, Idle included, reports High.
    return current == State::VoltageLow || current == State::InternalLowSamples || current == State::CurrentLow
               ? CalPoint::Low
               : CalPoint::High;
}

const char* CalibrationWizard::prompt() const
{
    switch (current) {
    case State::VoltageLow: return voltageLowPrompt;
    case State::VoltageHigh: return voltageHighPrompt;
    case State::InternalHighSamples:
    case State::InternalLowSamples: return samplingPrompt;
    case State::CurrentLow: return currentLowPrompt;
    case State::CurrentHigh: return currentHighPrompt;
    default: return "";
    }
}

CalibrationWizard::Step CalibrationWizard::start(YKR& ch, CalibrationRunKind kind)
{
    // The run begins before any setting changes, so a stopStep on a failed setting finds an active
    // run to restore.
    run.begin(ch, kind);
    Step step;
    if (kind == voltageRun) {
        // The voltage points are taken at the load: external sense.
        if (!CalibrationRun::setInternalSense(ch, false) || !CalibrationRun::setNominalFraction(ch, false, 0.25))
            step = stopStep("the channel did not take the external sense connection or the nominal voltage");
        else
            current = State::VoltageLow;
    } else {
        // The voltage goes to its maximum, so the 25 % current limit sets the output into the
        // short circuit the prompts ask for.
        if (!CalibrationRun::setNominalFraction(ch, true, 0.25) || !CalibrationRun::setNominalFraction(ch, false, 1.0))
            step = stopStep("the channel did not take the current limit or the nominal voltage");
        else
            current = State::CurrentLow;
    }
    // This is logged even when the start failed; the line then reads "1 -> 0" or "7 -> 0".
    logStep(kind == voltageRun ? 1 : 7);
    return step;
}

CalibrationWizard::Step CalibrationWizard::enterReading(YKR& ch, const char* text)
{
    // Taken before takePoint changes the state.
    const int from = stateNumber(current);
    Step step = takePoint(ch, text);
    if (sampling())
        stepFrom = from; // the step goes on with the samples
    else
        logStep(from);
    return step;
}

CalibrationWizard::Step CalibrationWizard::takePoint(YKR& ch, const char* text)
{
    // In Idle or a sampling state, OK does nothing and tells nothing.
    if (current != State::VoltageLow && current != State::VoltageHigh && current != State::CurrentLow &&
        current != State::CurrentHigh)
        return {};
    const CalQuantity quantity = awaitedQuantity();
    const CalPoint end = awaitedEnd();
    const bool voltage = quantity == CAL_USENSE;
    double real = 0;
    std::string refusal;
    // A refused text leaves the state as it was, so OK can come again with a new text.
    if (!readCalibrationReading(quantity, end, text, real, refusal))
        return {Told::ReadingRefused, refusal};
    // Checked after the text parsed, and also without a state change, so the same point can be
    // retried.
    const std::string why = calibrationPointRefusal(ch, voltage ? voltageRun : currentRun);
    if (!why.empty())
        return {Told::PointRefused, "The point is not taken: " + why +
                                        ".\nPress OK again when the channel is ready; CANCEL or Escape stops the "
                                        "calibration."};
    // One reading becomes the point of several quantities.
    if (voltage)
        takeCalibrationPoint(ch, end, real, {CAL_USENSE, CAL_UMODUL, CAL_UNOMINAL});
    else
        takeCalibrationPoint(ch, end, real, {CAL_IMODUL, CAL_INOMINAL});

    if (end == CalPoint::Low) {
        // For the voltage run this moves the nominal voltage, for the current run the current
        // limit.
        if (!CalibrationRun::setNominalFraction(ch, !voltage, 0.75))
            return stopStep(voltage ? "the channel did not take the nominal voltage of the high point"
                                    : "the channel did not take the current limit of the high point");
        current = voltage ? State::VoltageHigh : State::CurrentHigh;
        return {};
    }

    std::vector<CalibrationValues> values;
    std::string stopped;
    if (voltage) {
        // ResultRefused keeps the High state, so a corrected reading can be entered without
        // redoing the low point.
        if (!computeAll(ch, {CAL_UMODUL, CAL_USENSE, CAL_UNOMINAL}, values, refusal))
            return {Told::ResultRefused,
                    refusal + "\nCorrect the reading and press OK again, or stop with CANCEL or Escape."};
        if (!writeAll(ch, {CAL_UMODUL, CAL_USENSE, CAL_UNOMINAL}, values, run, stopped))
            return stopStep(stopped);
        // The internal set value is measured with the terminal voltage just calibrated.
        if (!CalibrationRun::setInternalSense(ch, true))
            return stopStep("the channel did not take the internal sense connection");
        current = State::InternalHighSamples;
        return {};
    }
    if (!computeAll(ch, {CAL_IMODUL, CAL_INOMINAL}, values, refusal))
        return {Told::ResultRefused,
                refusal + "\nCorrect the reading and press OK again, or stop with CANCEL or Escape."};
    if (!writeAll(ch, {CAL_IMODUL, CAL_INOMINAL}, values, run, stopped))
        return stopStep(stopped);
    // Its result is not checked; the run finishes either way.
    CalibrationRun::setNominalFraction(ch, true, 1.0);
    run.finish();
    current = State::Idle;
    return {Told::Finished, ""};
}

CalibrationWizard::Step CalibrationWizard::takeFreshSamples(YKR& ch)
{
    if (!sampling())
        return {};
    Step step = takeSamples(ch);
    if (!sampling())
        logStep(stepFrom);
    return step;
}

CalibrationWizard::Step CalibrationWizard::takeSamples(YKR& ch)
{
    // readMeasurementBlock fills the channel's measurement record in place through this byte view;
    // each pass overwrites it before it is averaged.
    auto* measure = reinterpret_cast<uint8_t*>(&ch.measureData());
    for (int i = 0; i < AVERAGED_READINGS::sampleCount; ++i) {
        // Any failed read stops the whole run.
        if (readMeasurementBlock(0, ch.idModule & 0xFF, measure, 8) != READ_OK)
            return stopStep("the channel's measurement could not be read");
        const MODULE_MEASURE_DATA& m = ch.measureData();
        averagedReadings.add(m.uSense, m.uModule, m.iModule);
    }
    // Only the status of the last sample is checked.
    const std::string why = pointStatusRefusal(ch.measureData().status, voltageRun);
    if (!why.empty())
        return stopStep("the internal set value could not be sampled: " + why);

    // The real internal set value is the terminal voltage, now calibrated.
    const double terminal = calibrationReading(ch, CAL_UMODUL);
    // High comes first because the output is already at 75 %; the setpoint then drops to 25 %.
    if (current == State::InternalHighSamples) {
        takeCalibrationPoint(ch, CalPoint::High, terminal, {CAL_UINTERNAL});
        if (!CalibrationRun::setNominalFraction(ch, false, 0.25))
            return stopStep("the channel did not take the nominal voltage of the low point");
        current = State::InternalLowSamples;
        return {};
    }
    takeCalibrationPoint(ch, CalPoint::Low, terminal, {CAL_UINTERNAL});
    std::vector<CalibrationValues> values;
    std::string stopped;
    // Unlike the typed points, a refusal here stops the run, since no reading can be corrected;
    // compute and write share `stopped`.
    if (!computeAll(ch, {CAL_UINTERNAL}, values, stopped) || !writeAll(ch, {CAL_UINTERNAL}, values, run, stopped))
        return stopStep(stopped);
    CalibrationRun::setNominalFraction(ch, false, 1.0);
    run.finish();
    current = State::Idle;
    return {Told::Finished, ""};
}

CalibrationWizard::Step CalibrationWizard::stopStep(const std::string& why)
{
    // Set first, so the wizard is idle even when no run was active.
    current = State::Idle;
    if (!run.active())
        return {};
    YKR& ch = channelTable.channel[run.channel()];
    // Only a channel still in its slot is put back (a module-id move empties the old slot).
    const bool restored = ch.present() && run.restore(ch);
    Step step{Told::Stopped, run.summary(ch, why, restored)};
    // Finished only after the summary, which reads the run's record.
    run.finish();
    logMessage(LOG_WARNING, "DLG_MODULE_SYSTEM_CONFIG::calibrationWizard: %s", why.c_str());
    return step;
}

std::string CalibrationWizard::stop(const std::string& why)
{
    // Read before stopStep resets the state to Idle.
    const bool inStep = sampling();
    const Step step = stopStep(why);
    if (inStep)
        logStep(stepFrom); // the step that waited for its samples ends here
    return step.text;
}

void CalibrationWizard::clear()
{
    // The channel keeps whatever the run set on it.
    current = State::Idle;
    run = CalibrationRun{};
}

void CalibrationWizard::logStep(int from) const
{
    // The target is always the current state, so this is called after the transition.
    logMessage(LOG_DEBUG, "DLG_MODULE_SYSTEM_CONFIG::calibrationWizard: State %d -> %d", from, stateNumber(current));
}
