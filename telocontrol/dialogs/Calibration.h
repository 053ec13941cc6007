#pragma once
// Two-point calibration of a channel's three measurements and three set values, shared by the
// calibration dialog and telocontrol-cli.
//
// A measurement quantity (USense, UModul, IModul) is reported by the channel as
// gain x raw - offset; the read values of its points are the channel's own readings. A set-value
// quantity (UNominal, UInternal, INominal) is what the channel makes of a nominal value; the read
// values of its points are the nominal values that were set. The real values are what an
// external reference meter showed.

#include <cstdint>

class YKR;

enum CalQuantity : int {
    CAL_USENSE = 0,
    CAL_UMODUL,
    CAL_IMODUL,
    CAL_UNOMINAL,
    CAL_UINTERNAL,
    CAL_INOMINAL,
    CAL_QUANTITY_COUNT,
};

struct CALIBRATION_POINTS {
    double realLow = 0;
    double readLow = 0;
    double realHigh = 0;
    double readHigh = 0;
};

// The point table of the program, one record per quantity; it lives as long as the program and
// is not cleared between channels.
extern CALIBRATION_POINTS calibrationPointTable[CAL_QUANTITY_COUNT];

// The last ten raw samples of a channel's sense voltage, terminal voltage and current, newest
// first, and their means (sum / 10, truncated toward zero). Not cleared when the channel changes.
struct AVERAGED_READINGS {
    static constexpr int sampleCount = 10;
    int16_t uSense[sampleCount] = {};
    int16_t uModule[sampleCount] = {};
    int16_t iModule[sampleCount] = {};
    int meanUSense = 0;
    int meanUModule = 0;
    int meanIModule = 0;

    void add(int16_t senseRaw, int16_t terminalRaw, int16_t currentRaw);
};
extern AVERAGED_READINGS averagedReadings;

// "USense", "UModul", "IModul", "UNominal", "UInternal", "INominal".
const char* calQuantityName(CalQuantity quantity);
// The quantity with this name (case ignored), or CAL_QUANTITY_COUNT.
CalQuantity calQuantityByName(const char* name);
bool isSetValueQuantity(CalQuantity quantity);
// Amperes (IModul, INominal) rather than volts.
bool isCurrentQuantity(CalQuantity quantity);

// The channel's gain (unsigned 16-bit) and offset (raw, signed 16-bit) of a quantity.
uint16_t calibrationGain(const YKR& channel, CalQuantity quantity);
int16_t calibrationOffsetRaw(const YKR& channel, CalQuantity quantity);
// The offset in volts or amperes.
double calibrationOffset(const YKR& channel, CalQuantity quantity);

// The new gain and offset (in volts or amperes) from the current ones and the four points. A
// pair of points that does not define a line leaves gain and offset as they are.
struct CalibrationResult {
    double gain;
    double offset;
};
CalibrationResult calibrationFormula(CalQuantity quantity, double gain, double offset,
                                     const CALIBRATION_POINTS& points);
// A computed gain as the channel stores it: rounded half up, 0 when negative, 65535 at most.
uint16_t gainToRaw(double gain);

// Calibrates one quantity of a channel with its record of calibrationPointTable: the new gain
// and offset are put into the record, then sent, the offset first, each with its parameter
// setter. True when the channel took both.
bool calibrateQuantity(YKR& channel, CalQuantity quantity);
