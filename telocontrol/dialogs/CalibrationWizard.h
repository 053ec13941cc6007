#pragma once
// The two-point calibration wizard of the output calibration dialog, apart from any window. A run
// drives the channel to 25 % and 75 % of its maximum and takes the reference meter's reading at
// each point; the voltage run then calibrates the internal set value from fresh samples of the
// settled output, twice. The dialog shows the wizard's prompt, forwards OK with the reading typed
// for the awaited point and CANCEL, and keeps its window alive while the wizard waits for the
// output to settle.
//
// Its safety: a point is taken only while the channel's status allows it; every result of a step
// is checked before any is written, and a result is written offset first (Calibration.h); a run
// that stops puts the channel's nominal voltage, current limit and sense connection back and says
// what it calibrated and what the channel holds now.

#include "dialogs/Calibration.h"

#include <string>

class YKR;

class CalibrationWizard
{
public:
    enum class State {
        Idle,
        VoltageLow,          // the nominal voltage at 25 % of its maximum: waits for the reading
        VoltageHigh,         // at 75 %
        InternalHighSamples, // internal sense at 75 %: waits for the output to settle, then samples
        InternalLowSamples,  // internal sense at 25 %
        CurrentLow,          // the current limit at 25 % of its maximum: waits for the reading
        CurrentHigh,         // at 75 %
    };

    // What a step has to tell the operator, in `text`.
    enum class Told {
        Nothing,
        ReadingRefused, // the text is no reading: the point's field is refused with the text
        PointRefused,   // the channel's status makes the point worthless now; OK may come again
        ResultRefused,  // the readings give values the channel cannot hold; nothing was written
        Stopped,        // the run stopped: what it calibrated and what the channel holds now
        Finished,       // the run calibrated all its quantities
    };
    struct Step {
        Told told = Told::Nothing;
        std::string text;
    };

    // The operator waits this long, with the window alive, before the samples of a sampling state.
    static constexpr int settleMilliseconds = 1000;

    State state() const { return current; }
    bool running() const { return current != State::Idle; }
    bool sampling() const { return current == State::InternalHighSamples || current == State::InternalLowSamples; }
    CalibrationRunKind kind() const { return run.kind(); }
    // The point of the state: the reading it waits for, or the internal set value it samples.
    CalQuantity awaitedQuantity() const;
    CalPoint awaitedEnd() const;
    // What the operator is asked for now ("" when idle).
    const char* prompt() const;

    // "Calibrate U" or "Calibrate I": the run begins on the channel at once.
    Step start(YKR& channel, CalibrationRunKind kind);
    // OK with the text typed for the awaited point.
    Step enterReading(YKR& channel, const char* text);
    // After settleMilliseconds in a sampling state: ten fresh samples straight from the channel,
    // so that the means hold new samples only; then the next point.
    Step takeFreshSamples(YKR& channel);
    // Stops a run (CANCEL, Escape, another channel selected, the dialog closed): the channel gets
    // its nominal values and sense connection of before the run back. Returns what to tell the
    // operator, or "" when no run was active.
    std::string stop(const std::string& why);
    // Forgets the run without touching the channel (no channel is shown).
    void clear();

private:
    Step stopStep(const std::string& why);
    Step takePoint(YKR& channel, const char* text);
    Step takeSamples(YKR& channel);
    // The debug log's line of a step, with the states numbered as the design numbers them.
    void logStep(int from) const;

    State current = State::Idle;
    int stepFrom = 0; // the number of the state a step that samples began in
    CalibrationRun run;
};
