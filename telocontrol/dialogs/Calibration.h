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
#include <initializer_list>
#include <string>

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

// ---- Taking the points, shared by the wizard and the hand calibration (the "Real" fields,
// "All Low", "All High"). telocontrol-cli's `cal` is given all four values of a quantity.

enum class CalPoint { Low, High };
// The real value of one end of a quantity's points in calibrationPointTable.
double& calibrationPointReal(CalQuantity quantity, CalPoint end);

// What the channel shows now for a quantity, in volts or amperes: for a measurement its ten-sample
// mean (averagedReadings), for a set value the nominal value it was given.
double calibrationReading(const YKR& channel, CalQuantity quantity);
// The read side of one end of each quantity's points, from the channel now.
void takeCalibrationReading(const YKR& channel, CalPoint end, std::initializer_list<CalQuantity> quantities);
// One end of each quantity's points: what the reference meter showed (`real`) and what the
// channel shows now.
void takeCalibrationPoint(const YKR& channel, CalPoint end, double real, std::initializer_list<CalQuantity> quantities);

// The operator's name of a point's real value in messages ("Sense Voltage (low)", "Current (high)",
// "UModul real low", ...).
std::string calibrationPointLabel(CalQuantity quantity, CalPoint end);
// A reference meter's reading as typed ("%lf", a decimal comma taken). False for a text that is
// no reading, with the refusal that names the point and the unit to type.
bool readCalibrationReading(CalQuantity quantity, CalPoint end, const char* text, double& value, std::string& refusal);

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

// ---- Checked calibration, shared by the calibration dialog (CAL, "All High", the wizard) and
// telocontrol-cli's `cal`. Nothing reaches the channel's record before the channel took it.

// A quantity's new gain and offset as computed and as the channel would store them, or why
// they cannot be stored: a gain that rounds to 0 or 65535 or beyond, or an offset beyond its
// 16-bit field, comes from readings that are wrong (a unit typed for another), and is refused
// with the computed value rather than written as the nearest limit.
struct CalibrationValues {
    double gain = 0;
    double offset = 0; // volts or amperes
    uint16_t rawGain = 0;
    int16_t rawOffset = 0;
    std::string refusal; // empty when both fit
    bool fits() const { return refusal.empty(); }
};
CalibrationValues computeCalibration(const YKR& channel, CalQuantity quantity, const CALIBRATION_POINTS& points);

// What writing one quantity's values did: the offset goes first, the gain only once the channel
// took the offset, so that a refusal leaves the old pair or, when the gain is refused, the new
// offset with the old gain, and says which.
struct CalibrationWrite {
    CalQuantity quantity = CAL_USENSE;
    bool offsetTaken = false;
    bool gainTaken = false;
    bool complete() const { return offsetTaken && gainTaken; }
};
CalibrationWrite writeCalibration(YKR& channel, CalQuantity quantity, const CalibrationValues& values);

// The gain and offset the channel holds now, as "USense: gain 32479, offset 0.01074 V", with
// "(new)" or "(old)" after each when a write is given.
std::string calibrationHoldsText(const YKR& channel, CalQuantity quantity, const CalibrationWrite* write = nullptr);

// Computes, checks and writes one quantity from its record of calibrationPointTable.
struct CalibrationOutcome {
    CalibrationValues values;
    CalibrationWrite write;
    bool written() const { return values.fits() && write.complete(); }
    // For the operator: the refusal, or what the channel holds after a write that stopped half
    // way; empty when it was written.
    std::string message;
};
CalibrationOutcome calibrateQuantity(YKR& channel, CalQuantity quantity);

// Why the channel's status makes a calibration point worthless at this moment, or "" when it
// does not: off, inhibited, tripped (self test failed), ramping; in a voltage run in current
// limit (the voltage points need almost no load), in a current run not in current limit (the
// current points need the short circuit of the ampere meter).
enum class CalibrationRunKind { Voltage, Current };
std::string pointStatusRefusal(uint16_t status, CalibrationRunKind kind);
// The same from the channel's status read now (measurement block 0 into its record); a status
// that cannot be read refuses the point too.
std::string calibrationPointRefusal(YKR& channel, CalibrationRunKind kind);

// One run of the calibration wizard on one channel: what it changed and what it calibrated,
// so that a run that stops (Escape, CANCEL, a refusal) puts the channel's nominal values and
// sense connection back and says what was done.
class CalibrationRun
{
public:
    // Notes the channel's nominal voltage, current limit and sense connection.
    void begin(const YKR& channel, CalibrationRunKind kind);
    bool active() const { return channelNumber >= 0; }
    int channel() const { return channelNumber; }
    CalibrationRunKind kind() const { return runKind; }

    // Drives the nominal voltage (or the current limit) to a fraction of its factory maximum,
    // truncated toward zero. False when the channel refused (its setter told the operator).
    static bool setNominalFraction(YKR& channel, bool current, double fraction);
    // Sets or clears the internal sense connection (user flags bit 3).
    static bool setInternalSense(YKR& channel, bool internal);

    void noteWrite(const CalibrationWrite& write)
    {
        if (written < CAL_QUANTITY_COUNT)
            writes[written++] = write;
    }
    // Puts the noted nominal values and sense connection back; true when the channel took them.
    bool restore(YKR& channel);
    // Ends the run; what it changed stays.
    void finish() { channelNumber = -1; }
    // "The voltage calibration stopped: <why>." with what was calibrated, what the channel
    // holds, and whether the nominal values and the sense connection are back.
    std::string summary(const YKR& channel, const std::string& why, bool restored) const;

private:
    int channelNumber = -1;
    CalibrationRunKind runKind = CalibrationRunKind::Voltage;
    int16_t unom = 0;
    int16_t inom = 0;
    uint16_t flags = 0;
    CalibrationWrite writes[CAL_QUANTITY_COUNT];
    int written = 0;
};
