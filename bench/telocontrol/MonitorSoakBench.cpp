// Soak run of telocontrol-cli monitor's loop: 127 channels of a CRIX with the line's timing, one
// round a second, records written to a CSV file and the metrics text published after every
// round, as `monitor --interval 1 --output FILE --metrics ...` does. The waits between rounds are
// skipped (compressed time: the clock of the run jumps to the next round's due time), so ten
// minutes of rounds take only the time the rounds themselves need on the line.
//
//   bench_telo_monitor_soak [--seconds=600] [--interval=1]
//
// Reports the heap in use (mallinfo2) and the resident size after the first ten rounds and at
// the end (goal: growth under 1 MB), how late rounds start against their due time, and the
// longest round against the time its bytes need on the line (the line's floor).

#include "base/Globals.h"
#include "channels/ChannelRecords.h"
#include "channels/ModuleSearch.h"
#include "cli/MetricsServer.h"
#include "display/MonitorRounds.h"
#include "display/SupplyMetrics.h"
#include "link/ChannelAccess.h"
#include "link/FrameTransport.h"
#include "link/UsbLink.h"
#include "shell/ChannelList.h"
#include "supply/SimulatedSupply.h"
#include "usbxpress/UsbDevice.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{

using namespace std::chrono;

double lineSeconds(uint64_t bytes)
{
    return static_cast<double>(bytes) * 11.0 / 115200.0;
}

// Real time for the rounds, no time for the waits between them.
class CompressedClock : public MonitorClock
{
public:
    steady_clock::time_point now() override { return steady_clock::now() + skipped; }
    system_clock::time_point wallNow() override
    {
        return system_clock::now() + duration_cast<system_clock::duration>(skipped);
    }
    void waitUntil(steady_clock::time_point until, const std::atomic<bool>&) override
    {
        const auto at = now();
        if (until > at)
            skipped += until - at;
    }
    steady_clock::duration skipped{0};
};

size_t heapInUse()
{
    return mallinfo2().uordblks;
}

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

} // namespace

int main(int argc, char* argv[])
{
    double runSeconds = 600, interval = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            runSeconds = std::atof(argv[i] + 10);
        else if (std::strncmp(argv[i], "--interval=", 11) == 0)
            interval = std::atof(argv[i] + 11);
        else {
            std::fprintf(stderr, "usage: bench_telo_monitor_soak [--seconds=600] [--interval=1]\n");
            return 1;
        }
    }

    auto options = *telosim::SupplyOptions::parse("18:0-126:SOAK");
    options.lineTiming = true;
    usbx::setDevices({usbx::makeSimulatedDevice(options)});
    fCmdLine = 0x0A00;
    if (!openUsbLink()) {
        std::fprintf(stderr, "no link\n");
        return 1;
    }
    bindFrameTransport(&usbFrameTransport);
    resetLinkState();
    const int found = searchModules();
    std::vector<int> channels;
    for (int slot = 0; slot < channelCount; ++slot)
        if (channelTable.channel[slot].present())
            channels.push_back(slot);

    char path[] = "/tmp/telo-monitor-soak.XXXXXX";
    const int fd = mkstemp(path);
    std::FILE* out = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!out) {
        std::fprintf(stderr, "no output file\n");
        return 1;
    }
    MetricsServer server;
    SupplyMetrics metrics(usbSerialText());
    std::vector<ChannelSettings> settings;
    for (const int n : channels)
        settings.push_back(channelSettings(channelTable.channel[n], true));
    metrics.setChannels(settings);
    metrics.setAnswering(true);
    server.setSource([&metrics] { return metrics.text(); });
    std::string error;
    if (!server.start("127.0.0.1:0", error)) {
        std::fprintf(stderr, "metrics: %s\n", error.c_str());
        return 1;
    }

    size_t heapAfterTen = 0;
    long residentAfterTen = 0;
    uint64_t bytesBefore = 0;
    double floorOfLongest = 0, longestRound = 0, floorSum = 0, roundSum = 0;
    auto roundStart = steady_clock::now();
    MonitorRun run;
    run.poll = [](int channel) { return pollChannelOutcome(channel); };
    uint64_t rounds = 0;
    run.record = [out, &metrics](const MeasurementRecord& record) {
        metrics.record(record);
        const std::string line = csvLine(record);
        return std::fwrite(line.data(), 1, line.size(), out) == line.size() && std::fflush(out) == 0;
    };
    run.roundDone = [&](nanoseconds clockTook, bool overran) {
        metrics.roundEnded(clockTook, overran);
        ++rounds;
        // The round's time on the host against the time its bytes need on the line.
        const auto bytes = usbx::byteCounts();
        const uint64_t total = bytes.written + bytes.read;
        const double floor = lineSeconds(total - bytesBefore);
        const double took = duration<double>(steady_clock::now() - roundStart).count();
        bytesBefore = total;
        floorSum += floor;
        roundSum += took;
        if (took > longestRound) {
            longestRound = took;
            floorOfLongest = floor;
        }
        if (rounds == 10) {
            heapAfterTen = heapInUse();
            residentAfterTen = residentKiB();
        }
        roundStart = steady_clock::now();
    };
    CompressedClock clock;
    std::atomic<bool> stop{false};
    const std::string header = csvHeader();
    std::fwrite(header.data(), 1, header.size(), out);
    usbx::resetByteCounts();
    const auto cpuStart = std::clock();
    const auto wallStart = steady_clock::now();
    roundStart = wallStart;
    const MonitorPlan plan{nanoseconds(llround(interval * 1e9)), 0, nanoseconds(llround(runSeconds * 1e9))};
    const MonitorResult result = runMonitor(plan, channels, run, clock, stop);
    const double wall = duration<double>(steady_clock::now() - wallStart).count();
    const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const size_t heapEnd = heapInUse();
    const long residentEnd = residentKiB();
    std::fclose(out);
    std::remove(path);
    server.stop();
    closeUsbLink();

    std::printf("channels found          %d\n", found);
    std::printf("rounds                  %llu in %.0f s of compressed time (interval %g s), %llu records, "
                "%llu without answer\n",
                static_cast<unsigned long long>(result.rounds), runSeconds, interval,
                static_cast<unsigned long long>(result.records), static_cast<unsigned long long>(result.unanswered));
    std::printf("heap in use             %zu B after 10 rounds, %zu B at the end: growth %+lld B\n", heapAfterTen,
                heapEnd, static_cast<long long>(heapEnd) - static_cast<long long>(heapAfterTen));
    std::printf("resident size           %ld KiB after 10 rounds, %ld KiB at the end: growth %+ld KiB\n",
                residentAfterTen, residentEnd, residentEnd - residentAfterTen);
    std::printf("round start lateness    max %.3f ms\n", duration<double, std::milli>(result.maxLateness).count());
    std::printf("round duration          mean %.1f ms against a line floor of %.1f ms (ratio %.3f); longest "
                "%.1f ms against its floor of %.1f ms\n",
                1e3 * roundSum / result.rounds, 1e3 * floorSum / result.rounds, roundSum / floorSum, 1e3 * longestRound,
                1e3 * floorOfLongest);
    std::printf("host                    %.1f s wall, %.1f s CPU for the whole run\n", wall, cpu);
    const bool memoryOk = static_cast<long long>(heapEnd) - static_cast<long long>(heapAfterTen) < 1000000 &&
                          residentEnd - residentAfterTen < 1000;
    const bool onTime = longestRound < interval;
    std::printf("goal                    memory growth under 1 MB: %s; every round within the interval: %s\n",
                memoryOk ? "met" : "MISSED", onTime ? "met" : "MISSED");
    return memoryOk && onTime && result.unanswered == 0 ? 0 : 1;
}
