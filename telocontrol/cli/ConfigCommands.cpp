/*
 * Implements the cal and netconfig commands of telocontrol-cli. Each command has a check that
 * parses its words before the supply is touched, and a run that parses them again and then works
 * on the connected supply. For cal, run reads the channel's factory configuration, stores the two
 * points for the quantity and lets calibrateQuantity compute and write gain and offset. For
 * netconfig, run reads the controller's network block, changes at most one field, writes the block
 * back only when it changed, and prints what the controller holds. The two command records at the
 * end tie the words, usage text, argument counts and these functions together.
 */
#include "cli/ConfigCommands.h"

#include "base/CommandLine.h"
#include "base/Globals.h"
#include "channels/ChannelRecords.h"
#include "cli/SupplyCommands.h"
#include "dialogs/Calibration.h"
#include "dialogs/ControllerConfig.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// The names of a quantity's fields in the factory configuration (as `show` prints them).
const char* const gainNames[CAL_QUANTITY_COUNT] = {"calUSenGain", "calUModGain", "calIModGain",
                                                   "calUSetGain", "calUIntGain", "calISetGain"};
// Indexed by CalQuantity like gainNames, so the order of both tables has to follow that of the
// quantities.
const char* const offsetNames[CAL_QUANTITY_COUNT] = {"calUSenOffset", "calUModOffset", "calIModOffset",
                                                     "calUSetOffset", "calUIntOffset", "calISetOffset"};

// Shared by checkCal and runCal; c holds exactly six words: channel, quantity name, then realLow,
// readLow, realHigh and readHigh in usage order.
bool readCal(const CliArguments& c, int& channel, CalQuantity& quantity, CALIBRATION_POINTS& points)
{
    if (!cliChannelArgument(c[0], channel))
        return false;
    // An unknown name comes back as CAL_QUANTITY_COUNT.
    quantity = calQuantityByName(c[1].c_str());
    if (quantity == CAL_QUANTITY_COUNT) {
        std::fprintf(stderr,
                     "telocontrol-cli: unknown quantity \"%s\" (USense, UModul, IModul, UNominal, UInternal, "
                     "INominal)\n",
                     c[1].c_str());
        return false;
    }
    // Pointers let one loop fill the four points from words 2 to 5.
    double* values[] = {&points.realLow, &points.readLow, &points.realHigh, &points.readHigh};
    for (int i = 0; i < 4; ++i) {
        if (!cliNumberText(c[2 + i], *values[i])) {
            std::fprintf(stderr, "telocontrol-cli: \"%s\" is no number\n", c[2 + i].c_str());
            return false;
        }
    }
    // A pair of points that defines no line would leave the calibration as it is: say so rather
    // than report a calibration that did not happen.
    const bool setValue = isSetValueQuantity(quantity);
    // For example, real 0 and 10 with read 5 and 5 is refused, naming the read values, or the
    // nominal ones for a set-value quantity, whose READ is the value that was set.
    if (points.realHigh == points.realLow || points.readHigh == points.readLow) {
        std::fprintf(stderr, "telocontrol-cli: the low and high %s values must differ\n",
                     points.realHigh == points.realLow ? "real" : (setValue ? "nominal" : "read"));
        return false;
    }
    return true;
}

bool checkCal(const CliArguments& c)
{
    int n;
    CalQuantity q;
    CALIBRATION_POINTS p;
    if (!readCal(c, n, q, p))
        return false;
    // The factory calibration changes only in calibration mode, in the dialog and here alike.
    if (!(fCmdLine & CMD_CALIBRATION)) {
        std::fprintf(stderr, "telocontrol-cli: cal changes the factory calibration: it needs calibration mode "
                             "(telocontrol-cli -ac cal ...)\n");
        return false;
    }
    return true;
}

// The quantities each device type has (the VQZ only USense and IModul).
bool quantityOnDevice(CalQuantity q)
{
    return q == CAL_USENSE || q == CAL_IMODUL || deviceType == DEVICE_KV740 || deviceType == DEVICE_CRIX;
}

void printCalibration(const YKR& ch, CalQuantity q)
{
    const char* unit = isCurrentQuantity(q) ? "A" : "V";
    // The gain is printed as an unsigned integer, and the offset both in volts or amperes and as
    // the channel's raw value.
    std::printf("%s = %u\n", gainNames[q], static_cast<unsigned>(calibrationGain(ch, q)));
    std::printf("%s = %.5f %s (raw %d)\n", offsetNames[q], calibrationOffset(ch, q), unit,
                static_cast<int>(calibrationOffsetRaw(ch, q)));
}

int runCal(const CliArguments& c)
{
    int n = 0;
    CalQuantity q = CAL_USENSE;
    CALIBRATION_POINTS points;
    // The words are parsed again because check keeps nothing; the device-type and channel tests
    // follow, since they need the connected supply.
    if (!readCal(c, n, q, points))
        return CLI_EXIT_USAGE;
    if (!quantityOnDevice(q)) {
        std::fprintf(stderr, "telocontrol-cli: a %s has no %s calibration\n", deviceModelName(), calQuantityName(q));
        return CLI_EXIT_USAGE;
    }
    if (!cliChannelPresent(n))
        return CLI_EXIT_USAGE;
    YKR& ch = channelTable.channel[n];
    // The current gain, offset and exponents come from the channel, not from the search's copy.
    if (ch.MODULE_SYSTEM_CONFIG::read() != READ_OK) {
        std::fprintf(stderr, "telocontrol-cli: the factory configuration of channel %d could not be read\n", n);
        return CLI_EXIT_DEVICE;
    }
    // calibrateQuantity is given no points, so they go into the shared table's entry for q first.
    calibrationPointTable[q] = points;
    const CalibrationOutcome outcome = calibrateQuantity(ch, q);
    // A result that does not fit counts as a usage error rather than a device one: the readings
    // given were wrong.
    if (!outcome.values.fits()) {
        // Nothing was written: the readings do not make a calibration of this channel.
        std::fprintf(stderr, "telocontrol-cli: %s\n", outcome.message.c_str());
        return CLI_EXIT_USAGE;
    }
    // What the channel holds now: the record takes a value only once the channel took it.
    printCalibration(ch, q);
    // A partial write is still printed before the error, so the operator sees which values the
    // channel kept.
    if (!outcome.write.complete()) {
        std::fprintf(stderr, "telocontrol-cli: channel %d: %s\n", n, outcome.message.c_str());
        return CLI_EXIT_DEVICE;
    }
    return CLI_EXIT_OK;
}

void printControllerConfig(const CONTROLLER_CONFIG_DATA& block)
{
    size_t count = 0;
    const ControllerConfigField* fields = controllerConfigFields(count);
    for (size_t i = 0; i < count; ++i)
        std::printf("%s = %s\n", fields[i].name, controllerConfigValue(block, fields[i]).c_str());
}

bool checkNetconfig(const CliArguments& c)
{
    // No words: print the configuration only.
    if (c.empty())
        return true;
    // Only the exact form "set FIELD VALUE" passes, so one or two words are refused here although
    // the counts allow them.
    if (c.size() != 3 || c[0] != "set") {
        std::fprintf(stderr, "telocontrol-cli: wrong command or arguments: netconfig (netconfig, or netconfig set "
                             "FIELD VALUE)\n");
        return false;
    }
    const ControllerConfigField* field = controllerConfigField(c[1].c_str());
    if (!field) {
        std::fprintf(stderr, "telocontrol-cli: unknown network configuration field \"%s\"; fields:", c[1].c_str());
        size_t count = 0;
        const ControllerConfigField* fields = controllerConfigFields(count);
        for (size_t i = 0; i < count; ++i)
            std::fprintf(stderr, " %s", fields[i].name);
        std::fprintf(stderr, "\n");
        return false;
    }
    // The value is tried on a zeroed scratch block, so a bad value is refused without reading the
    // controller.
    CONTROLLER_CONFIG_DATA probe{};
    if (!setControllerConfigValue(probe, *field, c[2].c_str())) {
        std::fprintf(stderr, "telocontrol-cli: \"%s\" is no value of %s\n", c[2].c_str(), field->name);
        return false;
    }
    return true;
}

int runNetconfig(const CliArguments& c)
{
    CONTROLLER_CONFIG_DATA block{};
    if (!readControllerConfig(block)) {
        std::fprintf(stderr, "telocontrol-cli: the controller's network configuration could not be read\n");
        return CLI_EXIT_DEVICE;
    }
    if (c.size() == 3) {
        const CONTROLLER_CONFIG_DATA before = block;
        // The check has already accepted the field and the value, so neither the lookup nor the
        // result is tested here.
        setControllerConfigValue(block, *controllerConfigField(c[1].c_str()), c[2].c_str());
        // Normalizing before the comparison means a value that normalizes to what is already
        // stored causes no write.
        normalizeControllerConfig(block);
        if (std::memcmp(&before, &block, sizeof block) != 0) {
            // Written whole; read back, so that only what the controller holds is printed.
            CONTROLLER_CONFIG_DATA stored{};
            // A readback that differs by even one byte from what was written counts as not taken.
            if (!writeControllerConfig(block) || !readControllerConfig(stored) ||
                std::memcmp(&stored, &block, sizeof block) != 0) {
                std::fprintf(stderr, "telocontrol-cli: the controller did not take the network configuration\n");
                return CLI_EXIT_DEVICE;
            }
        }
    }
    printControllerConfig(block);
    return CLI_EXIT_OK;
}

} // namespace

// Exactly six words; checkCal also demands calibration mode.
const CliCommand calCommand = {
    "cal",
    "cal N QUANTITY REAL_LOW READ_LOW REAL_HIGH READ_HIGH\ttwo-point calibration of channel N as the\n"
    "\tcalibration dialog does it (calibration mode, -ac); QUANTITY is USense, UModul, IModul (READ = the\n"
    "\tchannel's readings) or UNominal, UInternal, INominal (READ = the nominal values set); REAL = the\n"
    "\treference meter's values; a result that does not fit the channel is refused, nothing written",
    6,
    6,
    checkCal,
    runCal};

// Zero to three words, which checkNetconfig narrows to none or exactly three.
const CliCommand netconfigCommand = {
    "netconfig",
    "netconfig\tprint the controller's network configuration, one \"name = value\" a line\n"
    "netconfig set FIELD VALUE\tchange one field and write the block back (fields as netconfig prints\n"
    "\tthem: ip, mask, gateway, mac, http-port, snmp-port, first-slot, the option bits with 0 or 1, ...)",
    0,
    3,
    checkNetconfig,
    runNetconfig};
