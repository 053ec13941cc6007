// The simulator's own share of an exchange, and how closely its line timing keeps to the time
// the bytes need on the line. Requests are built here by hand, as the host would send them.

#include "supply/SimulatedSupply.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

using namespace telosim;

namespace
{

// Appends the check byte: 0x5A XOR every byte before it.
template <size_t N> void seal(uint8_t (&frame)[N])
{
    uint8_t x = 0x5A;
    for (size_t i = 0; i + 1 < N; ++i)
        x ^= frame[i];
    frame[N - 1] = x;
}

// One readBlock of measurement block 0 (8 bytes) from channel 3, with no line time.
void BM_ReadBlockExchange(benchmark::State& state)
{
    SupplyOptions options = *SupplyOptions::parse("16:0-11");
    SimulatedSupply supply(options);
    uint8_t request[3] = {0x83, 0xC4, 0};
    seal(request);
    uint8_t reply[11];
    for (auto _ : state) {
        supply.hostWrite(request, sizeof request);
        if (supply.hostRead(reply, sizeof reply, std::chrono::milliseconds(333)) != sizeof reply)
            state.SkipWithError("short reply");
    }
}
BENCHMARK(BM_ReadBlockExchange);

// One readMemory of 8 bytes of a channel's system configuration, with no line time.
void BM_ReadMemoryExchange(benchmark::State& state)
{
    SimulatedSupply supply(*SupplyOptions::parse("16:0-11"));
    uint8_t request[6] = {0x85, 0xAC, 0x00, 0x10, 0x00, 0};
    seal(request);
    uint8_t reply[14];
    for (auto _ : state) {
        supply.hostWrite(request, sizeof request);
        if (supply.hostRead(reply, sizeof reply, std::chrono::milliseconds(333)) != sizeof reply)
            state.SkipWithError("short reply");
    }
}
BENCHMARK(BM_ReadMemoryExchange);

// The device side of a search of 127 channels by direct probe and the reading of each found
// channel's system and user configuration and firmware identity, with line timing at 115200
// baud. Counter "ratio": elapsed time over the time the bytes need on the line.
void BM_SearchAndReadWithLineTiming(benchmark::State& state)
{
    SupplyOptions options = *SupplyOptions::parse("18:0-126");
    options.lineTiming = true;
    SimulatedSupply supply(options);
    const double byteSeconds = 11.0 / options.baudRate;
    double ratio = 0;
    for (auto _ : state) {
        uint64_t bytes = 0;
        uint8_t reply[32];
        auto exchange = [&](const uint8_t* request, size_t n, size_t expect) {
            supply.hostWrite(request, n);
            if (supply.hostRead(reply, expect, std::chrono::milliseconds(333)) != expect)
                state.SkipWithError("short reply");
            bytes += n + expect;
        };
        const auto start = std::chrono::steady_clock::now();
        for (int ch = 0; ch < 127; ++ch) {
            uint8_t probe[3] = {uint8_t(0x80 | ch), 0xC1, 0}; // block 0, 2 bytes
            seal(probe);
            exchange(probe, 3, 5);
        }
        for (int ch = 0; ch < 127; ++ch) {
            for (uint32_t base : {0x1000u, 0x2000u, 0x0000u}) {
                const uint32_t size = base == 0 ? 20 : 64;
                for (uint32_t off = 0; off < size; off += 8) {
                    const uint32_t n = size - off < 8 ? size - off : 8;
                    const uint32_t a = base + off;
                    uint8_t read[6] = {uint8_t(0x80 | ch), uint8_t(0xA8 | (n >> 1)), uint8_t(a),
                                       uint8_t(a >> 8),    uint8_t(a >> 16),         0};
                    seal(read);
                    exchange(read, 6, n + 6);
                }
            }
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ratio = elapsed / (double(bytes) * byteSeconds);
    }
    state.counters["ratio"] = ratio;
}
BENCHMARK(BM_SearchAndReadWithLineTiming)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
