#pragma once
// The one table of a channel's configuration fields. Each row says where a field lives (group,
// byte offset, width and sign, or the bits of a word), how it is shown (unit, the exponent that
// scales it), which values it takes, on which device types it exists, whether calibration mode
// is needed to change it, which control of which dialog edits it, and its setter. The
// configuration file, the two channel dialogs and telocontrol-cli's `set` and `show` read it;
// none keeps a list of its own.
//
// A field is named as the configuration file spells it: element, optional child element and
// attribute ("User.rampUp", "Configuration.maxUSense", "Calibration.calUSen.gain",
// "User.ErrorAction.power"). The words whose parts are named bits (the user flags and failure
// actions, the system flags) have rows of their own; the file carries only their parts.

#include <cstddef>
#include <cstdint>
#include <string>

class YKR;

enum class FieldGroup : uint8_t { User, System };

enum class FieldKind : uint8_t {
    Unsigned16,
    Signed16,
    Scaled,     // signed 16-bit raw value x 2^exponent (volts or amperes)
    Float32,    // the VQZ's scaling factors
    Unsigned32, // the serial number
    Exponent,   // one signed byte of the exponent word
    Bits,       // `width` bits at `shift` of the word at `offset`
    Word16,     // a whole word of named bits (user flags, failure actions)
    Word32,     // the system flags
};

// Which exponent scales a field (Scaled), or gives its display precision (Float32).
enum class FieldScale : uint8_t { None, Voltage, Current };

// Device types that have a field: all, the standard types 16 and 18 (KV740, CRIX), or the VQZ
// alone (17).
enum class FieldTypes : uint8_t { All, Standard, Vqz };

// The dialog whose control edits a field.
enum class FieldDialog : uint8_t { None, OutputConfiguration, Calibration };

// Access flags.
constexpr uint8_t FIELD_REFERENCE = 1u << 0;        // written to the file for reference, never read back
constexpr uint8_t FIELD_CALIBRATION_MODE = 1u << 1; // changed only in calibration mode (-ac)
constexpr uint8_t FIELD_VQZ_OPERATOR = 1u << 2;     // ... except on a VQZ, whose operator sets it
constexpr uint8_t FIELD_NOT_IN_FILE = 1u << 3;      // a word: the file holds its parts

struct ChannelField {
    const char* element;   // "Calibration", "Configuration" or "User"
    const char* child;     // child element, or null
    const char* attribute; // attribute name
    const char* label;     // the field as the windows name it, for messages
    FieldGroup group;
    uint8_t offset; // in the group's data record
    FieldKind kind;
    uint8_t shift; // Bits
    uint8_t width; // Bits
    FieldScale scale;
    const char* unit; // "V", "A", "V/s", "W", "\u00B0C", "V/V", "A/V" or ""
    int64_t minimum;  // raw range of an integer field (Bits, words and integers)
    int64_t maximum;
    FieldTypes types;
    uint8_t access;
    FieldDialog dialog;
    uint16_t control; // control number in that dialog, 0 none
    // The channel's own maximum of this value, shown beside its field: offset of a system field
    // of the same unit, or -1.
    int8_t limitOffset;
    // The record's named setter with the raw value (float bits for Float32; for Bits and the
    // exponent bytes the setter of the whole word, see setChannelField).
    bool (*setter)(YKR& channel, uint32_t raw);
};

// The table, in the order of the configuration file: Calibration, Configuration, User.
const ChannelField* channelFields(size_t& count);

// True when the field exists on this device type.
bool fieldOnDevice(const ChannelField& field, uint32_t deviceType);
// True when the field may be changed with this option word on this device type.
bool fieldWritable(const ChannelField& field, uint32_t optionWord, uint32_t deviceType);
// True for the rows that are one field of the file (not a word of named bits).
bool fieldInFile(const ChannelField& field);
// True for a named part of a word.
inline bool fieldIsBits(const ChannelField& field)
{
    return field.kind == FieldKind::Bits;
}

// "User.rampUp", "Calibration.calUSen.gain".
std::string channelFieldName(const ChannelField& field);
// The name as telocontrol-cli prints it: the bare attribute for the User element's own
// attributes, else the whole name.
std::string channelFieldShortName(const ChannelField& field);
// The field of this name (case ignored). A name without its element means the User element's
// attribute of that name, else the one field whose last part it is. Null when there is none or
// more than one.
const ChannelField* findChannelField(const char* name);
// The row of a whole field at this place of a group (not a part of a word), or null. With a size
// (the bytes a write carries), the row of that width: at user offset 2 a 2-byte write is the
// nominal voltage, a 4-byte one the VQZ's voltage scaling; a 2-byte write at the exponents is
// the exponent word.
const ChannelField* channelFieldAt(FieldGroup group, int offset, int size = 0);

// The exponent that scales the field on this channel (0 for unscaled fields).
int channelFieldExponent(const YKR& channel, const ChannelField& field);
// The raw value as the record holds it (a part of a word shifted down, a float's bits).
uint32_t channelFieldRaw(const YKR& channel, const ChannelField& field);
// The value in its unit: volts or amperes for Scaled, the float for Float32, else the integer.
double channelFieldValue(const YKR& channel, const ChannelField& field);
double channelFieldValueOf(const YKR& channel, const ChannelField& field, uint32_t raw);
// Writes the raw value through the field's setter: a part of a word as the whole word with the
// other bits as the record holds them, an exponent as the exponent word with the other byte
// kept. True when the channel took it (the record then holds it); a refusal is reported by the
// setter.
bool setChannelField(YKR& channel, const ChannelField& field, uint32_t raw);
// The value with its unit, for messages and `show`: "31 V", "500 V/s", "0x0005".
std::string channelFieldValueText(const YKR& channel, const ChannelField& field, uint32_t raw);
// The channel's own maximum of the field in the field's raw terms, when it has one.
bool channelFieldLimit(const YKR& channel, const ChannelField& field, int64_t& limit);
