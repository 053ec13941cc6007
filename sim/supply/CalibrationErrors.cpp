/*
 * Draws each channel's hidden converter errors from a seed and applies them, together with a
 * calibration pair, in the two directions a channel converts: reportedValue for measurements and
 * outputValue for set values.
 */
#include "CalibrationErrors.h"

#include <random>

namespace telosim
{

ChannelErrors ChannelErrors::seeded(uint32_t seed, int channel)
{
    ChannelErrors e;
    if (seed == 0)
        return e;
    // Mixing the channel number into the seed gives each channel its own errors, and the same seed
    // always repeats them.
    std::mt19937 random(seed * 1000003u + uint32_t(channel));
    std::uniform_real_distribution<double> gain(-0.03, 0.03), unit(-1.0, 1.0);
    auto draw = [&](LinearError& error, double offsetRange) {
        error.gain = 1.0 + gain(random);
        error.offset = offsetRange * unit(random);
    };
    // Each draw takes values in a fixed order, so reordering these calls changes every seeded
    // channel's errors.
    draw(e.uSense, 0.060);
    draw(e.uModule, 0.060);
    draw(e.iModule, 0.030);
    draw(e.uSet, 0.060);
    draw(e.uInternal, 0.060);
    draw(e.iSet, 0.030);
    return e;
}

double reportedValue(double truth, const LinearError& error, uint16_t calGain, double calOffset)
{
    const double converter = error.gain * truth + error.offset;
    // Example: truth 10 V, gain 1.01 and offset 0.02 give 10.12; a calGain of 0x8000 (1.0) with
    // calOffset 0.12 reports 10.0.
    return calGain / kUnitGain * converter - calOffset;
}

double outputValue(double nominal, const LinearError& error, uint16_t calGain, double calOffset)
{
    const double command = calGain / kUnitGain * (nominal - calOffset);
    return error.gain * command + error.offset;
}

} // namespace telosim
