// Saving and restoring a whole 127-channel CRIX through the configuration file, with the line's
// timing on (each byte 11 bit times at 115200 baud): the time against the floor of the bytes the
// frames put on the line. And the XML work alone (parse, walk, serialise, write) for the same
// file, which should be invisible beside the line time.

#include "base/DebugLog.h"
#include "base/Globals.h"
#include "base/UiHooks.h"
#include "channels/ChannelRecords.h"
#include "channels/ModuleSearch.h"
#include "link/ChannelAccess.h"
#include "link/FrameTransport.h"
#include "link/UsbLink.h"
#include "psconfig/ConfigurationTransfer.h"
#include "psconfig/ModuleFileIo.h"
#include "supply/SimulatedSupply.h"
#include "usbxpress/UsbDevice.h"

#include <benchmark/benchmark.h>
#include <xercesc/dom/DOMDocument.hpp>

#include <chrono>
#include <string>
#include <unistd.h>

namespace
{

const std::string benchFile = "/tmp/bench-telo-config-" + std::to_string(getpid()) + ".pscfg";

bool connectCrix(bool lineTiming)
{
    // The copy's debug lines (a few hundred a run) would bury the figures.
    debugLogger().consoleThreshold = 0;
    closeUsbLink();
    resetChannelTable();
    deviceType = 0;
    fCmdLine = 0x0A00 | 0x0020; // calibration mode: every group may be restored
    auto options = *telosim::SupplyOptions::parse("18:0-126");
    options.lineTiming = lineTiming;
    usbx::setDevices({usbx::makeSimulatedDevice(options)});
    if (!openUsbLink())
        return false;
    bindFrameTransport(&usbFrameTransport);
    resetLinkState();
    return searchModules() == 127;
}

struct LineClock {
    double elapsed = 0, floor = 0;
    std::chrono::steady_clock::time_point start;
    void begin()
    {
        usbx::resetByteCounts();
        start = std::chrono::steady_clock::now();
    }
    void end()
    {
        elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto bytes = usbx::byteCounts();
        floor += static_cast<double>(bytes.written + bytes.read) * 11.0 / 115200.0;
    }
    void report(benchmark::State& state) const
    {
        state.counters["line_floor_s"] = floor / static_cast<double>(state.iterations());
        state.counters["ratio_to_floor"] = elapsed / floor;
    }
};

void BM_Save127Channels(benchmark::State& state)
{
    if (!connectCrix(true)) {
        state.SkipWithError("no supply");
        return;
    }
    LineClock clock;
    for (auto _ : state) {
        clock.begin();
        const TransferResult result = saveSupplyConfiguration(benchFile);
        clock.end();
        if (!result.complete())
            state.SkipWithError("save failed");
    }
    clock.report(state);
    closeUsbLink();
}
BENCHMARK(BM_Save127Channels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Restore127Channels(benchmark::State& state)
{
    if (!connectCrix(true) || !saveSupplyConfiguration(benchFile).complete()) {
        state.SkipWithError("no supply");
        return;
    }
    moduleFileIo.readOutputUserData = moduleFileIo.readOutputConfigurationData =
        moduleFileIo.readOutputCalibrationData = true;
    moduleFileIo.fileChannel = 0;
    const std::vector<int> channels = presentOfferedChannels();
    LineClock clock;
    for (auto _ : state) {
        clock.begin();
        const TransferResult result = readSupplyConfiguration(benchFile, channels);
        clock.end();
        if (!result.complete())
            state.SkipWithError("restore failed");
    }
    clock.report(state);
    closeUsbLink();
}
BENCHMARK(BM_Restore127Channels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The file of 127 channels parsed, every channel element found, serialised and written again:
// the XML share of a save plus a restore, without any frame.
void BM_XmlWorkOf127Channels(benchmark::State& state)
{
    if (!connectCrix(false) || !saveSupplyConfiguration(benchFile).complete()) {
        state.SkipWithError("no supply");
        return;
    }
    closeUsbLink();
    for (auto _ : state) {
        if (!moduleFileIo.open(benchFile.c_str())) {
            state.SkipWithError("open failed");
            break;
        }
        int found = 0;
        for (int n = 0; n < 127; ++n)
            found += findElement(moduleFileIo.xmlDocument(), ("Output.U" + std::to_string(n)).c_str()) != nullptr;
        benchmark::DoNotOptimize(found);
        if (!moduleFileIo.save())
            state.SkipWithError("save failed");
        moduleFileIo.close();
    }
    unlink(benchFile.c_str());
}
BENCHMARK(BM_XmlWorkOf127Channels)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
