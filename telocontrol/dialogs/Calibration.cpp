#include "dialogs/Calibration.h"

#include "channels/ChannelRecords.h"

#include <cmath>
#include <cstddef>
#include <strings.h>

CALIBRATION_POINTS calibrationPointTable[CAL_QUANTITY_COUNT];
AVERAGED_READINGS averagedReadings;

void AVERAGED_READINGS::add(int16_t senseRaw, int16_t terminalRaw, int16_t currentRaw)
{
    auto shift = [](int16_t(&samples)[sampleCount], int16_t newest, int& mean) {
        int sum = newest;
        for (int i = sampleCount - 1; i > 0; --i) {
            samples[i] = samples[i - 1];
            sum += samples[i];
        }
        samples[0] = newest;
        mean = sum / sampleCount;
    };
    shift(uSense, senseRaw, meanUSense);
    shift(uModule, terminalRaw, meanUModule);
    shift(iModule, currentRaw, meanIModule);
}

namespace
{

struct QuantityInfo {
    const char* name;
    size_t gainOffset; // byte offsets in MODULE_SYSTEM_CONFIG_DATA
    size_t offsetOffset;
    bool (MODULE_SYSTEM_CONFIG::*gainSetter)(uint16_t);
    bool (MODULE_SYSTEM_CONFIG::*offsetSetter)(int16_t);
    bool current;
    bool setValue;
};

using D = MODULE_SYSTEM_CONFIG_DATA;
using S = MODULE_SYSTEM_CONFIG;
const QuantityInfo quantities[CAL_QUANTITY_COUNT] = {
    {"USense", offsetof(D, calUSenGain), offsetof(D, calUSenOffset), &S::calUSenGain, &S::calUSenOffset, false, false},
    {"UModul", offsetof(D, calUModGain), offsetof(D, calUModOffset), &S::calUModGain, &S::calUModOffset, false, false},
    {"IModul", offsetof(D, calIModGain), offsetof(D, calIModOffset), &S::calIModGain, &S::calIModOffset, true, false},
    {"UNominal", offsetof(D, calUSetGain), offsetof(D, calUSetOffset), &S::calUSetGain, &S::calUSetOffset, false, true},
    {"UInternal", offsetof(D, calUIntGain), offsetof(D, calUIntOffset), &S::calUIntGain, &S::calUIntOffset, false,
     true},
    {"INominal", offsetof(D, calISetGain), offsetof(D, calISetOffset), &S::calISetGain, &S::calISetOffset, true, true},
};

const QuantityInfo& info(CalQuantity quantity)
{
    return quantities[quantity >= 0 && quantity < CAL_QUANTITY_COUNT ? quantity : 0];
}

uint16_t& gainField(YKR& channel, CalQuantity quantity)
{
    return *reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(&channel.systemData()) + info(quantity).gainOffset);
}

int16_t& offsetField(YKR& channel, CalQuantity quantity)
{
    return *reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(&channel.systemData()) + info(quantity).offsetOffset);
}

int exponentOf(const YKR& channel, CalQuantity quantity)
{
    return isCurrentQuantity(quantity) ? channel.systemData().currentExponent : channel.systemData().voltageExponent;
}

} // namespace

const char* calQuantityName(CalQuantity quantity)
{
    return info(quantity).name;
}

CalQuantity calQuantityByName(const char* name)
{
    for (int q = 0; q < CAL_QUANTITY_COUNT; ++q)
        if (name && strcasecmp(name, quantities[q].name) == 0)
            return static_cast<CalQuantity>(q);
    return CAL_QUANTITY_COUNT;
}

bool isSetValueQuantity(CalQuantity quantity)
{
    return info(quantity).setValue;
}

bool isCurrentQuantity(CalQuantity quantity)
{
    return info(quantity).current;
}

uint16_t calibrationGain(const YKR& channel, CalQuantity quantity)
{
    return gainField(const_cast<YKR&>(channel), quantity);
}

int16_t calibrationOffsetRaw(const YKR& channel, CalQuantity quantity)
{
    return offsetField(const_cast<YKR&>(channel), quantity);
}

double calibrationOffset(const YKR& channel, CalQuantity quantity)
{
    return scaleRaw(calibrationOffsetRaw(channel, quantity), exponentOf(channel, quantity));
}

CalibrationResult calibrationFormula(CalQuantity quantity, double gain, double offset, const CALIBRATION_POINTS& p)
{
    if (!isSetValueQuantity(quantity)) {
        // The channel reports gain x raw - offset: the new line passes through both real points.
        const double d = p.readHigh - p.readLow;
        if (d == 0)
            return {gain, offset};
        const double slope = (p.realHigh - p.realLow) / d;
        return {gain * slope, slope * (p.readLow + offset) - p.realLow};
    }
    CalibrationResult result{gain, offset};
    if (p.realHigh != p.realLow)
        result.gain = gain * (p.readHigh - p.readLow) / (p.realHigh - p.realLow);
    if (p.readHigh != p.readLow)
        result.offset = (p.readHigh * p.realLow - p.readLow * p.realHigh + (p.realHigh - p.realLow) * offset) /
                        (p.readHigh - p.readLow);
    return result;
}

uint16_t gainToRaw(double gain)
{
    if (!(gain >= 0))
        return 0; // negative, or no number at all
    const double rounded = std::floor(gain + 0.5);
    // A gain beyond the 16 bits is kept at their largest value instead of wrapping around to a
    // small one.
    return rounded > 65535.0 ? 65535 : static_cast<uint16_t>(rounded);
}

bool calibrateQuantity(YKR& channel, CalQuantity quantity)
{
    const QuantityInfo& q = info(quantity);
    const int exponent = exponentOf(channel, quantity);
    const CalibrationResult result =
        calibrationFormula(quantity, calibrationGain(channel, quantity), calibrationOffset(channel, quantity),
                           calibrationPointTable[quantity]);
    const uint16_t gain = gainToRaw(result.gain);
    const auto offset = static_cast<int16_t>(unscaleValue(result.offset, exponent));
    gainField(channel, quantity) = gain;
    offsetField(channel, quantity) = offset;
    auto& system = static_cast<MODULE_SYSTEM_CONFIG&>(channel);
    const bool offsetSent = (system.*q.offsetSetter)(offset);
    const bool gainSent = (system.*q.gainSetter)(gain);
    return offsetSent && gainSent;
}
