// Polling the full simulated crate with the communication thread, as the program does: the CPU
// time and memory of the program while it polls, and the period of a full measurement cycle
// against the pacing floor of the thread (one batched request per pass of at least 50 ms).
//
//   bench_zax_polling [--seconds=N] [benchmark options]     (default 10 s; --seconds=60 for a minute)

#include "base/DebugLog.h"
#include "snmpcache/ComThread.h"
#include "snmpcache/CrateSettings.h"
#include "snmpcache/DeviceData.h"
#include "snmpcache/SnmpLayer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

int pollSeconds = 10;

// A value in kB of /proc/self/status ("VmRSS", "VmHWM").
double statusKilobytes(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(static_cast<qsizetype>(std::strlen(key)) + 1).trimmed().split(' ').first().toDouble();
    return 0;
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of another process, from /proc/PID/stat.
double childCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void PollFullCrate(benchmark::State& state)
{
    QProcess sim;
    sim.start(QStringLiteral(ZAX_SIM_PATH), {"--listen", "udp:127.0.0.1:0"});
    if (!sim.waitForStarted() || !sim.waitForReadyRead(15000)) {
        state.SkipWithError("zax-sim did not start");
        return;
    }
    const QByteArray ready = sim.readLine().trimmed(); // "READY udp:127.0.0.1:PORT"
    const QString address = QString::fromLatin1(ready.mid(ready.indexOf(':') + 1));

    DeviceData& crate = deviceData();
    crate.session.open(address, 200, 5);
    crate.registerObjects();
    const double measurement = crate.measurementList.size();
    const double perRequest = std::min(crateSettings().snmpMaxVarBindings, 25);
    // Configuration and measurement objects alternate one to one within a request.
    const double floorMs = 50.0 * measurement / (perRequest / 2.0);

    for (auto _ : state) {
        const double rssBefore = statusKilobytes("VmRSS:");
        const double cpuBefore = processCpuSeconds();
        const double simCpuBefore = childCpuSeconds(sim.processId());
        ComThread thread(&crate);
        QElapsedTimer timer;
        timer.start();
        thread.start();
        // Count whole cycles only: from the first completed one to the last.
        unsigned firstCycle = 0, lastCycle = 0;
        qint64 firstAt = 0, lastAt = 0;
        while (timer.elapsed() < pollSeconds * 1000LL) {
            QThread::msleep(5);
            unsigned cycles;
            {
                SnmpLock lock(snmpMutex);
                cycles = crate.cycleCount;
            }
            if (cycles != lastCycle) {
                if (!firstAt) {
                    firstCycle = cycles;
                    firstAt = timer.nsecsElapsed();
                }
                lastCycle = cycles;
                lastAt = timer.nsecsElapsed();
            }
        }
        thread.running = false;
        thread.wait();
        const double seconds = timer.nsecsElapsed() / 1e9;
        const double cpu = processCpuSeconds() - cpuBefore;
        state.SetIterationTime(seconds);
        state.counters["cycle_ms"] =
            lastCycle > firstCycle ? (lastAt - firstAt) / 1e6 / static_cast<double>(lastCycle - firstCycle) : 0;
        state.counters["floor_ms"] = floorMs;
        state.counters["cycles"] = lastCycle;
        state.counters["timeouts"] = crate.timeoutCount;
        state.counters["cpu_pct"] = 100.0 * cpu / seconds;
        state.counters["cpu_s"] = cpu;
        state.counters["sim_cpu_pct"] = 100.0 * (childCpuSeconds(sim.processId()) - simCpuBefore) / seconds;
        state.counters["rss_kB"] = statusKilobytes("VmRSS:");
        state.counters["rss_growth_kB"] = statusKilobytes("VmRSS:") - rssBefore;
        state.counters["peak_rss_kB"] = statusKilobytes("VmHWM:");
        state.counters["objects"] = crate.measurementList.size() + crate.configurationList.size();
    }
    crate.closeConnection();
    sim.closeWriteChannel(); // the end of its control input ends zax-sim
    if (!sim.waitForFinished(5000))
        sim.kill();
}
BENCHMARK(PollFullCrate)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            pollSeconds = std::max(1, std::atoi(argv[i] + 10));
        else
            rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());

    debugLogWriter();
    QTemporaryDir configuration; // the SNMP library reads no configuration of the machine
    qputenv("SNMPCONFPATH", configuration.path().toLocal8Bit());
    qputenv("SNMP_PERSISTENT_DIR", configuration.path().toLocal8Bit());
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QCoreApplication app(argc, argv);
    initSnmp();
    if (!loadMib(nullptr, "VARNOK-CRATE-MIB"))
        return 2;

    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    cleanupSnmp();
    return 0;
}
