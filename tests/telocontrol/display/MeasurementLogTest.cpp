// Measurement records, their CSV, JSON-line and metrics texts, and the rounds of a monitoring
// run driven by a clock of the test's own.

#include "display/MeasurementLog.h"
#include "channels/ChannelRecords.h"
#include "display/MonitorRounds.h"
#include "display/SupplyMetrics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <sstream>

namespace
{

using namespace std::chrono;
using namespace std::chrono_literals;

// 2023-11-14T22:13:20.123Z
const system_clock::time_point someTime = system_clock::time_point(milliseconds(1700000000123));

// Fills entry n of the shared channelTable with a channel that has already answered: id n, slot
// serial 1000 + n, fixed exponents and the given raw measure words. Each test writes the entries
// it uses again, because the table outlives a single test and an earlier test's values would
// otherwise leak in. The returned reference is the live table entry, so a caller can change its
// user or firmware data afterwards.
YKR& channelWith(int n, int16_t uSense, int16_t uModule, int16_t iModule, int16_t temperature, uint16_t status)
{
    YKR& ch = channelTable.channel[n];
    ch.idModule = static_cast<uint16_t>(n);
    ch.slotSerial = 1000 + n;
    // With these exponents a raw voltage word counts 2^-10 V and a raw current word 2^-12 A: 12288
    // gives 12 V and 3072 gives 0.75 A, as the expected texts below show.
    ch.systemData().voltageExponent = -10;
    ch.systemData().currentExponent = -12;
    MODULE_MEASURE_DATA& m = ch.measureData();
    m.uSense = uSense;
    m.uModule = uModule;
    m.iModule = iModule;
    m.temperature = temperature;
    m.status = status;
    return ch;
}

// Milliseconds survive as exactly three digits, padded with zeros: 5 ms after the epoch is written
// ".005", not ".5".
TEST(MeasurementLog, TimesAreUtcWithMilliseconds)
{
    EXPECT_EQ(isoTime(someTime), "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(isoTime(system_clock::time_point(milliseconds(5))), "1970-01-01T00:00:00.005Z");
}

TEST(MeasurementLog, RecordsInCsvAndJsonLines)
{
    // 12 V = 12288 * 2^-10, 12.5 V, 0.75 A = 3072 * 2^-12; status on (0x0001) and current limit (0x0008).
    const YKR& ch = channelWith(5, 12288, 12800, 3072, 31, 0x0009);
    // The arguments are the channel, whether it answered, the supply's text, whether the type has
    // a terminal voltage, and the time of the record. A sixth argument, used further down, marks a
    // refusal.
    const MeasurementRecord r = measurementRecord(ch, true, "SN42", true, someTime);
    // The status word is the same number in both formats, on is 1 or 0 in both.
    EXPECT_EQ(csvLine(r), "2023-11-14T22:13:20.123Z,SN42,5,ok,12,12.5,0.75,31,1,9,output on; current limit active\n");
    // In the CSV the flag words are joined by "; " in one field, while the JSON carries them as an
    // array. The status stays decimal in both formats (0x0009 is 9).
    EXPECT_EQ(jsonLine(r), "{\"time\":\"2023-11-14T22:13:20.123Z\",\"supply\":\"SN42\",\"channel\":5,\"state\":\"ok\","
                           "\"sense_voltage_V\":12,\"terminal_voltage_V\":12.5,\"current_A\":0.75,\"temperature_C\":31,"
                           "\"on\":1,\"status\":9,\"flags\":[\"output on\",\"current limit active\"]}\n");
    // The smallest step of the exponent is written exactly, not rounded to a few digits.
    const YKR& fine = channelWith(6, 1, 0, -1, 20, 0);
    // Raw 1 and -1 at the smallest steps trace to 1 * 2^-10 = 0.0009765625 V and -1 * 2^-12 =
    // -0.000244140625 A. A status of 0 leaves the flags field empty, and the line still ends with
    // its comma.
    EXPECT_EQ(csvLine(measurementRecord(fine, true, "SN42", true, someTime)),
              "2023-11-14T22:13:20.123Z,SN42,6,ok,0.0009765625,0,-0.000244140625,20,0,0,\n");
}

// The keys of a JSON line, in order.
std::vector<std::string> jsonKeys(const std::string& line)
{
    std::vector<std::string> keys;
    // The pattern captures a quoted name only when a colon follows it. String values such as "ok"
    // are therefore not taken for keys.
    const std::regex key(R"re("([a-z_A-Z]+)":)re");
    for (auto it = std::sregex_iterator(line.begin(), line.end(), key); it != std::sregex_iterator(); ++it)
        keys.push_back((*it)[1]);
    return keys;
}

TEST(MeasurementLog, EveryJsonLineHasTheCsvColumnsAsKeys)
{
    std::vector<std::string> columns;
    // The header's trailing newline is cut off first, or the last column would read "flags\n" and
    // never match a key.
    std::stringstream header(csvHeader().substr(0, csvHeader().size() - 1));
    for (std::string column; std::getline(header, column, ',');)
        columns.push_back(column);
    ASSERT_EQ(columns.size(), 11u);
    const YKR& ch = channelWith(3, 1024, 1024, 0, 20, 1);
    // The four records are answered with a terminal, answered without one, not answered, and
    // refused. Each must keep every key in the header's order, so a missing value appears as null
    // rather than as a dropped key.
    for (const MeasurementRecord& r :
         {measurementRecord(ch, true, "S", true, someTime), measurementRecord(ch, true, "S", false, someTime),
          measurementRecord(ch, false, "S", true, someTime), measurementRecord(ch, false, "S", true, someTime, true)})
        EXPECT_EQ(jsonKeys(jsonLine(r)), columns) << jsonLine(r);
}

// The metrics of one channel's record.
std::string metricsOf(const MeasurementRecord& r, bool answering = true)
{
    // Builds the metrics of a single supply whose only channel is the record's own, with default
    // settings. The answering flag defaults to true, so only the record decides what is shown.
    SupplyMetrics metrics(r.supply);
    ChannelSettings settings;
    settings.channel = r.channel;
    metrics.setChannels({settings});
    metrics.setAnswering(answering);
    metrics.record(r);
    return metrics.text();
}

TEST(MeasurementLog, NoAnswerAndRefusalCarryNoValues)
{
    // Channel 7 still holds plausible values in the table. The records below must not carry them,
    // because the channel gave no fresh answer.
    const YKR& ch = channelWith(7, 12288, 12800, 3072, 31, 0x0001); // old values of an earlier poll
    for (const bool refused : {false, true}) {
        const MeasurementRecord r = measurementRecord(ch, false, "SN42", true, someTime, refused);
        const std::string state = refused ? "refused" : "no answer";
        // All seven value columns stay empty for both states; only the time, supply, channel and
        // state are written.
        EXPECT_EQ(csvLine(r), "2023-11-14T22:13:20.123Z,SN42,7," + state + ",,,,,,,\n");
        EXPECT_EQ(jsonLine(r), "{\"time\":\"2023-11-14T22:13:20.123Z\",\"supply\":\"SN42\",\"channel\":7,\"state\":\"" +
                                   state +
                                   "\",\"sense_voltage_V\":null,\"terminal_voltage_V\":null,\"current_A\":null,"
                                   "\"temperature_C\":null,\"on\":null,\"status\":null,\"flags\":null}\n");
        const std::string metrics = metricsOf(r);
        // The channel is reported down, and none of its value gauges appear at all, not even with
        // a 0.
        EXPECT_NE(metrics.find("telo_channel_up{supply=\"SN42\",channel=\"7\"} 0\n"), std::string::npos) << metrics;
        for (const char* name : {"telo_channel_voltage_volts{", "telo_channel_current_amperes{",
                                 "telo_channel_temperature_celsius{", "telo_channel_on{", "telo_channel_status{"})
            EXPECT_EQ(metrics.find(name), std::string::npos) << name;
    }
}

TEST(MeasurementLog, MarkersOfTheChannelAreNoNumbers)
{
    // 0x8000 and 0x7FFF in the terminal voltage and the temperature say "in order" and "failed".
    struct Case {
        // The raw words are signed, so 0x8000 is written -32768 and 0x7FFF is 32767.
        int16_t uModule, temperature;
        bool hasTerminal;
        const char *csvTerminal, *csvTemperature, *jsonTerminal, *jsonTemperature;
    } cases[] = {
        {-32768, 32767, true, "OK", "FAIL", "\"OK\"", "\"FAIL\""},
        {32767, -32768, true, "FAIL", "OK", "\"FAIL\"", "\"OK\""},
        {1024, 40, false, "", "40", "null", "40"}, // a type without terminal voltage
    };
    for (const auto& c : cases) {
        const YKR& ch = channelWith(8, 2048, c.uModule, 0, c.temperature, 0);
        // The sense voltage is a plain number in every case: 2048 * 2^-10 = 2 V, which is the "2"
        // in the expected CSV.
        const MeasurementRecord r = measurementRecord(ch, true, "S", c.hasTerminal, someTime);
        EXPECT_EQ(csvLine(r), std::string("2023-11-14T22:13:20.123Z,S,8,ok,2,") + c.csvTerminal + ",0," +
                                  c.csvTemperature + ",0,0,\n");
        const std::string json = jsonLine(r);
        EXPECT_NE(json.find(std::string("\"terminal_voltage_V\":") + c.jsonTerminal + ","), std::string::npos) << json;
        EXPECT_NE(json.find(std::string("\"temperature_C\":") + c.jsonTemperature + ","), std::string::npos) << json;
        const std::string metrics = metricsOf(r);
        // The terminal voltage gauge appears only for a type that has one and only when its word
        // is a number (1024), never for a marker. The temperature gauge likewise appears only for
        // the number 40.
        EXPECT_EQ(metrics.find("kind=\"terminal\"") != std::string::npos, c.hasTerminal && c.uModule == 1024);
        EXPECT_EQ(metrics.find("telo_channel_temperature_celsius{") != std::string::npos, c.temperature == 40);
    }
}

TEST(MeasurementLog, TextsOfTheDeviceCannotBreakAFormat)
{
    // A status of 0xFFFF sets every bit, so the flags field is at its longest.
    const YKR& ch = channelWith(9, 0, 0, 0, 20, 0xFFFF);
    // The supply's text holds a comma, quotes, a newline, a backslash and a control byte.
    const MeasurementRecord r = measurementRecord(ch, true, "A,\"B\"\n\\\x01", true, someTime);
    // The record's supply turns the newline, the backslash and the control byte into \xNN forms,
    // while the comma and the quotes stay. Each format then escapes what is special to it.
    EXPECT_EQ(r.supply, "A,\"B\"\\x0A\\x5C\\x01");
    const std::string csv = csvLine(r);
    // In the CSV the field is quoted and its quotes are doubled, so the comma stays inside the
    // field.
    EXPECT_EQ(csv.rfind("2023-11-14T22:13:20.123Z,\"A,\"\"B\"\"\\x0A\\x5C\\x01\",9,ok,", 0), 0u) << csv;
    // The only newline left is the one that ends the line.
    EXPECT_EQ(csv.find('\n'), csv.size() - 1);
    EXPECT_NE(jsonLine(r).find("\"supply\":\"A,\\\"B\\\"\\\\x0A\\\\x5C\\\\x01\""), std::string::npos) << jsonLine(r);
    EXPECT_NE(metricsOf(r).find("supply=\"A,\\\"B\\\"\\\\x0A\\\\x5C\\\\x01\""), std::string::npos);
    // All sixteen status bits, in words, lowest first.
    EXPECT_EQ(statusFlagWords(0xFFFF).size(), 16u);
    // Bits are listed lowest first, so for 0x8001 the last word belongs to bit 15.
    EXPECT_STREQ(statusFlagWords(0x8001).back(), "temperature too high");
    EXPECT_EQ(csvHeader(),
              "time,supply,channel,state,sense_voltage_V,terminal_voltage_V,current_A,temperature_C,on,status,flags\n");
}

TEST(MeasurementLog, MetricsOfAnsweredChannels)
{
    // The raw words trace to 5120 * 2^-10 = 5 V sense, 5632 * 2^-10 = 5.5 V terminal and 4096 *
    // 2^-12 = 1 A. The status 0x0011 appears as 17.
    YKR& ch = channelWith(2, 5120, 5632, 4096, 33, 0x0011);
    // The set points use the same exponents as the measurements: 6144 * 2^-10 = 6 V and 8192 *
    // 2^-12 = 2 A.
    ch.userData().Unom = 6144; // 6 V
    ch.userData().Inom = 8192; // 2 A
    ch.userData().maxTemperature = 70;
    // All 16 bytes are text. The expected label shows the name read to exactly 16 characters, with
    // nothing after it.
    std::memcpy(ch.firmwareData().name, "KV7 APP 16 chars", 16); // no terminating zero
    const uint8_t version[4] = {4, 3, 2, 1};
    std::memcpy(ch.firmwareData().version, version, 4);
    SupplyMetrics metrics("SN1");
    metrics.setChannels({channelSettings(ch, true)});
    metrics.setAnswering(true);
    metrics.record(measurementRecord(ch, true, "SN1", true, someTime));
    // The two counts appear as no_reply 7 and refused 2.
    metrics.setExchangeFailures(7, 2);
    // Rounds of 0.3 s, 2 s (longer than its interval) and 200 s.
    metrics.roundEnded(300ms, false);
    metrics.roundEnded(2s, true);
    metrics.roundEnded(200s, true);
    const std::string text = metrics.text();
    for (const char* line : {
             "telo_up{supply=\"SN1\"} 1\n",
             "telo_channel_up{supply=\"SN1\",channel=\"2\"} 1\n",
             "telo_channel_voltage_volts{supply=\"SN1\",channel=\"2\",kind=\"sense\"} 5\n",
             "telo_channel_voltage_volts{supply=\"SN1\",channel=\"2\",kind=\"terminal\"} 5.5\n",
             "telo_channel_current_amperes{supply=\"SN1\",channel=\"2\"} 1\n",
             "telo_channel_temperature_celsius{supply=\"SN1\",channel=\"2\"} 33\n",
             "telo_channel_on{supply=\"SN1\",channel=\"2\"} 1\n",
             "telo_channel_status{supply=\"SN1\",channel=\"2\"} 17\n",
             "telo_channel_voltage_set_volts{supply=\"SN1\",channel=\"2\"} 6\n",
             "telo_channel_current_limit_amperes{supply=\"SN1\",channel=\"2\"} 2\n",
             "telo_channel_temperature_limit_celsius{supply=\"SN1\",channel=\"2\"} 70\n",
             "telo_channel_info{supply=\"SN1\",channel=\"2\",firmware=\"KV7 APP 16 chars\",version=\"1.2.3.4\"} 1\n",
             "# TYPE telo_poll_rounds_total counter\ntelo_poll_rounds_total{supply=\"SN1\"} 3\n",
             "telo_poll_rounds_overrun_total{supply=\"SN1\"} 2\n",
             "telo_poll_round_duration_seconds_bucket{supply=\"SN1\",le=\"0.25\"} 0\n",
             "telo_poll_round_duration_seconds_bucket{supply=\"SN1\",le=\"0.5\"} 1\n",
             "telo_poll_round_duration_seconds_bucket{supply=\"SN1\",le=\"2.5\"} 2\n",
             "telo_poll_round_duration_seconds_bucket{supply=\"SN1\",le=\"120\"} 2\n",
             "telo_poll_round_duration_seconds_bucket{supply=\"SN1\",le=\"+Inf\"} 3\n",
             "telo_poll_round_duration_seconds_sum{supply=\"SN1\"} 202.3\n",
             "telo_exchanges_failed_total{supply=\"SN1\",kind=\"no_reply\"} 7\n",
             "telo_exchanges_failed_total{supply=\"SN1\",kind=\"refused\"} 2\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    // A VQZ keeps gains where the others keep the set points: none are shown.
    const ChannelSettings vqz = channelSettings(ch, false);
    // With false, the settings carry neither a voltage set point nor a current limit, so those
    // gauges are left out.
    EXPECT_FALSE(vqz.voltageSet || vqz.currentLimit);

    // A silent supply: every channel is down and shows no values, whatever it answered last.
    metrics.setAnswering(false);
    // After the record has been taken, the flag alone decides the output. Both the supply and the
    // channel are down, and the stored values disappear.
    const std::string silent = metrics.text();
    EXPECT_NE(silent.find("telo_up{supply=\"SN1\"} 0\n"), std::string::npos) << silent;
    EXPECT_NE(silent.find("telo_channel_up{supply=\"SN1\",channel=\"2\"} 0\n"), std::string::npos) << silent;
    EXPECT_EQ(silent.find("telo_channel_voltage_volts{"), std::string::npos) << silent;
    EXPECT_EQ(silent.find("telo_channel_status{"), std::string::npos) << silent;
}

// Rounds due every second; the table gives when each round begins and how long it takes.
TEST(MonitorRounds, ScheduleKeepsTheGridAndNeverCatchesUpInABurst)
{
    const steady_clock::time_point t0{};
    // A 1 s interval with neither a count nor a duration, so the run never finishes by itself.
    RoundSchedule s(MonitorPlan{1s, 0, 0ns}, t0);
    struct Step {
        milliseconds begins, takes, nextDue, late;
    } steps[] = {
        {0ms, 300ms, 1000ms, 0ms},
        {1000ms, 300ms, 2000ms, 0ms},
        {2010ms, 2500ms, 4510ms, 10ms}, // too long: the next round starts at once, the grid starts anew
        {4510ms, 100ms, 5510ms, 0ms},
    };
    for (const auto& step : steps) {
        // The due time of each step is its start minus its lateness. The third round starts 10 ms
        // after the 2000 ms it was due.
        EXPECT_EQ(s.due(), t0 + step.begins - (step.late));
        // begin returns how late the round started, measured from its due time.
        EXPECT_EQ(s.begin(t0 + step.begins), nanoseconds(step.late));
        s.end(t0 + step.begins + step.takes);
        // The third round ends at 4510 ms, long past its due time of 3000 ms. The next one is then
        // due at once, at 4510 ms rather than at 3000 or 4000 ms, and the following one a full
        // interval later, at 5510 ms.
        EXPECT_EQ(s.due(), t0 + step.nextDue);
    }
    // Only the third round overran; the longest round and the greatest lateness come from that
    // same step.
    EXPECT_TRUE(s.overran());
    EXPECT_EQ(s.longestRound(), 2500ms);
    EXPECT_EQ(s.maxLateness(), 10ms);
    EXPECT_FALSE(s.finished());
}

TEST(MonitorRounds, CountAndDurationEndTheRun)
{
    struct Case {
        MonitorPlan plan;
        uint64_t rounds;
    } cases[] = {
        {{1s, 3, 0ns}, 3},    {{1s, 0, 3s}, 3},                       // rounds at 0, 1, 2 s; none at 3 s
        {{1s, 0, 2500ms}, 3}, {{250ms, 0, 1s}, 4}, {{10s, 0, 1s}, 1}, // the first round always runs
    };
    // In {250ms, 0, 1s}, rounds start at 0, 250, 500 and 750 ms, which makes four. In {10s, 0,
    // 1s}, the duration ends the run before the second round is due.
    for (const auto& c : cases) {
        steady_clock::time_point now{};
        RoundSchedule s(c.plan, now);
        uint64_t rounds = 0;
        // The cap of 100 rounds keeps a schedule that never finishes from hanging the test.
        while (!s.finished() && rounds < 100) {
            // Waiting is simulated by jumping to the due time. Each round then takes 1 ms.
            now = std::max(now, s.due());
            s.begin(now);
            now += 1ms;
            s.end(now);
            ++rounds;
        }
        EXPECT_EQ(rounds, c.rounds) << c.plan.count << " " << c.plan.duration.count();
    }
}

// Time that passes only when the run waits or a poll takes its time: ten minutes of rounds run
// in no time at all.
class TestClock : public MonitorClock
{
public:
    steady_clock::time_point now() override { return at; }
    // Wall time is someTime plus the fake clock's offset, so the record times in these tests can
    // be worked out by hand.
    system_clock::time_point wallNow() override { return someTime + (at - steady_clock::time_point{}); }
    // Waiting moves the clock forward and never back. It ignores the stop flag, so a stop takes
    // effect only at the run's own checks.
    void waitUntil(steady_clock::time_point until, const std::atomic<bool>&) override { at = std::max(at, until); }
    steady_clock::time_point at{};
};

TEST(MonitorRounds, AStopRequestEndsTheRunBeforeTheNextPoll)
{
    for (int n : {0, 3})
        channelWith(n, 1024, 1024, 0, 20, 0);
    // The request arrives during the fifth poll; that poll answers (its record stays) or is cut
    // short by the stop (no record: it is no "no answer" of the supply).
    for (const PollOutcome fifth : {PollOutcome::Answered, PollOutcome::NoAnswer}) {
        TestClock clock;
        std::atomic<bool> stop{false};
        std::vector<std::string> lines;
        MonitorRun run;
        int polls = 0;
        // Each poll costs 20 ms of fake time. Rounds of two channels therefore take 40 ms, which
        // is what roundDone checks.
        run.poll = [&](int channel) {
            clock.at += 20ms;
            if (++polls == 5) {
                stop = true;
                return fifth;
            }
            // Channel 3 fails in round 2.
            return polls == 4 && channel == 3 ? PollOutcome::NoAnswer : PollOutcome::Answered;
        };
        run.record = [&](const MeasurementRecord& r) {
            lines.push_back(csvLine(r));
            return true;
        };
        int done = 0;
        run.roundDone = [&](nanoseconds took, bool overran) {
            EXPECT_EQ(took, 40ms);
            EXPECT_FALSE(overran);
            ++done;
        };
        run.supply = "T";
        // The polls fall as round 1 on channels 0 and 3, round 2 on channels 0 and 3 (no answer),
        // and round 3 on channel 0, where the stop is set.
        const MonitorResult result = runMonitor(MonitorPlan{1s, 0, 0ns}, {0, 3}, run, clock, stop);
        EXPECT_TRUE(result.stopped);
        EXPECT_EQ(polls, 5);
        // Only two rounds complete; the third is cut short by the stop.
        EXPECT_EQ(done, 2);
        const size_t records = fifth == PollOutcome::Answered ? 5 : 4;
        EXPECT_EQ(result.records, records);
        // Only channel 3 in round 2 counts as unanswered. A fifth poll that gets no answer is not
        // counted.
        EXPECT_EQ(result.unanswered, 1u);
        ASSERT_EQ(lines.size(), records);
        // The first record is stamped at its answer: .123 s plus 20 ms gives .143.
        EXPECT_EQ(lines[0].substr(0, 24), "2023-11-14T22:13:20.143Z"); // the time of the poll's answer
        // Round 2 starts at 1 s, and channel 3 answers after two polls of 20 ms. That gives 1.040
        // s + .123 s = 21.163.
        EXPECT_EQ(lines[3], "2023-11-14T22:13:21.163Z,T,3,no answer,,,,,,,\n");
    }
}

// Polls scripted per round and channel: which channels are asked, what is recorded, and when
// the supply is told to be silent or to answer again.
TEST(MonitorRounds, ASilentSupplyIsToldAtOnceAndProbedUntilItAnswers)
{
    using O = PollOutcome;
    // In polls, each asked channel is written in order. In records, each channel is followed by o
    // (answered), r (refused) or n (no answer). Rounds are separated by " | ". answering lists the
    // silent and answers calls in order. The expected strings show that a silent round still
    // records every channel as n, with the probed channel first, even when only that channel was
    // asked.
    struct Case {
        const char* what;
        std::vector<int> channels;
        int rounds;
        std::function<O(int round, int channel)> outcome;
        const char *polls, *records, *answering;
    } cases[] = {
        {"silent from channel 2 of round 1 until round 3",
         {0, 1, 2, 3, 4},
         4,
         [](int r, int c) { return (r == 1 && c >= 2) || r == 2 ? O::NoAnswer : O::Answered; },
         "0 1 2 3 4 | 0 1 2 3 | 1 | 2 0 1 3 4",
         "0o 1o 2o 3o 4o | 0o 1o 2n 3n 4n | 1n 0n 2n 3n 4n | 2o 0o 1o 3o 4o",
         "silent answers"},
        {"one channel without answer is that channel's fault",
         {0, 1, 2, 3, 4},
         2,
         [](int, int c) { return c == 2 ? O::NoAnswer : O::Answered; },
         "0 1 2 3 4 | 0 1 2 3 4",
         "0o 1o 2n 3o 4o | 0o 1o 2n 3o 4o",
         ""},
        {"two neighbours without answer cost one round",
         {0, 1, 2, 3, 4},
         3,
         [](int, int c) { return c == 2 || c == 3 ? O::NoAnswer : O::Answered; },
         "0 1 2 3 | 1 0 2 3 4 | 0 1 2 3 4",
         "0o 1o 2n 3n 4n | 1o 0o 2n 3n 4o | 0o 1o 2n 3n 4o",
         "silent answers"},
        {"refusals are answers",
         {0, 1, 2, 3, 4},
         1,
         [](int, int c) { return c == 2 || c == 3 ? O::Refused : O::Answered; },
         "0 1 2 3 4",
         "0o 1o 2r 3r 4o",
         ""},
        {"a single channel",
         {5},
         4,
         [](int r, int) { return r == 1 || r == 2 ? O::NoAnswer : O::Answered; },
         "5 | 5 | 5 | 5",
         "5o | 5n | 5n | 5o",
         "silent answers"},
        {"silence from the last channel of a round",
         {0, 1, 2, 3, 4},
         3,
         [](int r, int c) { return (r == 0 && c == 4) || r >= 1 ? O::NoAnswer : O::Answered; },
         "0 1 2 3 4 | 0 | 3",
         "0o 1o 2o 3o 4n | 0n 1n 2n 3n 4n | 3n 0n 1n 2n 4n",
         "silent"},
    };
    for (int n = 0; n <= 5; ++n)
        channelWith(n, 1024, 1024, 0, 20, 0);
    for (const Case& c : cases) {
        TestClock clock;
        std::atomic<bool> stop{false};
        std::string polls, records, answering;
        int round = 0;
        // Appends a space between entries of one round and " | " when the round changed since the
        // last entry. Each string keeps its own last round, so polls and records are split on
        // their own.
        auto separate = [&](std::string& text, int& lastRound) {
            if (!text.empty())
                text += lastRound == round ? " " : " | ";
            lastRound = round;
        };
        int pollRound = 0, recordRound = 0;
        MonitorRun run;
        run.poll = [&](int channel) {
            clock.at += 20ms;
            separate(polls, pollRound);
            polls += std::to_string(channel);
            return c.outcome(round, channel);
        };
        run.record = [&](const MeasurementRecord& r) {
            separate(records, recordRound);
            // A record that did not answer is shown as r when it was refused and n otherwise.
            records += std::to_string(r.channel) + (r.answered ? "o" : r.refused ? "r" : "n");
            return true;
        };
        run.answering = [&](bool yes) {
            // The comma operator appends the separator and then the word in one statement.
            answering += answering.empty() ? "" : " ", answering += yes ? "answers" : "silent";
        };
        // The round counter advances only when the run reports a finished round, and it is this
        // counter that the scripted outcomes read.
        run.roundDone = [&](nanoseconds, bool) { ++round; };
        const MonitorResult result =
            runMonitor(MonitorPlan{1s, static_cast<uint64_t>(c.rounds), 0ns}, c.channels, run, clock, stop);
        // The run completes exactly the planned number of rounds, even in rounds where only one
        // channel was asked.
        EXPECT_EQ(result.rounds, static_cast<uint64_t>(c.rounds)) << c.what;
        EXPECT_EQ(polls, c.polls) << c.what;
        EXPECT_EQ(records, c.records) << c.what;
        EXPECT_EQ(answering, c.answering) << c.what;
    }
}

TEST(MonitorRounds, ASlowRoundIsBlamedOnTheLineOnlyWhenTheSupplyAnswered)
{
    for (int n = 0; n <= 2; ++n)
        channelWith(n, 1024, 1024, 0, 20, 0);
    TestClock clock;
    std::atomic<bool> stop{false};
    MonitorRun run;
    int round = 0;
    // 30 ms a poll against an interval of 50 ms; silent in the first round.
    run.poll = [&](int) {
        clock.at += 30ms;
        // Every poll costs 30 ms against the 50 ms interval, so any round of two or more polls
        // overruns.
        return round == 0 ? PollOutcome::NoAnswer : PollOutcome::Answered;
    };
    std::vector<bool> overranRounds;
    run.roundDone = [&](nanoseconds, bool overran) {
        overranRounds.push_back(overran);
        ++round;
    };
    std::vector<nanoseconds> told;
    run.overran = [&](nanoseconds took) { told.push_back(took); };
    runMonitor(MonitorPlan{50ms, 3, 0ns}, {0, 1, 2}, run, clock, stop);
    // Round 1: two polls without answer, the third told at once; round 2: the probe and the two
    // others; round 3: three polls.
    EXPECT_EQ(overranRounds, (std::vector<bool>{true, true, true}));
    // Every round overran, but only one report was made, with 90 ms. Round 1 took 60 ms while the
    // supply was silent and was not reported; the third round was not reported a second time.
    EXPECT_EQ(told, std::vector<nanoseconds>{90ms});
}

TEST(MonitorRounds, AFailedWriteEndsTheRunAndIsReported)
{
    channelWith(0, 1024, 1024, 0, 20, 0);
    TestClock clock;
    std::atomic<bool> stop{false};
    MonitorRun run;
    // The polls take no fake time, so no round can overrun and the overran callback should never
    // be called.
    run.poll = [](int) { return PollOutcome::Answered; };
    int written = 0;
    // The third write fails. The run stops there after ten planned rounds have not yet passed, and
    // the failed write still counts among the three records.
    run.record = [&](const MeasurementRecord&) { return ++written < 3; };
    std::chrono::nanoseconds overran{0};
    run.overran = [&](nanoseconds round) { overran = round; };
    const MonitorResult result = runMonitor(MonitorPlan{1s, 10, 0ns}, {0}, run, clock, stop);
    EXPECT_TRUE(result.writeFailed);
    EXPECT_EQ(result.records, 3u);
    EXPECT_EQ(overran, 0ns);
}

} // namespace
