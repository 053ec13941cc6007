// The main window's periodic work against its 100 ms tick: one poll (the exchanges of one
// channel, with the line's timing) and one drawing of a full 127-channel list.

#include "base/Globals.h"
#include "channels/ChannelRecords.h"
#include "channels/ModuleSearch.h"
#include "link/ChannelAccess.h"
#include "link/FrameTransport.h"
#include "link/UsbLink.h"
#include "shell/ChannelList.h"
#include "shell/ChannelListView.h"
#include "supply/SimulatedSupply.h"
#include "usbxpress/UsbDevice.h"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

namespace
{

// Connects to one simulated supply as the program does and finds its channels.
bool connectAndSearch(const char* spec, bool lineTiming)
{
    closeUsbLink();
    resetChannelTable();
    deviceType = 0;
    controllerSlots = 12;
    fCmdLine = 0x0A00;
    selectedChannel = -1;
    lastPolled = -1;
    auto options = *telosim::SupplyOptions::parse(spec);
    options.lineTiming = lineTiming;
    usbx::setDevices({usbx::makeSimulatedDevice(options)});
    if (!openUsbLink())
        return false;
    bindFrameTransport(&usbFrameTransport);
    resetLinkState();
    return searchModules() > 0;
}

// One timer tick of the poll, in wall time: it must end well within the 100 ms period.
void BM_PollTick(benchmark::State& state, const char* spec)
{
    if (!connectAndSearch(spec, true)) {
        state.SkipWithError("no supply");
        return;
    }
    for (auto _ : state)
        poll();
    state.counters["retries"] = readRetries.load();
}
BENCHMARK_CAPTURE(BM_PollTick, kv740_12_channels, "16:0-11")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PollTick, crix_127_channels, "18:0-126")->UseRealTime()->Unit(benchmark::kMillisecond);

// Drawing the list of 127 channels (the paint after each poll), CPU time.
void BM_DrawChannelList127(benchmark::State& state)
{
    closeUsbLink();
    resetChannelTable();
    deviceType = DEVICE_KV740;
    fCmdLine = 0x0A00;
    for (int n = 0; n < channelCount; ++n) {
        YKR& ch = channelTable.channel[n];
        ch.idModule = static_cast<uint16_t>(n);
        ch.slotSerial = 1000 + n;
        ch.systemData().voltageExponent = -10;
        ch.systemData().currentExponent = -12;
        ch.measureData().status = static_cast<uint16_t>(n % 3 == 0 ? 0x0001 : 0x0040);
        ch.measureData().uSense = static_cast<int16_t>(5120 + n);
        ch.measureData().iModule = static_cast<int16_t>(4096 + n);
        ch.measureData().uModule = static_cast<int16_t>(5200 + n);
    }
    ChannelListView view;
    view.resize(800, 300);
    QImage image(view.viewport()->size(), QImage::Format_RGB32);
    for (auto _ : state) {
        view.viewport()->render(&image);
        benchmark::DoNotOptimize(image.bits());
    }
    state.counters["lines"] = static_cast<double>(view.drawnLines().size());
}
BENCHMARK(BM_DrawChannelList127)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    closeUsbLink();
    return 0;
}
