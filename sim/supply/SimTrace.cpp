#include "SimTrace.h"

#include "LittleEndian.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace telosim
{

namespace
{
int totalValues(uint8_t kind)
{
    return kind == 3 ? 70 : kind == 1 || kind == 2 ? 180 : 0;
}
} // namespace

void SimTrace::write(uint32_t address, const uint8_t* data, size_t n)
{
    if (!owns(address, n))
        return;
    std::memcpy(&block[address - kBase], data, n);
    // A kind with count 0 arms the trace; anything else (the program marking it read) is kept.
    const bool header = address - kBase < 4;
    if (header && get16(&block[2]) == 0xFFFF)
        recording = false; // read by the program: what it has not seen is not recorded any more
    else if (header && totalValues(block[0]) > 0 && get16(&block[2]) == 0) {
        recording = true;
        elapsed = 0;
        block[1] = 0;
        std::fill(block.begin() + 4, block.end(), 0);
    }
}

void SimTrace::step(double dt, int16_t uSense, int16_t uModule, int16_t iModule)
{
    if (!recording)
        return;
    elapsed += dt;
    const int total = totalValues(block[0]);
    int due = config.seconds > 0 ? int(elapsed / config.seconds * total) : total;
    if (config.never)
        due = std::min(due, total / 2);
    due = std::min(due, total);
    for (int i = get16(&block[2]); i < due; ++i) {
        record(i, uSense, uModule, iModule);
        put16(&block[2], uint16_t(i + 1));
    }
    if (due == total) {
        recording = false;
        block[1] = config.status;
    }
}

void SimTrace::record(int i, int16_t uSense, int16_t uModule, int16_t iModule)
{
    uint8_t* samples = &block[4];
    if (block[0] == 3) {
        // The ZHB timer runs at 10 kHz per value; the controller's corrected time follows it with
        // a correction that settles, the phase difference shrinking with it.
        clock += 10000;
        const int32_t correction = int32_t(std::lround(40.0 * std::exp(-i / 15.0) * std::cos(i / 4.0)));
        const int32_t phase = int32_t(std::lround(25.0 * std::exp(-i / 20.0))) - 3;
        put32(samples + 4 * i, clock);
        put32(samples + 280 + 4 * i, uint32_t(int64_t(clock) + phase));
        put32(samples + 560 + 4 * i, uint32_t(correction));
        put32(samples + 840 + 4 * i, uint32_t(phase));
    } else {
        // Signal traces: three arrays of 180 values from byte 16 of the block.
        uint8_t* base = &block[16];
        put16(base + 2 * i, uint16_t(uSense));
        put16(base + 360 + 2 * i, uint16_t(uModule));
        put16(base + 720 + 2 * i, uint16_t(iModule));
    }
}

} // namespace telosim
