/*
 * Runs monitoring rounds on a grid of due times and decides when a supply has gone silent.
 * RoundSchedule keeps the grid: begin and end bracket each round, measure its lateness and
 * duration and move the next due time, and finished checks the plan's limits against the rounds
 * begun. runMonitor waits on a MonitorClock until each due time and polls the channels through
 * MonitorRun.poll. It turns each outcome into a record from the channel table and reports silence,
 * round times and the first overrun through the run's optional callbacks.
 */
#include "display/MonitorRounds.h"

#include "channels/ChannelRecords.h"

#include <algorithm>
#include <thread>

RoundSchedule::RoundSchedule(const MonitorPlan& plan, time_point start)
    : plan(plan), start(start), nextDue(start), roundStart(start)
{
}

bool RoundSchedule::finished() const
{
    if (plan.count && begun >= plan.count)
        return true;
    // The duration limit applies only after one round has begun, and it compares the next due time
    // with the start. With an interval of 1 s and a duration of 3 s, rounds begin at 0, 1 and 2 s,
    // and the run ends when nextDue reaches 3 s.
    return plan.duration.count() > 0 && begun > 0 && nextDue - start >= plan.duration;
}

std::chrono::nanoseconds RoundSchedule::begin(time_point now)
{
    ++begun;
    roundStart = now;
    const auto late = std::max(std::chrono::nanoseconds(0), std::chrono::nanoseconds(now - nextDue));
    latest = std::max(latest, late);
    return late;
}

void RoundSchedule::end(time_point now)
{
    const auto took = std::chrono::nanoseconds(now - roundStart);
    longest = std::max(longest, took);
    nextDue += plan.interval;
    // The grid restarts at `now` only when the round ended past its new due time, so the next
    // round starts at once and no burst of rounds follows. Example: interval 1 s, a round begun at
    // 0 ends at 1.5 s, so nextDue goes to 1 s and then to 1.5 s.
    if (now > nextDue) {
        // A round can end past the next due time just because it began late; overrun is set only
        // when the round itself took longer than the interval.
        overrun = overrun || took > plan.interval;
        nextDue = now;
    }
}

std::chrono::steady_clock::time_point MonitorClock::now()
{
    return std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point MonitorClock::wallNow()
{
    return std::chrono::system_clock::now();
}

void MonitorClock::waitUntil(std::chrono::steady_clock::time_point until, const std::atomic<bool>& stop)
{
    constexpr auto step = std::chrono::milliseconds(50);
    // A stop that is already set returns at once; otherwise the stop is seen within one sleep of
    // at most 50 ms.
    while (!stop.load()) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, step));
    }
}

MonitorResult runMonitor(const MonitorPlan& plan, const std::vector<int>& channels, const MonitorRun& run,
                         MonitorClock& clock, const std::atomic<bool>& stop)
{
    MonitorResult result;
    RoundSchedule schedule(plan, clock.now());
    const size_t count = channels.size();
    // Polls in a row without answer from channels that answered before; this many make the
    // supply silent.
    const int silentAfter = count > 1 ? 2 : 1;
    int strikes = 0;
    bool silent = false;
    std::vector<bool> failedLast(count, false); // the channel's last poll got no answer
    size_t probe = 0;                           // the channel a silent round asks first
    bool toldOverrun = false;

    // Counts the record even without a record callback; once a write fails, writeFailed stays set
    // and every later call returns false.
    auto write = [&](int channel, PollOutcome outcome) {
        const MeasurementRecord r =
            measurementRecord(channelTable.channel[channel], outcome == PollOutcome::Answered, run.supply,
                              run.hasTerminalVoltage, clock.wallNow(), outcome == PollOutcome::Refused);
        ++result.records;
        result.unanswered += outcome != PollOutcome::Answered;
        if (run.record && !run.record(r))
            result.writeFailed = true;
        return !result.writeFailed;
    };
    auto setSilent = [&](bool yes) {
        silent = yes;
        if (run.answering)
            run.answering(!yes);
    };

    while (!schedule.finished() && !stop.load()) {
        clock.waitUntil(schedule.due(), stop);
        if (stop.load())
            break;
        schedule.begin(clock.now());
        const auto began = clock.now();
        std::vector<bool> done(count, false);
        bool cut = false; // the round ended early: stop request or write failure
        // A round in which the supply was silent is slow because of it, not because of the line.
        bool silentInRound = silent;

        // In a silent round only the probe is really polled at first; a refused probe ends the
        // silence too, since only NoAnswer keeps it.
        if (silent && count) {
            const PollOutcome outcome = run.poll(channels[probe]);
            // An empty poll after a stop request is taken as cut short by the stop and leaves no
            // record.
            if (stop.load() && outcome == PollOutcome::NoAnswer)
                break;
            if (!write(channels[probe], outcome))
                break;
            done[probe] = true;
            if (outcome == PollOutcome::NoAnswer) {
                probe = (probe + 1) % count;
            } else {
                setSilent(false);
                strikes = 0;
                failedLast[probe] = false;
            }
        }
        for (size_t i = 0; i < count && !cut; ++i) {
            if (done[i])
                continue;
            if (stop.load()) {
                cut = true;
                break;
            }
            if (silent) {
                cut = !write(channels[i], PollOutcome::NoAnswer);
                continue;
            }
            const PollOutcome outcome = run.poll(channels[i]);
            if (stop.load() && outcome == PollOutcome::NoAnswer) {
                cut = true;
                break;
            }
            if (outcome == PollOutcome::NoAnswer) {
                // A channel that also failed its previous poll adds no strike, and any answer or
                // refusal resets the strikes, so only misses in a row from channels that answered
                // before make the supply silent.
                strikes += failedLast[i] ? 0 : 1;
                failedLast[i] = true;
                if (strikes >= silentAfter) {
                    // The probes of the next rounds start with the channel that answered last.
                    probe = i;
                    // Searches backwards from i, wrapping, for the nearest channel whose last poll
                    // did not fail; i was just marked failed, so if none is found the probe stays
                    // i. Example: channel 0 answers and 1 and 2 miss; at i = 2, k = 1 has failed
                    // and k = 0 has not, so probe = 0.
                    for (size_t back = 1; back <= count; ++back) {
                        const size_t k = (i + count - back) % count;
                        if (!failedLast[k]) {
                            probe = k;
                            break;
                        }
                    }
                    setSilent(true);
                    silentInRound = true;
                }
            } else {
                strikes = 0;
                failedLast[i] = false;
            }
            cut = !write(channels[i], outcome);
        }
        const auto ended = clock.now();
        schedule.end(ended);
        // A cut round still ends in the schedule but reports neither its time nor an overrun.
        if (result.writeFailed || cut)
            break;
        const auto took = std::chrono::nanoseconds(ended - began);
        if (run.roundDone)
            run.roundDone(took, took > plan.interval);
        // A round that began silent or turned silent is slow because of the supply, so it never
        // triggers the one-time overran notice.
        if (took > plan.interval && !silentInRound && !toldOverrun) {
            toldOverrun = true;
            if (run.overran)
                run.overran(took);
        }
    }
    result.rounds = schedule.rounds();
    result.stopped = stop.load();
    result.maxLateness = schedule.maxLateness();
    result.longestRound = schedule.longestRound();
    return result;
}
