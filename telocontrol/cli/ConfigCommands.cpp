#include "cli/ConfigCommands.h"

#include "channels/ChannelRecords.h"
#include "dialogs/Calibration.h"
#include "dialogs/ControllerConfig.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* const configCommandUsage =
    "  cal N QUANTITY REAL_LOW READ_LOW REAL_HIGH READ_HIGH\ttwo-point calibration of channel N as the\n"
    "\tcalibration dialog does it; QUANTITY is USense, UModul, IModul (READ = the channel's readings) or\n"
    "\tUNominal, UInternal, INominal (READ = the nominal values set); REAL = the reference meter's values\n"
    "  netconfig\tprint the controller's network configuration, one \"name = value\" a line\n"
    "  netconfig set FIELD VALUE\tchange one field and write the block back (fields as netconfig prints\n"
    "\tthem: ip, mask, gateway, mac, http-port, snmp-port, first-slot, the option bits with 0 or 1, ...)\n";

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

void printControllerConfig(const CONTROLLER_CONFIG_DATA& block)
{
    size_t count = 0;
    const ControllerConfigField* fields = controllerConfigFields(count);
    for (size_t i = 0; i < count; ++i)
        std::printf("%s = %s\n", fields[i].name, controllerConfigValue(block, fields[i]).c_str());
}

bool checkNetconfigSet(const std::vector<std::string>& c)
{
    const ControllerConfigField* field = controllerConfigField(c[2].c_str());
    if (!field) {
        std::fprintf(stderr, "telocontrol-cli: unknown network configuration field \"%s\"; fields:", c[2].c_str());
        size_t count = 0;
        const ControllerConfigField* fields = controllerConfigFields(count);
        for (size_t i = 0; i < count; ++i)
            std::fprintf(stderr, " %s", fields[i].name);
        std::fprintf(stderr, "\n");
        return false;
    }
    CONTROLLER_CONFIG_DATA probe{};
    if (!setControllerConfigValue(probe, *field, c[3].c_str())) {
        std::fprintf(stderr, "telocontrol-cli: \"%s\" is no value of %s\n", c[3].c_str(), field->name);
        return false;
    }
    return true;
}

int runNetconfig(const std::vector<std::string>& c)
{
    CONTROLLER_CONFIG_DATA block{};
    if (!readControllerConfig(block)) {
        std::fprintf(stderr, "telocontrol-cli: the controller's network configuration could not be read\n");
        return EXIT_DEVICE;
    }
    if (c.size() == 4) {
        const CONTROLLER_CONFIG_DATA before = block;
        setControllerConfigValue(block, *controllerConfigField(c[2].c_str()), c[3].c_str());
        normalizeControllerConfig(block);
        if (std::memcmp(&before, &block, sizeof block) != 0) {
            // Written whole; read back, so that only what the controller holds is printed.
            CONTROLLER_CONFIG_DATA stored{};
            if (!writeControllerConfig(block) || !readControllerConfig(stored) ||
                std::memcmp(&stored, &block, sizeof block) != 0) {
                std::fprintf(stderr, "telocontrol-cli: the controller did not take the network configuration\n");
                return EXIT_DEVICE;
            }
        }
    }
    printControllerConfig(block);
    return EXIT_OK;
}

} // namespace

size_t configCommandWords(const std::vector<std::string>& command)
{
    if (command.empty())
        return 0;
    if (command[0] == "cal")
        return 7;
    if (command[0] == "netconfig")
        return command.size() > 1 && command[1] == "set" ? 4 : 1;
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
    if (command[0] == "netconfig")
        return command.size() == 1 || checkNetconfigSet(command);
    return false;
}

int runConfigCommand(const std::vector<std::string>& command)
{
    if (command[0] == "cal")
        return runCal(command);
    if (command[0] == "netconfig")
        return runNetconfig(command);
    return EXIT_USAGE;
}
