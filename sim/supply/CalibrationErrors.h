#pragma once
// What a regulator channel gets wrong before it is calibrated, and how its calibration words
// correct it.
//
// Each channel has a true linear error per quantity, hidden from the host: its converters see
// gain x truth + offset for the three measurements, and make gain x command + offset of the three
// set values. The channel corrects with the six gain/offset pairs of its factory configuration
// (gain 0x8000 is 1.0; the offset is a raw value with the channel's exponent):
// - it reports a measurement as gain x converter value - offset;
// - it commands a set value as gain x (nominal - offset).
// A two-point calibration against a reference meter finds the pairs that cancel the error.

#include <cstdint>

namespace telosim
{

struct LinearError {
    double gain = 1.0;
    double offset = 0.0; // volts or amperes
};

struct ChannelErrors {
    LinearError uSense, uModule, iModule; // measurement converters
    LinearError uSet, uInternal, iSet;    // set-value converters

    // Errors drawn from `seed` and the channel number: gains within +-3 %, offsets within
    // +-60 mV and +-30 mA. Seed 0 gives a channel without errors.
    static ChannelErrors seeded(uint32_t seed, int channel);
};

// 1.0 as the channel's calibration gain.
constexpr double kUnitGain = 32768.0;

// The value the channel reports for a true value.
double reportedValue(double truth, const LinearError& error, uint16_t calGain, double calOffset);
// The true value the channel makes of a nominal value.
double outputValue(double nominal, const LinearError& error, uint16_t calGain, double calOffset);

} // namespace telosim
