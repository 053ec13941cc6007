// Host CPU time per frame exchange against the in-process simulated supply (no line time), and
// a full search and read of 127 channels with the line's timing, as a ratio to the time its
// bytes need on the line: in process, and through a pseudo terminal to the simulated supply
// served as telo-sim serves it (replies whole, or trickling byte by byte).

#include "base/Globals.h"
#include "channels/ChannelRecords.h"
#include "channels/ModuleSearch.h"
#include "link/ChannelAccess.h"
#include "link/FrameProtocol.h"
#include "link/FrameTransport.h"
#include "link/UsbLink.h"
#include "shell/ChannelList.h"
#include "supply/SimulatedSupply.h"
#include "supply/TerminalServer.h"
#include "usbxpress/UsbDevice.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <thread>

namespace
{

// Opens the link to one device and binds the direct operations.
bool connectTo(std::shared_ptr<usbx::Device> device)
{
    closeUsbLink();
    deviceType = 0;
    fCmdLine = 0x0A00;
    usbx::setDevices({std::move(device)});
    if (!openUsbLink())
        return false;
    bindFrameTransport(&usbFrameTransport);
    resetLinkState();
    return true;
}

bool connectTo(const telosim::SupplyOptions& options)
{
    return connectTo(usbx::makeSimulatedDevice(options));
}

// A simulated supply behind a pseudo terminal, served from a thread as telo-sim serves it.
class TerminalSupply
{
public:
    explicit TerminalSupply(const telosim::SupplyOptions& options) : supply(options), server(supply)
    {
        std::string error;
        if (server.open(error))
            thread = std::thread([this] { server.serve(); });
    }
    ~TerminalSupply()
    {
        closeUsbLink();
        server.stop();
        if (thread.joinable())
            thread.join();
    }
    bool serving() const { return thread.joinable(); }
    std::string path() const { return server.path(); }

private:
    telosim::SimulatedSupply supply;
    telosim::TerminalServer server;
    std::thread thread;
};

telosim::SupplyOptions supplyOptions(const char* spec, bool lineTiming)
{
    auto options = *telosim::SupplyOptions::parse(spec);
    options.lineTiming = lineTiming;
    return options;
}

void BM_ReadMemory8(benchmark::State& state)
{
    if (!connectTo(supplyOptions("16:0-11", false))) {
        state.SkipWithError("no link");
        return;
    }
    uint8_t buffer[8];
    for (auto _ : state) {
        if (readMemory(channelModule(5), CMD_READ, 0x1000, buffer, 8) != 8) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(buffer);
    }
    state.counters["retries"] = readRetries.load();
}
BENCHMARK(BM_ReadMemory8)->MeasureProcessCPUTime();

void BM_MeasurementBlock(benchmark::State& state)
{
    if (!connectTo(supplyOptions("18:0-11", false))) {
        state.SkipWithError("no link");
        return;
    }
    uint8_t buffer[8];
    for (auto _ : state) {
        if (readBlock(channelModule(3), CMD_MEASURE_BLOCK0, buffer, 8) != 8) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_MeasurementBlock)->MeasureProcessCPUTime();

void BM_WriteParameter(benchmark::State& state)
{
    if (!connectTo(supplyOptions("16:0-11", false))) {
        state.SkipWithError("no link");
        return;
    }
    uint16_t ramp = 0;
    for (auto _ : state) {
        if (writeParameter(channelModule(5), USER_CONFIG_ADDRESS, 6, ramp++ % 1000, 2) != 0) {
            state.SkipWithError("parameter refused");
            break;
        }
    }
}
BENCHMARK(BM_WriteParameter)->MeasureProcessCPUTime();

// Search and read of 127 channels on device type 18 (every slot probed directly), then one poll
// of every channel (what telocontrol-cli list does), with each byte taking 11 bit times at
// 115200 baud. The floor is the line time of all bytes written and read; the ratio says how
// close the host comes to it.
enum class Path { InProcess, Terminal, TerminalTrickle };

void BM_List127Channels(benchmark::State& state)
{
    const auto path = static_cast<Path>(state.range(0));
    auto options = supplyOptions("18:0-126", true);
    options.trickle = path == Path::TerminalTrickle;
    std::unique_ptr<TerminalSupply> terminal;
    bool connected = false;
    if (path == Path::InProcess) {
        connected = connectTo(options);
    } else {
        terminal = std::make_unique<TerminalSupply>(options);
        connected = terminal->serving() && connectTo(usbx::makeTtyDevice(terminal->path(), 18, "BENCH"));
    }
    if (!connected) {
        state.SkipWithError("no link");
        return;
    }
    const double byteSeconds = 11.0 / 115200.0;
    double floorSeconds = 0;
    double elapsedSeconds = 0;
    int found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetChannelTable();
        selectedChannel = -1;
        usbx::resetByteCounts();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        found = searchModules();
        for (int slot = 0; slot < channelCount; ++slot)
            if (channelTable.channel[slot].present() && !pollChannel(slot))
                state.SkipWithError("a poll failed");
        elapsedSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto bytes = usbx::byteCounts();
        floorSeconds += static_cast<double>(bytes.written + bytes.read) * byteSeconds;
    }
    state.counters["channels"] = found;
    state.counters["line_floor_s"] = floorSeconds / static_cast<double>(state.iterations());
    state.counters["ratio_to_floor"] = elapsedSeconds / floorSeconds;
    state.counters["retries"] = readRetries.load() + writeErrors.load();
    closeUsbLink();
}
BENCHMARK(BM_List127Channels)
    ->ArgName("path") // 0 in process, 1 pseudo terminal, 2 pseudo terminal with trickling replies
    ->Arg(static_cast<int>(Path::InProcess))
    ->Arg(static_cast<int>(Path::Terminal))
    ->Arg(static_cast<int>(Path::TerminalTrickle))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

BENCHMARK_MAIN();
