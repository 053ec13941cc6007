/*
 * Implements the channel records. Each 64-byte configuration image is read either directly from
 * the channel or from the controller's cache. Single parameters are written through the channel's
 * write port and copied into the local image only after the channel accepts them, and every
 * accepted write notifies the channel listeners. A refused write becomes an operator message
 * naming the field, its value and, where the value is too high, the channel's maximum.
 */
#include "channels/ChannelRecords.h"

#include "base/CommandLine.h"
#include "base/Globals.h"
#include "base/MessageBoxes.h"
#include "base/ProgramState.h"
#include "channels/ChannelFields.h"
#include "channels/ChannelNotices.h"
#include "link/ChannelAccess.h"
#include "link/FrameProtocol.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

// Indexed by module id, 0 ... 126; resetChannelTable restores every record to its default.
CHANNEL_TABLE channelTable;

namespace
{

// The controller keeps a cache only for the first 12 or 16 slots; other channels are asked
// directly even where the option word asks for the cache.
bool cacheHolds(uint8_t channel)
{
    // With controllerSlots 16, channels 0 ... 15 are cached and 16 is not; with any other slot
    // count, such as 8, no channel is treated as cached.
    return (controllerSlots == 12 || controllerSlots == 16) && channel < controllerSlots;
}

// The operator's words for a write the channel did not take: what was refused, with its unit,
// and the channel's own maximum where the value lies above it; a failed exchange is told apart.
std::string refusalText(const CHANNEL_BASE& base, FieldGroup group, int offset, int size, uint32_t value, int result)
{
    // The cast fails for a base that is not a whole YKR; the message then skips field labels and
    // limits and shows the raw hexadecimal value and offset.
    const auto* channel = dynamic_cast<const YKR*>(&base);
    const ChannelField* field = channelFieldAt(group, offset, size);
    std::string what;
    if (field && channel) {
        // An exponent write carries both exponents in one word: value 0xF4FC reads as voltage -4
        // (low byte 0xFC) and current -12 (high byte 0xF4).
        if (field->kind == FieldKind::Exponent) {
            char text[96];
            std::snprintf(text, sizeof text, "the exponents (voltage %d, current %d)", static_cast<int8_t>(value),
                          static_cast<int8_t>(value >> 8));
            what = text;
        } else {
            what = std::string(field->label) + " " + channelFieldValueText(*channel, *field, value);
        }
    } else {
        char text[64];
        std::snprintf(text, sizeof text, "the value 0x%X at offset %d", value, offset);
        what = text;
    }
    char text[512];
    // Result -1 is reported as a missing reply rather than a refusal, so no limit is added.
    if (result == -1) {
        std::snprintf(text, sizeof text, "No valid reply from the power supply: %s was not written.", what.c_str());
        return text;
    }
    std::snprintf(text, sizeof text, "The supply refused %s (result code %d).", what.c_str(), result);
    std::string body = text;
    int64_t limit = 0;
    if (field && channel && channelFieldLimit(*channel, *field, limit)) {
        // The written word is read back as the field's type before the comparison: 0xFFFF is 65535
        // for an Unsigned16 field but -1 for any other kind.
        const int64_t raw = field->kind == FieldKind::Unsigned16 ? static_cast<int64_t>(value & 0xFFFF)
                                                                 : static_cast<int64_t>(static_cast<int16_t>(value));
        if (raw > limit)
            body += " The channel's maximum is " +
                    channelFieldValueText(*channel, *field, static_cast<uint32_t>(limit)) + ".";
    }
    return body;
}

// Writes one parameter through the channel's write port and reports a refusal. True when the
// channel accepted the value (result 0); the record's owners are then told.
bool writeChecked(const CHANNEL_BASE& base, FieldGroup group, uint8_t module, uint32_t portBase, int offset,
                  uint32_t value, int size, const char* name)
{
    const int result = writeParameter(module, portBase, static_cast<uint32_t>(offset), value, size);
    if (result == 0)
        return true;
    // A null name keeps the refusal silent; the caller still gets false, and the last error code
    // is left untouched.
    if (name) {
        setLastErrorCode(static_cast<uint32_t>(result));
        showErrorMessage(refusalText(base, group, offset, size, value, result), "%s: Error Code 0x%X", name,
                         static_cast<unsigned>(result));
    }
    return false;
}

// memcpy places the value at any byte offset without alignment or aliasing problems; the image is
// little-endian, like the host.
void store16(void* record, int offset, uint16_t value)
{
    std::memcpy(static_cast<uint8_t*>(record) + offset, &value, sizeof value);
}

void store32(void* record, int offset, uint32_t value)
{
    std::memcpy(static_cast<uint8_t*>(record) + offset, &value, sizeof value);
}

uint32_t floatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Reads a configuration image of 64 bytes from the channel or from the controller's cache.
int readConfiguration(uint8_t channel, uint32_t channelAddress, uint32_t cacheWord, void* record)
{
    constexpr int size = 64;
    auto* bytes = static_cast<uint8_t*>(record);
    int got;
    // Cache reads step 88 words per channel: the user image of channel 2 starts at word 0x9002 +
    // 176 = 0x90B2. Direct reads address the channel as 0x80 | channel.
    if ((fCmdLine & CMD_CONFIG_FROM_ZTV) && cacheHolds(channel))
        got = readWords(MODULE_CONTROLLER, cacheWord + CACHE_CHANNEL_WORDS * channel, bytes, size);
    else
        got = readBytes(static_cast<uint8_t>(0x80 | channel), channelAddress, 0, bytes, size);
    // Any count other than 64, including a failed read, yields READ_FAULT.
    return got == size ? READ_OK : READ_FAULT;
}

} // namespace

double scaleRaw(int raw, int exponent)
{
    return std::ldexp(static_cast<double>(raw), exponent);
}

int unscaleValue(double value, int exponent)
{
    // Values beyond the 16-bit range scaled by 2^exponent are clamped: with exponent -4 the
    // ceiling is 32767/16 = 2047.9375, so 3000.0 and positive infinity both give 32767.
    if (value > std::ldexp(32767.0, exponent))
        return 32767;
    if (value < std::ldexp(-32768.0, exponent))
        return -32768;
    const double y = std::ldexp(value, -exponent);
    // Half away from zero; NaN fails both comparisons above and lands here as 0.
    if (std::isnan(y))
        return 0;
    // With exponent 0, 2.5 gives 3 and -2.5 gives -3; with exponent -4, 1.03 scales to 16.48 and
    // truncates after the +0.5 to 16.
    return static_cast<int>(y >= 0 ? y + 0.5 : y - 0.5);
}

// Uses the exponents currently held in the system configuration image; raw 160 with
// voltageExponent -4 gives 10.0.
double YKR::toVolts(int raw) const
{
    return scaleRaw(raw, voltageExponent);
}

double YKR::toAmperes(int raw) const
{
    return scaleRaw(raw, currentExponent);
}

int YKR::fromVolts(double value) const
{
    return unscaleValue(value, voltageExponent);
}

int YKR::fromAmperes(double value) const
{
    return unscaleValue(value, currentExponent);
}

// ---- user configuration

int MODULE_USER_CONFIG::read()
{
    // idModule selects both the channel and its cache slot; an unassigned 0xFF fails cacheHolds
    // and is read directly with module byte 0xFF.
    return readConfiguration(static_cast<uint8_t>(idModule), USER_CONFIG_ADDRESS, CACHE_USER_CONFIG, &userData());
}

bool MODULE_USER_CONFIG::setParameter(int offset, uint16_t value, const char* name)
{
    // A 16-bit write needs offset + 2 <= 64, so offset 62 is the last one allowed; negative
    // offsets are refused without a message.
    if (offset < 0 || offset + 2 > static_cast<int>(sizeof(MODULE_USER_CONFIG_DATA)))
        return false;
    if (!writeChecked(*this, FieldGroup::User, channelModuleByte(), parameterBase, offset, value, 2, name))
        return false;
    // The local image changes only after the channel accepted the value, and listeners are told
    // afterwards so that they see the new value.
    store16(&userData(), offset, value);
    noticeChannelChanged(idModule & 0xFF);
    return true;
}

bool MODULE_USER_CONFIG::setParameter32(int offset, uint32_t value, const char* name)
{
    if (offset < 0 || offset + 4 > static_cast<int>(sizeof(MODULE_USER_CONFIG_DATA)))
        return false;
    if (!writeChecked(*this, FieldGroup::User, channelModuleByte(), parameterBase, offset, value, 4, name))
        return false;
    store32(&userData(), offset, value);
    noticeChannelChanged(idModule & 0xFF);
    return true;
}

// Each setter casts to uint16_t, so a signed value keeps its two's-complement bits: -1 is written
// as 0xFFFF.
#define USER_SETTER(field, type)                                                                                       \
    bool MODULE_USER_CONFIG::field(type value)                                                                         \
    {                                                                                                                  \
        return setParameter(offsetof(MODULE_USER_CONFIG_DATA, field), static_cast<uint16_t>(value),                    \
                            "MODULE_USER_CONFIG::" #field);                                                            \
    }
USER_SETTER(idGroup, uint16_t)
USER_SETTER(Unom, int16_t)
USER_SETTER(Inom, int16_t)
USER_SETTER(rampUp, uint16_t)
USER_SETTER(rampDown, uint16_t)
USER_SETTER(errorAction, uint16_t)
USER_SETTER(minUSense, int16_t)
USER_SETTER(maxUSense, int16_t)
USER_SETTER(maxUModule, int16_t)
USER_SETTER(maxCurrent, int16_t)
USER_SETTER(maxTemperature, int16_t)
USER_SETTER(maxPower, uint16_t)
USER_SETTER(maxTimeout, uint16_t)
USER_SETTER(flags, uint16_t)
#undef USER_SETTER

bool MODULE_USER_CONFIG::ugain(float value)
{
    // The float's four bytes go to offset 2; once accepted they replace both Unom and Inom in the
    // local image. igain does the same at offset 6, over rampUp and rampDown.
    return setParameter32(offsetof(MODULE_USER_CONFIG_DATA, Unom), floatBits(value), "MODULE_USER_CONFIG::ugain");
}

bool MODULE_USER_CONFIG::igain(float value)
{
    return setParameter32(offsetof(MODULE_USER_CONFIG_DATA, rampUp), floatBits(value), "MODULE_USER_CONFIG::igain");
}

// Reads the four bytes at Unom's offset as a float, whatever the device type; memcpy avoids a
// misaligned access.
float MODULE_USER_CONFIG::getUgain() const
{
    float value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&userData()) + offsetof(MODULE_USER_CONFIG_DATA, Unom),
                sizeof value);
    return value;
}

float MODULE_USER_CONFIG::getIgain() const
{
    float value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&userData()) + offsetof(MODULE_USER_CONFIG_DATA, rampUp),
                sizeof value);
    return value;
}

// ---- system configuration

int MODULE_SYSTEM_CONFIG::read()
{
    return readConfiguration(static_cast<uint8_t>(idModule), SYSTEM_CONFIG_ADDRESS, CACHE_SYSTEM_CONFIG, &systemData());
}

bool MODULE_SYSTEM_CONFIG::setParameter(int offset, uint16_t value, const char* name)
{
    if (offset < 0 || offset + 2 > static_cast<int>(sizeof(MODULE_SYSTEM_CONFIG_DATA)))
        return false;
    if (!writeChecked(*this, FieldGroup::System, channelModuleByte(), parameterBase, offset, value, 2, name))
        return false;
    store16(&systemData(), offset, value);
    noticeChannelChanged(idModule & 0xFF);
    return true;
}

bool MODULE_SYSTEM_CONFIG::setParameter32(int offset, uint32_t value, const char* name)
{
    if (offset < 0 || offset + 4 > static_cast<int>(sizeof(MODULE_SYSTEM_CONFIG_DATA)))
        return false;
    if (!writeChecked(*this, FieldGroup::System, channelModuleByte(), parameterBase, offset, value, 4, name))
        return false;
    store32(&systemData(), offset, value);
    noticeChannelChanged(idModule & 0xFF);
    return true;
}

#define SYSTEM_SETTER(field, type)                                                                                     \
    bool MODULE_SYSTEM_CONFIG::field(type value)                                                                       \
    {                                                                                                                  \
        return setParameter(offsetof(MODULE_SYSTEM_CONFIG_DATA, field), static_cast<uint16_t>(value),                  \
                            "MODULE_SYSTEM_CONFIG::" #field);                                                          \
    }
SYSTEM_SETTER(calUModGain, uint16_t)
SYSTEM_SETTER(calUModOffset, int16_t)
SYSTEM_SETTER(calIModGain, uint16_t)
SYSTEM_SETTER(calIModOffset, int16_t)
SYSTEM_SETTER(calUSenGain, uint16_t)
SYSTEM_SETTER(calUSenOffset, int16_t)
SYSTEM_SETTER(calUSetGain, uint16_t)
SYSTEM_SETTER(calUSetOffset, int16_t)
SYSTEM_SETTER(calISetGain, uint16_t)
SYSTEM_SETTER(calISetOffset, int16_t)
SYSTEM_SETTER(phase, uint16_t)
SYSTEM_SETTER(maxUnom, int16_t)
SYSTEM_SETTER(maxInom, int16_t)
SYSTEM_SETTER(maxUSense, int16_t)
SYSTEM_SETTER(maxUTerminal, int16_t)
SYSTEM_SETTER(maxCurrent, int16_t)
SYSTEM_SETTER(maxTemperature, int16_t)
SYSTEM_SETTER(maxPower, uint16_t)
SYSTEM_SETTER(pwmOffset, int16_t)
SYSTEM_SETTER(calUIntGain, uint16_t)
SYSTEM_SETTER(calUIntOffset, int16_t)
SYSTEM_SETTER(pwmMaxOnTime, uint16_t)
SYSTEM_SETTER(pwmMinPeriod, uint16_t)
#undef SYSTEM_SETTER

bool MODULE_SYSTEM_CONFIG::serialNumber(uint32_t value)
{
    return setParameter32(offsetof(MODULE_SYSTEM_CONFIG_DATA, serialNumber), value,
                          "MODULE_SYSTEM_CONFIG::serialNumber");
}

bool MODULE_SYSTEM_CONFIG::flags(uint32_t value)
{
    return setParameter32(offsetof(MODULE_SYSTEM_CONFIG_DATA, flags), value, "MODULE_SYSTEM_CONFIG::flags");
}

bool MODULE_SYSTEM_CONFIG::exponent(uint16_t value)
{
    // The word is stored at offset 10, so after acceptance its low byte lands in voltageExponent
    // and its high byte in currentExponent.
    return setParameter(offsetof(MODULE_SYSTEM_CONFIG_DATA, voltageExponent), value, "MODULE_SYSTEM_CONFIG::exponent");
}

bool MODULE_SYSTEM_CONFIG::setVoltageExponent(int8_t value)
{
    // Each exponent passes through uint8_t so that sign extension cannot spill into the other
    // byte: voltage -4 with current -12 gives 0xFC | 0xF400 = 0xF4FC.
    const uint16_t word =
        static_cast<uint16_t>(static_cast<uint8_t>(value) | (static_cast<uint8_t>(currentExponent) << 8));
    return exponent(word);
}

bool MODULE_SYSTEM_CONFIG::setCurrentExponent(int8_t value)
{
    const uint16_t word =
        static_cast<uint16_t>(static_cast<uint8_t>(voltageExponent) | (static_cast<uint8_t>(value) << 8));
    return exponent(word);
}

// ---- firmware identity

int MODULE_FIRMWARE::read()
{
    constexpr int size = sizeof(MODULE_FIRMWARE_DATA);
    auto* bytes = reinterpret_cast<uint8_t*>(&firmwareData());
    // Only a full 20-byte read counts; after a short read the name and version are replaced below.
    if (readBytes(channelModuleByte(), FIRMWARE_ADDRESS, 0, bytes, size) == size)
        return READ_OK;
    std::memset(name, 0, sizeof name);
    std::memcpy(name, "! Read Error !", 14);
    std::memset(version, 0, sizeof version);
    return READ_FAULT;
}

void MODULE_FIRMWARE::versionText(char* text, size_t size) const
{
    // The precision 16 bounds the name, which may lack a terminator; the version bytes print from
    // index 3 down to 0, so bytes {4,3,2,1} show as 1.2.3.4.
    std::snprintf(text, size, "%.*s %u.%u.%u.%u", 16, name, version[3], version[2], version[1], version[0]);
}

// ---- the table and the measurement blocks

void resetChannelTable()
{
    // Assigning a default YKR zeroes every data group and sets idModule back to 0xFF and
    // slotSerial to 0.
    channelTable.found = 0;
    for (YKR& record : channelTable.channel)
        record = YKR{};
}

namespace
{
// Runs during static initialisation of this file; the bool exists only so that the registration
// call happens then.
const bool registered = addProgramStateReset(FLOOR_CHANNELS, resetChannelTable);
} // namespace

int readMeasurementBlock(int block, int channel, uint8_t* buffer, int length)
{
    const auto ch = static_cast<uint8_t>(channel);
    int got;
    // With CMD_MEASURE_DIRECT set, every block is read from the channel. Otherwise a cached read
    // starts at CACHE_MEASURE + 4 words per block + 88 words per channel, so block 2 of channel 3
    // is word 0x9042 + 8 + 264 = 0x9152.
    if (fCmdLine & CMD_MEASURE_DIRECT) {
        got = readBlock(static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(CMD_MEASURE_BLOCK0 + block), buffer,
                        length);
    } else if (block == 0 ? ch < controllerSlots : cacheHolds(ch)) {
        // Block 0 comes from the controller for every slot it serves, whatever its size; a slot
        // beyond them (found by -sa) is asked itself, as for the other blocks.
        got = readWords(MODULE_CONTROLLER, CACHE_MEASURE + 4 * static_cast<uint32_t>(block) + CACHE_CHANNEL_WORDS * ch,
                        buffer, length);
    } else {
        // Blocks 1-3 of a channel beyond the cache, and any block beyond the controller's slots,
        // come from the channel itself.
        got = readBlock(static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(CMD_MEASURE_BLOCK0 + block), buffer,
                        length);
    }
    if (got == length)
        return READ_OK;
    // Only block 0 turns a -2 from the read into READ_REFUSED; the same code from blocks 1-3
    // counts as a fault.
    if (block == 0 && got == -2)
        return READ_REFUSED;
    return READ_FAULT;
}
