// telocontrol-cli monitor end to end, through a pseudo terminal to telo-sim: the records and their
// count, a channel whose poll failed, a run ended by SIGINT or SIGTERM, a supply that stops
// answering mid-run or does not answer at the start, and the metrics endpoint scraped and parsed
// by the Prometheus client library, also while slow clients hold connections.

#include "ChildProcess.h"
#include "ProcessRunner.h"
#include "SlowClients.h"
#include "TextFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <regex>
#include <set>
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
        EXPECT_TRUE(contains(r.err, "monitor: 3 round(s), 9 record(s), 0 without values")) << r.err;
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
        EXPECT_TRUE(std::regex_match(f[9], std::regex("[0-9]+"))) << f[9];
        EXPECT_EQ(std::stoi(f[9]) & 1, on ? 1 : 0) << csv[i];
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

TEST_F(MonitorCli, ARefusedPollIsWrittenAsSuch)
{
    // The search of 4 channels takes 88 exchanges; the first poll after it is refused: the
    // supply answered, so it is no "no answer" and the other channels are read as ever.
    const std::string devices = startSim({"--faults-after", "88", "--error", "1"});
    const auto r = cli({"monitor", "--count", "2", "--interval", "0.1"}, devices);
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_TRUE(contains(r.err, "2 round(s), 8 record(s), 1 without values")) << r.err;
    const auto csv = lines(r.out);
    ASSERT_EQ(csv.size(), 9u) << r.out;
    EXPECT_EQ(csv[1].substr(24), ",MON16,0,refused,,,,,,,");
    for (size_t i = 2; i < csv.size(); ++i)
        EXPECT_TRUE(contains(csv[i], ",ok,")) << csv[i];
}

TEST_F(MonitorCli, SigintAndSigtermEndTheRunWithinAnExchange)
{
    // At 2400 baud a round of four channels takes about half a second on the line, so that the
    // signal arrives in the middle of one; the run ends there, the file holds whole records.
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
        EXPECT_GE(csv.size(), 1u + 6u);
        for (size_t i = 1; i < csv.size(); ++i)
            EXPECT_EQ(fields(csv[i]).size(), 11u) << csv[i];
    }
}

// The samples of a scrape of `port` that start with `prefix`, each "name{labels} value".
std::vector<std::string> scrape(int port, const std::string& prefix)
{
    const std::string answer = testsupport::httpGet(port, "/metrics", 5s);
    std::vector<std::string> samples;
    for (const std::string& line : lines(answer))
        if (line.rfind(prefix, 0) == 0)
            samples.push_back(line);
    return samples;
}

int countEnding(const std::vector<std::string>& samples, const std::string& end)
{
    return static_cast<int>(std::count_if(samples.begin(), samples.end(), [&](const std::string& s) {
        return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
    }));
}

// Reads standard error until a line holds `text`; that line, or "" after `limit`.
std::string lineWith(testsupport::Spawned& monitor, std::string& buffer, const std::string& text,
                     std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!testsupport::readLine(monitor.stderrFd, buffer, line, 1s))
            continue;
        if (contains(line, text))
            return line;
    }
    return "";
}

// The port of the endpoint from the monitor's first line on standard error.
int metricsPort(testsupport::Spawned& monitor, std::string& buffer)
{
    std::string line;
    if (!testsupport::readLine(monitor.stderrFd, buffer, line, 60s))
        return -1;
    std::smatch m;
    if (!std::regex_search(line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/metrics)")))
        return -1;
    return std::stoi(m[1]);
}

TEST_F(MonitorCli, ASupplyThatStopsAnsweringIsToldWithinSeconds)
{
    // A CRIX with 127 channels at the line's speed; telo-sim is held still mid-run, then let go.
    sim = std::make_unique<process::ControlledSim>(
        TELO_SIM, std::vector<std::string>{"--type", "18", "--channels", "0-126", "--serial", "BIG", "--line-timing"});
    const std::string devices = "TELO_USB=tty:" + sim->path + ":18:BIG";
    const std::string file = dir.path() + "/silent.csv";
    auto monitor = startMonitor({"--output", file, "--metrics", "127.0.0.1:0"}, devices);
    std::string buffer;
    const int port = metricsPort(monitor, buffer);
    ASSERT_GT(port, 0);
    // The first whole round (after the tunnel's probes and the search).
    for (int i = 0; i < 1200 && !contains(fileText(file), ",126,ok,"); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(contains(fileText(file), ",126,ok,"));
    ASSERT_EQ(countEnding(scrape(port, "telo_channel_up{"), "} 1"), 127);

    kill(sim->pid, SIGSTOP);
    const auto stopped = std::chrono::steady_clock::now();
    const size_t before = lines(fileText(file)).size();
    bool allDown = false;
    while (!allDown && std::chrono::steady_clock::now() - stopped < 30s) {
        allDown = countEnding(scrape(port, "telo_channel_up{"), "} 0") == 127 &&
                  scrape(port, "telo_up{") == std::vector<std::string>{"telo_up{supply=\"BIG\"} 0"};
        if (!allDown)
            std::this_thread::sleep_for(50ms);
    }
    const auto toldAfter = std::chrono::steady_clock::now() - stopped;
    ASSERT_TRUE(allDown);
    EXPECT_LT(toldAfter, 5s);
    // Every channel has a "no answer" row since: the rest of the round was told at once.
    std::set<std::string> silent;
    const auto csv = lines(fileText(file));
    for (size_t i = before; i < csv.size(); ++i)
        if (fields(csv[i])[3] == "no answer")
            silent.insert(fields(csv[i])[2]);
    EXPECT_EQ(silent.size(), 127u);

    kill(sim->pid, SIGCONT);
    const auto resumed = std::chrono::steady_clock::now();
    bool allUp = false;
    while (!allUp && std::chrono::steady_clock::now() - resumed < 30s) {
        allUp = countEnding(scrape(port, "telo_channel_up{"), "} 1") == 127;
        if (!allUp)
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(allUp);
    EXPECT_LT(std::chrono::steady_clock::now() - resumed, 5s);
    EXPECT_EQ(countEnding(scrape(port, "telo_channel_voltage_volts{"), "} 0"), 127 * 2);

    kill(monitor.pid, SIGINT);
    const int status = testsupport::stopChild(monitor.pid, 20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
    close(monitor.stderrFd);
}

TEST_F(MonitorCli, SigintOnASilentSupplyEndsAtOnce)
{
    // A supply that stops answering mid-run, and one that does not answer from the start.
    for (const bool atStart : {false, true}) {
        const std::string devices = startSim();
        const std::string file = dir.path() + "/sigint" + std::to_string(atStart) + ".csv";
        if (atStart)
            kill(sim->pid, SIGSTOP);
        auto monitor = startMonitor({"--output", file, "--metrics", "127.0.0.1:0"}, devices);
        std::string buffer;
        const int port = metricsPort(monitor, buffer);
        ASSERT_GT(port, 0);
        if (atStart) {
            // It waits for the supply, serving telo_up 0.
            EXPECT_FALSE(lineWith(monitor, buffer, "does not answer; waiting for it", 30s).empty());
            EXPECT_EQ(scrape(port, "telo_up{"), std::vector<std::string>{"telo_up{supply=\"MON16\"} 0"});
        } else {
            for (int i = 0; i < 600 && !contains(fileText(file), ",3,ok,"); ++i)
                std::this_thread::sleep_for(50ms);
            kill(sim->pid, SIGSTOP);
        }
        // In the middle of the link's retries.
        std::this_thread::sleep_for(700ms);
        kill(monitor.pid, SIGINT);
        const auto signalled = std::chrono::steady_clock::now();
        const int status = testsupport::stopChild(monitor.pid, 30s);
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s) << atStart;
        EXPECT_TRUE(WIFEXITED(status)) << status;
        std::string line, last;
        while (testsupport::readLine(monitor.stderrFd, buffer, line, 2s))
            last = line;
        EXPECT_TRUE(contains(last, "stopped on request")) << last;
        close(monitor.stderrFd);
        const std::string text = fileText(file);
        EXPECT_TRUE(text.empty() || text.back() == '\n');
        kill(sim->pid, SIGCONT);
    }
}

TEST_F(MonitorCli, ASupplySilentAtTheStartIsWaitedFor)
{
    const std::string devices = startSim();
    kill(sim->pid, SIGSTOP);
    const std::string file = dir.path() + "/late.csv";
    auto monitor = startMonitor({"--interval", "0.2", "--output", file}, devices);
    std::string buffer;
    EXPECT_FALSE(lineWith(monitor, buffer, "MON16 does not answer; waiting for it", 30s).empty());
    EXPECT_TRUE(fileText(file).empty());
    kill(sim->pid, SIGCONT);
    for (int i = 0; i < 600 && lines(fileText(file)).size() < 1 + 8; ++i)
        std::this_thread::sleep_for(50ms);
    const auto csv = lines(fileText(file));
    ASSERT_GE(csv.size(), 1u + 8u);
    for (size_t i = 1; i < 9; ++i)
        EXPECT_EQ(fields(csv[i])[3], "ok") << csv[i];
    kill(monitor.pid, SIGTERM);
    testsupport::stopChild(monitor.pid, 20s);
    close(monitor.stderrFd);
}

TEST_F(MonitorCli, JsonLinesHaveTheCsvColumnsAsKeys)
{
    // Read by Python's own JSON parser: every line's keys, in order, are the CSV header's columns.
    const std::string devices = startSim({"--faults-after", "88", "--error", "1"});
    const std::string json = dir.path() + "/keys.jsonl";
    ASSERT_EQ(
        cli({"monitor", "--count", "2", "--interval", "0.1", "--format", "jsonl", "--output", json}, devices).status,
        4);
    const std::string csv = dir.path() + "/keys.csv";
    cli({"monitor", "--count", "1", "--output", csv}, devices);
    const auto keys = testsupport::run(
        {PYTHON3, "-c",
         "import json,sys\nfor l in open(sys.argv[1]):\n r=json.loads(l)\n print(','.join(r), r['state'], "
         "type(r['status']).__name__, type(r['on']).__name__)",
         json},
        testsupport::cleanEnvironment(), 30s);
    ASSERT_EQ(keys.exitCode, 0) << keys.err;
    const std::string header = lines(fileText(csv))[0];
    const auto rows = lines(keys.out);
    ASSERT_EQ(rows.size(), 8u) << keys.out;
    // The refused first poll has nulls, the others numbers, in the same keys.
    EXPECT_EQ(rows[0], header + " refused NoneType NoneType");
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_EQ(rows[i], header + " ok int int");
}

TEST_F(MonitorCli, AScrapeSucceedsWhileSlowClientsHangOn)
{
    const std::string devices = startSim();
    auto monitor =
        startMonitor({"--interval", "0.2", "--output", dir.path() + "/slow.csv", "--metrics", "127.0.0.1:0"}, devices);
    std::string buffer;
    const int port = metricsPort(monitor, buffer);
    ASSERT_GT(port, 0);
    // 20 connections that send a byte a second and never finish their request.
    testsupport::DrippingClients slow(port, 20, 1s);
    std::this_thread::sleep_for(1500ms);
    const std::string answer = testsupport::httpGet(port, "/metrics", 10s);
    EXPECT_TRUE(std::regex_search(answer, std::regex("^HTTP/1\\.[01] 200 "))) << answer.substr(0, 200);
    EXPECT_TRUE(contains(answer, "telo_up{supply=\"MON16\"}")) << answer.substr(0, 200);
    EXPECT_EQ(slow.open(), 20);
    // However they trickle, they do not keep their connections.
    for (int i = 0; i < 600 && slow.open() > 0; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(slow.open(), 0);
    kill(monitor.pid, SIGTERM);
    testsupport::stopChild(monitor.pid, 20s);
    close(monitor.stderrFd);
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
    for (const char* sample : {"telo_up{supply=MON16} 1", "telo_channel_up{channel=0,supply=MON16} 1",
                               "telo_channel_on{channel=2,supply=MON16} 1", "telo_channel_on{channel=3,supply=MON16} 0",
                               "telo_channel_voltage_volts{channel=3,kind=terminal,supply=MON16} 0",
                               "telo_channel_current_amperes{channel=1,supply=MON16} 0"})
        EXPECT_TRUE(has(sample)) << sample << "\n" << scrape.out;
    EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [](const std::string& s) {
        return s.rfind("telo_poll_rounds_total{supply=MON16} ", 0) == 0 &&
               s != "telo_poll_rounds_total{supply=MON16} 0";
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
