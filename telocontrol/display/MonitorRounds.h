#pragma once
// The rounds of a monitoring run: when each round is due, when the run ends, how late rounds
// start, and the run itself over a poll function and a clock that a test or a benchmark may
// replace (a compressed clock skips the waits between rounds).

#include "display/MeasurementLog.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct MonitorPlan {
    std::chrono::nanoseconds interval = std::chrono::seconds(1);
    uint64_t count = 0;                   // rounds; 0 without limit
    std::chrono::nanoseconds duration{0}; // no round starts this long after the first; 0 without limit
};

// Rounds are due at start, start + interval, ...; a round that ends after the next one was due
// makes the next one start at once and the grid start again from there, so that a slow line
// never causes a burst of rounds to catch up.
class RoundSchedule
{
public:
    using time_point = std::chrono::steady_clock::time_point;
    RoundSchedule(const MonitorPlan& plan, time_point start);

    bool finished() const;
    time_point due() const { return nextDue; }
    // A round begins at `now`; returns how late it is against its due time.
    std::chrono::nanoseconds begin(time_point now);
    // The round that began last ended at `now`.
    void end(time_point now);

    uint64_t rounds() const { return begun; }
    // Whether some round took longer than the interval.
    bool overran() const { return overrun; }
    std::chrono::nanoseconds longestRound() const { return longest; }
    std::chrono::nanoseconds maxLateness() const { return latest; }

private:
    MonitorPlan plan;
    time_point start, nextDue, roundStart;
    uint64_t begun = 0;
    bool overrun = false;
    std::chrono::nanoseconds longest{0}, latest{0};
};

// Time for a run; the real one waits on the steady clock in short steps so that a stop request
// is seen at once.
class MonitorClock
{
public:
    virtual ~MonitorClock() = default;
    virtual std::chrono::steady_clock::time_point now();
    virtual std::chrono::system_clock::time_point wallNow();
    // Waits until `until` or until `stop` is set.
    virtual void waitUntil(std::chrono::steady_clock::time_point until, const std::atomic<bool>& stop);
};

// How one channel's poll ended: the supply answered with the values, refused the request, or
// gave no (valid) answer at all.
enum class PollOutcome { Answered, Refused, NoAnswer };

struct MonitorRun {
    // Polls one channel. The record is built from the channel table.
    std::function<PollOutcome(int channel)> poll;
    // Each record as soon as it is made; false when it could not be written (the run then ends).
    std::function<bool(const MeasurementRecord&)> record;
    // Whether the supply answers: false from the poll that finds it silent, true again from the
    // probe that it answers.
    std::function<void(bool answering)> answering;
    // After each whole round: how long it took and whether that was longer than the interval.
    std::function<void(std::chrono::nanoseconds took, bool overran)> roundDone;
    // Once, when a round in which the supply answered took longer than the interval (the line
    // is too slow for the interval).
    std::function<void(std::chrono::nanoseconds round)> overran;
    std::string supply;
    bool hasTerminalVoltage = false;
};

struct MonitorResult {
    uint64_t rounds = 0;
    uint64_t records = 0;
    uint64_t unanswered = 0; // records without values (no answer or refused)
    bool writeFailed = false;
    bool stopped = false; // ended by a stop request
    std::chrono::nanoseconds maxLateness{0};
    std::chrono::nanoseconds longestRound{0};
};

// Polls `channels` in rounds as `plan` says until it ends, a record cannot be written, or `stop`
// is set; a stop request ends the run before the next poll, and a poll that the stop cut short
// leaves no record.
//
// A silent supply is told at once instead of costing every channel its time-outs: once two
// polls in a row got no answer (one where a single channel is watched) from channels that
// answered their previous poll, the supply is silent, and the rest of the round is recorded as
// "no answer" without asking. A channel that also failed its previous poll counts as that one
// channel's fault, not the supply's. While the supply is silent, each round first probes one
// channel (the last that answered, then each in turn): when the probe answers, the round goes on
// with the others; when not, the whole round is "no answer" at once.
MonitorResult runMonitor(const MonitorPlan& plan, const std::vector<int>& channels, const MonitorRun& run,
                         MonitorClock& clock, const std::atomic<bool>& stop);
