// telocontrol-cli monitor [--interval SECONDS] [--count N | --duration SECONDS] [--channels LIST]
//                         [--format csv|jsonl] [--output FILE] [--metrics HOST:PORT]
//
// Polls the chosen present channels in rounds and writes one record per channel per round, each
// flushed as written and published on the metrics endpoint as soon as it is made. A supply that
// does not answer at the start is waited for. SIGINT and SIGTERM end the run within the exchange
// under way, with whole records in the file and the summary printed; a second one ends the
// program at once.

#include "cli/MonitorCommand.h"

#include "base/Globals.h"
#include "channels/ChannelRecords.h"
#include "channels/ModuleSearch.h"
#include "cli/CliHooks.h"
#include "cli/MetricsServer.h"
#include "cli/ScopedSignals.h"
#include "display/MonitorRounds.h"
#include "display/SupplyMetrics.h"
#include "link/ChannelAccess.h"
#include "link/UsbLink.h"
#include "shell/ChannelList.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace
{

struct MonitorOptions {
    MonitorPlan plan;
    double intervalSeconds = 1.0;
    std::vector<int> channels; // empty: every present channel
    RecordFormat format = RecordFormat::Csv;
    std::string output;  // empty: standard output
    std::string metrics; // empty: no endpoint
};

bool refuse(const char* format, const std::string& text)
{
    std::fprintf(stderr, "telocontrol-cli: monitor: ");
    std::fprintf(stderr, format, text.c_str());
    std::fprintf(stderr, "\n");
    return false;
}

// Seconds: a finite number above 0 up to a day (an interval) or a year (a duration).
bool secondsText(const std::string& text, double most, double& seconds)
{
    return cliNumberText(text, seconds) && seconds > 0 && seconds <= most;
}

std::chrono::nanoseconds nanoseconds(double seconds)
{
    return std::chrono::nanoseconds(static_cast<int64_t>(std::llround(seconds * 1e9)));
}

bool parseMonitorOptions(const CliArguments& words, MonitorOptions& o)
{
    bool countGiven = false, durationGiven = false;
    for (size_t i = 0; i < words.size(); ++i) {
        std::string word = words[i], value;
        const size_t eq = word.find('=');
        if (eq != std::string::npos) {
            value = word.substr(eq + 1);
            word.resize(eq);
        } else if (i + 1 < words.size()) {
            value = words[++i];
        } else {
            return refuse("option %s needs a value", word);
        }
        double seconds = 0;
        long number = 0;
        if (word == "--interval") {
            if (!secondsText(value, 86400, seconds))
                return refuse("--interval takes seconds above 0 up to 86400, not \"%s\"", value);
            o.intervalSeconds = seconds;
            o.plan.interval = nanoseconds(seconds);
        } else if (word == "--count") {
            if (!cliIntegerText(value, number) || number < 1)
                return refuse("--count takes a number of rounds from 1, not \"%s\"", value);
            o.plan.count = static_cast<uint64_t>(number);
            countGiven = true;
        } else if (word == "--duration") {
            if (!secondsText(value, 366 * 86400.0, seconds))
                return refuse("--duration takes seconds above 0 up to a year, not \"%s\"", value);
            o.plan.duration = nanoseconds(seconds);
            durationGiven = true;
        } else if (word == "--channels") {
            o.channels.clear();
            if (!parseChannelList(value, o.channels))
                return refuse("--channels takes channels such as 0-3,8 (0 ... 126), not \"%s\"", value);
        } else if (word == "--format") {
            if (value != "csv" && value != "jsonl")
                return refuse("--format takes csv or jsonl, not \"%s\"", value);
            o.format = value == "csv" ? RecordFormat::Csv : RecordFormat::Jsonl;
        } else if (word == "--output") {
            if (value.empty())
                return refuse("--output needs a file name%s", "");
            o.output = value;
        } else if (word == "--metrics") {
            std::string host;
            unsigned port = 0;
            if (!splitHostPort(value, host, port))
                return refuse("--metrics takes HOST:PORT, :PORT or [IPv6]:PORT, not \"%s\"", value);
            o.metrics = value;
        } else {
            return refuse("unknown option \"%s\"", words[i]);
        }
    }
    if (countGiven && durationGiven)
        return refuse("--count and --duration exclude each other%s", "");
    return true;
}

bool checkMonitor(const CliArguments& args)
{
    MonitorOptions options;
    return parseMonitorOptions(args, options);
}

std::atomic<bool> stopRequested{false};

// The first SIGINT or SIGTERM asks the run to end; the second ends the program at once, as the
// signal does by default.
extern "C" void requestStop(int signal)
{
    if (stopRequested.load()) {
        struct sigaction byDefault {
        };
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        sigaction(signal, &byDefault, nullptr);
        raise(signal);
        return;
    }
    stopRequested.store(true);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Finds the channels, waiting for a supply that does not answer yet: one search per interval,
// each counted as a round of the plan. The number found, 0 when the supply answered without a
// channel, or -1 when the plan or a stop request ended the wait first.
int findChannels(const MonitorOptions& o, MonitorClock& clock, SupplyMetrics& metrics, uint64_t& waited)
{
    RoundSchedule schedule(o.plan, clock.now());
    bool told = false;
    while (!schedule.finished() && !stopRequested.load()) {
        clock.waitUntil(schedule.due(), stopRequested);
        if (stopRequested.load())
            break;
        schedule.begin(clock.now());
        bool answered = true;
        const int found = searchModulesOnce(answered);
        schedule.end(clock.now());
        if (found > 0 || (found == 0 && answered))
            return found;
        if (found < 0 || stopRequested.load())
            break;
        ++waited;
        metrics.setAnswering(false);
        if (!told) {
            told = true;
            std::fprintf(stderr, "telocontrol-cli: monitor: the supply %s does not answer; waiting for it\n",
                         usbSerialText());
        }
    }
    return -1;
}

int runMonitorCommand(const CliArguments& args)
{
    MonitorOptions o;
    if (!parseMonitorOptions(args, o))
        return CLI_EXIT_USAGE;
    if (auto* hooks = dynamic_cast<CliHooks*>(&uiHooks()))
        hooks->unattended();
    const std::string supply = usbSerialText();
    SupplyMetrics metrics(supply);
    auto exchangeFailures = [&metrics] {
        metrics.setExchangeFailures(uint64_t(readRetries.load()) + writeErrors.load(),
                                    uint64_t(moduleReadErrors.load()) + moduleWriteErrors.load());
    };

    MetricsServer server;
    if (!o.metrics.empty()) {
        server.setSource([&metrics] { return metrics.text(); });
        std::string error;
        if (!server.start(o.metrics, error)) {
            std::fprintf(stderr, "telocontrol-cli: monitor: %s\n", error.c_str());
            return CLI_EXIT_USAGE;
        }
        std::fprintf(stderr, "telocontrol-cli: metrics at http://%s/metrics\n", server.boundAddress().c_str());
    }

    // SIGINT and SIGTERM end the run; an exchange under way then gives up instead of retrying. A
    // reader that goes away (a closed pipe) is a write failure, not the end of the process.
    stopRequested.store(false);
    ScopedSignals stop({SIGINT, SIGTERM}, requestStop);
    ScopedSignals pipe({SIGPIPE}, SIG_IGN);
    abandonExchangesWhen(&stopRequested);
    struct Unbind {
        ~Unbind() { abandonExchangesWhen(nullptr); }
    } unbind;
    MonitorClock clock;

    uint64_t waited = 0;
    const auto startedAt = clock.now();
    const int found = findChannels(o, clock, metrics, waited);
    auto summary = [&](const MonitorResult& result) {
        std::fprintf(stderr, "telocontrol-cli: monitor: %llu round(s), %llu record(s), %llu without values%s\n",
                     static_cast<unsigned long long>(result.rounds + waited),
                     static_cast<unsigned long long>(result.records),
                     static_cast<unsigned long long>(result.unanswered + waited),
                     result.stopped || stopRequested.load() ? ", stopped on request" : "");
    };
    if (found < 0) {
        summary({});
        return stopRequested.load() ? CLI_EXIT_OK : CLI_EXIT_DEVICE;
    }
    std::vector<int> channels;
    if (o.channels.empty()) {
        for (int slot = 0; slot < channelCount; ++slot)
            if (channelTable.channel[slot].present())
                channels.push_back(slot);
    } else {
        for (const int n : o.channels) {
            if (!cliChannelPresent(n))
                return CLI_EXIT_USAGE;
        }
        channels = o.channels;
    }
    if (channels.empty()) {
        std::fprintf(stderr, "telocontrol-cli: monitor: the supply has no channel to poll\n");
        return CLI_EXIT_DEVICE;
    }
    std::vector<ChannelSettings> settings;
    for (const int n : channels)
        settings.push_back(channelSettings(channelTable.channel[n], deviceType != DEVICE_VQZ));
    metrics.setChannels(settings);
    metrics.setAnswering(true);
    exchangeFailures();

    // Records are appended: a file that already holds records keeps them, and gets no second header.
    std::unique_ptr<std::FILE, FileCloser> file;
    std::FILE* out = stdout;
    bool header = true;
    if (!o.output.empty()) {
        file.reset(std::fopen(o.output.c_str(), "a"));
        if (!file) {
            std::fprintf(stderr, "telocontrol-cli: monitor: cannot open %s: %s\n", o.output.c_str(),
                         std::strerror(errno));
            return CLI_EXIT_FILE;
        }
        out = file.get();
        struct stat info {
        };
        header = fstat(fileno(out), &info) != 0 || info.st_size == 0;
    }

    auto write = [out](const std::string& text) {
        return std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
    };
    if (o.format == RecordFormat::Csv && header && !write(csvHeader())) {
        std::fprintf(stderr, "telocontrol-cli: monitor: cannot write the records: %s\n", std::strerror(errno));
        return CLI_EXIT_FILE;
    }

    MonitorRun run;
    run.poll = [](int channel) { return pollChannelOutcome(channel); };
    run.record = [&](const MeasurementRecord& record) {
        metrics.record(record);
        exchangeFailures();
        return write(recordLine(o.format, record));
    };
    run.answering = [&](bool answering) {
        metrics.setAnswering(answering);
        std::fprintf(stderr,
                     answering ? "telocontrol-cli: monitor: the supply %s answers again\n"
                               : "telocontrol-cli: monitor: the supply %s does not answer\n",
                     supply.c_str());
    };
    run.roundDone = [&](std::chrono::nanoseconds took, bool overran) { metrics.roundEnded(took, overran); };
    run.supply = supply;
    run.hasTerminalVoltage = deviceType == DEVICE_KV740 || deviceType == DEVICE_CRIX;
    run.overran = [&](std::chrono::nanoseconds round) {
        std::fprintf(stderr,
                     "telocontrol-cli: monitor: a round of %zu channels takes %.3f s, longer than the "
                     "interval of %g s; rounds follow one another without pause\n",
                     channels.size(), std::chrono::duration<double>(round).count(), o.intervalSeconds);
    };

    // The rounds spent waiting for the supply count towards --count and --duration.
    MonitorPlan plan = o.plan;
    if (plan.count)
        plan.count = plan.count > waited ? plan.count - waited : 1;
    if (plan.duration.count() && waited)
        plan.duration =
            std::max<std::chrono::nanoseconds>(plan.duration - (clock.now() - startedAt), std::chrono::nanoseconds(1));
    const MonitorResult result = runMonitor(plan, channels, run, clock, stopRequested);
    server.stop();

    summary(result);
    if (result.writeFailed) {
        std::fprintf(stderr, "telocontrol-cli: monitor: cannot write the records: %s\n", std::strerror(errno));
        return CLI_EXIT_FILE;
    }
    if (file && std::fclose(file.release()) != 0) {
        std::fprintf(stderr, "telocontrol-cli: monitor: cannot write the records: %s\n", std::strerror(errno));
        return CLI_EXIT_FILE;
    }
    return result.unanswered || waited ? CLI_EXIT_DEVICE : CLI_EXIT_OK;
}

} // namespace

const CliCommand monitorCommand = {
    "monitor",
    "monitor [--interval SECONDS] [--count N | --duration SECONDS] [--channels LIST]\n"
    "\t[--format csv|jsonl] [--output FILE] [--metrics HOST:PORT]\n"
    "\tpoll the channels in rounds (default: every second, every present channel, until Ctrl-C)\n"
    "\tand write one record per channel and round (appended to FILE, else standard output);\n"
    "\t--metrics serves the last values at http://HOST:PORT/metrics (HOST 127.0.0.1 if left out)",
    0,
    64,
    checkMonitor,
    runMonitorCommand,
    CliConnect::Link};
