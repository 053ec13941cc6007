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
    if (now > nextDue) {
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
    std::vector<MeasurementRecord> round;
    round.reserve(channels.size());
    bool toldOverrun = false;
    while (!schedule.finished() && !stop.load()) {
        clock.waitUntil(schedule.due(), stop);
        if (stop.load())
            break;
        schedule.begin(clock.now());
        round.clear();
        for (const int channel : channels) {
            const bool answered = run.poll(channel);
            round.push_back(measurementRecord(channelTable.channel[channel], answered, run.supply,
                                              run.hasTerminalVoltage, clock.wallNow()));
            ++result.records;
            result.unanswered += !answered;
            if (run.record && !run.record(round.back())) {
                result.writeFailed = true;
                break;
            }
        }
        schedule.end(clock.now());
        if (result.writeFailed)
            break;
        if (run.roundDone)
            run.roundDone(round, schedule.rounds());
        if (schedule.overran() && !toldOverrun) {
            toldOverrun = true;
            if (run.overran)
                run.overran(schedule.longestRound());
        }
    }
    result.rounds = schedule.rounds();
    result.stopped = stop.load();
    result.maxLateness = schedule.maxLateness();
    result.longestRound = schedule.longestRound();
    return result;
}
