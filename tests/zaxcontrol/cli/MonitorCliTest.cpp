// zaxcontrol-cli monitor end to end against zax-sim on loopback: the records of outputs, fans and
// sensors and their count, items and rounds without answer, a run ended by SIGINT or SIGTERM,
// and the metrics endpoint scraped and parsed by the Prometheus client library.

#include "ChildProcess.h"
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

constexpr auto lines = testsupport::textLines;
constexpr auto fields = testsupport::csvFields;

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
        return testsupport::cleanEnvironment({"SNMPCONFPATH=" + dir.path(), "SNMP_PERSISTENT_DIR=" + dir.path()});
    }
    std::vector<std::string> command(const ZaxSimProcess& sim, std::vector<std::string> args)
    {
        args.insert(args.begin(), {ZAXCONTROL_CLI_PATH, "-t", "100", "-r", "1", sim.address(), "monitor"});
        return args;
    }
    testsupport::RunResult run(const ZaxSimProcess& sim, std::vector<std::string> args)
    {
        return testsupport::run(command(sim, std::move(args)), environment(), 60s);
    }
    testsupport::Spawned start(const ZaxSimProcess& sim, std::vector<std::string> args)
    {
        return testsupport::spawn(command(sim, std::move(args)), environment(), false, false, true, true);
    }
    // Waits until `file` holds at least `count` lines.
    void waitForLines(const std::string& file, size_t count)
    {
        for (int i = 0; i < 1000 && lines(fileText(file)).size() < count; ++i)
            std::this_thread::sleep_for(10ms);
    }

    testsupport::TemporaryDirectory dir{"zax-monitor"};
};

TEST_F(MonitorCli, RecordsOfOutputsFansAndSensors)
{
    ZaxSimProcess sim(crateWith({"--outputs", "4", "--fans", "3"}));
    ASSERT_EQ(sim.command("set sensorTemperature.temp2 -128"), "OK");
    const std::string file = dir.path() + "/crate.csv";
    auto r = run(sim, {"--count", "2", "--interval", "0.1", "--output", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "monitor: 2 round(s), 30 record(s), 0 without a value")) << r.err;

    const auto csv = lines(fileText(file));
    ASSERT_EQ(csv.size(), 1u + 2 * (4 + 3 + 8));
    EXPECT_EQ(csv[0], "time,crate,kind,item,state,sense_voltage_V,terminal_voltage_V,current_A,on,status,flags,"
                      "speed_rpm,temperature_C");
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
    EXPECT_EQ(csv[2].substr(24), tail + "output,u1,ok,3.3," + u1 + ",1,0x0001,ON,,");
    EXPECT_EQ(csv[5].substr(24), tail + "fan,fan1,ok,,,,,,," + sim.command("get fanSpeed.1") + ",");
    EXPECT_TRUE(std::regex_match(csv[7].substr(24), std::regex(tail + "fan,fan3,ok,,,,,,,[1-9][0-9]+,"))) << csv[7];
    EXPECT_EQ(csv[9].substr(24), tail + "sensor,temp2,no sensor,,,,,,,,");
    EXPECT_EQ(csv[8].substr(24), tail + "sensor,temp1,ok,,,,,,,," + sim.command("get sensorTemperature.temp1"));
    EXPECT_EQ(fields(csv[16])[3], "u0");

    r = run(sim, {"--count=1", "--format=jsonl"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto json = lines(r.out);
    ASSERT_EQ(json.size(), 15u) << r.out;
    EXPECT_TRUE(contains(json[1], "\"kind\":\"output\",\"item\":\"u1\",\"state\":\"ok\",\"sense_voltage\":3.3,"
                                  "\"terminal_voltage\":3.3065999,\"current\":0.32999998,\"on\":true,\"status\":1,"
                                  "\"flags\":\"ON\"}"))
        << json[1];
    EXPECT_TRUE(contains(json[4], "\"kind\":\"fan\",\"item\":\"fan1\",\"state\":\"ok\",\"speed\":")) << json[4];
    EXPECT_TRUE(contains(json[8], "\"item\":\"temp2\",\"state\":\"no sensor\"}")) << json[8];
}

TEST_F(MonitorCli, ItemsAndRoundsWithoutAnswerAreMarked)
{
    ZaxSimProcess sim(crateWith({"--outputs", "2", "--fans", "2"}));
    // The request that carries outputStatus.u1 is refused: none of its ten variables has a value
    // (the number of fans, both outputs, the first sensor); the fan speeds come in another.
    ASSERT_EQ(sim.command("error 5 outputStatus.u1"), "OK");
    auto r = run(sim, {"--count", "1"});
    EXPECT_EQ(r.exitCode, 1);
    auto csv = lines(r.out);
    ASSERT_EQ(csv.size(), 1u + 2 + 2 + 8) << r.out;
    EXPECT_TRUE(contains(csv[1], ",output,u0,error,,,,,,,,")) << csv[1];
    EXPECT_TRUE(contains(csv[3], ",fan,fan1,ok,")) << csv[3];
    EXPECT_TRUE(contains(csv[5], ",sensor,temp1,error,,,,,,,,")) << csv[5];
    EXPECT_TRUE(contains(csv[6], ",sensor,temp2,ok,")) << csv[6];
    EXPECT_TRUE(contains(r.err, "record(s), 3 without a value")) << r.err;
    ASSERT_EQ(sim.command("error off"), "OK");

    // The crate stops answering after the first round.
    const std::string file = dir.path() + "/silent.csv";
    auto monitor = start(sim, {"--interval", "0.2", "--count", "3", "--output", file});
    waitForLines(file, 1 + 12);
    ASSERT_EQ(sim.command("drop on"), "OK");
    const int status = testsupport::stopChild(monitor.pid, 30s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    std::string buffer, line, all;
    while (testsupport::readLine(monitor.stderrFd, buffer, line, 2s))
        all += line + "\n";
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
    EXPECT_EQ(fields(csv[15])[3], "fan1"); // the fans of the last round that told their number
}

TEST_F(MonitorCli, SigintAndSigtermEndTheRunWithWholeRounds)
{
    // Every answer 60 ms late: a round of two requests takes well over 100 ms.
    ZaxSimProcess sim(crateWith({"--outputs", "2", "--fans", "1", "--delay", "60"}));
    for (const int signal : {SIGINT, SIGTERM}) {
        const std::string file = dir.path() + "/signal" + std::to_string(signal) + ".csv";
        auto monitor = start(sim, {"--interval", "0.01", "--output", file});
        waitForLines(file, 1 + 11 + 3);
        kill(monitor.pid, signal);
        const int status = testsupport::stopChild(monitor.pid, 30s);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        std::string buffer, line, all;
        while (testsupport::readLine(monitor.stderrFd, buffer, line, 2s))
            all += line + "\n";
        close(monitor.stderrFd);
        EXPECT_TRUE(contains(all, "longer than the interval of 0.01 s")) << all;
        EXPECT_TRUE(contains(all, "stopped on request")) << all;
        const std::string text = fileText(file);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        const auto csv = lines(text);
        EXPECT_EQ((csv.size() - 1) % 11, 0u) << text;
        EXPECT_EQ(fields(csv.back())[3], "temp8");
    }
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
    waitForLines(dir.path() + "/m.csv", 1 + 13);

    const auto scrape = testsupport::run({PYTHON3, SCRAPE_METRICS, url, "zax"}, testsupport::cleanEnvironment(), 60s);
    EXPECT_EQ(scrape.exitCode, 0) << scrape.err;
    const auto samples = lines(scrape.out);
    const std::string crate = "crate=" + sim.address();
    for (const std::string& sample :
         {"zax_up{" + crate + "} 1", "zax_output_voltage_volts{" + crate + ",kind=sense,output=u1} 3.3",
          "zax_output_voltage_volts{" + crate + ",kind=terminal,output=u1} 3.3066",
          "zax_output_current_amperes{" + crate + ",output=u2} 1.2", "zax_output_on{" + crate + ",output=u0} 1",
          "zax_fan_speed_rpm{" + crate + ",fan=2} " + sim.command("get fanSpeed.2"),
          "zax_sensor_temperature_celsius{" + crate + ",sensor=temp3} " + sim.command("get sensorTemperature.temp3")})
        EXPECT_NE(std::find(samples.begin(), samples.end(), sample), samples.end()) << sample << "\n" << scrape.out;

    // A crate that stops answering is down, and shows no values it did not send.
    ASSERT_EQ(sim.command("drop on"), "OK");
    const std::string fetch = "import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1]).read().decode())";
    std::string text;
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
        EXPECT_EQ(r.exitCode, 2) << c.args[0];
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_FALSE(contains(r.err, "does not answer")) << r.err;
    }
    // A crate that never answers: the run cannot begin.
    const auto r = run(sim, {"--count", "1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "does not answer")) << r.err;
}

} // namespace
