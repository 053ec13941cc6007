#pragma once
// A channel's trace buffer: 1124 bytes at channel address 0xF000 (kind, status, count, samples,
// little-endian). Writing a kind with count 0 arms it; the channel then records one value after
// the other until the trace is complete (70 values of the synchronisation trace, kind 3; 180 of
// the signal traces, kinds 1 and 2) and sets the status. The time a trace takes is set per
// channel; a trace can also be told never to complete (it then stalls half way).

#include <array>
#include <cstddef>
#include <cstdint>

namespace telosim
{

struct TraceSettings {
    double seconds = 1.0; // from arming to complete
    bool never = false;   // the trace stalls and never completes
    uint8_t status = 0;   // the status a completed trace reports
};

class SimTrace
{
public:
    static constexpr uint32_t kBase = 0xF000;
    static constexpr size_t kSize = 1124;

    // True when [address, address + n) lies in the buffer.
    static bool owns(uint32_t address, size_t n) { return address >= kBase && address + n <= kBase + kSize; }
    const std::array<uint8_t, kSize>& bytes() const { return block; }
    void write(uint32_t address, const uint8_t* data, size_t n);
    // Records what falls due in dt seconds; the raw sense voltage, module voltage and current
    // are what the signal traces record.
    void step(double dt, int16_t uSense, int16_t uModule, int16_t iModule);
    void setSettings(const TraceSettings& settings) { config = settings; }

private:
    void record(int index, int16_t uSense, int16_t uModule, int16_t iModule);

    std::array<uint8_t, kSize> block{};
    TraceSettings config;
    bool recording = false;
    double elapsed = 0;
    uint32_t clock = 0x10000; // the ZHB timer of the synchronisation trace
};

} // namespace telosim
