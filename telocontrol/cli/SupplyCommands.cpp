// The commands of telocontrol-cli that work on the channels: list, show, on, off, set.

#include "cli/SupplyCommands.h"

#include "base/CommandLine.h"
#include "base/Globals.h"
#include "channels/ChannelFields.h"
#include "channels/ChannelRecords.h"
#include "dialogs/FieldText.h"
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

// Accepts only text that strtol reads to its end. Empty text, trailing characters and values
// outside long's range (errno set to ERANGE) all fail. Base 0 lets "0x10" give 16 and "010" give
// 8, so "08" fails because 8 is no octal digit. `value` is written even when the text is refused.
bool cliIntegerText(const std::string& text, long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // errno is cleared first because strtol sets it only on an error; a value left over from an
    // earlier call would refuse good text.
    errno = 0;
    value = std::strtol(text.c_str(), &end, 0); // decimal, 0x hexadecimal, leading-0 octal
    return errno == 0 && end && *end == '\0';
}

// Same rule as cliIntegerText, but through strtod, with one more check: infinity and NaN are
// refused even though strtod reads "inf" and "nan" as text. Too large a value such as "1e999"
// fails through ERANGE. The monitor's --interval and --duration pass through here by way of
// secondsText.
bool cliNumberText(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end && *end == '\0' && std::isfinite(value);
}

// Takes 0 ... 126 only and prints its own message on refusal, so callers just return. On failure
// `channel` is left as it was.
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

// The table is indexed without a range check, so callers pass a number already held to 0 ... 126
// by cliChannelArgument or parseChannelList. On absence it prints the message itself.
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
    // Every present channel is polled, and each poll records lastPolled and counts in pollCount. A
    // failed poll only clears allAnswered, so the remaining channels are still polled and the
    // whole list is printed before the exit code reports the failure.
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
        // Lines with a slot below 0 belong to no channel and are printed as built.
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
    // The value is converted with the channel's own scaling and printed with the raw number, so
    // "uSense = 12.00000 V (raw 1200)" shows both.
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
    // The same field of the measurement data is labelled idle on a KV740 or CRIX and rx1Count on
    // every other type.
    std::printf("%s = %u\n", deviceType == DEVICE_KV740 || deviceType == DEVICE_CRIX ? "idle" : "rx1Count",
                static_cast<unsigned>(m.idle));
    std::printf("mainCounter = %u\n", static_cast<unsigned>(m.mainCounter));
}

// A field's value as `show` and `set` print it: scaled values in their unit with the raw value,
// words in hexadecimal, other integers as they are.
std::string fieldShowText(const YKR& ch, const ChannelField& f)
{
    // The buffer is 96 bytes and snprintf truncates anything longer. Scaled and signed kinds
    // reinterpret the raw word as int32_t, so a raw word 0xFFFFFFFB prints as -5 and not
    // 4294967291.
    const uint32_t raw = channelFieldRaw(ch, f);
    char text[96];
    switch (f.kind) {
    case FieldKind::Scaled:
        std::snprintf(text, sizeof text, "%.5f %s (raw %d)", channelFieldValue(ch, f), f.unit,
                      static_cast<int>(static_cast<int32_t>(raw)));
        break;
    case FieldKind::Float32: std::snprintf(text, sizeof text, "%g", channelFieldValue(ch, f)); break;
    case FieldKind::Word16: std::snprintf(text, sizeof text, "0x%04X", raw); break;
    case FieldKind::Word32: std::snprintf(text, sizeof text, "0x%08X", raw); break;
    case FieldKind::Signed16:
    case FieldKind::Exponent: std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(raw)); break;
    default: std::snprintf(text, sizeof text, "%u", raw); break;
    }
    return text;
}

// Every field of one group that the channel's type has, in the table's order.
void printFields(const YKR& ch, FieldGroup group)
{
    // Walks the whole field table and keeps the fields that are in `group` and exist on the
    // current device type, so the order printed is the table's order.
    size_t count = 0;
    const ChannelField* fields = channelFields(count);
    for (size_t i = 0; i < count; ++i) {
        const ChannelField& f = fields[i];
        if (f.group == group && fieldOnDevice(f, deviceType))
            std::printf("%s = %s\n", channelFieldShortName(f).c_str(), fieldShowText(ch, f).c_str());
    }
}

int runShow(const CliArguments& args)
{
    int n = 0;
    if (!cliChannelArgument(args[0], n) || !cliChannelPresent(n))
        return CLI_EXIT_USAGE;
    YKR& ch = channelTable.channel[n];
    // The measurement data is filled as bytes. The four blocks of 8 bytes land at offsets 0, 8, 16
    // and 24, and each goes to the module byte taken from idModule. The &= keeps reading the later
    // blocks after one fails.
    auto* measure = reinterpret_cast<uint8_t*>(&ch.measureData());
    bool measured = true;
    for (int block = 0; block < 4; ++block)
        measured &= readMeasurementBlock(block, ch.idModule & 0xFF, measure + 8 * block, 8) == READ_OK;
    // All reads are made before anything is printed, because a group's header depends on the
    // system configuration too.
    const bool system = ch.MODULE_SYSTEM_CONFIG::read() == READ_OK;
    const bool user = ch.MODULE_USER_CONFIG::read() == READ_OK;
    const bool firmware = ch.MODULE_FIRMWARE::read() == READ_OK;

    // The scaled values need the exponents of the system configuration.
    if (groupRead("MODULE_MEASURE", measured && system))
        printMeasurement(ch);
    if (groupRead("MODULE_USER_CONFIG", user && system))
        printFields(ch, FieldGroup::User);
    if (groupRead("MODULE_SYSTEM_CONFIG", system))
        printFields(ch, FieldGroup::System);
    if (groupRead("MODULE_FIRMWARE", firmware)) {
        const MODULE_FIRMWARE_DATA& f = ch.firmwareData();
        std::printf("name = %.*s\n", static_cast<int>(strnlen(f.name, sizeof f.name)), f.name);
        std::printf("version = %u.%u.%u.%u\n", f.version[3], f.version[2], f.version[1], f.version[0]);
    }
    // The groups that did answer have been printed by this point; the exit code still reports that
    // at least one read failed.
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
    // "all" maps to MODULE_ALL_CHANNELS, "group1" and "group2" to the module bytes 1 and 2, and a
    // channel number goes through channelModule. Any other word, such as "group3", falls to
    // cliChannelArgument and is reported as no channel number.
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

// Checks the target's wording only; the module byte found is thrown away.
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
    // A negative result from sendCommandWord means the command word was not acknowledged. Nothing
    // is printed on standard output then.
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

// The fields `set` takes: every field of the table that has a setter, by the file's names.
bool settable(const ChannelField& f)
{
    // A field can be set only if it has a setter and is not flagged FIELD_REFERENCE.
    return f.setter && !(f.access & FIELD_REFERENCE);
}

const ChannelField* findField(const std::string& name)
{
    // Unknown names and known but unsettable names both come back as null, so checkSet reports
    // them alike and lists only the settable names.
    const ChannelField* f = findChannelField(name.c_str());
    return f && settable(*f) ? f : nullptr;
}

// The value text as the field takes it, before anything is known of the channel (a scaled
// value's range needs the channel's exponent).
bool valueText(const ChannelField& field, const std::string& text)
{
    // A scaled field's text is only checked for being a number, within scanReal's 1e99 limit.
    // Other kinds are read in full with exponent 0, and runSet reads the text again with the
    // channel's exponent.
    const std::string name = channelFieldShortName(field);
    FieldTextValue read;
    if (field.kind == FieldKind::Scaled) {
        // Its range follows from the channel's exponent, which is read later.
        double value = 0;
        if (scanReal(text.c_str(), "%lf", 1e99, &value))
            return true;
        std::fprintf(stderr, "telocontrol-cli: %s: \"%s\" is no number (%s)\n", name.c_str(), text.c_str(),
                     field.scale == FieldScale::Current ? "amperes" : "volts");
        return false;
    } else {
        read = readChannelFieldText(field, 0, text.c_str());
        if (read.status == FieldTextStatus::Value)
            return true;
    }
    // Reached only when a field that is not scaled refused the text; `read` carries the status
    // that the refusal text explains.
    std::fprintf(stderr, "telocontrol-cli: %s\n", fieldRefusalText(field, 0, read, text.c_str(), name.c_str()).c_str());
    return false;
}

// Checks the channel number, the field name, the calibration-mode rule and the value's wording
// without reading the channel. An unknown name is answered with every settable name on one line of
// standard error.
bool checkSet(const CliArguments& args)
{
    int channel = 0;
    if (!cliChannelArgument(args[0], channel))
        return false;
    const ChannelField* field = findField(args[1]);
    if (!field) {
        std::fprintf(stderr, "telocontrol-cli: unknown configuration field \"%s\"; fields:", args[1].c_str());
        size_t count = 0;
        const ChannelField* fields = channelFields(count);
        for (size_t i = 0; i < count; ++i)
            if (settable(fields[i]))
                std::fprintf(stderr, " %s", channelFieldShortName(fields[i]).c_str());
        std::fprintf(stderr, "\n");
        return false;
    }
    // Factory values need calibration mode, as in the dialogs (a VQZ's maxima aside, which the
    // device type decides once it is known).
    if ((field->access & FIELD_CALIBRATION_MODE) && !(field->access & FIELD_VQZ_OPERATOR) &&
        !(fCmdLine & CMD_CALIBRATION)) {
        std::fprintf(stderr, "telocontrol-cli: %s is changed only in calibration mode (-ac)\n",
                     channelFieldShortName(*field).c_str());
        return false;
    }
    return valueText(*field, args[2]);
}

// Repeats the word checks, then runs the checks that need the device: the field exists on this
// type, it is writable under the command-line flags, and the channel is present. Only after that
// are both configuration groups read fresh and the value parsed with the channel's exponent.
int runSet(const CliArguments& args)
{
    int n = 0;
    const ChannelField* field = findField(args[1]);
    if (!cliChannelArgument(args[0], n) || !field || !valueText(*field, args[2]))
        return CLI_EXIT_USAGE;
    const std::string name = channelFieldShortName(*field);
    if (!fieldOnDevice(*field, deviceType)) {
        std::fprintf(stderr, "telocontrol-cli: a %s has no configuration field %s\n", deviceModelName(), name.c_str());
        return CLI_EXIT_USAGE;
    }
    if (!fieldWritable(*field, fCmdLine, deviceType)) {
        std::fprintf(stderr, "telocontrol-cli: %s is changed only in calibration mode (-ac)\n", name.c_str());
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
    // The text is parsed only after this exponent is known, so a scaled value in volts or amperes
    // is turned into the raw word with this channel's own exponent.
    const int exponent = channelFieldExponent(ch, *field);
    const FieldTextValue read = readChannelFieldText(*field, exponent, args[2].c_str());
    if (read.status != FieldTextStatus::Value) {
        std::fprintf(stderr, "%s\n", fieldRefusalText(*field, exponent, read, args[2].c_str(), name.c_str()).c_str());
        return CLI_EXIT_USAGE;
    }
    // The setter reports a refusal itself (on standard error).
    if (!setChannelField(ch, *field, read.raw))
        return CLI_EXIT_DEVICE;
    // The value is printed from the channel's data after the setter has run, in the same form that
    // show uses.
    std::printf("%s = %s\n", name.c_str(), fieldShowText(ch, *field).c_str());
    return CLI_EXIT_OK;
}

} // namespace

// An unknown type yields a phrase that fits runSet's "a %s has no configuration field" message: "a
// device of unknown type has no configuration field X".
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

// The two numbers bound how many words may follow the verb; list takes none and has no check
// function.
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
// The help text is null because onCommand's text already covers off.
const CliCommand offCommand = {"off", nullptr, 1, 1, checkSwitch, runOff};
const CliCommand setCommand = {
    "set",
    "set N FIELD VALUE\twrite one configuration field of channel N, named as the configuration file names it\n"
    "\t(rampUp, unom, ErrorAction.power, Flags.autoPowerOn, Configuration.maxUSense, Calibration.calUSen.gain;\n"
    "\ta name without its element is the User attribute); volts and amperes for the scaled fields; the\n"
    "\tfactory fields (Configuration, Calibration) need -ac, as in the dialogs",
    3,
    3,
    checkSet,
    runSet};
