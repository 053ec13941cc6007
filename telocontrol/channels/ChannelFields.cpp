/*
 * Holds the single table of channel configuration fields and the functions that name, find, read,
 * write, format and limit them. Rows are built by small constructors (u16, s16, scaled, bits) that
 * fill the defaults of each kind, while macros turn a record member into a byte offset and a
 * setter lambda. Reads copy bytes from the channel's user or system record at the row's offset
 * through groupBytes and wordAt. Writes always go through the row's setter, and a part of a word
 * is merged into the whole word first. Limits and write sizes are resolved by searching the same
 * table by group and offset with channelFieldAt.
 */
#include "channels/ChannelFields.h"

#include "base/CommandLine.h"
#include "base/Globals.h"
#include "channels/ChannelRecords.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace
{

using UD = MODULE_USER_CONFIG_DATA;
using SD = MODULE_SYSTEM_CONFIG_DATA;
using U = MODULE_USER_CONFIG;
using S = MODULE_SYSTEM_CONFIG;

constexpr auto USER = FieldGroup::User;
constexpr auto SYSTEM = FieldGroup::System;
constexpr auto ALL = FieldTypes::All;
constexpr auto STANDARD = FieldTypes::Standard;
constexpr auto VQZ = FieldTypes::Vqz;
constexpr auto NO_DIALOG = FieldDialog::None;
constexpr auto OUTPUT = FieldDialog::OutputConfiguration;
constexpr auto CALIBRATION = FieldDialog::Calibration;
// CAL_BUT_VQZ rows need calibration mode on every type except a VQZ, where fieldWritable lets the
// operator change them without it.
constexpr uint8_t CAL = FIELD_CALIBRATION_MODE;
constexpr uint8_t CAL_BUT_VQZ = FIELD_CALIBRATION_MODE | FIELD_VQZ_OPERATOR;
constexpr uint8_t REFERENCE = FIELD_REFERENCE;
// WORD marks rows of whole words whose parts have rows of their own; fieldInFile leaves them out.
constexpr uint8_t WORD = FIELD_NOT_IN_FILE;
// A negative limitOffset makes channelFieldLimit report no limit.
constexpr int8_t NO_LIMIT = -1;
constexpr const char* DEGREES = "\u00B0C";

// Offsets are narrowed to uint8_t, so every member used here must lie in the first 256 bytes of
// its record.
#define UOFF(field) static_cast<uint8_t>(offsetof(UD, field))
#define SOFF(field) static_cast<uint8_t>(offsetof(SD, field))
// LIMIT narrows to int8_t, so a system member used as a limit must lie below offset 128; a larger
// offset would turn negative and read as NO_LIMIT.
#define LIMIT(field) static_cast<int8_t>(offsetof(SD, field))
// Each macro makes a captureless lambda, which converts to the plain function pointer ChannelField
// holds. The lambda narrows the raw word to the member's type before it calls the record's named
// setter, so a signed field gets its 16 low bits as int16_t.
#define USET(field, type) [](YKR& c, uint32_t v) { return c.U::field(static_cast<type>(v)); }
#define SSET(field, type) [](YKR& c, uint32_t v) { return c.S::field(static_cast<type>(v)); }

// Reinterprets the bits of a Float32 raw value through memcpy rather than a pointer cast, so no
// aliasing rule is broken: the IEEE 754 bits 0x3F800000 give 1.0f.
float floatOf(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A row of an integer field of 16 bits.
constexpr ChannelField u16(const char* element, const char* child, const char* attribute, const char* label,
                           FieldGroup group, uint8_t offset, const char* unit, FieldTypes types, uint8_t access,
                           FieldDialog dialog, uint16_t control, int8_t limit, bool (*setter)(YKR&, uint32_t),
                           int64_t minimum = 0, int64_t maximum = 65535)
{
    // Unsigned 16-bit rows default to the full range 0..65535. Callers narrow it through the last
    // two arguments, as idModule (0..126) and idGroup (1..127) do.
    return {element, child,  attribute,        label, group,   offset,  FieldKind::Unsigned16,
            0,       0,      FieldScale::None, unit,  minimum, maximum, types,
            access,  dialog, control,          limit, setter};
}

constexpr ChannelField s16(const char* element, const char* attribute, const char* label, FieldGroup group,
                           uint8_t offset, const char* unit, FieldTypes types, uint8_t access, FieldDialog dialog,
                           uint16_t control, int8_t limit, bool (*setter)(YKR&, uint32_t))
{
    // Signed 16-bit rows never have a child element and always take the whole int16 range.
    return {element, nullptr, attribute,        label, group,  offset, FieldKind::Signed16,
            0,       0,       FieldScale::None, unit,  -32768, 32767,  types,
            access,  dialog,  control,          limit, setter};
}

// The unit follows the scale: "A" for Current and "V" for any other scale. The range is the raw
// int16 range, not volts or amperes.
constexpr ChannelField scaled(const char* element, const char* child, const char* attribute, const char* label,
                              FieldGroup group, uint8_t offset, FieldScale scale, FieldTypes types, uint8_t access,
                              FieldDialog dialog, uint16_t control, int8_t limit, bool (*setter)(YKR&, uint32_t))
{
    return {element,
            child,
            attribute,
            label,
            group,
            offset,
            FieldKind::Scaled,
            0,
            0,
            scale,
            scale == FieldScale::Current ? "A" : "V",
            -32768,
            32767,
            types,
            access,
            dialog,
            control,
            limit,
            setter};
}

constexpr ChannelField bits(const char* child, const char* attribute, const char* label, FieldGroup group,
                            uint8_t offset, uint8_t shift, uint8_t width, FieldTypes types, uint8_t access,
                            FieldDialog dialog, uint16_t control, bool (*setter)(YKR&, uint32_t))
{
    // The element is derived from the group, so a user part is named "User.<child>.<attribute>"
    // and a system part "Configuration.Flags.<attribute>". The maximum is the largest value of the
    // width: 1 for a flag, 3 for a two-bit failure action. Parts never carry a limit.
    const char* element = group == FieldGroup::User ? "User" : "Configuration";
    return {element,
            child,
            attribute,
            label,
            group,
            offset,
            FieldKind::Bits,
            shift,
            width,
            FieldScale::None,
            "",
            0,
            (int64_t(1) << width) - 1,
            types,
            access,
            dialog,
            control,
            NO_LIMIT,
            setter};
}

// Named setters are shared by every part of a word and by the word's own row. The two user words
// are 16 bits, so setUserFlags and setErrorAction narrow the value; setSystemFlags passes all 32
// bits.
bool setUserFlags(YKR& c, uint32_t v)
{
    return c.U::flags(static_cast<uint16_t>(v));
}
bool setErrorAction(YKR& c, uint32_t v)
{
    return c.U::errorAction(static_cast<uint16_t>(v));
}
bool setSystemFlags(YKR& c, uint32_t v)
{
    return c.S::flags(v);
}

// Rows run Calibration, Configuration, User. Order matters because lookups return the first match:
// channelFieldAt with no size picks the VQZ's ugain (Float32) before unom, since both sit at the
// user offset of Unom. idModule has no setter, so fieldWritable and setChannelField refuse it. The
// Float32 rows keep a range of 0..0.
const ChannelField table[] = {
    // ---- Calibration (factory configuration)
    {"Calibration", nullptr, "serialNumber", "Serial Number", SYSTEM, SOFF(serialNumber), FieldKind::Unsigned32, 0, 0,
     FieldScale::None, "", 0, 0xFFFFFFFFll, STANDARD, REFERENCE | CAL, CALIBRATION, 1077, NO_LIMIT,
     SSET(serialNumber, uint32_t)},
    {"Calibration", nullptr, "voltageExponent", "Voltage Exponent", SYSTEM, SOFF(voltageExponent), FieldKind::Exponent,
     0, 0, FieldScale::None, "", -128, 127, STANDARD, CAL, CALIBRATION, 1080, NO_LIMIT,
     [](YKR& c, uint32_t v) { return c.setVoltageExponent(static_cast<int8_t>(v)); }},
    {"Calibration", nullptr, "currentExponent", "Current Exponent", SYSTEM, SOFF(currentExponent), FieldKind::Exponent,
     0, 0, FieldScale::None, "", -128, 127, STANDARD, CAL, CALIBRATION, 1081, NO_LIMIT,
     [](YKR& c, uint32_t v) { return c.setCurrentExponent(static_cast<int8_t>(v)); }},
    scaled("Calibration", nullptr, "pwmOffset", "PWM Offset", SYSTEM, SOFF(pwmOffset), FieldScale::Voltage, STANDARD,
           CAL, CALIBRATION, 1097, NO_LIMIT, SSET(pwmOffset, int16_t)),
    u16("Calibration", nullptr, "pwmMaxOnTime", "PWM Max On Time", SYSTEM, SOFF(pwmMaxOnTime), "", STANDARD, CAL,
        CALIBRATION, 1100, NO_LIMIT, SSET(pwmMaxOnTime, uint16_t)),
    u16("Calibration", nullptr, "pwmMinPeriod", "PWM Min Period", SYSTEM, SOFF(pwmMinPeriod), "", STANDARD, CAL,
        CALIBRATION, 1101, NO_LIMIT, SSET(pwmMinPeriod, uint16_t)),
    u16("Calibration", "calIMod", "gain", "IModul Gain", SYSTEM, SOFF(calIModGain), "", ALL, CAL, CALIBRATION, 1076,
        NO_LIMIT, SSET(calIModGain, uint16_t)),
    scaled("Calibration", "calIMod", "offset", "IModul Offset", SYSTEM, SOFF(calIModOffset), FieldScale::Current, ALL,
           CAL, CALIBRATION, 1055, NO_LIMIT, SSET(calIModOffset, int16_t)),
    u16("Calibration", "calUSen", "gain", "USense Gain", SYSTEM, SOFF(calUSenGain), "", ALL, CAL, CALIBRATION, 1074,
        NO_LIMIT, SSET(calUSenGain, uint16_t)),
    scaled("Calibration", "calUSen", "offset", "USense Offset", SYSTEM, SOFF(calUSenOffset), FieldScale::Voltage, ALL,
           CAL, CALIBRATION, 1053, NO_LIMIT, SSET(calUSenOffset, int16_t)),
    u16("Calibration", "calUMod", "gain", "UModul Gain", SYSTEM, SOFF(calUModGain), "", STANDARD, CAL, CALIBRATION,
        1075, NO_LIMIT, SSET(calUModGain, uint16_t)),
    scaled("Calibration", "calUMod", "offset", "UModul Offset", SYSTEM, SOFF(calUModOffset), FieldScale::Voltage,
           STANDARD, CAL, CALIBRATION, 1052, NO_LIMIT, SSET(calUModOffset, int16_t)),
    u16("Calibration", "calUSet", "gain", "UNominal Gain", SYSTEM, SOFF(calUSetGain), "", STANDARD, CAL, CALIBRATION,
        1079, NO_LIMIT, SSET(calUSetGain, uint16_t)),
    scaled("Calibration", "calUSet", "offset", "UNominal Offset", SYSTEM, SOFF(calUSetOffset), FieldScale::Voltage,
           STANDARD, CAL, CALIBRATION, 1058, NO_LIMIT, SSET(calUSetOffset, int16_t)),
    u16("Calibration", "calUInt", "gain", "UInternal Gain", SYSTEM, SOFF(calUIntGain), "", STANDARD, CAL, CALIBRATION,
        1096, NO_LIMIT, SSET(calUIntGain, uint16_t)),
    scaled("Calibration", "calUInt", "offset", "UInternal Offset", SYSTEM, SOFF(calUIntOffset), FieldScale::Voltage,
           STANDARD, CAL, CALIBRATION, 1064, NO_LIMIT, SSET(calUIntOffset, int16_t)),
    u16("Calibration", "calISet", "gain", "INominal Gain", SYSTEM, SOFF(calISetGain), "", STANDARD, CAL, CALIBRATION,
        1078, NO_LIMIT, SSET(calISetGain, uint16_t)),
    scaled("Calibration", "calISet", "offset", "INominal Offset", SYSTEM, SOFF(calISetOffset), FieldScale::Current,
           STANDARD, CAL, CALIBRATION, 1057, NO_LIMIT, SSET(calISetOffset, int16_t)),

    // ---- Configuration (factory limits)
    u16("Configuration", nullptr, "idModule", "Channel ID", SYSTEM, SOFF(moduleId), "", STANDARD, REFERENCE | CAL,
        CALIBRATION, 1082, NO_LIMIT, nullptr, 0, 126),
    u16("Configuration", nullptr, "phase", "PWM Phase Delay", SYSTEM, SOFF(phase), "", STANDARD, CAL, CALIBRATION, 1084,
        NO_LIMIT, SSET(phase, uint16_t)),
    scaled("Configuration", nullptr, "maxUnom", "Sense Voltage maximum", SYSTEM, SOFF(maxUnom), FieldScale::Voltage,
           STANDARD, CAL, OUTPUT, 1008, NO_LIMIT, SSET(maxUnom, int16_t)),
    scaled("Configuration", nullptr, "maxInom", "Current Limit maximum", SYSTEM, SOFF(maxInom), FieldScale::Current,
           STANDARD, CAL, OUTPUT, 1034, NO_LIMIT, SSET(maxInom, int16_t)),
    scaled("Configuration", nullptr, "maxUModule", "max. Terminal Voltage maximum", SYSTEM, SOFF(maxUTerminal),
           FieldScale::Voltage, STANDARD, CAL, OUTPUT, 1077, NO_LIMIT, SSET(maxUTerminal, int16_t)),
    s16("Configuration", "maxTemperature", "max. Temperature maximum", SYSTEM, SOFF(maxTemperature), DEGREES, STANDARD,
        CAL, OUTPUT, 1081, NO_LIMIT, SSET(maxTemperature, int16_t)),
    scaled("Configuration", nullptr, "maxUSense", "max. Sense Voltage maximum", SYSTEM, SOFF(maxUSense),
           FieldScale::Voltage, ALL, CAL_BUT_VQZ, OUTPUT, 1075, NO_LIMIT, SSET(maxUSense, int16_t)),
    scaled("Configuration", nullptr, "maxCurrent", "max. Current maximum", SYSTEM, SOFF(maxCurrent),
           FieldScale::Current, ALL, CAL_BUT_VQZ, OUTPUT, 1079, NO_LIMIT, SSET(maxCurrent, int16_t)),
    u16("Configuration", nullptr, "maxPower", "max. Power maximum", SYSTEM, SOFF(maxPower), "W", ALL, CAL_BUT_VQZ,
        OUTPUT, 1080, NO_LIMIT, SSET(maxPower, uint16_t)),
    {"Configuration", nullptr, "ugain", "Voltage Scaling", USER, UOFF(Unom), FieldKind::Float32, 0, 0,
     FieldScale::Voltage, "V/V", 0, 0, VQZ, 0, OUTPUT, 1031, NO_LIMIT,
     [](YKR& c, uint32_t v) { return c.ugain(floatOf(v)); }},
    {"Configuration", nullptr, "igain", "Current Scaling", USER, UOFF(rampUp), FieldKind::Float32, 0, 0,
     FieldScale::Current, "A/V", 0, 0, VQZ, 0, OUTPUT, 1032, NO_LIMIT,
     [](YKR& c, uint32_t v) { return c.igain(floatOf(v)); }},
    bits("Flags", "inputStageBias", "Input Stage Bias", SYSTEM, SOFF(flags), 0, 1, STANDARD, CAL, CALIBRATION, 1116,
         setSystemFlags),
    bits("Flags", "switchCurrentGain", "Low Current Gain", SYSTEM, SOFF(flags), 1, 1, STANDARD, CAL, CALIBRATION, 1117,
         setSystemFlags),
    bits("Flags", "isMaster", "Master (Slave existing)", SYSTEM, SOFF(flags), 2, 1, STANDARD, CAL, CALIBRATION, 1118,
         setSystemFlags),
    bits("Flags", "isSlave", "Slave", SYSTEM, SOFF(flags), 3, 1, STANDARD, CAL, CALIBRATION, 1119, setSystemFlags),
    bits("Flags", "clockDisable", "Power disable (only for test)", SYSTEM, SOFF(flags), 4, 1, STANDARD, CAL,
         CALIBRATION, 1122, setSystemFlags),
    bits("Flags", "isPcbCx", "PCB Revision Cx", SYSTEM, SOFF(flags), 5, 1, STANDARD, CAL, CALIBRATION, 1123,
         setSystemFlags),
    bits("Flags", "pwmAdjustUmod", "PWM Adjustment from UModul", SYSTEM, SOFF(flags), 6, 1, STANDARD, CAL, CALIBRATION,
         1124, setSystemFlags),
    {"Configuration", nullptr, "flags", "Hardware Flags", SYSTEM, SOFF(flags), FieldKind::Word32, 0, 0,
     FieldScale::None, "", 0, 0xFFFFFFFFll, STANDARD, CAL | WORD, NO_DIALOG, 0, NO_LIMIT, setSystemFlags},

    // ---- User
    u16("User", nullptr, "idGroup", "Group Number", USER, UOFF(idGroup), "", ALL, 0, OUTPUT, 1021, NO_LIMIT,
        USET(idGroup, uint16_t), 1, 127),
    scaled("User", nullptr, "minUSense", "min. Sense Voltage", USER, UOFF(minUSense), FieldScale::Voltage, ALL, 0,
           OUTPUT, 1069, NO_LIMIT, USET(minUSense, int16_t)),
    scaled("User", nullptr, "maxUSense", "max. Sense Voltage", USER, UOFF(maxUSense), FieldScale::Voltage, ALL, 0,
           OUTPUT, 1070, LIMIT(maxUSense), USET(maxUSense, int16_t)),
    scaled("User", nullptr, "maxCurrent", "max. Current", USER, UOFF(maxCurrent), FieldScale::Current, ALL, 0, OUTPUT,
           1072, LIMIT(maxCurrent), USET(maxCurrent, int16_t)),
    u16("User", nullptr, "maxPower", "max. Power", USER, UOFF(maxPower), "W", ALL, 0, OUTPUT, 1076, LIMIT(maxPower),
        USET(maxPower, uint16_t)),
    u16("User", nullptr, "maxTimeout", "Communication Timeout", USER, UOFF(maxTimeout), "", ALL, 0, OUTPUT, 1078,
        NO_LIMIT, USET(maxTimeout, uint16_t)),
    scaled("User", nullptr, "maxUModule", "max. Terminal Voltage", USER, UOFF(maxUModule), FieldScale::Voltage,
           STANDARD, 0, OUTPUT, 1071, LIMIT(maxUTerminal), USET(maxUModule, int16_t)),
    s16("User", "maxTemperature", "max. Temperature", USER, UOFF(maxTemperature), DEGREES, STANDARD, 0, OUTPUT, 1073,
        LIMIT(maxTemperature), USET(maxTemperature, int16_t)),
    scaled("User", nullptr, "unom", "Sense Voltage", USER, UOFF(Unom), FieldScale::Voltage, STANDARD, 0, OUTPUT, 1007,
           LIMIT(maxUnom), USET(Unom, int16_t)),
    scaled("User", nullptr, "inom", "Current Limit", USER, UOFF(Inom), FieldScale::Current, STANDARD, 0, OUTPUT, 1033,
           LIMIT(maxInom), USET(Inom, int16_t)),
    u16("User", nullptr, "rampUp", "Ramp Up", USER, UOFF(rampUp), "V/s", STANDARD, 0, OUTPUT, 1029, NO_LIMIT,
        USET(rampUp, uint16_t)),
    u16("User", nullptr, "rampDown", "Ramp Down", USER, UOFF(rampDown), "V/s", STANDARD, 0, OUTPUT, 1030, NO_LIMIT,
        USET(rampDown, uint16_t)),
    bits("ErrorAction", "minUSense", "min. Sense Voltage on failure", USER, UOFF(errorAction), 0, 2, ALL, 0, OUTPUT,
         1063, setErrorAction),
    bits("ErrorAction", "maxUSense", "max. Sense Voltage on failure", USER, UOFF(errorAction), 2, 2, ALL, 0, OUTPUT,
         1065, setErrorAction),
    bits("ErrorAction", "maxUModule", "max. Terminal Voltage on failure", USER, UOFF(errorAction), 4, 2, ALL, 0, OUTPUT,
         1066, setErrorAction),
    bits("ErrorAction", "maxCurrent", "max. Current on failure", USER, UOFF(errorAction), 6, 2, ALL, 0, OUTPUT, 1067,
         setErrorAction),
    bits("ErrorAction", "temperature", "max. Temperature on failure", USER, UOFF(errorAction), 8, 2, ALL, 0, OUTPUT,
         1068, setErrorAction),
    bits("ErrorAction", "power", "max. Power on failure", USER, UOFF(errorAction), 10, 2, ALL, 0, OUTPUT, 1093,
         setErrorAction),
    bits("ErrorAction", "timeout", "Communication Timeout on failure", USER, UOFF(errorAction), 14, 2, ALL, 0, OUTPUT,
         1094, setErrorAction),
    bits("Flags", "switchOffNoRamp", "No Ramp at Switch Off", USER, UOFF(flags), 0, 1, STANDARD, 0, OUTPUT, 1117,
         setUserFlags),
    bits("Flags", "switchModuleReg", "Moderate Regulation (Cable length > 1m)", USER, UOFF(flags), 1, 1, STANDARD, 0,
         OUTPUT, 1118, setUserFlags),
    bits("Flags", "switchSlowReg", "Slow Regulation (Cable length > 50m)", USER, UOFF(flags), 2, 1, STANDARD, 0, OUTPUT,
         1119, setUserFlags),
    bits("Flags", "switchInternalSense", "Internal Sense Connection", USER, UOFF(flags), 3, 1, STANDARD, 0, OUTPUT,
         1126, setUserFlags),
    bits("Flags", "enableExternalInhibit", "Enable External Inhibit", USER, UOFF(flags), 4, 1, STANDARD, 0, OUTPUT,
         1129, setUserFlags),
    bits("Flags", "disableGlobalInhibit", "Disable Global Inhibit", USER, UOFF(flags), 5, 1, STANDARD, 0, OUTPUT, 1127,
         setUserFlags),
    bits("Flags", "autoPowerOn", "Auto Power ON", USER, UOFF(flags), 6, 1, STANDARD, 0, OUTPUT, 1128, setUserFlags),
    {"User", nullptr, "errorAction", "Failure Actions", USER, UOFF(errorAction), FieldKind::Word16, 0, 0,
     FieldScale::None, "", 0, 65535, ALL, WORD, NO_DIALOG, 0, NO_LIMIT, setErrorAction},
    {"User", nullptr, "flags", "Regulation and Inhibit Flags", USER, UOFF(flags), FieldKind::Word16, 0, 0,
     FieldScale::None, "", 0, 65535, STANDARD, WORD, NO_DIALOG, 0, NO_LIMIT, setUserFlags},
};

#undef UOFF
#undef SOFF
#undef LIMIT
#undef USET
#undef SSET

// Row offsets count from the start of the record this returns.
const uint8_t* groupBytes(const YKR& channel, FieldGroup group)
{
    if (group == FieldGroup::User)
        return reinterpret_cast<const uint8_t*>(&channel.userData());
    return reinterpret_cast<const uint8_t*>(&channel.systemData());
}

// A size of 4 reads four bytes, and any other size reads two. memcpy allows unaligned offsets and
// gives the host's byte order.
uint32_t wordAt(const YKR& channel, const ChannelField& field, int size)
{
    const uint8_t* bytes = groupBytes(channel, field.group) + field.offset;
    if (size == 4) {
        uint32_t value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    uint16_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The width in bytes of the word that holds the field.
int storedSize(const ChannelField& field)
{
    // A part takes the width of the word that holds it: the system flags are 32 bits, while the
    // user flags and failure actions are 16.
    switch (field.kind) {
    case FieldKind::Float32:
    case FieldKind::Unsigned32:
    case FieldKind::Word32: return 4;
    case FieldKind::Exponent: return 1;
    case FieldKind::Bits: return field.group == FieldGroup::System ? 4 : 2;
    default: return 2;
    }
}

} // namespace

const ChannelField* channelFields(size_t& count)
{
    // The count is the table's fixed length; callers index the returned array below it.
    count = std::size(table);
    return table;
}

bool fieldOnDevice(const ChannelField& field, uint32_t type)
{
    // A type that is neither standard nor VQZ sees only the All rows.
    switch (field.types) {
    case FieldTypes::All: return true;
    case FieldTypes::Standard: return type == DEVICE_KV740 || type == DEVICE_CRIX;
    case FieldTypes::Vqz: return type == DEVICE_VQZ;
    }
    // This is reached only by an enum value outside the three named ones.
    return false;
}

bool fieldWritable(const ChannelField& field, uint32_t optionWord, uint32_t type)
{
    // A row is read-only, whatever the mode, when it does not exist on the type, has no setter, or
    // is only written for reference.
    if (!fieldOnDevice(field, type) || !field.setter || (field.access & FIELD_REFERENCE))
        return false;
    // Rows that need no calibration mode are writable at once, and CMD_CALIBRATION in the option
    // word opens all the rest. For example, Configuration.maxUSense (CAL_BUT_VQZ) on a VQZ without
    // it reaches the last line and is writable, while on a KV740 it is refused.
    if (!(field.access & FIELD_CALIBRATION_MODE) || (optionWord & CMD_CALIBRATION))
        return true;
    return (field.access & FIELD_VQZ_OPERATOR) && type == DEVICE_VQZ;
}

bool fieldInFile(const ChannelField& field)
{
    return !(field.access & FIELD_NOT_IN_FILE);
}

// For example, "Calibration" + ".calUSen" + ".gain" gives "Calibration.calUSen.gain", and a part
// gives "User.ErrorAction.power".
std::string channelFieldName(const ChannelField& field)
{
    std::string name = field.element;
    if (field.child)
        name += std::string(".") + field.child;
    return name + "." + field.attribute;
}

std::string channelFieldShortName(const ChannelField& field)
{
    // Only rows of the User element without a child are shortened: "User.rampUp" prints as
    // "rampUp", while "User.Flags.autoPowerOn" stays whole.
    if (!field.child && std::strcmp(field.element, "User") == 0)
        return field.attribute;
    return channelFieldName(field);
}

const ChannelField* findChannelField(const char* name)
{
    // A null or empty name finds nothing, rather than matching every suffix below.
    if (!name || !*name)
        return nullptr;
    // Pass one is the full name, ignoring case; the first row that matches wins.
    for (const ChannelField& f : table)
        if (strcasecmp(channelFieldName(f).c_str(), name) == 0)
            return &f;
    // Pass two lets a bare name mean the User attribute. "maxusense" thus gives User.maxUSense,
    // even though Configuration.maxUSense also ends in it.
    for (const ChannelField& f : table)
        if (!f.child && std::strcmp(f.element, "User") == 0 && strcasecmp(f.attribute, name) == 0)
            return &f;
    // The one field whose name ends in ".<name>" (a child and attribute, or an attribute).
    const ChannelField* found = nullptr;
    // The leading dot anchors the match at a name boundary: "gain" becomes ".gain", which does not
    // match "Configuration.ugain" but matches every calibration gain.
    const std::string tail = std::string(".") + name;
    for (const ChannelField& f : table) {
        const std::string full = channelFieldName(f);
        // The full name must be longer than the tail, so some element always precedes it.
        if (full.size() > tail.size() && strcasecmp(full.c_str() + full.size() - tail.size(), tail.c_str()) == 0) {
            // A second match makes the name ambiguous, and the search stops with null: "gain" ends
            // here, while "calUSen.gain" finds its single row.
            if (found)
                return nullptr;
            found = &f;
        }
    }
    return found;
}

const ChannelField* channelFieldAt(FieldGroup group, int offset, int size)
{
    for (const ChannelField& f : table) {
        // Parts are skipped, so a write at a word's offset maps to the word's own row.
        if (f.group != group || f.offset != offset || f.kind == FieldKind::Bits)
            continue;
        // Each exponent row is one byte, but they are written as one 16-bit word. A 2-byte write
        // at the voltage exponent's offset therefore finds the voltageExponent row.
        const int width = storedSize(f) == 1 ? 2 : storedSize(f); // the exponents go as one word
        // A size of 0 accepts the first row at the offset, whatever its width.
        if (size == 0 || width == size)
            return &f;
    }
    return nullptr;
}

int channelFieldExponent(const YKR& channel, const ChannelField& field)
{
    switch (field.scale) {
    // Both exponents come from the channel's system record, so a user field and its system maximum
    // of the same scale share one exponent.
    case FieldScale::Voltage: return channel.systemData().voltageExponent;
    case FieldScale::Current: return channel.systemData().currentExponent;
    case FieldScale::None: break;
    }
    return 0;
}

uint32_t channelFieldRaw(const YKR& channel, const ChannelField& field)
{
    switch (field.kind) {
    case FieldKind::Exponent:
        // The byte is sign-extended to 32 bits: 0xFE becomes -2, stored as 0xFFFFFFFE, which
        // channelFieldValueOf turns back into -2.
        return static_cast<uint32_t>(
            static_cast<int32_t>(static_cast<int8_t>(groupBytes(channel, field.group)[field.offset])));
    case FieldKind::Signed16:
    case FieldKind::Scaled:
        // The 16-bit word is sign-extended the same way: 0x8000 becomes -32768.
        return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(wordAt(channel, field, 2))));
    // The word is shifted down and masked to the width. For example, errorAction 0x0430 with the
    // power part (shift 10, width 2) gives (0x0430 >> 10) & 3 = 1.
    case FieldKind::Bits: return (wordAt(channel, field, storedSize(field)) >> field.shift) & ((1u << field.width) - 1);
    // Other kinds are zero-extended from their stored width.
    default: return wordAt(channel, field, storedSize(field));
    }
}

double channelFieldValueOf(const YKR& channel, const ChannelField& field, uint32_t raw)
{
    switch (field.kind) {
    // scaleRaw gets the low 16 bits as signed together with the field's exponent, so the result is
    // in volts or amperes.
    case FieldKind::Scaled: return scaleRaw(static_cast<int16_t>(raw), channelFieldExponent(channel, field));
    case FieldKind::Float32: return static_cast<double>(floatOf(raw));
    case FieldKind::Signed16:
    // These raw values were sign-extended by channelFieldRaw, so reading them back as int32_t
    // restores negative numbers.
    case FieldKind::Exponent: return static_cast<double>(static_cast<int32_t>(raw));
    // Unsigned kinds and words keep their unsigned value: a serial number of 0xFFFFFFFF gives
    // 4294967295.
    default: return static_cast<double>(raw);
    }
}

double channelFieldValue(const YKR& channel, const ChannelField& field)
{
    return channelFieldValueOf(channel, field, channelFieldRaw(channel, field));
}

bool setChannelField(YKR& channel, const ChannelField& field, uint32_t raw)
{
    // Rows without a setter, such as idModule, are refused before anything is read.
    if (!field.setter)
        return false;
    if (field.kind == FieldKind::Bits) {
        // The part's mask in word position: width 2 at shift 10 gives 0x0C00.
        const uint32_t mask = ((1u << field.width) - 1) << field.shift;
        const uint32_t word = wordAt(channel, field, storedSize(field));
        // The other bits are kept as the record holds them, and raw bits beyond the width are
        // dropped by the mask. For example, errorAction 0x0030 with power = 1 becomes 0x0030 |
        // 0x0400 = 0x0430, which the word's setter then receives.
        return field.setter(channel, (word & ~mask) | ((raw << field.shift) & mask));
    }
    // Whole fields pass raw as it is; the row's setter narrows it to the member's type.
    return field.setter(channel, raw);
}

std::string channelFieldValueText(const YKR& channel, const ChannelField& field, uint32_t raw)
{
    // snprintf truncates any text longer than the 95 characters this buffer holds.
    char text[96];
    switch (field.kind) {
    case FieldKind::Scaled:
        // Exactly: a raw value times a power of two has a short decimal form.
        std::snprintf(text, sizeof text, "%.10g %s", channelFieldValueOf(channel, field, raw), field.unit);
        break;
    case FieldKind::Float32:
        std::snprintf(text, sizeof text, "%g %s", channelFieldValueOf(channel, field, raw), field.unit);
        break;
    // Only the low 16 bits are printed, so a sign-extended raw value still shows as four digits.
    case FieldKind::Word16: std::snprintf(text, sizeof text, "0x%04X", raw & 0xFFFF); break;
    case FieldKind::Word32: std::snprintf(text, sizeof text, "0x%08X", raw); break;
    case FieldKind::Signed16:
    case FieldKind::Exponent:
        // raw is printed as signed, and the space is added only when there is a unit: "-5 °C", but
        // "3" for an exponent.
        std::snprintf(text, sizeof text, "%d%s%s", static_cast<int32_t>(raw), *field.unit ? " " : "", field.unit);
        break;
    // Unsigned values print the same way: "500 V/s", or "126" for a field without a unit.
    default: std::snprintf(text, sizeof text, "%u%s%s", raw, *field.unit ? " " : "", field.unit); break;
    }
    return text;
}

bool channelFieldLimit(const YKR& channel, const ChannelField& field, int64_t& limit)
{
    // NO_LIMIT and any other negative offset mean the field has no maximum.
    if (field.limitOffset < 0)
        return false;
    // The system row at that offset is looked up with no size, so the first whole row found there
    // gives the limit.
    const ChannelField* maximum = channelFieldAt(FieldGroup::System, field.limitOffset);
    if (!maximum)
        return false;
    const uint32_t raw = channelFieldRaw(channel, *maximum);
    // An Unsigned16 maximum keeps its value, and the others are read as signed, so a negative
    // scaled maximum stays negative. Both rows scale by the same system exponent, so the limit is
    // in the field's own raw terms.
    limit = maximum->kind == FieldKind::Unsigned16 ? static_cast<int64_t>(raw)
                                                   : static_cast<int64_t>(static_cast<int32_t>(raw));
    return true;
}
