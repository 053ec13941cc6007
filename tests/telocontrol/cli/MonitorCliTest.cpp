// telocontrol-cli monitor end to end, through a pseudo terminal to telo-sim: the records and their
// count, a channel whose poll failed, a run ended by SIGINT or SIGTERM, and the metrics endpoint
// scraped and parsed by the Prometheus client library.

#include "ChildProcess.h"
#include "TextFiles.h"
#include "ProcessRunner.h"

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

class MonitorCli : public ::testing::Test
{
protected:
    // telo-sim of type 16 with channels 0-3 under the serial MON16; `extra` are more options.
    std::string startSim(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--type", "16", "--channels", "0-3", "--serial", "MON16"};
        args.insert(args.end(), extra.begin(), extra.end());
        sim = std::make_unique<process::ControlledSim>(TELO_SIM, args);
        EXPECT_EQ(sim->path.rfind("/dev/", 0), 0u) << sim->path;
        return "TELO_USB=tty:" + sim->path + ":16:MON16";
    }

    ProcessResult cli(std::vector<std::string> args, const std::string& devices)
    {
        args.insert(args.begin(), TELOCONTROL_CLI);
        return process::run(std::move(args), {devices});
    }

    // The monitor running on its own; its standard error is read line by line.
    testsupport::Spawned startMonitor(std::vector<std::string> args, const std::string& devices)
    {
        args.insert(args.begin(), {TELOCONTROL_CLI, "monitor"});
        return testsupport::spawn(args, testsupport::cleanEnvironment({devices}), false, false, true, true);
    }

    std::unique_ptr<process::ControlledSim> sim;
    testsupport::TemporaryDirectory dir{"telo-monitor"};
};

TEST_F(MonitorCli, RecordsOfEveryRoundInBothFormats)
{
    const std::string devices = startSim();
    ASSERT_EQ(cli({"on", "1"}, devices).status, 0);
    const std::string file = dir.path() + "/run.csv";

    // Two runs into one file: the second appends its records under the same header.
    for (int run = 0; run < 2; ++run) {
        const auto r =
            cli({"monitor", "--count", "3", "--interval", "0.1", "--channels", "0-2", "--output", file}, devices);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_TRUE(contains(r.err, "monitor: 3 round(s), 9 record(s), 0 without answer")) << r.err;
    }
    const auto csv = lines(fileText(file));
    ASSERT_EQ(csv.size(), 1u + 18u);
    EXPECT_EQ(csv[0], "time,supply,channel,state,sense_voltage_V,terminal_voltage_V,current_A,temperature_C,on,"
                      "status,flags");
    const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    for (size_t i = 1; i < csv.size(); ++i) {
        const auto f = fields(csv[i]);
        ASSERT_EQ(f.size(), 11u) << csv[i];
        EXPECT_TRUE(std::regex_match(f[0], time)) << f[0];
        EXPECT_EQ(f[1], "MON16");
        EXPECT_EQ(f[2], std::to_string((i - 1) % 3));
        EXPECT_EQ(f[3], "ok");
        const bool on = f[2] == "1";
        EXPECT_EQ(f[8], on ? "1" : "0") << csv[i];
        EXPECT_EQ(contains(f[10], "output on"), on) << csv[i];
        EXPECT_TRUE(std::regex_match(f[9], std::regex("0x[0-9A-F]{4}"))) << f[9];
    }

    const auto r = cli({"monitor", "--count=2", "--interval=0.1", "--format=jsonl"}, devices);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto json = lines(r.out);
    ASSERT_EQ(json.size(), 8u) << r.out;
    for (size_t i = 0; i < json.size(); ++i) {
        EXPECT_EQ(json[i].rfind("{\"time\":\"", 0), 0u) << json[i];
        EXPECT_TRUE(
            contains(json[i], "\"supply\":\"MON16\",\"channel\":" + std::to_string(i % 4) + ",\"state\":\"ok\","))
            << json[i];
        EXPECT_EQ(json[i].back(), '}');
    }
}

TEST_F(MonitorCli, AChannelWhosePollFailedIsWrittenAsNoAnswer)
{
    // The search of 4 channels takes 88 exchanges; the first poll after it is refused.
    const std::string devices = startSim({"--faults-after", "88", "--error", "1"});
    const auto r = cli({"monitor", "--count", "2", "--interval", "0.1"}, devices);
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_TRUE(contains(r.err, "2 round(s), 8 record(s), 1 without answer")) << r.err;
    const auto csv = lines(r.out);
    ASSERT_EQ(csv.size(), 9u) << r.out;
    EXPECT_EQ(csv[1].substr(24), ",MON16,0,no answer,,,,,,,");
    for (size_t i = 2; i < csv.size(); ++i)
        EXPECT_TRUE(contains(csv[i], ",ok,")) << csv[i];
}

TEST_F(MonitorCli, SigintAndSigtermEndTheRunWithWholeRounds)
{
    // At 2400 baud a round of four channels takes about half a second on the line, so that the
    // signal arrives in the middle of one.
    const std::string devices = startSim({"--line-timing", "--baud", "2400"});
    for (const int signal : {SIGINT, SIGTERM}) {
        const std::string file = dir.path() + "/signal" + std::to_string(signal) + ".csv";
        auto monitor = startMonitor({"--interval", "0.05", "--output", file}, devices);
        // The interval is shorter than a round: the monitor says so.
        std::string buffer, line;
        ASSERT_TRUE(testsupport::readLine(monitor.stderrFd, buffer, line, 30s));
        EXPECT_TRUE(contains(line, "longer than the interval of 0.05 s")) << line;
        // A round and a bit.
        for (int i = 0; i < 300 && lines(fileText(file)).size() < 7; ++i)
            std::this_thread::sleep_for(10ms);
        kill(monitor.pid, signal);
        const int status = testsupport::stopChild(monitor.pid, 20s);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        ASSERT_TRUE(testsupport::readLine(monitor.stderrFd, buffer, line, 5s));
        EXPECT_TRUE(contains(line, "stopped on request")) << line;
        close(monitor.stderrFd);

        const std::string text = fileText(file);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        const auto csv = lines(text);
        EXPECT_GE(csv.size(), 1u + 8u);
        EXPECT_EQ((csv.size() - 1) % 4, 0u) << text;
        EXPECT_EQ(fields(csv.back())[2], "3");
    }
}

TEST_F(MonitorCli, MetricsScrapedByAPrometheusParser)
{
    const std::string devices = startSim();
    ASSERT_EQ(cli({"on", "2"}, devices).status, 0);
    auto monitor =
        startMonitor({"--interval", "0.2", "--output", dir.path() + "/m.csv", "--metrics", "127.0.0.1:0"}, devices);
    std::string buffer, line;
    ASSERT_TRUE(testsupport::readLine(monitor.stderrFd, buffer, line, 30s));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/metrics)"))) << line;
    const std::string url = m[0];
    // The first round's values.
    for (int i = 0; i < 300 && lines(fileText(dir.path() + "/m.csv")).size() < 5; ++i)
        std::this_thread::sleep_for(10ms);

    const auto scrape = testsupport::run({PYTHON3, SCRAPE_METRICS, url, "telo"}, testsupport::cleanEnvironment(), 60s);
    EXPECT_EQ(scrape.exitCode, 0) << scrape.err;
    const auto samples = lines(scrape.out);
    auto has = [&](const std::string& sample) {
        return std::find(samples.begin(), samples.end(), sample) != samples.end();
    };
    for (const char* sample : {"telo_channel_up{channel=0,supply=MON16} 1", "telo_channel_on{channel=2,supply=MON16} 1",
                               "telo_channel_on{channel=3,supply=MON16} 0",
                               "telo_channel_voltage_volts{channel=3,kind=terminal,supply=MON16} 0",
                               "telo_channel_current_amperes{channel=1,supply=MON16} 0"})
        EXPECT_TRUE(has(sample)) << sample << "\n" << scrape.out;
    EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [](const std::string& s) {
        return s.rfind("telo_poll_rounds_total{} ", 0) == 0 && s != "telo_poll_rounds_total{} 0";
    })) << scrape.out;

    kill(monitor.pid, SIGTERM);
    const int status = testsupport::stopChild(monitor.pid, 20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(monitor.stderrFd);
}

TEST_F(MonitorCli, OptionsAreCheckedBeforeTheSupplyIsTouched)
{
    // The supply does not exist: a usage error must come before any attempt to open it.
    const std::string nowhere = "TELO_USB=tty:/dev/nonexistent-monitor-test:16";
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--interval", "0"}, "--interval takes seconds above 0"},
        {{"--interval", "1s"}, "--interval takes seconds above 0"},
        {{"--count", "0"}, "--count takes a number of rounds from 1"},
        {{"--count", "2", "--duration", "5"}, "exclude each other"},
        {{"--format", "xml"}, "--format takes csv or jsonl"},
        {{"--channels", "0-200"}, "--channels takes channels"},
        {{"--metrics", "9100"}, "--metrics takes HOST:PORT"},
        {{"--metrics", "::1:9100"}, "--metrics takes HOST:PORT"},
        {{"--output"}, "needs a value"},
        {{"--verbose", "x"}, "unknown option"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"monitor"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = cli(args, nowhere);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_FALSE(contains(r.err, "nonexistent-monitor-test")) << r.err;
    }

    // After the search: a channel the supply lacks, a file that cannot be opened, a port in use.
    const std::string devices = startSim();
    auto r = cli({"monitor", "--channels", "2,5", "--count", "1"}, devices);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "channel 5 was not found")) << r.err;
    r = cli({"monitor", "--count", "1", "--output", dir.path() + "/no/such/dir.csv"}, devices);
    EXPECT_EQ(r.status, 5);
    EXPECT_TRUE(contains(r.err, "cannot open")) << r.err;
    auto first = startMonitor({"--interval", "1", "--output", dir.path() + "/p.csv", "--metrics", ":0"}, devices);
    std::string buffer, line;
    ASSERT_TRUE(testsupport::readLine(first.stderrFd, buffer, line, 30s));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, std::regex(R"(127\.0\.0\.1:\d+)"))) << line;
    // (a second supply: the first monitor holds the line)
    r = cli({"monitor", "--count", "1", "--metrics", m[0]}, "TELO_USB=sim:16:0-3");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "cannot serve on")) << r.err;
    kill(first.pid, SIGINT);
    testsupport::stopChild(first.pid, 20s);
    close(first.stderrFd);
}

} // namespace
