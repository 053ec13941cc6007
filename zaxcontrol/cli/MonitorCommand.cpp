// Reads the crate's outputs, fans and sensors in rounds and writes one record per item per
// round, each flushed as written. A crate that does not answer at the start is waited for (the
// endpoint serves zax_up 0 meanwhile). SIGINT and SIGTERM end the run within a tenth of a second,
// with whole records in the file and the summary printed; a second one ends the program at once.

#include "MonitorCommand.h"

#include "MetricsServer.h"
#include "snmpcache/CrateMonitor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <thread>

namespace
{

// The interval is kept twice: in nanoseconds for the schedule and in seconds for the overrun
// message.
struct MonitorOptions {
    std::chrono::nanoseconds interval = std::chrono::seconds(1);
    double intervalSeconds = 1;
    quint64 count = 0;                    // 0: no limit
    std::chrono::nanoseconds duration{0}; // 0: no limit
    CrateRecordFormat format = CrateRecordFormat::Csv;
    QString output, metrics;
};

bool refuse(const QString& message)
{
    std::fprintf(stderr, "zaxcontrol-cli: monitor: %s\n", message.toLocal8Bit().constData());
    return false;
}

// True only for a finite value above 0 up to `most`: "0", "-1" and "inf" are refused.
bool seconds(const QString& text, double most, double& value)
{
    bool ok = false;
    value = text.toDouble(&ok);
    return ok && std::isfinite(value) && value > 0 && value <= most;
}

bool parse(const QStringList& words, MonitorOptions& o)
{
    bool countGiven = false, durationGiven = false;
    for (qsizetype i = 0; i < words.size(); ++i) {
        QString word = words[i], value;
        const qsizetype eq = word.indexOf(QLatin1Char('='));
        // "--count=3" and "--count 3" both work; after '=' the value may be empty, and the
        // option's own check then refuses it.
        if (eq >= 0) {
            value = word.mid(eq + 1);
            word.truncate(eq);
        } else if (i + 1 < words.size()) {
            // The next word is taken as the value even when it begins with "--".
            value = words[++i];
        } else {
            return refuse(QStringLiteral("option %1 needs a value").arg(word));
        }
        double s = 0;
        if (word == QLatin1String("--interval")) {
            if (!seconds(value, 86400, s))
                return refuse(QStringLiteral("--interval takes seconds above 0 up to 86400, not \"%1\"").arg(value));
            o.intervalSeconds = s;
            // E.g. 0.25 s becomes 250000000 ns.
            o.interval = std::chrono::nanoseconds(std::llround(s * 1e9));
        } else if (word == QLatin1String("--count")) {
            bool ok = false;
            o.count = value.toULongLong(&ok);
            // "0", a sign error or a non-number all refuse --count.
            if (!ok || o.count < 1)
                return refuse(QStringLiteral("--count takes a number of rounds from 1, not \"%1\"").arg(value));
            countGiven = true;
        } else if (word == QLatin1String("--duration")) {
            // Up to 366 days.
            if (!seconds(value, 366 * 86400.0, s))
                return refuse(QStringLiteral("--duration takes seconds above 0 up to a year, not \"%1\"").arg(value));
            o.duration = std::chrono::nanoseconds(std::llround(s * 1e9));
            durationGiven = true;
        } else if (word == QLatin1String("--format")) {
            if (value != QLatin1String("csv") && value != QLatin1String("jsonl"))
                return refuse(QStringLiteral("--format takes csv or jsonl, not \"%1\"").arg(value));
            o.format = value == QLatin1String("csv") ? CrateRecordFormat::Csv : CrateRecordFormat::Jsonl;
        } else if (word == QLatin1String("--output")) {
            if (value.isEmpty())
                return refuse(QStringLiteral("--output needs a file name"));
            o.output = value;
        } else if (word == QLatin1String("--metrics")) {
            QString host;
            quint16 port = 0;
            // Only the form is checked here; binding happens in runMonitor.
            if (!MetricsServer::splitAddress(value, host, port))
                return refuse(QStringLiteral("--metrics takes HOST:PORT, :PORT or [IPv6]:PORT, not \"%1\"").arg(value));
            o.metrics = value;
        } else {
            // The whole word is shown, "=value" included.
            return refuse(QStringLiteral("unknown option \"%1\"").arg(words[i]));
        }
    }
    // Checked after the loop, so the order of the two options does not matter.
    if (countGiven && durationGiven)
        return refuse(QStringLiteral("--count and --duration exclude each other"));
    return true;
}

std::atomic<bool> stopRequested{false};

// The first SIGINT or SIGTERM asks the run to end; the second ends the program at once, as the
// signal does by default.
extern "C" void requestStop(int signal)
{
    // The second signal restores the default action and raises the signal again, so the process
    // ends as it would without the handler.
    if (stopRequested.load()) {
        struct sigaction byDefault {
        };
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        sigaction(signal, &byDefault, nullptr);
        raise(signal);
        return;
    }
    // The first signal only sets the flag; the loop and waitUntil poll it.
    stopRequested.store(true);
}

// SIGINT and SIGTERM end the run; a closed pipe is a write failure, not the end.
class StopSignals
{
public:
    // The old actions are kept so the destructor can restore them when the run ends.
    StopSignals()
    {
        struct sigaction action {
        };
        action.sa_handler = requestStop;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &oldInt);
        sigaction(SIGTERM, &action, &oldTerm);
        struct sigaction ignore {
        };
        ignore.sa_handler = SIG_IGN;
        // With SIGPIPE ignored, a write to a closed pipe makes fwrite or fflush fail, and that
        // ends the run as a write failure.
        sigaction(SIGPIPE, &ignore, &oldPipe);
    }
    ~StopSignals()
    {
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGTERM, &oldTerm, nullptr);
        sigaction(SIGPIPE, &oldPipe, nullptr);
    }

private:
    struct sigaction oldInt {
    }, oldTerm{}, oldPipe{};
};

// Waits until `until` in short steps, so that a stop request is seen at once.
void waitUntil(std::chrono::steady_clock::time_point until)
{
    while (!stopRequested.load()) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return;
        // Each sleep lasts at most 50 ms: with 1 s left, about 20 steps, each checking the flag.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
    }
}

} // namespace

// The options are parsed into a throwaway, so the messages match those of the real run.
bool checkMonitorArguments(const QStringList& arguments)
{
    MonitorOptions options;
    return parse(arguments, options);
}

int runMonitor(const QStringList& arguments, DeviceData& crate, const QString& host, int maxVars)
{
    MonitorOptions o;
    // Usage errors return 2; failures during the run return 1.
    if (!parse(arguments, o))
        return 2;

    CrateMonitor monitor(crate, host, maxVars);
    CrateMonitorFigures figures;
    MetricsServer server;
    QString error;
    if (!o.metrics.isEmpty()) {
        if (!server.start(o.metrics, error)) {
            refuse(error);
            return 2;
        }
        // Published before any round with nothing answered, so the endpoint serves the crate as
        // not answering until a round ends.
        server.publish(crateMetricsText(host, {}, {}, false, figures));
        std::fprintf(stderr, "zaxcontrol-cli: metrics at http://%s/metrics\n",
                     server.boundAddress().toLocal8Bit().constData());
    }
    std::FILE* out = stdout;
    bool header = true;
    if (!o.output.isEmpty()) {
        // Appended: the records of an earlier run stay, under their one header.
        out = std::fopen(o.output.toLocal8Bit().constData(), "a");
        if (!out) {
            refuse(QStringLiteral("cannot open %1: %2").arg(o.output, QString::fromLocal8Bit(std::strerror(errno))));
            return 1;
        }
        struct stat info {
        };
        // A header is written only to an empty file or one whose size cannot be read: appending to
        // a non-empty CSV adds none.
        header = fstat(fileno(out), &info) != 0 || info.st_size == 0;
    }
    // Standard output is never closed; for a file, the result of fclose decides.
    auto closeOutput = [&] { return out == stdout || std::fclose(out) == 0; };
    auto write = [&](const QByteArray& text) {
        // Each record is flushed at once, so a reader or an abrupt end sees whole lines.
        return std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), out) ==
                   static_cast<size_t>(text.size()) &&
               std::fflush(out) == 0;
    };

    // Only CSV has a header; JSON Lines has none.
    if (o.format == CrateRecordFormat::Csv && header && !write(crateCsvHeader())) {
        refuse(QStringLiteral("cannot write the records: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        closeOutput();
        return 1;
    }

    // Rounds are due on a grid from the first; a round that ends late makes the next start at
    // once and the grid start anew from there. Until the crate has answered once, a round asks
    // it for what the records need.
    stopRequested.store(false);
    StopSignals stopSignals;
    // The crate is handed the flag so a read under way can end on a stop; it is taken back after
    // the loop.
    crate.abandonReadsWhen(&stopRequested);
    const auto start = std::chrono::steady_clock::now();
    auto due = start;
    quint64 rounds = 0, records = 0, failed = 0, unanswered = 0;
    bool writeFailed = false, toldOverrun = false, prepared = false, wasAnswering = true, mibLacks = false,
         answeredOnce = false;
    // Timeouts are counted from the start of the run, so earlier ones are left out.
    const int timeoutsBefore = crate.timeoutCount;
    std::vector<CrateRecord> last;
    while (!stopRequested.load()) {
        // With interval 1 s and duration 3 s, rounds start at 0, 1 and 2 s; due then reaches 3 s
        // and the loop ends after 3 rounds. `rounds` must be nonzero, so at least one round runs.
        if ((o.count && rounds >= o.count) || (o.duration.count() && rounds && due - start >= o.duration))
            break;
        waitUntil(due);
        if (stopRequested.load())
            break;
        const auto began = std::chrono::steady_clock::now();
        bool answered = false;
        std::vector<CrateRecord> round;
        if (!prepared) {
            // A prepare that fails while the crate answers means the crate lacks what the records
            // need, and the run ends. A failure with no answer is tried again the next round, with
            // an empty round meanwhile.
            prepared = monitor.prepare(error, answered);
            if (!prepared && answered) {
                refuse(error);
                mibLacks = true;
                break;
            }
        }
        if (prepared)
            round = monitor.readRound(answered);
        // A round cut short by a stop while unanswered is neither counted nor blamed on the crate.
        if (stopRequested.load() && !answered) {
            // What the stop cut short was not read: it is no "no answer" of the crate.
            std::erase_if(round, [](const CrateRecord& r) { return r.state == QLatin1String("no answer"); });
        } else {
            ++rounds;
            unanswered += !answered;
        }
        // `wasAnswering` starts true, so a crate that answers at once prints nothing, and the
        // first silence prints "waiting for it" if prepare has not yet succeeded.
        if (answered != wasAnswering) {
            wasAnswering = answered;
            std::fprintf(stderr,
                         answered   ? (rounds > 1 && answeredOnce ? "zaxcontrol-cli: monitor: %s answers again\n"
                                                                  : "zaxcontrol-cli: monitor: %s answers\n")
                         : prepared ? "zaxcontrol-cli: monitor: %s does not answer\n"
                                    : "zaxcontrol-cli: monitor: %s does not answer; waiting for it\n",
                         host.toLocal8Bit().constData());
        }
        for (const CrateRecord& r : round) {
            ++records;
            // "no sensor" is no failure. "no answer" counts as without a value but not as an error
            // reply.
            const bool valueless = !r.ok() && r.state != QLatin1String("no sensor");
            failed += valueless;
            figures.errorReplies += valueless && r.state != QLatin1String("no answer");
            if (!write(crateRecordLine(o.format, r))) {
                writeFailed = true;
                break;
            }
        }
        // A round ended by a stop or a write failure feeds neither the figures nor the metrics.
        if (writeFailed || stopRequested.load())
            break;
        const auto ended = std::chrono::steady_clock::now();
        figures.roundEnded(ended - began, ended - began > o.interval);
        figures.timeouts = static_cast<quint64>(crate.timeoutCount - timeoutsBefore);
        if (answered) {
            // The last answered round is kept so the metrics go on showing its values while the
            // crate is silent.
            last = round;
            answeredOnce = true;
        }
        if (!o.metrics.isEmpty())
            server.publish(crateMetricsText(host, monitor.description(), answered ? round : last, answered, figures));
        due += o.interval;
        // E.g. interval 1 s, first due at 0: a round taking 1.4 s ends past the next due time of 1
        // s. Due moves to 1.4 s, so the next round starts at once, and the grid goes on at 2.4 s.
        if (ended > due) {
            // Told once, and only when the round itself outlasts the interval, not when it merely
            // started late.
            if (ended - began > o.interval && !toldOverrun) {
                toldOverrun = true;
                std::fprintf(stderr,
                             "zaxcontrol-cli: monitor: a round takes %.3f s, longer than the interval of %g s; "
                             "rounds follow one another without pause\n",
                             std::chrono::duration<double>(ended - began).count(), o.intervalSeconds);
            }
            due = ended;
        }
    }
    // The crate no longer holds the flag, so later reads are not abandoned.
    crate.abandonReadsWhen(nullptr);
    // The endpoint stops before the summary is printed.
    server.stop();
    std::fprintf(stderr, "zaxcontrol-cli: monitor: %llu round(s), %llu record(s), %llu without a value%s%s\n",
                 static_cast<unsigned long long>(rounds), static_cast<unsigned long long>(records),
                 static_cast<unsigned long long>(failed),
                 unanswered ? QStringLiteral(", %1 round(s) not answered").arg(unanswered).toLocal8Bit().constData()
                            : "",
                 stopRequested.load() ? ", stopped on request" : "");
    // errno is read right after the failed write or fclose, before anything else can change it.
    if (writeFailed || !closeOutput()) {
        refuse(QStringLiteral("cannot write the records: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return 1;
    }
    // 1 if any record lacked a value, any round went unanswered or the crate lacked what the
    // records need; otherwise 0.
    return failed || unanswered || mibLacks ? 1 : 0;
}
