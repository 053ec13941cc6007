// The commands of telocontrol-cli that work on the channels: list, show, on, off, set.

#include "cli/SupplyCommands.h"

#include "base/Globals.h"
#include "channels/ChannelRecords.h"
#include "link/ChannelAccess.h"
#include "link/FrameProtocol.h"
#include "shell/ChannelList.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

bool cliIntegerText(const std::string& text, long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 0); // decimal, 0x hexadecimal, leading-0 octal
    return errno == 0 && end && *end == '\0';
}

bool cliNumberText(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end && *end == '\0' && std::isfinite(value);
}

bool cliChannelArgument(const std::string& text, int& channel)
{
    long value = 0;
    if (!cliIntegerText(text, value) || value < 0 || value > 126) {
        std::fprintf(stderr, "telocontrol-cli: \"%s\" is no channel number (0 ... 126)\n", text.c_str());
        return false;
    }
    channel = static_cast<int>(value);
    return true;
}

bool cliChannelPresent(int channel)
{
    if (channelTable.channel[channel].present())
        return true;
    std::fprintf(stderr, "telocontrol-cli: channel %d was not found on the supply\n", channel);
    return false;
}

namespace
{

// ---- list

int runList(const CliArguments&)
{
    bool allAnswered = true;
    for (int slot = 0; slot < channelCount; ++slot) {
        if (!channelTable.channel[slot].present())
            continue;
        lastPolled = slot;
        allAnswered &= pollChannel(slot);
        ++pollCount;
    }
    // A channel whose poll failed is named, not printed with values it did not send.
    for (const auto& line : buildChannelList()) {
        if (line.slot >= 0 && !channelTable.channel[line.slot].answering())
            std::printf("%s\n", noAnswerLineText(channelTable.channel[line.slot]).c_str());
        else
            std::printf("%s\n", line.text.c_str());
    }
    if (!allAnswered) {
        std::fprintf(stderr, "telocontrol-cli: not every channel answered\n");
        return CLI_EXIT_DEVICE;
    }
    return CLI_EXIT_OK;
}

// ---- show

void printVolts(const char* name, const YKR& ch, int raw)
{
    std::printf("%s = %.5f V (raw %d)\n", name, ch.toVolts(raw), raw);
}

void printAmperes(const char* name, const YKR& ch, int raw)
{
    std::printf("%s = %.5f A (raw %d)\n", name, ch.toAmperes(raw), raw);
}

// A group whose read failed is named with "no answer" instead of its values.
bool groupRead(const char* name, bool good)
{
    if (good)
        std::printf("[%s]\n", name);
    else
        std::printf("[%s] no answer\n", name);
    return good;
}

void printMeasurement(const YKR& ch)
{
    const MODULE_MEASURE_DATA& m = ch.measureData();
    std::printf("status = 0x%04X\n", m.status);
    printVolts("uSense", ch, m.uSense);
    printAmperes("iModule", ch, m.iModule);
    printVolts("uModule", ch, m.uModule);
    std::printf("temperature = %d\n", m.temperature);
    std::printf("rx0Overflow = %u\n", static_cast<unsigned>(m.rx0Overflow));
    std::printf("rx1Overflow = %u\n", static_cast<unsigned>(m.rx1Overflow));
    std::printf("rx0Count = %u\n", static_cast<unsigned>(m.rx0Count));
    std::printf("%s = %u\n", deviceType == DEVICE_KV740 || deviceType == DEVICE_CRIX ? "idle" : "rx1Count",
                static_cast<unsigned>(m.idle));
    std::printf("mainCounter = %u\n", static_cast<unsigned>(m.mainCounter));
}

void printUserConfiguration(const YKR& ch)
{
    const MODULE_USER_CONFIG_DATA& u = ch.userData();
    std::printf("idGroup = %u\n", static_cast<unsigned>(u.idGroup));
    if (deviceType == DEVICE_VQZ) {
        std::printf("ugain = %g\n", static_cast<double>(ch.getUgain()));
        std::printf("igain = %g\n", static_cast<double>(ch.getIgain()));
    } else {
        printVolts("Unom", ch, u.Unom);
        printAmperes("Inom", ch, u.Inom);
        std::printf("rampUp = %u\n", static_cast<unsigned>(u.rampUp));
        std::printf("rampDown = %u\n", static_cast<unsigned>(u.rampDown));
    }
    std::printf("errorAction = 0x%04X\n", u.errorAction);
    printVolts("minUSense", ch, u.minUSense);
    printVolts("maxUSense", ch, u.maxUSense);
    printVolts("maxUModule", ch, u.maxUModule);
    printAmperes("maxCurrent", ch, u.maxCurrent);
    std::printf("maxTemperature = %d\n", u.maxTemperature);
    std::printf("maxPower = %u\n", static_cast<unsigned>(u.maxPower));
    std::printf("maxTimeout = %u\n", static_cast<unsigned>(u.maxTimeout));
    std::printf("flags = 0x%04X\n", u.flags);
}

void printSystemConfiguration(const YKR& ch)
{
    const MODULE_SYSTEM_CONFIG_DATA& s = ch.systemData();
    std::printf("serialNumber = %u\n", s.serialNumber);
    std::printf("flags = 0x%08X\n", s.flags);
    std::printf("moduleId = %u\n", static_cast<unsigned>(s.moduleId));
    std::printf("voltageExponent = %d\n", s.voltageExponent);
    std::printf("currentExponent = %d\n", s.currentExponent);
    std::printf("calUModGain = %u\n", static_cast<unsigned>(s.calUModGain));
    printVolts("calUModOffset", ch, s.calUModOffset);
    std::printf("calIModGain = %u\n", static_cast<unsigned>(s.calIModGain));
    printAmperes("calIModOffset", ch, s.calIModOffset);
    std::printf("calUSenGain = %u\n", static_cast<unsigned>(s.calUSenGain));
    printVolts("calUSenOffset", ch, s.calUSenOffset);
    std::printf("calUSetGain = %u\n", static_cast<unsigned>(s.calUSetGain));
    printVolts("calUSetOffset", ch, s.calUSetOffset);
    std::printf("calISetGain = %u\n", static_cast<unsigned>(s.calISetGain));
    printAmperes("calISetOffset", ch, s.calISetOffset);
    std::printf("phase = %u\n", static_cast<unsigned>(s.phase));
    printVolts("maxUnom", ch, s.maxUnom);
    printAmperes("maxInom", ch, s.maxInom);
    printVolts("maxUSense", ch, s.maxUSense);
    printVolts("maxUTerminal", ch, s.maxUTerminal);
    printAmperes("maxCurrent", ch, s.maxCurrent);
    std::printf("maxTemperature = %d\n", s.maxTemperature);
    std::printf("maxPower = %u\n", static_cast<unsigned>(s.maxPower));
    printVolts("pwmOffset", ch, s.pwmOffset);
    std::printf("calUIntGain = %u\n", static_cast<unsigned>(s.calUIntGain));
    printVolts("calUIntOffset", ch, s.calUIntOffset);
    std::printf("pwmMaxOnTime = %u\n", static_cast<unsigned>(s.pwmMaxOnTime));
    std::printf("pwmMinPeriod = %u\n", static_cast<unsigned>(s.pwmMinPeriod));
}

int runShow(const CliArguments& args)
{
    int n = 0;
    if (!cliChannelArgument(args[0], n) || !cliChannelPresent(n))
        return CLI_EXIT_USAGE;
    YKR& ch = channelTable.channel[n];
    auto* measure = reinterpret_cast<uint8_t*>(&ch.measureData());
    bool measured = true;
    for (int block = 0; block < 4; ++block)
        measured &= readMeasurementBlock(block, ch.idModule & 0xFF, measure + 8 * block, 8) == READ_OK;
    const bool system = ch.MODULE_SYSTEM_CONFIG::read() == READ_OK;
    const bool user = ch.MODULE_USER_CONFIG::read() == READ_OK;
    const bool firmware = ch.MODULE_FIRMWARE::read() == READ_OK;

    // The scaled values need the exponents of the system configuration.
    if (groupRead("MODULE_MEASURE", measured && system))
        printMeasurement(ch);
    if (groupRead("MODULE_USER_CONFIG", user && system))
        printUserConfiguration(ch);
    if (groupRead("MODULE_SYSTEM_CONFIG", system))
        printSystemConfiguration(ch);
    if (groupRead("MODULE_FIRMWARE", firmware)) {
        const MODULE_FIRMWARE_DATA& f = ch.firmwareData();
        std::printf("name = %.*s\n", static_cast<int>(strnlen(f.name, sizeof f.name)), f.name);
        std::printf("version = %u.%u.%u.%u\n", f.version[3], f.version[2], f.version[1], f.version[0]);
    }
    if (!(measured && system && user && firmware)) {
        std::fprintf(stderr, "telocontrol-cli: channel %d did not answer every read\n", n);
        return CLI_EXIT_DEVICE;
    }
    return CLI_EXIT_OK;
}

// ---- on / off

// The module byte of a switch target: a channel number, all, group1 or group2.
bool switchTarget(const std::string& target, uint8_t& module)
{
    if (target == "all") {
        module = MODULE_ALL_CHANNELS;
        return true;
    }
    if (target == "group1" || target == "group2") {
        module = target == "group1" ? 1 : 2;
        return true;
    }
    int channel = 0;
    if (!cliChannelArgument(target, channel))
        return false;
    module = channelModule(static_cast<unsigned>(channel));
    return true;
}

bool checkSwitch(const CliArguments& args)
{
    uint8_t module = 0;
    return switchTarget(args[0], module);
}

int runSwitch(const std::string& target, bool on)
{
    uint8_t module = 0;
    if (!switchTarget(target, module))
        return CLI_EXIT_USAGE;
    if (sendCommandWord(module, on ? COMMAND_WORD_ON : COMMAND_WORD_OFF) < 0) {
        std::fprintf(stderr, "telocontrol-cli: %s %s was not acknowledged\n", on ? "on" : "off", target.c_str());
        return CLI_EXIT_DEVICE;
    }
    std::printf("%s %s\n", on ? "on" : "off", target.c_str());
    return CLI_EXIT_OK;
}

int runOn(const CliArguments& args)
{
    return runSwitch(args[0], true);
}

int runOff(const CliArguments& args)
{
    return runSwitch(args[0], false);
}

// ---- set

enum class Unit { Raw16, RawSigned16, Volts, Amperes, Float };

// Device types whose user configuration holds a field: the floats ugain and igain exist only on
// type 17, where they overlay Unom/Inom and rampUp/rampDown, which it therefore lacks.
enum class On { AnyType, VqzOnly, NotVqz };

struct UserField {
    const char* name;
    Unit unit;
    On on;
    std::function<bool(YKR&, double)> set; // the setter, fed the parsed value
    std::function<std::string(const YKR&)> show;
};

std::string rawText(long value)
{
    return std::to_string(value);
}

std::string scaledText(double value, int raw, const char* unit)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.5f %s (raw %d)", value, unit, raw);
    return text;
}

const std::vector<UserField>& userFields()
{
    using D = MODULE_USER_CONFIG_DATA;
    static const std::vector<UserField> fields = {
        {"idGroup", Unit::Raw16, On::AnyType, [](YKR& c, double v) { return c.idGroup(static_cast<uint16_t>(v)); },
         [](const YKR& c) { return rawText(c.D::idGroup); }},
        {"Unom", Unit::Volts, On::NotVqz, [](YKR& c, double v) { return c.setUnom(v); },
         [](const YKR& c) { return scaledText(c.getUnom(), c.D::Unom, "V"); }},
        {"Inom", Unit::Amperes, On::NotVqz, [](YKR& c, double v) { return c.setInom(v); },
         [](const YKR& c) { return scaledText(c.getInom(), c.D::Inom, "A"); }},
        {"ugain", Unit::Float, On::VqzOnly, [](YKR& c, double v) { return c.ugain(static_cast<float>(v)); },
         [](const YKR& c) { return std::to_string(c.getUgain()); }},
        {"rampUp", Unit::Raw16, On::NotVqz, [](YKR& c, double v) { return c.rampUp(static_cast<uint16_t>(v)); },
         [](const YKR& c) { return rawText(c.D::rampUp); }},
        {"igain", Unit::Float, On::VqzOnly, [](YKR& c, double v) { return c.igain(static_cast<float>(v)); },
         [](const YKR& c) { return std::to_string(c.getIgain()); }},
        {"rampDown", Unit::Raw16, On::NotVqz, [](YKR& c, double v) { return c.rampDown(static_cast<uint16_t>(v)); },
         [](const YKR& c) { return rawText(c.D::rampDown); }},
        {"errorAction", Unit::Raw16, On::AnyType,
         [](YKR& c, double v) { return c.errorAction(static_cast<uint16_t>(v)); },
         [](const YKR& c) { return rawText(c.D::errorAction); }},
        {"minUSense", Unit::Volts, On::AnyType, [](YKR& c, double v) { return c.setMinUSense(v); },
         [](const YKR& c) { return scaledText(c.getMinUSense(), c.D::minUSense, "V"); }},
        {"maxUSense", Unit::Volts, On::AnyType, [](YKR& c, double v) { return c.MODULE_USER_CONFIG::setMaxUSense(v); },
         [](const YKR& c) { return scaledText(c.MODULE_USER_CONFIG::getMaxUSense(), c.D::maxUSense, "V"); }},
        {"maxUModule", Unit::Volts, On::AnyType, [](YKR& c, double v) { return c.setMaxUModule(v); },
         [](const YKR& c) { return scaledText(c.getMaxUModule(), c.D::maxUModule, "V"); }},
        {"maxCurrent", Unit::Amperes, On::AnyType,
         [](YKR& c, double v) { return c.MODULE_USER_CONFIG::setMaxCurrent(v); },
         [](const YKR& c) { return scaledText(c.MODULE_USER_CONFIG::getMaxCurrent(), c.D::maxCurrent, "A"); }},
        {"maxTemperature", Unit::RawSigned16, On::AnyType,
         [](YKR& c, double v) { return c.MODULE_USER_CONFIG::maxTemperature(static_cast<int16_t>(v)); },
         [](const YKR& c) { return rawText(c.D::maxTemperature); }},
        {"maxPower", Unit::Raw16, On::AnyType,
         [](YKR& c, double v) { return c.MODULE_USER_CONFIG::maxPower(static_cast<uint16_t>(v)); },
         [](const YKR& c) { return rawText(c.D::maxPower); }},
        {"maxTimeout", Unit::Raw16, On::AnyType,
         [](YKR& c, double v) { return c.maxTimeout(static_cast<uint16_t>(v)); },
         [](const YKR& c) { return rawText(c.D::maxTimeout); }},
        {"flags", Unit::Raw16, On::AnyType,
         [](YKR& c, double v) { return c.MODULE_USER_CONFIG::flags(static_cast<uint16_t>(v)); },
         [](const YKR& c) { return rawText(c.D::flags); }},
    };
    return fields;
}

const UserField* findField(const std::string& name)
{
    for (const auto& f : userFields()) {
        if (name == f.name)
            return &f;
    }
    return nullptr;
}

bool fieldOnDevice(const UserField& field, uint32_t type)
{
    switch (field.on) {
    case On::VqzOnly: return type == DEVICE_VQZ;
    case On::NotVqz: return type != DEVICE_VQZ;
    case On::AnyType: return true;
    }
    return false;
}

// The value text as the field's unit takes it, before anything is known of the channel.
bool valueText(const UserField& field, const std::string& text, double& value)
{
    switch (field.unit) {
    case Unit::Raw16:
    case Unit::RawSigned16: {
        const long low = field.unit == Unit::Raw16 ? 0 : -32768;
        const long high = field.unit == Unit::Raw16 ? 65535 : 32767;
        long integer = 0;
        if (!cliIntegerText(text, integer) || integer < low || integer > high) {
            std::fprintf(stderr, "telocontrol-cli: %s takes an integer from %ld to %ld\n", field.name, low, high);
            return false;
        }
        value = static_cast<double>(integer);
        return true;
    }
    case Unit::Volts:
    case Unit::Amperes:
    case Unit::Float:
        if (!cliNumberText(text, value)) {
            std::fprintf(stderr, "telocontrol-cli: %s takes a number\n", field.name);
            return false;
        }
        if (field.unit == Unit::Float && std::fabs(value) > 3.4028234663852886e38) {
            std::fprintf(stderr, "telocontrol-cli: %s takes a number within the range of a float\n", field.name);
            return false;
        }
        return true;
    }
    return false;
}

bool checkSet(const CliArguments& args)
{
    int channel = 0;
    if (!cliChannelArgument(args[0], channel))
        return false;
    const UserField* field = findField(args[1]);
    if (!field) {
        std::fprintf(stderr, "telocontrol-cli: unknown user-configuration field \"%s\"; fields:", args[1].c_str());
        for (const auto& f : userFields())
            std::fprintf(stderr, " %s", f.name);
        std::fprintf(stderr, "\n");
        return false;
    }
    double value = 0;
    return valueText(*field, args[2], value);
}

int runSet(const CliArguments& args)
{
    int n = 0;
    const UserField* field = findField(args[1]);
    double value = 0;
    if (!cliChannelArgument(args[0], n) || !field || !valueText(*field, args[2], value))
        return CLI_EXIT_USAGE;
    if (!fieldOnDevice(*field, deviceType)) {
        std::fprintf(stderr, "telocontrol-cli: a %s has no user-configuration field %s\n", deviceModelName(),
                     field->name);
        return CLI_EXIT_USAGE;
    }
    if (!cliChannelPresent(n))
        return CLI_EXIT_USAGE;

    YKR& ch = channelTable.channel[n];
    // The exponents and the current values come from the channel, not from the search's copy.
    if (ch.MODULE_SYSTEM_CONFIG::read() != READ_OK || ch.MODULE_USER_CONFIG::read() != READ_OK) {
        std::fprintf(stderr, "telocontrol-cli: the configuration of channel %d could not be read\n", n);
        return CLI_EXIT_DEVICE;
    }
    if (field->unit == Unit::Volts || field->unit == Unit::Amperes) {
        const int exponent =
            field->unit == Unit::Volts ? ch.systemData().voltageExponent : ch.systemData().currentExponent;
        const double maximum = scaleRaw(32767, exponent);
        const double minimum = scaleRaw(-32768, exponent);
        if (value > maximum) {
            std::fprintf(stderr, "Value %lf is too large (maximum is %lf)\n", value, maximum);
            return CLI_EXIT_USAGE;
        }
        if (value < minimum) {
            std::fprintf(stderr, "Value %lf is too small (minimum is %lf)\n", value, minimum);
            return CLI_EXIT_USAGE;
        }
    }

    // The setter reports a refusal itself (on standard error).
    if (!field->set(ch, value))
        return CLI_EXIT_DEVICE;
    std::printf("%s = %s\n", field->name, field->show(ch).c_str());
    return CLI_EXIT_OK;
}

} // namespace

const char* deviceModelName()
{
    switch (deviceType) {
    case DEVICE_KV740: return "KV740";
    case DEVICE_VQZ: return "VQZ";
    case DEVICE_CRIX: return "CRIX";
    case DEVICE_BZN: return "BZN";
    case DEVICE_DRO4: return "DRO4";
    default: return "device of unknown type";
    }
}

const CliCommand listCommand = {
    "list", "list\tpoll every present channel once and print the channel list", 0, 0, nullptr, runList};
const CliCommand showCommand = {"show",
                                "show N\tprint channel N's measurement, user and system configuration and firmware",
                                1,
                                1,
                                [](const CliArguments& args) {
                                    int n = 0;
                                    return cliChannelArgument(args[0], n);
                                },
                                runShow};
const CliCommand onCommand = {
    "on", "on T | off T\tswitch T on or off; T is a channel number, all, group1 or group2", 1, 1, checkSwitch, runOn};
const CliCommand offCommand = {"off", nullptr, 1, 1, checkSwitch, runOff};
const CliCommand setCommand = {
    "set",
    "set N FIELD VALUE\twrite one user-configuration field of channel N (volts and amperes for the\n"
    "\tscaled fields Unom, Inom, minUSense, maxUSense, maxUModule, maxCurrent; ugain and igain on a VQZ,\n"
    "\twhich has no Unom, Inom, rampUp, rampDown)",
    3,
    3,
    checkSet,
    runSet};
