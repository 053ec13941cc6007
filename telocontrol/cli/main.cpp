// telocontrol-cli: TELOcontrol's work without windows. It connects as the program does (device
// choice, module search) and runs one command on the supply.

#include "base/CommandLine.h"
#include "base/Globals.h"
#include "channels/ChannelRecords.h"
#include "channels/ModuleSearch.h"
#include "cli/CliHooks.h"
#include "cli/ConfigFileCommands.h"
#include "link/ChannelAccess.h"
#include "link/FrameProtocol.h"
#include "link/UsbLink.h"
#include "shell/ChannelList.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

// Exit statuses.
constexpr int EXIT_OK = 0;
constexpr int EXIT_USAGE = 1;   // unknown option, command or argument
constexpr int EXIT_CONNECT = 2; // no device could be opened
constexpr int EXIT_ABORTED = 3; // Abort in the "No Modules found" question
constexpr int EXIT_DEVICE = 4;  // the supply refused a command or did not answer

const char* const cliUsage =
    "Syntax: telocontrol-cli [options] COMMAND [ARGUMENTS]\n"
    "Commands:\n"
    "  list\tpoll every present channel once and print the channel list\n"
    "  show N\tprint channel N's measurement, user and system configuration and firmware\n"
    "  on T | off T\tswitch T on or off; T is a channel number, all, group1 or group2\n"
    "  set N FIELD VALUE\twrite one user-configuration field of channel N (volts and amperes for the\n"
    "\tscaled fields Unom, Inom, minUSense, maxUSense, maxUModule, maxCurrent)\n"
    "Options of telocontrol-cli:\n"
    "  --device=INDEX|SERIAL\tdevice to choose when several are listed (default: the first available)\n"
    "  --usb-retries=N\tanswer Retry N times to \"No USB devices found or available\" (default 0, then Cancel)\n"
    "  --search-retries=N\tanswer Retry N times to \"No Modules found\" (default 0)\n"
    "  --no-modules=abort|ignore\tthen answer Abort (default) or Ignore\n"
    "  --dialog-rounds=N\tretries while \"Communication Problem\" is shown before CANCEL (default 3)\n"
    "  --comport=TEXT, --optnum=N\tthe COMport and OptNum arguments of TELOcontrol\n"
    "  --verbose\tprint the window titles (connect and search progress)\n"
    "Environment: TELO_USB (devices: sim:TYPE:CHANNELS[:SERIAL], tty:PATH[:TYPE[:SERIAL]], ';' between),\n"
    "TELO_CAPTURE=FILE (pcap of the traffic), TELO_USB_TIMEOUT=MS (replaces the read and write time-outs).\n"
    "Exit status: 0 done, 1 usage, 2 no device opened, 3 search aborted, 4 refused or no answer,\n"
    "5 configuration file not read or written, 6 a channel not (completely) restored,\n"
    "255 the program ended itself (Cancel in a device question).";

void printUsage()
{
    std::fprintf(stderr, "%s\n%s\nOptions of TELOcontrol:\n%s\n", cliUsage, configFileUsage, usageText().c_str());
}

bool parseInt(const std::string& text, long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 0); // decimal, 0x hexadecimal, leading-0 octal
    return errno == 0 && end && *end == '\0';
}

bool parseDouble(const std::string& text, double& value)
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
    long value = 0;
    if (!parseInt(text, value) || value < 0 || value > 126) {
        std::fprintf(stderr, "telocontrol-cli: \"%s\" is no channel number (0 ... 126)\n", text.c_str());
        return false;
    }
    channel = static_cast<int>(value);
    return true;
}

bool requirePresent(int channel)
{
    if (channelTable.channel[channel].present())
        return true;
    std::fprintf(stderr, "telocontrol-cli: channel %d was not found on the supply\n", channel);
    return false;
}

// ---- list

int commandList()
{
    for (int slot = 0; slot < channelCount; ++slot) {
        if (!channelTable.channel[slot].present())
            continue;
        lastPolled = slot;
        pollChannel(slot);
        ++pollCount;
    }
    for (const auto& line : buildChannelList())
        std::printf("%s\n", line.text.c_str());
    return EXIT_OK;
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

int commandShow(int n)
{
    YKR& ch = channelTable.channel[n];
    auto* measure = reinterpret_cast<uint8_t*>(&ch.measureData());
    int failures = 0;
    for (int block = 0; block < 4; ++block)
        failures += readMeasurementBlock(block, ch.idModule & 0xFF, measure + 8 * block, 8) != READ_OK;
    failures += ch.MODULE_SYSTEM_CONFIG::read() != READ_OK;
    failures += ch.MODULE_USER_CONFIG::read() != READ_OK;
    failures += ch.MODULE_FIRMWARE::read() != READ_OK;

    const MODULE_MEASURE_DATA& m = ch.measureData();
    std::printf("[MODULE_MEASURE]\n");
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

    const MODULE_USER_CONFIG_DATA& u = ch.userData();
    std::printf("[MODULE_USER_CONFIG]\n");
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

    const MODULE_SYSTEM_CONFIG_DATA& s = ch.systemData();
    std::printf("[MODULE_SYSTEM_CONFIG]\n");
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

    const MODULE_FIRMWARE_DATA& f = ch.firmwareData();
    std::printf("[MODULE_FIRMWARE]\n");
    std::printf("name = %.*s\n", static_cast<int>(strnlen(f.name, sizeof f.name)), f.name);
    std::printf("version = %u.%u.%u.%u\n", f.version[3], f.version[2], f.version[1], f.version[0]);

    if (failures) {
        std::fprintf(stderr, "telocontrol-cli: %d reads of channel %d failed\n", failures, n);
        return EXIT_DEVICE;
    }
    return EXIT_OK;
}

// ---- on / off

int commandSwitch(const std::string& target, bool on)
{
    uint8_t module;
    if (target == "all")
        module = MODULE_ALL_CHANNELS;
    else if (target == "group1")
        module = 1;
    else if (target == "group2")
        module = 2;
    else {
        int channel = 0;
        if (!parseChannel(target, channel))
            return EXIT_USAGE;
        module = channelModule(static_cast<unsigned>(channel));
    }
    if (sendCommandWord(module, on ? COMMAND_WORD_ON : COMMAND_WORD_OFF) < 0) {
        std::fprintf(stderr, "telocontrol-cli: %s %s was not acknowledged\n", on ? "on" : "off", target.c_str());
        return EXIT_DEVICE;
    }
    std::printf("%s %s\n", on ? "on" : "off", target.c_str());
    return EXIT_OK;
}

// ---- set

enum class Unit { Raw16, RawSigned16, Volts, Amperes, Float };

struct UserField {
    const char* name;
    Unit unit;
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
        {"idGroup", Unit::Raw16, [](YKR& c, double v) { return c.idGroup(static_cast<uint16_t>(v)); },
         [](const YKR& c) { return rawText(c.D::idGroup); }},
        {"Unom", Unit::Volts, [](YKR& c, double v) { return c.setUnom(v); },
         [](const YKR& c) { return scaledText(c.getUnom(), c.D::Unom, "V"); }},
        {"Inom", Unit::Amperes, [](YKR& c, double v) { return c.setInom(v); },
         [](const YKR& c) { return scaledText(c.getInom(), c.D::Inom, "A"); }},
        {"ugain", Unit::Float, [](YKR& c, double v) { return c.ugain(static_cast<float>(v)); },
         [](const YKR& c) { return std::to_string(c.getUgain()); }},
        {"rampUp", Unit::Raw16, [](YKR& c, double v) { return c.rampUp(static_cast<uint16_t>(v)); },
         [](const YKR& c) { return rawText(c.D::rampUp); }},
        {"igain", Unit::Float, [](YKR& c, double v) { return c.igain(static_cast<float>(v)); },
         [](const YKR& c) { return std::to_string(c.getIgain()); }},
        {"rampDown", Unit::Raw16, [](YKR& c, double v) { return c.rampDown(static_cast<uint16_t>(v)); },
         [](const YKR& c) { return rawText(c.D::rampDown); }},
        {"errorAction", Unit::Raw16, [](YKR& c, double v) { return c.errorAction(static_cast<uint16_t>(v)); },
         [](const YKR& c) { return rawText(c.D::errorAction); }},
        {"minUSense", Unit::Volts, [](YKR& c, double v) { return c.setMinUSense(v); },
         [](const YKR& c) { return scaledText(c.getMinUSense(), c.D::minUSense, "V"); }},
        {"maxUSense", Unit::Volts, [](YKR& c, double v) { return c.MODULE_USER_CONFIG::setMaxUSense(v); },
         [](const YKR& c) { return scaledText(c.MODULE_USER_CONFIG::getMaxUSense(), c.D::maxUSense, "V"); }},
        {"maxUModule", Unit::Volts, [](YKR& c, double v) { return c.setMaxUModule(v); },
         [](const YKR& c) { return scaledText(c.getMaxUModule(), c.D::maxUModule, "V"); }},
        {"maxCurrent", Unit::Amperes, [](YKR& c, double v) { return c.MODULE_USER_CONFIG::setMaxCurrent(v); },
         [](const YKR& c) { return scaledText(c.MODULE_USER_CONFIG::getMaxCurrent(), c.D::maxCurrent, "A"); }},
        {"maxTemperature", Unit::RawSigned16,
         [](YKR& c, double v) { return c.MODULE_USER_CONFIG::maxTemperature(static_cast<int16_t>(v)); },
         [](const YKR& c) { return rawText(c.D::maxTemperature); }},
        {"maxPower", Unit::Raw16,
         [](YKR& c, double v) { return c.MODULE_USER_CONFIG::maxPower(static_cast<uint16_t>(v)); },
         [](const YKR& c) { return rawText(c.D::maxPower); }},
        {"maxTimeout", Unit::Raw16, [](YKR& c, double v) { return c.maxTimeout(static_cast<uint16_t>(v)); },
         [](const YKR& c) { return rawText(c.D::maxTimeout); }},
        {"flags", Unit::Raw16, [](YKR& c, double v) { return c.MODULE_USER_CONFIG::flags(static_cast<uint16_t>(v)); },
         [](const YKR& c) { return rawText(c.D::flags); }},
    };
    return fields;
}

int commandSet(int n, const std::string& fieldName, const std::string& valueText)
{
    const UserField* field = nullptr;
    for (const auto& f : userFields()) {
        if (fieldName == f.name)
            field = &f;
    }
    if (!field) {
        std::fprintf(stderr, "telocontrol-cli: unknown user-configuration field \"%s\"; fields:", fieldName.c_str());
        for (const auto& f : userFields())
            std::fprintf(stderr, " %s", f.name);
        std::fprintf(stderr, "\n");
        return EXIT_USAGE;
    }

    YKR& ch = channelTable.channel[n];
    // The exponents and the current values come from the channel, not from the search's copy.
    if (ch.MODULE_SYSTEM_CONFIG::read() != READ_OK || ch.MODULE_USER_CONFIG::read() != READ_OK) {
        std::fprintf(stderr, "telocontrol-cli: the configuration of channel %d could not be read\n", n);
        return EXIT_DEVICE;
    }

    double value = 0;
    long integer = 0;
    switch (field->unit) {
    case Unit::Raw16:
    case Unit::RawSigned16: {
        const long low = field->unit == Unit::Raw16 ? 0 : -32768;
        const long high = field->unit == Unit::Raw16 ? 65535 : 32767;
        if (!parseInt(valueText, integer) || integer < low || integer > high) {
            std::fprintf(stderr, "telocontrol-cli: %s takes an integer from %ld to %ld\n", field->name, low, high);
            return EXIT_USAGE;
        }
        value = static_cast<double>(integer);
        break;
    }
    case Unit::Volts:
    case Unit::Amperes: {
        if (!parseDouble(valueText, value)) {
            std::fprintf(stderr, "telocontrol-cli: %s takes a number\n", field->name);
            return EXIT_USAGE;
        }
        const int exponent =
            field->unit == Unit::Volts ? ch.systemData().voltageExponent : ch.systemData().currentExponent;
        const double maximum = scaleRaw(32767, exponent);
        const double minimum = scaleRaw(-32768, exponent);
        if (value > maximum) {
            std::fprintf(stderr, "Value %lf is too large (maximum is %lf)\n", value, maximum);
            return EXIT_USAGE;
        }
        if (value < minimum) {
            std::fprintf(stderr, "Value %lf is too small (minimum is %lf)\n", value, minimum);
            return EXIT_USAGE;
        }
        break;
    }
    case Unit::Float:
        if (!parseDouble(valueText, value)) {
            std::fprintf(stderr, "telocontrol-cli: %s takes a number\n", field->name);
            return EXIT_USAGE;
        }
        break;
    }

    // The setter reports a refusal itself (on standard error).
    if (!field->set(ch, value))
        return EXIT_DEVICE;
    std::printf("%s = %s\n", field->name, field->show(ch).c_str());
    return EXIT_OK;
}

// ---- arguments

bool takeNumber(const std::string& text, int& value)
{
    long number = 0;
    if (!parseInt(text, number) || number < 0 || number > 1000000)
        return false;
    value = static_cast<int>(number);
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    CliAnswers answers;
    std::vector<const char*> programArgs = {argv[0]};
    std::string comport, optnum;
    std::vector<std::string> command;
    bool usageError = false;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!command.empty()) {
            command.push_back(arg);
        } else if (arg.rfind("--", 0) == 0) {
            const auto eq = arg.find('=');
            const std::string name = arg.substr(0, eq);
            const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
            if (name == "--help") {
                printUsage();
                return EXIT_OK;
            } else if (name == "--device" && !value.empty()) {
                answers.device = value;
            } else if (name == "--usb-retries" && takeNumber(value, answers.usbRetries)) {
            } else if (name == "--search-retries" && takeNumber(value, answers.searchRetries)) {
            } else if (name == "--no-modules" && (value == "abort" || value == "ignore")) {
                answers.ignoreNoModules = value == "ignore";
            } else if (name == "--dialog-rounds" && takeNumber(value, answers.dialogRounds) &&
                       answers.dialogRounds > 0) {
            } else if (name == "--comport" && !value.empty()) {
                comport = value;
            } else if (name == "--optnum" && !value.empty()) {
                optnum = value;
            } else if (name == "--verbose" && eq == std::string::npos) {
                answers.verbose = true;
            } else {
                std::fprintf(stderr, "telocontrol-cli: unknown or incomplete option \"%s\"\n", arg.c_str());
                usageError = true;
            }
        } else if (arg[0] == '-') {
            programArgs.push_back(argv[i]);
            // "-l FILE": the file name is the next argument.
            if (arg == "-l" && i + 1 < argc)
                programArgs.push_back(argv[++i]);
        } else {
            command.push_back(arg);
        }
    }
    if (!optnum.empty() && comport.empty())
        comport = "COM4";
    if (!comport.empty())
        programArgs.push_back(comport.c_str());
    if (!optnum.empty())
        programArgs.push_back(optnum.c_str());

    CliHooks hooks(answers);
    setUiHooks(&hooks);
    if (!parseCommandLine(static_cast<int>(programArgs.size()), programArgs.data()))
        usageError = true;

    // The command and its arguments are checked before the supply is touched.
    const std::string verb = command.empty() ? "" : command[0];
    const size_t wanted = verb == "list"                                      ? 1
                          : (verb == "show" || verb == "on" || verb == "off") ? 2
                          : verb == "set"                                     ? 4
                                                                              : 0;
    ConfigFileCommand fileCommand;
    const bool fileVerb = isConfigFileCommand(verb);
    if (fileVerb && !usageError && !parseConfigFileCommand(command, fileCommand))
        usageError = true;
    if (usageError || (!fileVerb && (wanted == 0 || command.size() != wanted))) {
        if (!usageError && !verb.empty())
            std::fprintf(stderr, "telocontrol-cli: wrong command or arguments: %s\n", verb.c_str());
        printUsage();
        setUiHooks(nullptr);
        return EXIT_USAGE;
    }
    int channel = -1;
    if ((verb == "show" || verb == "set") && !parseChannel(command[1], channel)) {
        setUiHooks(nullptr);
        return EXIT_USAGE;
    }

    // Connect as the program does: device, transport, search.
    const bool canMode = fCmdLine & CMD_CAN_MODE;
    if (!canMode) {
        if (!openUsbLink()) {
            setUiHooks(nullptr);
            return EXIT_CONNECT;
        }
        bindChannelOperations(&usbChannelOperations);
    }
    int result = EXIT_OK;
    if (searchModules() < 0) {
        result = EXIT_ABORTED;
    } else if (verb == "list") {
        result = commandList();
    } else if (verb == "show") {
        result = requirePresent(channel) ? commandShow(channel) : EXIT_USAGE;
    } else if (verb == "on" || verb == "off") {
        result = commandSwitch(command[1], verb == "on");
    } else if (verb == "set") {
        result = requirePresent(channel) ? commandSet(channel, command[2], command[3]) : EXIT_USAGE;
    } else if (fileVerb) {
        result = runConfigFileCommand(fileCommand);
    }

    if (!canMode)
        closeUsbLink();
    setUiHooks(nullptr);
    return result;
}
