// Measurement records, their CSV, JSON-line and metrics texts, and the rounds of a monitoring
// run driven by a clock of the test's own.

#include "display/MeasurementLog.h"
#include "channels/ChannelRecords.h"
#include "display/MonitorRounds.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{

using namespace std::chrono;
using namespace std::chrono_literals;

// 2023-11-14T22:13:20.123Z
const system_clock::time_point someTime = system_clock::time_point(milliseconds(1700000000123));

YKR& channelWith(int n, int16_t uSense, int16_t uModule, int16_t iModule, int16_t temperature, uint16_t status)
{
    YKR& ch = channelTable.channel[n];
    ch.idModule = static_cast<uint16_t>(n);
    ch.slotSerial = 1000 + n;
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

TEST(MeasurementLog, TimesAreUtcWithMilliseconds)
{
    EXPECT_EQ(isoTime(someTime), "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(isoTime(system_clock::time_point(milliseconds(5))), "1970-01-01T00:00:00.005Z");
}

TEST(MeasurementLog, RecordsInCsvAndJsonLines)
{
    // 12 V = 12288 * 2^-10, 12.5 V, 0.75 A = 3072 * 2^-12; status on (0x0001) and current limit (0x0008).
    const YKR& ch = channelWith(5, 12288, 12800, 3072, 31, 0x0009);
    const MeasurementRecord r = measurementRecord(ch, true, "SN42", true, someTime);
    EXPECT_EQ(csvLine(r),
              "2023-11-14T22:13:20.123Z,SN42,5,ok,12,12.5,0.75,31,1,0x0009,output on; current limit active\n");
    EXPECT_EQ(jsonLine(r), "{\"time\":\"2023-11-14T22:13:20.123Z\",\"supply\":\"SN42\",\"channel\":5,\"state\":\"ok\","
                           "\"sense_voltage\":12,\"terminal_voltage\":12.5,\"current\":0.75,\"temperature\":31,"
                           "\"on\":true,\"status\":9,\"flags\":[\"output on\",\"current limit active\"]}\n");
    // The smallest step of the exponent is written exactly, not rounded to a few digits.
    const YKR& fine = channelWith(6, 1, 0, -1, 20, 0);
    EXPECT_EQ(csvLine(measurementRecord(fine, true, "SN42", true, someTime)),
              "2023-11-14T22:13:20.123Z,SN42,6,ok,0.0009765625,0,-0.000244140625,20,0,0x0000,\n");
}

TEST(MeasurementLog, NoAnswerCarriesNoValues)
{
    const YKR& ch = channelWith(7, 12288, 12800, 3072, 31, 0x0001); // old values of an earlier poll
    const MeasurementRecord r = measurementRecord(ch, false, "SN42", true, someTime);
    EXPECT_EQ(csvLine(r), "2023-11-14T22:13:20.123Z,SN42,7,no answer,,,,,,,\n");
    EXPECT_EQ(jsonLine(r),
              "{\"time\":\"2023-11-14T22:13:20.123Z\",\"supply\":\"SN42\",\"channel\":7,\"state\":\"no answer\"}\n");
    const std::string metrics = supplyMetricsText({r}, 3);
    EXPECT_NE(metrics.find("telo_channel_up{supply=\"SN42\",channel=\"7\"} 0\n"), std::string::npos) << metrics;
    for (const char* name : {"telo_channel_voltage_volts{", "telo_channel_current_amperes{",
                             "telo_channel_temperature_celsius{", "telo_channel_on{", "telo_channel_status{"})
        EXPECT_EQ(metrics.find(name), std::string::npos) << name;
}

TEST(MeasurementLog, MarkersOfTheChannelAreNoNumbers)
{
    // 0x8000 and 0x7FFF in the terminal voltage and the temperature say "in order" and "failed".
    struct Case {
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
        const MeasurementRecord r = measurementRecord(ch, true, "S", c.hasTerminal, someTime);
        EXPECT_EQ(csvLine(r), std::string("2023-11-14T22:13:20.123Z,S,8,ok,2,") + c.csvTerminal + ",0," +
                                  c.csvTemperature + ",0,0x0000,\n");
        const std::string json = jsonLine(r);
        EXPECT_NE(json.find(std::string("\"terminal_voltage\":") + c.jsonTerminal + ","), std::string::npos) << json;
        EXPECT_NE(json.find(std::string("\"temperature\":") + c.jsonTemperature + ","), std::string::npos) << json;
        const std::string metrics = supplyMetricsText({r}, 1);
        EXPECT_EQ(metrics.find("kind=\"terminal\"") != std::string::npos, c.hasTerminal && c.uModule == 1024);
        EXPECT_EQ(metrics.find("telo_channel_temperature_celsius{") != std::string::npos, c.temperature == 40);
    }
}

TEST(MeasurementLog, TextsOfTheDeviceCannotBreakAFormat)
{
    const YKR& ch = channelWith(9, 0, 0, 0, 20, 0xFFFF);
    const MeasurementRecord r = measurementRecord(ch, true, "A,\"B\"\n\\\x01", true, someTime);
    EXPECT_EQ(r.supply, "A,\"B\"\\x0A\\x5C\\x01");
    const std::string csv = csvLine(r);
    EXPECT_EQ(csv.rfind("2023-11-14T22:13:20.123Z,\"A,\"\"B\"\"\\x0A\\x5C\\x01\",9,ok,", 0), 0u) << csv;
    EXPECT_EQ(csv.find('\n'), csv.size() - 1);
    EXPECT_NE(jsonLine(r).find("\"supply\":\"A,\\\"B\\\"\\\\x0A\\\\x5C\\\\x01\""), std::string::npos) << jsonLine(r);
    EXPECT_NE(supplyMetricsText({r}, 1).find("supply=\"A,\\\"B\\\"\\\\x0A\\\\x5C\\\\x01\""), std::string::npos);
    // All sixteen status bits, in words, lowest first.
    EXPECT_EQ(statusFlagWords(0xFFFF).size(), 16u);
    EXPECT_STREQ(statusFlagWords(0x8001).back(), "temperature too high");
    EXPECT_EQ(csvHeader(),
              "time,supply,channel,state,sense_voltage_V,terminal_voltage_V,current_A,temperature_C,on,status,flags\n");
}

TEST(MeasurementLog, MetricsOfAnsweredChannels)
{
    const YKR& ch = channelWith(2, 5120, 5632, 4096, 33, 0x0011);
    const std::string text = supplyMetricsText({measurementRecord(ch, true, "SN1", true, someTime)}, 17);
    for (const char* line : {
             "telo_channel_up{supply=\"SN1\",channel=\"2\"} 1\n",
             "telo_channel_voltage_volts{supply=\"SN1\",channel=\"2\",kind=\"sense\"} 5\n",
             "telo_channel_voltage_volts{supply=\"SN1\",channel=\"2\",kind=\"terminal\"} 5.5\n",
             "telo_channel_current_amperes{supply=\"SN1\",channel=\"2\"} 1\n",
             "telo_channel_temperature_celsius{supply=\"SN1\",channel=\"2\"} 33\n",
             "telo_channel_on{supply=\"SN1\",channel=\"2\"} 1\n",
             "telo_channel_status{supply=\"SN1\",channel=\"2\"} 17\n",
             "# TYPE telo_poll_rounds_total counter\ntelo_poll_rounds_total 17\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

// Rounds due every second; the table gives when each round begins and how long it takes.
TEST(MonitorRounds, ScheduleKeepsTheGridAndNeverCatchesUpInABurst)
{
    const steady_clock::time_point t0{};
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
        EXPECT_EQ(s.due(), t0 + step.begins - (step.late));
        EXPECT_EQ(s.begin(t0 + step.begins), nanoseconds(step.late));
        s.end(t0 + step.begins + step.takes);
        EXPECT_EQ(s.due(), t0 + step.nextDue);
    }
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
    for (const auto& c : cases) {
        steady_clock::time_point now{};
        RoundSchedule s(c.plan, now);
        uint64_t rounds = 0;
        while (!s.finished() && rounds < 100) {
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
    system_clock::time_point wallNow() override { return someTime + (at - steady_clock::time_point{}); }
    void waitUntil(steady_clock::time_point until, const std::atomic<bool>&) override { at = std::max(at, until); }
    steady_clock::time_point at{};
};

TEST(MonitorRounds, AStopRequestEndsTheRunAfterTheRoundUnderWay)
{
    for (int n : {0, 3})
        channelWith(n, 1024, 1024, 0, 20, 0);
    TestClock clock;
    std::atomic<bool> stop{false};
    std::vector<std::string> lines;
    MonitorRun run;
    int polls = 0;
    run.poll = [&](int channel) {
        clock.at += 20ms;
        // The request arrives in the middle of the third round; channel 3 fails in round 2.
        if (++polls == 5)
            stop = true;
        return !(polls == 4 && channel == 3);
    };
    run.record = [&](const MeasurementRecord& r) {
        lines.push_back(csvLine(r));
        return true;
    };
    std::vector<uint64_t> done;
    run.roundDone = [&](const std::vector<MeasurementRecord>& round, uint64_t rounds) {
        EXPECT_EQ(round.size(), 2u);
        done.push_back(rounds);
    };
    run.supply = "T";
    const MonitorResult result = runMonitor(MonitorPlan{1s, 0, 0ns}, {0, 3}, run, clock, stop);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.rounds, 3u);
    EXPECT_EQ(result.records, 6u);
    EXPECT_EQ(result.unanswered, 1u);
    EXPECT_EQ(done, (std::vector<uint64_t>{1, 2, 3}));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].substr(0, 24), "2023-11-14T22:13:20.143Z"); // the time of the poll's answer
    EXPECT_EQ(lines[3], "2023-11-14T22:13:21.163Z,T,3,no answer,,,,,,,\n");
    EXPECT_EQ(lines[4].substr(0, 24), "2023-11-14T22:13:22.143Z");
}

TEST(MonitorRounds, AFailedWriteEndsTheRunAndIsReported)
{
    channelWith(0, 1024, 1024, 0, 20, 0);
    TestClock clock;
    std::atomic<bool> stop{false};
    MonitorRun run;
    run.poll = [](int) { return true; };
    int written = 0;
    run.record = [&](const MeasurementRecord&) { return ++written < 3; };
    std::chrono::nanoseconds overran{0};
    run.overran = [&](nanoseconds round) { overran = round; };
    const MonitorResult result = runMonitor(MonitorPlan{1s, 10, 0ns}, {0}, run, clock, stop);
    EXPECT_TRUE(result.writeFailed);
    EXPECT_EQ(result.records, 3u);
    EXPECT_EQ(overran, 0ns);
}

} // namespace
