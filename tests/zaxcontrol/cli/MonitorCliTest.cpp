// zaxcontrol-cli monitor end to end against zax-sim on loopback: the records of outputs, fans and
// sensors and their count, items and rounds without answer, a run ended by SIGINT or SIGTERM, a
// crate that comes up after its monitor, and the metrics endpoint scraped and parsed by the
// Prometheus client library, also while slow clients hold connections.

#include "ChildProcess.h"
#include "SlowClients.h"
#include "TextFiles.h"
#include "ZaxSimProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sys/wait.h>
#include <thread>

namespace
{

using namespace std::chrono_literals;

using testsupport::contains;
using testsupport::fileText;

// Function aliases for splitting text into lines and a CSV line into fields.
constexpr auto lines = testsupport::textLines;
constexpr auto fields = testsupport::csvFields;

// Simulator options with only the extra command-line arguments set.
ZaxSimProcess::Options crateWith(std::vector<std::string> arguments)
{
    ZaxSimProcess::Options options;
    options.extraArguments = std::move(arguments);
    return options;
}

class MonitorCli : public ::testing::Test
{
protected:
    std::vector<std::string> environment()
    {
        // A cleaned environment in which Net-SNMP's configuration and persistent state live in the
        // test's directory.
        return testsupport::cleanEnvironment({"SNMPCONFPATH=" + dir.path(), "SNMP_PERSISTENT_DIR=" + dir.path()});
    }
    std::vector<std::string> command(const ZaxSimProcess& sim, std::vector<std::string> args)
    {
        // Every monitor run gets a 100 ms time-out with one retry against the given simulator, and
        // the test's own arguments follow "monitor".
        args.insert(args.begin(), {ZAXCONTROL_CLI_PATH, "-t", "100", "-r", "1", sim.address(), "monitor"});
        return args;
    }
    testsupport::RunResult run(const ZaxSimProcess& sim, std::vector<std::string> args)
    {
        // Runs the monitor to its end, for up to 60 s, and returns its exit code and output.
        return testsupport::run(command(sim, std::move(args)), environment(), 60s);
    }
    testsupport::Spawned start(const ZaxSimProcess& sim, std::vector<std::string> args)
    {
        // Starts the monitor in the background; callers read its standard error through stderrFd
        // and close that descriptor themselves.
        return testsupport::spawn(command(sim, std::move(args)), environment(), false, false, true, true);
    }
    // Waits until `file` holds at least `count` lines.
    void waitForLines(const std::string& file, size_t count)
    {
        // Polls every 10 ms for at most 1000 polls, about 10 s. On time-out it returns silently,
        // so callers still check the count.
        for (int i = 0; i < 1000 && lines(fileText(file)).size() < count; ++i)
            std::this_thread::sleep_for(10ms);
    }

    testsupport::TemporaryDirectory dir{"zax-monitor"};
};

TEST_F(MonitorCli, RecordsOfOutputsFansAndSensors)
{
    // Four outputs, three fans and eight sensors give 15 records a round. Two rounds give the 30
    // of the summary, and 31 CSV lines with the header.
    ZaxSimProcess sim(crateWith({"--outputs", "4", "--fans", "3"}));
    // A temperature of -128 makes the monitor report temp2 as "no sensor".
    ASSERT_EQ(sim.command("set sensorTemperature.temp2 -128"), "OK");
    const std::string file = dir.path() + "/crate.csv";
    auto r = run(sim, {"--count", "2", "--interval", "0.1", "--output", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "monitor: 2 round(s), 30 record(s), 0 without a value")) << r.err;

    const auto csv = lines(fileText(file));
    ASSERT_EQ(csv.size(), 1u + 2 * (4 + 3 + 8));
    EXPECT_EQ(csv[0], "time,crate,kind,item,state,sense_voltage_V,terminal_voltage_V,current_A,on,status,flags,"
                      "speed_rpm,temperature_C");
    // The timestamp is UTC to the millisecond and exactly 24 characters long. That is why later
    // checks compare from substr(24) on, starting at the comma before the crate.
    const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    for (size_t i = 1; i < csv.size(); ++i) {
        const auto f = fields(csv[i]);
        ASSERT_EQ(f.size(), 13u) << csv[i];
        EXPECT_TRUE(std::regex_match(f[0], time)) << f[0];
        EXPECT_EQ(f[1], sim.address());
    }
    // The outputs u0 ... u3 with the simulated 10 ohm loads, the three fans, the eight sensors.
    const std::string tail = "," + sim.address() + ",";
    // The values as the crate sends them: single floats, written in their shortest form.
    const std::string u1 =
        sim.command("get outputMeasurementTerminalVoltage.u1") + "," + sim.command("get outputMeasurementCurrent.u1");
    EXPECT_EQ(u1, "3.3065999,0.32999998");
    // Row 2 is u1: sense 3.3, then the simulator's own terminal voltage and current, on 1, status
    // 1, flag "output on", and empty speed and temperature.
    EXPECT_EQ(csv[2].substr(24), tail + "output,u1,ok,3.3," + u1 + ",1,1,output on,,");
    EXPECT_EQ(csv[5].substr(24), tail + "fan,fan1,ok,,,,,,," + sim.command("get fanSpeed.1") + ",");
    // fan3's speed varies, so the check only asks for a number of two or more digits without a
    // leading zero.
    EXPECT_TRUE(std::regex_match(csv[7].substr(24), std::regex(tail + "fan,fan3,ok,,,,,,,[1-9][0-9]+,"))) << csv[7];
    EXPECT_EQ(csv[9].substr(24), tail + "sensor,temp2,no sensor,,,,,,,,");
    EXPECT_EQ(csv[8].substr(24), tail + "sensor,temp1,ok,,,,,,,," + sim.command("get sensorTemperature.temp1"));
    // Row 16 starts the second round, again with u0.
    EXPECT_EQ(fields(csv[16])[3], "u0");

    // Without --output the records go to standard output. JSON lines have no header, so one round
    // is 15 lines, with u1 at index 1, fan1 at 4 and temp2 at 8.
    r = run(sim, {"--count=1", "--format=jsonl"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto json = lines(r.out);
    ASSERT_EQ(json.size(), 15u) << r.out;
    // The same names and forms as the CSV: every column, null where the CSV leaves it empty.
    EXPECT_TRUE(contains(json[1], "\"kind\":\"output\",\"item\":\"u1\",\"state\":\"ok\",\"sense_voltage_V\":3.3,"
                                  "\"terminal_voltage_V\":3.3065999,\"current_A\":0.32999998,\"on\":1,\"status\":1,"
                                  "\"flags\":[\"output on\"],\"speed_rpm\":null,\"temperature_C\":null}"))
        << json[1];
    EXPECT_TRUE(contains(json[4], "\"kind\":\"fan\",\"item\":\"fan1\",\"state\":\"ok\",\"sense_voltage_V\":null,"
                                  "\"terminal_voltage_V\":null,\"current_A\":null,\"on\":null,\"status\":null,"
                                  "\"flags\":null,\"speed_rpm\":"))
        << json[4];
    EXPECT_TRUE(contains(json[8], "\"item\":\"temp2\",\"state\":\"no sensor\",\"sense_voltage_V\":null,"
                                  "\"terminal_voltage_V\":null,\"current_A\":null,\"on\":null,\"status\":null,"
                                  "\"flags\":null,\"speed_rpm\":null,\"temperature_C\":null}"))
        << json[8];
}

TEST_F(MonitorCli, ItemsAndRoundsWithoutAnswerAreMarked)
{
    ZaxSimProcess sim(crateWith({"--outputs", "2", "--fans", "2"}));
    // The request that carries outputStatus.u1 is refused: none of its ten variables has a value
    // (u1's other six values and settings, the first sensor's temperature and thresholds); u0
    // and the fan speeds come in other requests.
    ASSERT_EQ(sim.command("error 5 outputStatus.u1"), "OK");
    auto r = run(sim, {"--count", "1"});
    EXPECT_EQ(r.exitCode, 1);
    auto csv = lines(r.out);
    // The header, then 2 outputs, 2 fans and 8 sensors.
    ASSERT_EQ(csv.size(), 1u + 2 + 2 + 8) << r.out;
    EXPECT_TRUE(contains(csv[1], ",output,u0,ok,")) << csv[1];
    EXPECT_TRUE(contains(csv[2], ",output,u1,error,,,,,,,,")) << csv[2];
    EXPECT_TRUE(contains(csv[3], ",fan,fan1,ok,")) << csv[3];
    EXPECT_TRUE(contains(csv[5], ",sensor,temp1,error,,,,,,,,")) << csv[5];
    EXPECT_TRUE(contains(csv[6], ",sensor,temp2,ok,")) << csv[6];
    EXPECT_TRUE(contains(r.err, "record(s), 2 without a value")) << r.err;
    ASSERT_EQ(sim.command("error off"), "OK");

    // The crate stops answering after the first round.
    const std::string file = dir.path() + "/silent.csv";
    // Three rounds 0.2 s apart; the first completes before the crate goes silent.
    auto monitor = start(sim, {"--interval", "0.2", "--count", "3", "--output", file});
    // The header plus one round of 12 records marks the end of the first round.
    waitForLines(file, 1 + 12);
    ASSERT_EQ(sim.command("drop on"), "OK");
    const int status = testsupport::stopChild(monitor.pid, 30s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    std::string buffer, line, all;
    while (testsupport::readLine(monitor.stderrFd, buffer, line, 2s))
        all += line + "\n";
    // Rounds 2 and 3 go unanswered: their 24 records have no value, yet all 36 records are still
    // written.
    EXPECT_TRUE(contains(all, "3 round(s), 36 record(s), 24 without a value, 2 round(s) not answered")) << all;
    close(monitor.stderrFd);
    csv = lines(fileText(file));
    ASSERT_EQ(csv.size(), 1u + 3 * 12);
    for (size_t i = 13; i < csv.size(); ++i) {
        const auto f = fields(csv[i]);
        EXPECT_EQ(f[4], "no answer") << csv[i];
        for (size_t k = 5; k < f.size(); ++k)
            EXPECT_EQ(f[k], "") << csv[i];
    }
    // Row 15 is the third record of round two, after u0 and u1, so the unanswered round still
    // lists the outputs and fans the crate last reported.
    EXPECT_EQ(fields(csv[15])[3], "fan1"); // the fans of the last round that told their number
}

TEST_F(MonitorCli, SigintAndSigtermEndTheRunAtOnce)
{
    // Every answer 60 ms late: a round of two requests takes well over 100 ms.
    ZaxSimProcess sim(crateWith({"--outputs", "2", "--fans", "1", "--delay", "60"}));
    for (const int signal : {SIGINT, SIGTERM}) {
        const std::string file = dir.path() + "/signal" + std::to_string(signal) + ".csv";
        // An interval of 0.01 s is shorter than any round with 60 ms answers, so the monitor warns
        // that its rounds take longer than the interval.
        auto monitor = start(sim, {"--interval", "0.01", "--output", file});
        // The header, the 11 records of one whole round (2 outputs, 1 fan, 8 sensors) and 3 of the
        // next, so the signal arrives in the middle of the run.
        waitForLines(file, 1 + 11 + 3);
        kill(monitor.pid, signal);
        const int status = testsupport::stopChild(monitor.pid, 30s);
        ASSERT_TRUE(WIFEXITED(status));
        // A stop on request exits with status 0.
        EXPECT_EQ(WEXITSTATUS(status), 0);
        std::string buffer, line, all;
        while (testsupport::readLine(monitor.stderrFd, buffer, line, 2s))
            all += line + "\n";
        close(monitor.stderrFd);
        EXPECT_TRUE(contains(all, "longer than the interval of 0.01 s")) << all;
        EXPECT_TRUE(contains(all, "stopped on request")) << all;
        // Whole records only, none of them "no answer": the stop is not the crate's silence.
        const std::string text = fileText(file);
        ASSERT_FALSE(text.empty());
        // The file must end with a newline, so no record is left half-written.
        EXPECT_EQ(text.back(), '\n');
        const auto csv = lines(text);
        for (size_t i = 1; i < csv.size(); ++i) {
            EXPECT_EQ(fields(csv[i]).size(), 13u) << csv[i];
            EXPECT_EQ(fields(csv[i])[4], "ok") << csv[i];
        }
    }
}

TEST_F(MonitorCli, SigintOnASilentCrateEndsAtOnce)
{
    ZaxSimProcess sim(crateWith({"--outputs", "2", "--fans", "1"}));
    // Each request waits 3 s (0.5 s, 6 tries) before it counts as unanswered.
    const std::vector<std::string> slow = {ZAXCONTROL_CLI_PATH, "-t", "500", "-r", "5", sim.address(), "monitor"};
    // The crate goes silent either from the start or after a first full round of 11 records.
    for (const bool atStart : {false, true}) {
        const std::string file = dir.path() + "/silent" + std::to_string(atStart) + ".csv";
        ASSERT_EQ(sim.command(atStart ? "drop on" : "drop off"), "OK");
        std::vector<std::string> args = slow;
        args.insert(args.end(), {"--output", file});
        auto monitor = testsupport::spawn(args, environment(), false, false, true, true);
        if (!atStart) {
            waitForLines(file, 1 + 11);
            ASSERT_EQ(sim.command("drop on"), "OK");
        }
        // One second in, the monitor is waiting on a request that takes 3 s to give up.
        std::this_thread::sleep_for(1s);
        kill(monitor.pid, SIGINT);
        const auto signalled = std::chrono::steady_clock::now();
        const int status = testsupport::stopChild(monitor.pid, 30s);
        // The exit must come within 2 s of the signal, before that request's time-outs run out.
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s) << atStart;
        EXPECT_TRUE(WIFEXITED(status)) << status;
        std::string buffer, line, all;
        while (testsupport::readLine(monitor.stderrFd, buffer, line, 2s))
            all += line + "\n";
        close(monitor.stderrFd);
        EXPECT_TRUE(contains(all, "stopped on request")) << all;
        const std::string text = fileText(file);
        // Either nothing was written or the file ends on a whole record.
        EXPECT_TRUE(text.empty() || text.back() == '\n');
    }
}

// The samples of a scrape of `url` (Python's client, as a lab's scripts would fetch it).
std::string fetch(const std::string& url)
{
    // Prints the whole response body, with a 10 s time-out for the request and 20 s for the
    // process.
    const std::string script =
        "import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1], timeout=10).read().decode())";
    // Only standard output is returned, so a failed fetch yields an empty string.
    return testsupport::run({PYTHON3, "-c", script, url}, testsupport::cleanEnvironment(), 20s).out;
}

TEST_F(MonitorCli, ACrateThatComesUpAfterItsMonitorIsWaitedFor)
{
    // Nothing serves the crate's address yet.
    const int port = testsupport::freeUdpPort();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    const std::string file = dir.path() + "/late.csv";
    // With port 0 the system chooses the port. The monitor announces the URL with the real port on
    // its first line of standard error, and on its second reports that the crate is silent.
    auto monitor = testsupport::spawn({ZAXCONTROL_CLI_PATH, "-t", "100", "-r", "1", address, "monitor", "--interval",
                                       "0.2", "--output", file, "--metrics", "127.0.0.1:0"},
                                      environment(), false, false, true, true);
    std::string buffer, line;
    ASSERT_TRUE(testsupport::readLine(monitor.stderrFd, buffer, line, 30s));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/metrics)"))) << line;
    const std::string url = m[0];
    ASSERT_TRUE(testsupport::readLine(monitor.stderrFd, buffer, line, 30s));
    EXPECT_TRUE(contains(line, address + " does not answer; waiting for it")) << line;
    // zax_up is 0 while the crate does not answer and 1 once it does.
    const std::string down = "zax_up{crate=\"" + address + "\"} 0", up = "zax_up{crate=\"" + address + "\"} 1";
    EXPECT_TRUE(contains(fetch(url), down));

    // The simulator takes over the very address the monitor has been polling.
    ZaxSimProcess sim(crateWith({"--outputs", "2", "--fans", "1", "--listen", "udp:" + address}));
    ASSERT_EQ(sim.address(), address);
    waitForLines(file, 1 + 11);
    auto csv = lines(fileText(file));
    ASSERT_GE(csv.size(), 1u + 11);
    EXPECT_EQ(fields(csv[1])[3], "u0");
    EXPECT_EQ(fields(csv[1])[4], "ok");
    std::string text;
    // Scrapes repeat, up to 100 times, until one of the monitor's rounds has marked the crate up.
    for (int i = 0; i < 100 && !contains(text, up); ++i)
        text = fetch(url);
    EXPECT_TRUE(contains(text, up)) << text;
    // Once the crate has answered, an info series carries a description label.
    EXPECT_TRUE(contains(text, "zax_info{crate=\"" + address + "\",description=\"")) << text;

    // Switched off and on again.
    ASSERT_EQ(sim.command("drop on"), "OK");
    // Dropping answers brings zax_up back to 0, and letting them through again returns it to 1.
    for (int i = 0; i < 100 && !contains(text, down); ++i)
        text = fetch(url);
    EXPECT_TRUE(contains(text, down)) << text;
    ASSERT_EQ(sim.command("drop off"), "OK");
    for (int i = 0; i < 100 && !contains(text, up); ++i)
        text = fetch(url);
    EXPECT_TRUE(contains(text, up)) << text;

    // SIGTERM ends the monitor; stopChild waits up to 30 s for it to exit.
    kill(monitor.pid, SIGTERM);
    testsupport::stopChild(monitor.pid, 30s);
    close(monitor.stderrFd);
}

TEST_F(MonitorCli, JsonLinesHaveTheCsvColumnsAsKeys)
{
    // Read by Python's own JSON parser: every line's keys, in order, are the CSV header's columns.
    ZaxSimProcess sim(crateWith({"--outputs", "2", "--fans", "2"}));
    // temp2 then reads as "no sensor", which gives a sensor row whose values are all null.
    ASSERT_EQ(sim.command("set sensorTemperature.temp2 -128"), "OK");
    const std::string json = dir.path() + "/keys.jsonl", csv = dir.path() + "/keys.csv";
    ASSERT_EQ(run(sim, {"--count", "1", "--format", "jsonl", "--output", json}).exitCode, 0);
    ASSERT_EQ(run(sim, {"--count", "1", "--output", csv}).exitCode, 0);
    // For each JSON line, the script prints the keys in order joined by commas, the kind, and the
    // Python type names of status and flags.
    const auto keys = testsupport::run(
        {PYTHON3, "-c",
         "import json,sys\nfor l in open(sys.argv[1]):\n r=json.loads(l)\n print(','.join(r), r['kind'], "
         "type(r['status']).__name__, type(r['flags']).__name__)",
         json},
        testsupport::cleanEnvironment(), 30s);
    ASSERT_EQ(keys.exitCode, 0) << keys.err;
    const std::string header = lines(fileText(csv))[0];
    const auto rows = lines(keys.out);
    ASSERT_EQ(rows.size(), 2u + 2 + 8) << keys.out;
    // Outputs carry an integer status and a list of flags; fans and sensors have null for both,
    // which Python reads as None.
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i], header + (i < 2   ? " output int list"
                                     : i < 4 ? " fan NoneType NoneType"
                                             : " sensor NoneType NoneType"));
}

TEST_F(MonitorCli, AScrapeSucceedsWhileSlowClientsHangOn)
{
    ZaxSimProcess sim(crateWith({"--outputs", "2", "--fans", "1"}));
    auto monitor = start(sim, {"--interval", "0.2", "--output", dir.path() + "/slow.csv", "--metrics", "127.0.0.1:0"});
    std::string buffer, line;
    ASSERT_TRUE(testsupport::readLine(monitor.stderrFd, buffer, line, 30s));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/metrics)"))) << line;
    // The port the monitor chose, taken from the URL on its first line of standard error.
    const int port = std::stoi(m[1]);
    // 20 connections that send a byte a second and never finish their request.
    testsupport::DrippingClients slow(port, 20, 1s);
    // After 1.5 s each slow client has sent a byte or two and still holds its connection.
    std::this_thread::sleep_for(1500ms);
    // A normal client still gets a complete 200 answer that carries samples.
    const std::string answer = testsupport::httpGet(port, "/metrics", 10s);
    EXPECT_TRUE(std::regex_search(answer, std::regex("^HTTP/1\\.[01] 200 "))) << answer.substr(0, 200);
    EXPECT_TRUE(contains(answer, "zax_up{")) << answer.substr(0, 200);
    // All 20 slow clients are still connected at this point.
    EXPECT_EQ(slow.open(), 20);
    // However they trickle, they do not keep their connections.
    for (int i = 0; i < 600 && slow.open() > 0; ++i)
        std::this_thread::sleep_for(100ms);
    // Within 60 s (600 polls of 100 ms) the server must have dropped every slow connection.
    EXPECT_EQ(slow.open(), 0);
    kill(monitor.pid, SIGTERM);
    testsupport::stopChild(monitor.pid, 30s);
    close(monitor.stderrFd);
}

TEST_F(MonitorCli, MetricsScrapedByAPrometheusParser)
{
    ZaxSimProcess sim(crateWith({"--outputs", "3", "--fans", "2"}));
    auto monitor = start(sim, {"--interval", "0.2", "--output", dir.path() + "/m.csv", "--metrics", "127.0.0.1:0"});
    std::string buffer, line;
    ASSERT_TRUE(testsupport::readLine(monitor.stderrFd, buffer, line, 30s));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/metrics)"))) << line;
    const std::string url = m[0];
    // The header and one round of 13 records: 3 outputs, 2 fans and 8 sensors.
    waitForLines(dir.path() + "/m.csv", 1 + 13);

    // The helper script parses the scrape with the Prometheus client library, for the prefix zax,
    // and prints one sample per line in the form compared below.
    const auto scrape = testsupport::run({PYTHON3, SCRAPE_METRICS, url, "zax"}, testsupport::cleanEnvironment(), 60s);
    EXPECT_EQ(scrape.exitCode, 0) << scrape.err;
    const auto samples = lines(scrape.out);
    const std::string crate = "crate=" + sim.address();
    for (const std::string& sample :
         {"zax_up{" + crate + "} 1", "zax_output_voltage_volts{" + crate + ",kind=sense,output=u1} 3.3",
          "zax_output_voltage_volts{" + crate + ",kind=terminal,output=u1} 3.3066",
          "zax_output_current_amperes{" + crate + ",output=u2} 1.2", "zax_output_on{" + crate + ",output=u0} 1",
          "zax_fan_speed_rpm{" + crate + ",fan=fan2} " + sim.command("get fanSpeed.2"),
          "zax_sensor_temperature_celsius{" + crate + ",sensor=temp3} " + sim.command("get sensorTemperature.temp3")})
        EXPECT_NE(std::find(samples.begin(), samples.end(), sample), samples.end()) << sample << "\n" << scrape.out;

    // A crate that stops answering is down, and shows no values it did not send.
    ASSERT_EQ(sim.command("drop on"), "OK");
    const std::string fetch = "import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1]).read().decode())";
    std::string text;
    // Polls every 100 ms, up to 100 times, until the crate is reported down. By then no output
    // voltage sample may remain.
    for (int i = 0; i < 100 && !contains(text, "zax_up{crate=\"" + sim.address() + "\"} 0"); ++i) {
        std::this_thread::sleep_for(100ms);
        text = testsupport::run({PYTHON3, "-c", fetch, url}, testsupport::cleanEnvironment(), 20s).out;
    }
    EXPECT_TRUE(contains(text, "zax_up{crate=\"" + sim.address() + "\"} 0")) << text;
    EXPECT_FALSE(contains(text, "zax_output_voltage_volts{")) << text;

    kill(monitor.pid, SIGTERM);
    testsupport::stopChild(monitor.pid, 30s);
    close(monitor.stderrFd);
}

TEST_F(MonitorCli, OptionsAreCheckedBeforeTheCrateIsTouched)
{
    // --no-answer keeps the simulator silent, so any "does not answer" message would show that the
    // crate was contacted.
    ZaxSimProcess sim(crateWith({"--no-answer"}));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--interval", "-1"}, "--interval takes seconds above 0"},
        {{"--count", "x"}, "--count takes a number of rounds from 1"},
        {{"--duration", "2", "--count", "1"}, "exclude each other"},
        {{"--format", "text"}, "--format takes csv or jsonl"},
        {{"--metrics", "localhost"}, "--metrics takes HOST:PORT"},
        {{"--channels", "1"}, "unknown option"},
        {{"--interval"}, "needs a value"},
    };
    for (const auto& c : cases) {
        const auto r = run(sim, c.args);
        // Each bad option is an argument error, with exit status 2.
        EXPECT_EQ(r.exitCode, 2) << c.args[0];
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_FALSE(contains(r.err, "does not answer")) << r.err;
    }
    // A crate that never answers is waited for; the round spent waiting counts.
    const auto r = run(sim, {"--count", "1"});
    // Waiting for a crate that never answers still ends after the single counted round, with exit
    // status 1.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "does not answer; waiting for it")) << r.err;
    EXPECT_TRUE(contains(r.err, "1 round(s), 0 record(s), 0 without a value, 1 round(s) not answered")) << r.err;
}

} // namespace
