// Host CPU time per frame exchange against the in-process simulated supply (no line time), and
// a full search and read of 127 channels with the line's timing, as a ratio to the time its
// bytes need on the line.

#include "base/Globals.h"
#include "channels/ChannelRecords.h"
#include "channels/ModuleSearch.h"
#include "link/ChannelAccess.h"
#include "link/FrameProtocol.h"
#include "link/UsbLink.h"
#include "shell/ChannelList.h"
#include "supply/SimulatedSupply.h"
#include "usbxpress/UsbDevice.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace
{

// Opens the link to one simulated supply and binds the direct operations.
bool connectTo(const telosim::SupplyOptions& options)
{
    closeUsbLink();
    deviceType = 0;
    fCmdLine = 0x0A00;
    usbx::setDevices({usbx::makeSimulatedDevice(options)});
    if (!openUsbLink())
        return false;
    bindChannelOperations(&usbChannelOperations);
    resetLinkState();
    return true;
}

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

// Search and read of 127 channels on device type 18 (every slot probed directly), with each
// byte taking 11 bit times at 115200 baud. The floor is the line time of all bytes written and
// read; the ratio says how close the host comes to it.
void BM_Search127Channels(benchmark::State& state)
{
    if (!connectTo(supplyOptions("18:0-126", true))) {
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
        elapsedSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto bytes = usbx::byteCounts();
        floorSeconds += static_cast<double>(bytes.written + bytes.read) * byteSeconds;
    }
    state.counters["channels"] = found;
    state.counters["line_floor_s"] = floorSeconds / static_cast<double>(state.iterations());
    state.counters["ratio_to_floor"] = elapsedSeconds / floorSeconds;
    state.counters["retries"] = readRetries.load() + writeErrors.load();
}
BENCHMARK(BM_Search127Channels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
