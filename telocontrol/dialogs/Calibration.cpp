/*
 * Two-point calibration: keeps a point table per quantity and a ten-sample running mean of a
 * channel's readings, turns a quantity's two points into a new gain and offset, and writes them
 * through the channel's config setters. takeCalibrationPoint and takeCalibrationReading fill
 * calibrationPointTable, reading measurements from averagedReadings and set values from the
 * nominal values. calibrateQuantity then chains computeCalibration (calibrationFormula plus range
 * checks) and writeCalibration, which sends the offset before the gain. Gain and offset fields are
 * found through a six-row table indexed by CalQuantity, by byte offset into the system data.
 * CalibrationRun notes a channel's nominal values and sense flag so restore can put them back.
 */
#include "dialogs/Calibration.h"

#include "base/Globals.h"
#include "base/ProgramState.h"
#include "channels/ChannelRecords.h"
#include "dialogs/FieldText.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <strings.h>

// Indexed directly by CalQuantity. Nothing clears it between channels; only the registered
// program-state reset does.
CALIBRATION_POINTS calibrationPointTable[CAL_QUANTITY_COUNT];
AVERAGED_READINGS averagedReadings;

namespace
{
void resetCalibrationState()
{
    // Assigning value-initialised records sets every point, sample and mean back to 0.
    for (CALIBRATION_POINTS& points : calibrationPointTable)
        points = CALIBRATION_POINTS{};
    averagedReadings = AVERAGED_READINGS{};
}
// This initializer runs during static initialisation and registers the reset at FLOOR_SUBSYSTEMS;
// the variable exists only to make that call happen.
const bool registered = addProgramStateReset(FLOOR_SUBSYSTEMS, resetCalibrationState);
} // namespace

// Each of the three arrays moves down one slot, which drops the sample at index 9, and the newest
// value goes to index 0. The mean is the sum of the ten values divided by 10, truncated. Nine
// samples of 100 and a newest of 105 give 1005 / 10 = 100. Until ten samples have arrived the
// reset's zeros count too: a first sample of 50 gives a mean of 5.
void AVERAGED_READINGS::add(int16_t senseRaw, int16_t terminalRaw, int16_t currentRaw)
{
    auto shift = [](int16_t(&samples)[sampleCount], int16_t newest, int& mean) {
        int sum = newest;
        // The sum takes each moved value in slots 1 ... 9 plus the newest, which is exactly the
        // ten values stored afterwards.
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

// One row per quantity: its name, the byte offsets of its gain and offset fields, the channel's
// setters for them, whether it is in amperes, and whether it is a set value.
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
// The rows must follow the CalQuantity order, because info and calQuantityByName use the enum
// value as the row index.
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
    // An out-of-range quantity falls back to row 0 (USense) rather than reading past the table.
    return quantities[quantity >= 0 && quantity < CAL_QUANTITY_COUNT ? quantity : 0];
}

uint16_t& gainField(YKR& channel, CalQuantity quantity)
{
    // Reads go through this reference to the field at the row's byte offset inside the system
    // data. writeCalibration changes the fields through the setters instead.
    return *reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(&channel.systemData()) + info(quantity).gainOffset);
}

int16_t& offsetField(YKR& channel, CalQuantity quantity)
{
    return *reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(&channel.systemData()) + info(quantity).offsetOffset);
}

// Current quantities scale with currentExponent, voltage quantities with voltageExponent.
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
    // A null name matches no row, so CAL_QUANTITY_COUNT is returned.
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
    // The const_cast only lets the field accessor be shared; the field is only read here.
    return gainField(const_cast<YKR&>(channel), quantity);
}

int16_t calibrationOffsetRaw(const YKR& channel, CalQuantity quantity)
{
    return offsetField(const_cast<YKR&>(channel), quantity);
}

double calibrationOffset(const YKR& channel, CalQuantity quantity)
{
    // The raw 16-bit offset scaled by the quantity's exponent gives volts or amperes.
    return scaleRaw(calibrationOffsetRaw(channel, quantity), exponentOf(channel, quantity));
}

double& calibrationPointReal(CalQuantity quantity, CalPoint end)
{
    CALIBRATION_POINTS& p = calibrationPointTable[quantity];
    return end == CalPoint::Low ? p.realLow : p.realHigh;
}

// Measurements come from the ten-sample means. Set values come from the nominal value in the user
// record, so UNominal and UInternal both read Unom.
double calibrationReading(const YKR& channel, CalQuantity quantity)
{
    switch (quantity) {
    case CAL_USENSE: return channel.toVolts(averagedReadings.meanUSense);
    case CAL_UMODUL: return channel.toVolts(averagedReadings.meanUModule);
    case CAL_IMODUL: return channel.toAmperes(averagedReadings.meanIModule);
    case CAL_INOMINAL: return channel.toAmperes(channel.userData().Inom);
    default: return channel.toVolts(channel.userData().Unom); // UNominal, UInternal
    }
}

void takeCalibrationReading(const YKR& channel, CalPoint end, std::initializer_list<CalQuantity> quantities)
{
    // Only the read side of the chosen end changes; the real values stay as they were.
    for (CalQuantity q : quantities) {
        CALIBRATION_POINTS& p = calibrationPointTable[q];
        (end == CalPoint::Low ? p.readLow : p.readHigh) = calibrationReading(channel, q);
    }
}

void takeCalibrationPoint(const YKR& channel, CalPoint end, double real, std::initializer_list<CalQuantity> quantities)
{
    // The real value is stored for every listed quantity before their readings are taken.
    for (CalQuantity q : quantities)
        calibrationPointReal(q, end) = real;
    takeCalibrationReading(channel, end, quantities);
}

std::string calibrationPointLabel(CalQuantity quantity, CalPoint end)
{
    const bool low = end == CalPoint::Low;
    switch (quantity) {
    case CAL_USENSE: return low ? "Sense Voltage (low)" : "Sense Voltage (high)";
    case CAL_IMODUL: return low ? "Current (low)" : "Current (high)";
    case CAL_UMODUL:
    case CAL_UINTERNAL: return std::string(calQuantityName(quantity)) + (low ? " real low" : " real high");
    // This default covers UNominal and INominal.
    default: return "Real value"; // the set values' real points are not typed
    }
}

bool readCalibrationReading(CalQuantity quantity, CalPoint end, const char* text, double& value, std::string& refusal)
{
    // A reading of 1e9 or more in magnitude is refused, like a text that does not scan.
    if (scanReal(text, "%lf", 1e99, &value) && std::fabs(value) < 1e9)
        return true;
    refusal = calibrationPointLabel(quantity, end) + ": \"" + text +
              "\" is no reading; type what the reference meter shows, in " + (quantity == CAL_IMODUL ? "A" : "V");
    return false;
}

CalibrationResult calibrationFormula(CalQuantity quantity, double gain, double offset, const CALIBRATION_POINTS& p)
{
    if (!isSetValueQuantity(quantity)) {
        // The channel reports gain x raw - offset: the new line passes through both real points.
        const double d = p.readHigh - p.readLow;
        // Equal readings define no line, so both values are kept.
        if (d == 0)
            return {gain, offset};
        const double slope = (p.realHigh - p.realLow) / d;
        return {gain * slope, slope * (p.readLow + offset) - p.realLow};
    }
    CalibrationResult result{gain, offset};
    // Gain and offset are each kept when their own denominator is zero.
    if (p.realHigh != p.realLow)
        result.gain = gain * (p.readHigh - p.readLow) / (p.realHigh - p.realLow);
    if (p.readHigh != p.readLow)
        result.offset = (p.readHigh * p.realLow - p.readLow * p.realHigh + (p.realHigh - p.realLow) * offset) /
                        (p.readHigh - p.readLow);
    return result;
}

uint16_t gainToRaw(double gain)
{
    // NaN fails the >= test and returns 0 too.
    if (!(gain >= 0))
        return 0; // negative, or no number at all
    // Rounds half up: 32478.5 becomes 32479.
    const double rounded = std::floor(gain + 0.5);
    // A gain beyond the 16 bits is kept at their largest value instead of wrapping around to a
    // small one.
    return rounded > 65535.0 ? 65535 : static_cast<uint16_t>(rounded);
}

CalibrationValues computeCalibration(const YKR& channel, CalQuantity quantity, const CALIBRATION_POINTS& points)
{
    CalibrationValues v;
    const int exponent = exponentOf(channel, quantity);
    const CalibrationResult result =
        calibrationFormula(quantity, calibrationGain(channel, quantity), calibrationOffset(channel, quantity), points);
    v.gain = result.gain;
    v.offset = result.offset;
    const char* name = calQuantityName(quantity);
    const char* unit = isCurrentQuantity(quantity) ? "A" : "V";
    char text[512];
    const double rounded = std::floor(result.gain + 0.5);
    // The rounded gain must lie in 1 ... 65534: 65534.4 is accepted, while 65534.5 rounds to 65535
    // and is refused. A non-finite gain is refused as well.
    if (!std::isfinite(result.gain) || rounded <= 0 || rounded >= 65535) {
        std::snprintf(text, sizeof text,
                      "The new %s gain %.6g does not fit (1 ... 65534): check the readings and their units. Nothing "
                      "was written.",
                      name, result.gain);
        v.refusal = text;
        return v;
    }
    // The allowed offset range is the 16-bit raw range scaled by the quantity's exponent.
    const double maximum = scaleRaw(32767, exponent);
    const double minimum = scaleRaw(-32768, exponent);
    if (!std::isfinite(result.offset) || result.offset > maximum || result.offset < minimum) {
        std::snprintf(text, sizeof text,
                      "The new %s offset %.6g %s does not fit (%g ... %g %s): check the readings and their units. "
                      "Nothing was written.",
                      name, result.offset, unit, minimum, maximum, unit);
        v.refusal = text;
        return v;
    }
    v.rawGain = static_cast<uint16_t>(rounded);
    v.rawOffset = static_cast<int16_t>(unscaleValue(result.offset, exponent));
    return v;
}

CalibrationWrite writeCalibration(YKR& channel, CalQuantity quantity, const CalibrationValues& values)
{
    CalibrationWrite w;
    w.quantity = quantity;
    // Values that do not fit send nothing, and both flags stay false.
    if (!values.fits())
        return w;
    const QuantityInfo& q = info(quantity);
    auto& system = static_cast<MODULE_SYSTEM_CONFIG&>(channel);
    // The setters store each value in the record only once the channel took it.
    w.offsetTaken = (system.*q.offsetSetter)(values.rawOffset);
    if (w.offsetTaken)
        w.gainTaken = (system.*q.gainSetter)(values.rawGain);
    return w;
}

std::string calibrationHoldsText(const YKR& channel, CalQuantity quantity, const CalibrationWrite* write)
{
    char text[256];
    const char* unit = isCurrentQuantity(quantity) ? "A" : "V";
    // Without a write, no "(new)" or "(old)" marks are added.
    const char* gainState = write ? (write->gainTaken ? " (new)" : " (old)") : "";
    const char* offsetState = write ? (write->offsetTaken ? " (new)" : " (old)") : "";
    std::snprintf(text, sizeof text, "%s: gain %u%s, offset %.10g %s%s", calQuantityName(quantity),
                  static_cast<unsigned>(calibrationGain(channel, quantity)), gainState,
                  calibrationOffset(channel, quantity), unit, offsetState);
    return text;
}

CalibrationOutcome calibrateQuantity(YKR& channel, CalQuantity quantity)
{
    CalibrationOutcome outcome;
    outcome.values = computeCalibration(channel, quantity, calibrationPointTable[quantity]);
    // The quantity is set before the checks, so a refused outcome still names it.
    outcome.write.quantity = quantity;
    if (!outcome.values.fits()) {
        outcome.message = outcome.values.refusal;
        return outcome;
    }
    outcome.write = writeCalibration(channel, quantity, outcome.values);
    // A message is built only for a write that stopped; a complete write leaves the message empty.
    if (!outcome.write.complete()) {
        const char* name = calQuantityName(quantity);
        char text[256];
        if (!outcome.write.offsetTaken)
            std::snprintf(text, sizeof text,
                          "The channel did not take the new %s offset; the gain was not sent. It holds its old "
                          "calibration: ",
                          name);
        else
            std::snprintf(text, sizeof text,
                          "The channel took the new %s offset but not the new gain %u: the calibration stopped half "
                          "way. It holds ",
                          name, static_cast<unsigned>(outcome.values.rawGain));
        outcome.message = text + calibrationHoldsText(channel, quantity, &outcome.write) + ".";
    }
    return outcome;
}

std::string pointStatusRefusal(uint16_t status, CalibrationRunKind kind)
{
    // The first matching reason wins: inhibited, then off, then self test, then the run-kind
    // checks. An inhibited channel that is also off reports "inhibited".
    if (status & STATUS_INHIBIT)
        return "the channel is inhibited";
    if (!(status & STATUS_ON))
        return "the channel is off (switch it on, or clear what switched it off)";
    if (status & STATUS_SELFTEST_FAILED)
        return "the channel's self test failed";
    if (kind == CalibrationRunKind::Voltage) {
        if (status & (STATUS_UP | STATUS_DOWN))
            return "the channel's voltage is still ramping (wait until it has settled)";
        if (status & STATUS_ILIMIT)
            return "the channel is in current limit (the voltage points need almost no load)";
    } else if (!(status & STATUS_ILIMIT)) {
        return "the channel is not in current limit (the current points need a short circuit at the load, e.g. "
               "with the ampere meter)";
    }
    return "";
}

std::string calibrationPointRefusal(YKR& channel, CalibrationRunKind kind)
{
    // Eight bytes of measurement block 0 go straight into the channel's measure record, and the
    // status is then read from there.
    auto* measure = reinterpret_cast<uint8_t*>(&channel.measureData());
    if (readMeasurementBlock(0, channel.idModule & 0xFF, measure, 8) != READ_OK)
        return "the channel's status could not be read";
    return pointStatusRefusal(channel.measureData().status, kind);
}

void CalibrationRun::begin(const YKR& ch, CalibrationRunKind kind)
{
    // The low byte of idModule is 0 or more, so active() turns true. Resetting written drops the
    // writes of an earlier run.
    channelNumber = ch.idModule & 0xFF;
    runKind = kind;
    unom = ch.userData().Unom;
    inom = ch.userData().Inom;
    flags = ch.userData().flags;
    written = 0;
}

bool CalibrationRun::setNominalFraction(YKR& ch, bool current, double fraction)
{
    const MODULE_SYSTEM_CONFIG_DATA& s = ch.systemData();
    // The fraction of the factory maximum is truncated: maxUnom 1000 with fraction 0.95 gives 950.
    // The MODULE_USER_CONFIG setter is named explicitly.
    const auto raw = static_cast<int16_t>(static_cast<int>((current ? s.maxInom : s.maxUnom) * fraction));
    return current ? ch.MODULE_USER_CONFIG::Inom(raw) : ch.MODULE_USER_CONFIG::Unom(raw);
}

bool CalibrationRun::setInternalSense(YKR& ch, bool internal)
{
    constexpr uint16_t internalSense = 1u << 3;
    const uint16_t stored = ch.userData().flags;
    const auto word = static_cast<uint16_t>(internal ? stored | internalSense : stored & ~internalSense);
    // No write is sent when the bit already has the wanted state; that counts as success.
    return word == stored || ch.MODULE_USER_CONFIG::flags(word);
}

bool CalibrationRun::restore(YKR& ch)
{
    // Each step runs even after an earlier one failed; &= keeps the result false once any step
    // fails. Nominal values are sent only when they differ, and the run ends whether or not all
    // steps succeeded.
    bool ok = true;
    constexpr uint16_t internalSense = 1u << 3;
    // The sense connection first: the nominal voltage then applies where it applied before.
    ok &= setInternalSense(ch, flags & internalSense);
    if (ch.userData().Unom != unom)
        ok &= ch.MODULE_USER_CONFIG::Unom(unom);
    if (ch.userData().Inom != inom)
        ok &= ch.MODULE_USER_CONFIG::Inom(inom);
    channelNumber = -1;
    return ok;
}

std::string CalibrationRun::summary(const YKR& ch, const std::string& why, bool restored) const
{
    std::string text = runKind == CalibrationRunKind::Voltage ? "The voltage calibration stopped: "
                                                              : "The current calibration stopped: ";
    text += why + ".";
    static const CalQuantity voltage[] = {CAL_UMODUL, CAL_USENSE, CAL_UNOMINAL, CAL_UINTERNAL};
    static const CalQuantity current[] = {CAL_IMODUL, CAL_INOMINAL};
    const CalQuantity* all = runKind == CalibrationRunKind::Voltage ? voltage : current;
    const int count = runKind == CalibrationRunKind::Voltage ? 4 : 2;
    std::string done, notDone;
    for (int i = 0; i < count; ++i) {
        const CalQuantity q = all[i];
        // A standard quantity that the channel's type lacks is not listed.
        if ((q == CAL_UMODUL || q == CAL_UNOMINAL || q == CAL_UINTERNAL || q == CAL_INOMINAL) &&
            !(deviceType == DEVICE_KV740 || deviceType == DEVICE_CRIX))
            continue;
        // When a quantity was written more than once, the loop keeps the last matching write.
        const CalibrationWrite* w = nullptr;
        for (int k = 0; k < written; ++k)
            if (writes[k].quantity == q)
                w = &writes[k];
        // A complete write counts as calibrated, an offset-only write as half, and a refused or
        // missing write as not calibrated.
        if (w && w->complete())
            done += std::string(done.empty() ? "" : ", ") + calQuantityName(q);
        else if (w && w->offsetTaken)
            done += std::string(done.empty() ? "" : ", ") + calQuantityName(q) + " (half: new offset, old gain)";
        else
            notDone += std::string(notDone.empty() ? "" : ", ") + calQuantityName(q);
    }
    text += "\nCalibrated: " + (done.empty() ? std::string("nothing") : done) + ".";
    if (!notDone.empty())
        text += "\nNot calibrated: " + notDone + ".";
    text += "\nThe channel holds:";
    for (int i = 0; i < count; ++i) {
        const CalQuantity q = all[i];
        if ((q == CAL_UMODUL || q == CAL_UNOMINAL || q == CAL_UINTERNAL || q == CAL_INOMINAL) &&
            !(deviceType == DEVICE_KV740 || deviceType == DEVICE_CRIX))
            continue;
        // Every listed quantity's current values are shown, without "(new)" or "(old)" marks.
        text += "\n  " + calibrationHoldsText(ch, q);
    }
    text += restored ? "\nThe nominal values and the sense connection are back as they were before the run."
                     : "\nThe nominal values or the sense connection could not all be put back; check them in "
                       "the output configuration.";
    return text;
}
