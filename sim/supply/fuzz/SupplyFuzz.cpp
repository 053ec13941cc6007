// libFuzzer target: arbitrary bytes from the host, in pieces, with time moving on between them.
// The supply must answer or stay silent, never crash, and keep its reply queue bounded.

#include "supply/SimulatedSupply.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace telosim;
    static const SupplyOptions options = [] {
        SupplyOptions o = *SupplyOptions::parse("16:0-5,20");
        o.manualClock = true;
        o.slaves = {3};
        return o;
    }();
    SimulatedSupply supply(options);
    uint8_t reply[256];
    size_t pos = 0;
    while (pos < size) {
        // First byte of each piece: its length (low 5 bits) and whether time moves on (bit 5).
        const uint8_t head = data[pos++];
        const size_t n = std::min<size_t>(head & 0x1F, size - pos);
        supply.hostWrite(data + pos, n);
        pos += n;
        if (head & 0x20)
            supply.advanceClock(std::chrono::milliseconds(50 * (head >> 6) + 10));
        supply.hostRead(reply, sizeof reply, std::chrono::milliseconds(0));
    }
    return 0;
}
