#include "cli/ConfigCommands.h"

#include "channels/ChannelRecords.h"
#include "dialogs/Calibration.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

const char* const configCommandUsage =
    "  cal N QUANTITY REAL_LOW READ_LOW REAL_HIGH READ_HIGH\ttwo-point calibration of channel N as the\n"
    "\tcalibration dialog does it; QUANTITY is USense, UModul, IModul (READ = the channel's readings) or\n"
    "\tUNominal, UInternal, INominal (READ = the nominal values set); REAL = the reference meter's values\n";

namespace
{

constexpr int EXIT_OK = 0;
constexpr int EXIT_USAGE = 1;
constexpr int EXIT_DEVICE = 4;

bool parseNumber(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end && *end == '\0' && std::isfinite(value);
}

bool parseChannel(const std::string& text, int& channel)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || errno != 0 || !end || *end != '\0' || value < 0 || value > 126) {
        std::fprintf(stderr, "telocontrol-cli: \"%s\" is no channel number (0 ... 126)\n", text.c_str());
        return false;
    }
    channel = static_cast<int>(value);
    return true;
}

// The names of a quantity's fields in the factory configuration (as `show` prints them).
const char* const gainNames[CAL_QUANTITY_COUNT] = {"calUSenGain", "calUModGain", "calIModGain",
                                                   "calUSetGain", "calUIntGain", "calISetGain"};
const char* const offsetNames[CAL_QUANTITY_COUNT] = {"calUSenOffset", "calUModOffset", "calIModOffset",
                                                     "calUSetOffset", "calUIntOffset", "calISetOffset"};

bool checkCal(const std::vector<std::string>& c, int& channel, CalQuantity& quantity, CALIBRATION_POINTS& points)
{
    if (!parseChannel(c[1], channel))
        return false;
    quantity = calQuantityByName(c[2].c_str());
    if (quantity == CAL_QUANTITY_COUNT) {
        std::fprintf(stderr,
                     "telocontrol-cli: unknown quantity \"%s\" (USense, UModul, IModul, UNominal, UInternal, "
                     "INominal)\n",
                     c[2].c_str());
        return false;
    }
    double* values[] = {&points.realLow, &points.readLow, &points.realHigh, &points.readHigh};
    for (int i = 0; i < 4; ++i) {
        if (!parseNumber(c[3 + i], *values[i])) {
            std::fprintf(stderr, "telocontrol-cli: \"%s\" is no number\n", c[3 + i].c_str());
            return false;
        }
    }
    // A pair of points that defines no line would leave the calibration as it is: say so rather
    // than report a calibration that did not happen.
    const bool setValue = isSetValueQuantity(quantity);
    if (points.realHigh == points.realLow || points.readHigh == points.readLow) {
        std::fprintf(stderr, "telocontrol-cli: the low and high %s values must differ\n",
                     points.realHigh == points.realLow ? "real" : (setValue ? "nominal" : "read"));
        return false;
    }
    return true;
}

int runCal(const std::vector<std::string>& c)
{
    int n = 0;
    CalQuantity q = CAL_USENSE;
    CALIBRATION_POINTS points;
    if (!checkCal(c, n, q, points))
        return EXIT_USAGE;
    YKR& ch = channelTable.channel[n];
    if (!ch.present()) {
        std::fprintf(stderr, "telocontrol-cli: channel %d was not found on the supply\n", n);
        return EXIT_USAGE;
    }
    // The current gain, offset and exponents come from the channel, not from the search's copy.
    if (ch.MODULE_SYSTEM_CONFIG::read() != READ_OK) {
        std::fprintf(stderr, "telocontrol-cli: the factory configuration of channel %d could not be read\n", n);
        return EXIT_DEVICE;
    }
    calibrationPointTable[q] = points;
    const bool sent = calibrateQuantity(ch, q);
    const char* unit = isCurrentQuantity(q) ? "A" : "V";
    std::printf("%s = %u\n", gainNames[q], static_cast<unsigned>(calibrationGain(ch, q)));
    std::printf("%s = %.5f %s (raw %d)\n", offsetNames[q], calibrationOffset(ch, q), unit,
                static_cast<int>(calibrationOffsetRaw(ch, q)));
    if (!sent) {
        std::fprintf(stderr, "telocontrol-cli: channel %d did not take the new %s calibration\n", n,
                     calQuantityName(q));
        return EXIT_DEVICE;
    }
    return EXIT_OK;
}

} // namespace

size_t configCommandWords(const std::vector<std::string>& command)
{
    if (command.empty())
        return 0;
    if (command[0] == "cal")
        return 7;
    return 0;
}

bool checkConfigCommand(const std::vector<std::string>& command)
{
    if (command[0] == "cal") {
        int n;
        CalQuantity q;
        CALIBRATION_POINTS p;
        return checkCal(command, n, q, p);
    }
    return false;
}

int runConfigCommand(const std::vector<std::string>& command)
{
    if (command[0] == "cal")
        return runCal(command);
    return EXIT_USAGE;
}
