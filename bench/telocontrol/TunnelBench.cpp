// The SNMP tunnel: search and read of 32 channels of a type-18 supply whose channels answer only
// through its agent, with the line's timing (11 bit times per byte at 115200 baud), against the
// line time of the tunnelled bytes; and host CPU per tunnelled exchange: the whole exchange
// against the in-process agent, and the host's own part alone (message, datagram and SLIP out,
// SLIP and response parse in).

#include "base/Globals.h"
#include "channels/ChannelRecords.h"
#include "channels/ModuleSearch.h"
#include "link/ChannelAccess.h"
#include "link/FrameProtocol.h"
#include "link/SlipDatagram.h"
#include "link/SnmpMessage.h"
#include "link/SnmpTunnel.h"
#include "link/TransportBinding.h"
#include "link/UsbLink.h"
#include "shell/ChannelList.h"
#include "supply/SimulatedSupply.h"
#include "usbxpress/UsbDevice.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace
{

bool connectTunnel(bool lineTiming)
{
    closeUsbLink();
    deviceType = 0;
    fCmdLine = 0x0A00;
    auto options = *telosim::SupplyOptions::parse("18:0-31:BENCH:snmp");
    options.lineTiming = lineTiming;
    usbx::setDevices({usbx::makeSimulatedDevice(options)});
    if (!openUsbLink())
        return false;
    bindChannelTransport();
    resetLinkState();
    return snmpTunnel == 1;
}

void BM_TunnelList32Channels(benchmark::State& state)
{
    if (!connectTunnel(true)) {
        state.SkipWithError("no tunnel");
        return;
    }
    const double byteSeconds = 11.0 / 115200.0;
    double floorSeconds = 0, elapsedSeconds = 0;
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
BENCHMARK(BM_TunnelList32Channels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// One measurement block through the tunnel; the in-process agent's Net-SNMP work is in the figure.
void BM_TunnelExchangeWithAgent(benchmark::State& state)
{
    if (!connectTunnel(false)) {
        state.SkipWithError("no tunnel");
        return;
    }
    uint8_t block[8];
    for (auto _ : state) {
        if (readBlock(channelModule(3), CMD_MEASURE_BLOCK0, block, 8) != 8) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(block);
    }
    closeUsbLink();
}
BENCHMARK(BM_TunnelExchangeWithAgent)->MeasureProcessCPUTime();

// The host's own work of one exchange, without device and agent.
void BM_TunnelHostWork(benchmark::State& state)
{
    // A response as it comes off the line.
    SnmpTransmitBuffer reply;
    const uint8_t frame[10] = {0x83, 0x06, 1, 2, 3, 4, 5, 6, 7, 8};
    reply.encodeOctetString(frame, sizeof frame);
    reply.encodeOid(snmpTunnelPrefix, 0);
    reply.encodeSequence(BER_SEQUENCE);
    reply.finishMessage(SNMP_GET_RESPONSE, 42);
    std::vector<uint8_t> datagram(datagramHeaderSize);
    datagram.insert(datagram.end(), reply.data(), reply.data() + reply.length());
    writeDatagramHeaders(datagram.data(), reply.length());
    std::vector<uint8_t> line(datagram.size() * 2 + 1);
    line.resize(slipEncode(datagram.data(), datagram.size(), line.data(), line.size()));

    static SnmpTransmitBuffer transmit;
    static uint8_t out[2048];
    static SlipDecoder decoder;
    const uint8_t request[2] = {0x83, 0xC4};
    uint8_t value[22];
    for (auto _ : state) {
        transmit.clear();
        transmit.encodeOctetString(request, sizeof request);
        transmit.encodeOid(snmpTunnelPrefix, 0);
        transmit.encodeSequence(BER_SEQUENCE);
        transmit.finishMessage(SNMP_SET_REQUEST, 42);
        const size_t length = transmit.length();
        uint8_t* headers = transmit.reserveFront(datagramHeaderSize);
        writeDatagramHeaders(headers, length);
        benchmark::DoNotOptimize(slipEncode(headers, length + datagramHeaderSize, out, sizeof out));
        decoder.feed(line.data(), line.size(), [&](const uint8_t* f, size_t n) {
            SnmpResponseDestination d{SnmpValueKind::Bytes, value, sizeof value};
            benchmark::DoNotOptimize(parseSnmpResponse(f + datagramHeaderSize, n - datagramHeaderSize, 42, d));
        });
    }
}
BENCHMARK(BM_TunnelHostWork)->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();
