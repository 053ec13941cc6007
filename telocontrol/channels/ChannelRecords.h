#pragma once
// The copy of each regulator channel: class YKR, built of four parameter groups over the raw
// images of the channel's memory blocks, sharing one CHANNEL_BASE with the module id and the
// conversions between raw 16-bit values and volts or amperes. The 127 records form the
// channel table.
//
// The data records are device formats: byte-exact, little-endian, checked below.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "the device records are little-endian images");

// Measurement blocks 0-3, 8 bytes each.
struct MODULE_MEASURE_DATA {
    uint16_t status;
    int16_t uSense;
    int16_t iModule;
    int16_t uModule;
    int16_t temperature;
    uint8_t unused10[6];
    uint16_t rx0Overflow;
    uint16_t rx1Overflow;
    uint32_t rx0Count;
    uint32_t idle; // rx1Count on device types other than 16 and 18
    uint32_t mainCounter;
};

// User configuration, 64 bytes at channel address 0x2000. On device type 17 the bytes of
// Unom/Inom hold the float ugain and those of rampUp/rampDown the float igain.
struct MODULE_USER_CONFIG_DATA {
    uint16_t idGroup;
    int16_t Unom;
    int16_t Inom;
    uint16_t rampUp;
    uint16_t rampDown;
    uint16_t errorAction;
    int16_t minUSense;
    int16_t maxUSense;
    int16_t maxUModule;
    int16_t maxCurrent;
    int16_t maxTemperature;
    uint16_t maxPower;
    uint8_t unused24[2];
    uint16_t maxTimeout;
    uint16_t flags;
    uint8_t unused30[34];
};

// System (factory) configuration with calibration, 64 bytes at channel address 0x1000.
struct MODULE_SYSTEM_CONFIG_DATA {
    uint32_t serialNumber;
    uint32_t flags;
    uint16_t moduleId;
    int8_t voltageExponent;
    int8_t currentExponent;
    uint16_t calUModGain;
    int16_t calUModOffset;
    uint16_t calIModGain;
    int16_t calIModOffset;
    uint16_t calUSenGain;
    int16_t calUSenOffset;
    uint16_t calUSetGain;
    int16_t calUSetOffset;
    uint16_t calISetGain;
    int16_t calISetOffset;
    uint16_t phase;
    int16_t maxUnom;
    int16_t maxInom;
    int16_t maxUSense;
    int16_t maxUTerminal;
    int16_t maxCurrent;
    int16_t maxTemperature;
    uint16_t maxPower;
    int16_t pwmOffset;
    uint16_t calUIntGain;
    int16_t calUIntOffset;
    uint16_t pwmMaxOnTime;
    uint16_t pwmMinPeriod;
    uint8_t unused58[6];
};

// Firmware identity, 20 bytes at channel address 0, read only.
struct MODULE_FIRMWARE_DATA {
    char name[16]; // not necessarily terminated
    uint8_t version[4];
};

static_assert(sizeof(MODULE_MEASURE_DATA) == 32);
static_assert(offsetof(MODULE_MEASURE_DATA, status) == 0);
static_assert(offsetof(MODULE_MEASURE_DATA, uSense) == 2);
static_assert(offsetof(MODULE_MEASURE_DATA, iModule) == 4);
static_assert(offsetof(MODULE_MEASURE_DATA, uModule) == 6);
static_assert(offsetof(MODULE_MEASURE_DATA, temperature) == 8);
static_assert(offsetof(MODULE_MEASURE_DATA, rx0Overflow) == 16);
static_assert(offsetof(MODULE_MEASURE_DATA, rx1Overflow) == 18);
static_assert(offsetof(MODULE_MEASURE_DATA, rx0Count) == 20);
static_assert(offsetof(MODULE_MEASURE_DATA, idle) == 24);
static_assert(offsetof(MODULE_MEASURE_DATA, mainCounter) == 28);

static_assert(sizeof(MODULE_USER_CONFIG_DATA) == 64);
static_assert(offsetof(MODULE_USER_CONFIG_DATA, idGroup) == 0);
static_assert(offsetof(MODULE_USER_CONFIG_DATA, Unom) == 2);
static_assert(offsetof(MODULE_USER_CONFIG_DATA, Inom) == 4);
static_assert(offsetof(MODULE_USER_CONFIG_DATA, rampUp) == 6);
static_assert(offsetof(MODULE_USER_CONFIG_DATA, rampDown) == 8);
static_assert(offsetof(MODULE_USER_CONFIG_DATA, errorAction) == 10);
static_assert(offsetof(MODULE_USER_CONFIG_DATA, minUSense) == 12);
static_assert(offsetof(MODULE_USER_CONFIG_DATA, maxUSense) == 14);
static_assert(offsetof(MODULE_USER_CONFIG_DATA, maxUModule) == 16);
static_assert(offsetof(MODULE_USER_CONFIG_DATA, maxCurrent) == 18);
static_assert(offsetof(MODULE_USER_CONFIG_DATA, maxTemperature) == 20);
static_assert(offsetof(MODULE_USER_CONFIG_DATA, maxPower) == 22);
static_assert(offsetof(MODULE_USER_CONFIG_DATA, maxTimeout) == 26);
static_assert(offsetof(MODULE_USER_CONFIG_DATA, flags) == 28);

static_assert(sizeof(MODULE_SYSTEM_CONFIG_DATA) == 64);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, serialNumber) == 0);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, flags) == 4);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, moduleId) == 8);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, voltageExponent) == 10);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, currentExponent) == 11);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, calUModGain) == 12);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, calUModOffset) == 14);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, calIModGain) == 16);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, calIModOffset) == 18);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, calUSenGain) == 20);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, calUSenOffset) == 22);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, calUSetGain) == 24);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, calUSetOffset) == 26);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, calISetGain) == 28);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, calISetOffset) == 30);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, phase) == 32);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, maxUnom) == 34);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, maxInom) == 36);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, maxUSense) == 38);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, maxUTerminal) == 40);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, maxCurrent) == 42);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, maxTemperature) == 44);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, maxPower) == 46);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, pwmOffset) == 48);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, calUIntGain) == 50);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, calUIntOffset) == 52);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, pwmMaxOnTime) == 54);
static_assert(offsetof(MODULE_SYSTEM_CONFIG_DATA, pwmMinPeriod) == 56);

static_assert(sizeof(MODULE_FIRMWARE_DATA) == 20);
static_assert(offsetof(MODULE_FIRMWARE_DATA, name) == 0);
static_assert(offsetof(MODULE_FIRMWARE_DATA, version) == 16);

// Status word bits of measurement block 0.
constexpr uint16_t STATUS_ON = 1u << 0;
constexpr uint16_t STATUS_UP = 1u << 1;
constexpr uint16_t STATUS_DOWN = 1u << 2;
constexpr uint16_t STATUS_ILIMIT = 1u << 3;
constexpr uint16_t STATUS_INHIBIT = 1u << 4;
constexpr uint16_t STATUS_RESERVED = 1u << 5;
constexpr uint16_t STATUS_SYNCHRONIZED = 1u << 6;
constexpr uint16_t STATUS_SELFTEST_FAILED = 1u << 7;
constexpr uint16_t STATUS_TIMEOUT = 1u << 8;
constexpr uint16_t STATUS_RESERVED_ERROR = 1u << 9;
constexpr uint16_t STATUS_POWER_MAX = 1u << 10;
constexpr uint16_t STATUS_USENSE_MIN = 1u << 11;
constexpr uint16_t STATUS_USENSE_MAX = 1u << 12;
constexpr uint16_t STATUS_UMODULE_MAX = 1u << 13;
constexpr uint16_t STATUS_IMODULE_MAX = 1u << 14;
constexpr uint16_t STATUS_TEMPERATURE_MAX = 1u << 15;

// System configuration flags.
constexpr uint32_t SYSTEM_FLAG_IS_SLAVE = 1u << 3;

// Channel memory and the controller's cache.
constexpr uint32_t FIRMWARE_ADDRESS = 0x0000;
constexpr uint32_t SYSTEM_CONFIG_ADDRESS = 0x1000;
constexpr uint32_t USER_CONFIG_ADDRESS = 0x2000;
constexpr uint32_t CACHE_CHANNEL_WORDS = 88;
constexpr uint32_t CACHE_USER_CONFIG = 0x9002;
constexpr uint32_t CACHE_SYSTEM_CONFIG = 0x9022;
constexpr uint32_t CACHE_MEASURE = 0x9042;
constexpr uint32_t CACHE_STATUS_WORDS = 0x9052;

// Results of the channel reads.
constexpr int READ_OK = 0;
constexpr int READ_FAULT = 30;
constexpr int READ_REFUSED = 1053;

class MODULE
{
public:
    uint16_t idModule = 0xFF; // 0 ... 126 once assigned
};

class COMMUNICATE
{
};

class CHANNEL_BASE : public MODULE, public COMMUNICATE
{
public:
    virtual double toVolts(int raw) const = 0;
    virtual double toAmperes(int raw) const = 0;
    virtual int fromVolts(double value) const = 0;
    virtual int fromAmperes(double value) const = 0;

protected:
    CHANNEL_BASE() = default;
    CHANNEL_BASE(const CHANNEL_BASE&) = default;
    CHANNEL_BASE& operator=(const CHANNEL_BASE&) = default;
    ~CHANNEL_BASE() = default;
    // The module byte that addresses this channel.
    uint8_t channelModuleByte() const { return static_cast<uint8_t>(0x80 | (idModule & 0xFF)); }
};

class MODULE_MEASURE : public MODULE_MEASURE_DATA, public virtual CHANNEL_BASE
{
public:
    MODULE_MEASURE() : MODULE_MEASURE_DATA{} {}
    MODULE_MEASURE_DATA& measureData() { return *this; }
    const MODULE_MEASURE_DATA& measureData() const { return *this; }

    double getUSense() const { return toVolts(uSense); }
    double getIModule() const { return toAmperes(iModule); }
    double getUModule() const { return toVolts(uModule); }
};

class MODULE_USER_CONFIG : public MODULE_USER_CONFIG_DATA, public virtual CHANNEL_BASE
{
public:
    MODULE_USER_CONFIG() : MODULE_USER_CONFIG_DATA{} {}
    MODULE_USER_CONFIG_DATA& userData() { return *this; }
    const MODULE_USER_CONFIG_DATA& userData() const { return *this; }

    // 0, or 30 when fewer than 64 bytes arrived (the record keeps what did).
    int read();

    // Generic setters: write the field at byte `offset` and store it once the channel accepted
    // it. A refusal is reported only when a name is given.
    bool setParameter(int offset, uint16_t value, const char* name = nullptr);
    bool setParameter32(int offset, uint32_t value, const char* name = nullptr);

    // Setters named after their fields (raw values).
    bool idGroup(uint16_t value);
    bool Unom(int16_t value);
    bool ugain(float value);
    bool Inom(int16_t value);
    bool rampUp(uint16_t value);
    bool igain(float value);
    bool rampDown(uint16_t value);
    bool errorAction(uint16_t value);
    bool minUSense(int16_t value);
    bool maxUSense(int16_t value);
    bool maxUModule(int16_t value);
    bool maxCurrent(int16_t value);
    bool maxTemperature(int16_t value);
    bool maxPower(uint16_t value);
    bool maxTimeout(uint16_t value);
    bool flags(uint16_t value);

    // The floats that overlay Unom/Inom and rampUp/rampDown on device type 17.
    float getUgain() const;
    float getIgain() const;

    // Physical units. A value that is not a finite number writes nothing (false, no report).
    double getUnom() const { return toVolts(MODULE_USER_CONFIG_DATA::Unom); }
    double getInom() const { return toAmperes(MODULE_USER_CONFIG_DATA::Inom); }
    double getMinUSense() const { return toVolts(MODULE_USER_CONFIG_DATA::minUSense); }
    double getMaxUSense() const { return toVolts(MODULE_USER_CONFIG_DATA::maxUSense); }
    double getMaxUModule() const { return toVolts(MODULE_USER_CONFIG_DATA::maxUModule); }
    double getMaxCurrent() const { return toAmperes(MODULE_USER_CONFIG_DATA::maxCurrent); }
    bool setUnom(double volts) { return std::isfinite(volts) && Unom(static_cast<int16_t>(fromVolts(volts))); }
    bool setInom(double amperes) { return std::isfinite(amperes) && Inom(static_cast<int16_t>(fromAmperes(amperes))); }
    bool setMinUSense(double volts)
    {
        return std::isfinite(volts) && minUSense(static_cast<int16_t>(fromVolts(volts)));
    }
    bool setMaxUSense(double volts)
    {
        return std::isfinite(volts) && maxUSense(static_cast<int16_t>(fromVolts(volts)));
    }
    bool setMaxUModule(double volts)
    {
        return std::isfinite(volts) && maxUModule(static_cast<int16_t>(fromVolts(volts)));
    }
    bool setMaxCurrent(double amperes)
    {
        return std::isfinite(amperes) && maxCurrent(static_cast<int16_t>(fromAmperes(amperes)));
    }

    static constexpr uint32_t parameterBase = USER_CONFIG_ADDRESS;
};

class MODULE_SYSTEM_CONFIG : public MODULE_SYSTEM_CONFIG_DATA, public virtual CHANNEL_BASE
{
public:
    MODULE_SYSTEM_CONFIG() : MODULE_SYSTEM_CONFIG_DATA{} {}
    MODULE_SYSTEM_CONFIG_DATA& systemData() { return *this; }
    const MODULE_SYSTEM_CONFIG_DATA& systemData() const { return *this; }

    int read();

    bool setParameter(int offset, uint16_t value, const char* name = nullptr);
    bool setParameter32(int offset, uint32_t value, const char* name = nullptr);

    bool serialNumber(uint32_t value);
    bool flags(uint32_t value);
    // The exponent word: voltage exponent in the low byte, current exponent in the high byte.
    bool exponent(uint16_t value);
    // Each writes the whole exponent word with the other byte unchanged.
    bool setVoltageExponent(int8_t value);
    bool setCurrentExponent(int8_t value);
    bool calUModGain(uint16_t value);
    bool calUModOffset(int16_t value);
    bool calIModGain(uint16_t value);
    bool calIModOffset(int16_t value);
    bool calUSenGain(uint16_t value);
    bool calUSenOffset(int16_t value);
    bool calUSetGain(uint16_t value);
    bool calUSetOffset(int16_t value);
    bool calISetGain(uint16_t value);
    bool calISetOffset(int16_t value);
    bool phase(uint16_t value);
    bool maxUnom(int16_t value);
    bool maxInom(int16_t value);
    bool maxUSense(int16_t value);
    bool maxUTerminal(int16_t value);
    bool maxCurrent(int16_t value);
    bool maxTemperature(int16_t value);
    bool maxPower(uint16_t value);
    bool pwmOffset(int16_t value);
    bool calUIntGain(uint16_t value);
    bool calUIntOffset(int16_t value);
    bool pwmMaxOnTime(uint16_t value);
    bool pwmMinPeriod(uint16_t value);

    // Physical units. A value that is not a finite number writes nothing (false, no report).
    double getPwmOffset() const { return toVolts(MODULE_SYSTEM_CONFIG_DATA::pwmOffset); }
    double getCalUSenOffset() const { return toVolts(MODULE_SYSTEM_CONFIG_DATA::calUSenOffset); }
    double getCalUModOffset() const { return toVolts(MODULE_SYSTEM_CONFIG_DATA::calUModOffset); }
    double getCalIModOffset() const { return toAmperes(MODULE_SYSTEM_CONFIG_DATA::calIModOffset); }
    double getCalUSetOffset() const { return toVolts(MODULE_SYSTEM_CONFIG_DATA::calUSetOffset); }
    double getCalUIntOffset() const { return toVolts(MODULE_SYSTEM_CONFIG_DATA::calUIntOffset); }
    double getCalISetOffset() const { return toAmperes(MODULE_SYSTEM_CONFIG_DATA::calISetOffset); }
    double getMaxUnom() const { return toVolts(MODULE_SYSTEM_CONFIG_DATA::maxUnom); }
    double getMaxInom() const { return toAmperes(MODULE_SYSTEM_CONFIG_DATA::maxInom); }
    double getMaxUSense() const { return toVolts(MODULE_SYSTEM_CONFIG_DATA::maxUSense); }
    double getMaxUTerminal() const { return toVolts(MODULE_SYSTEM_CONFIG_DATA::maxUTerminal); }
    double getMaxCurrent() const { return toAmperes(MODULE_SYSTEM_CONFIG_DATA::maxCurrent); }
    bool setPwmOffset(double volts)
    {
        return std::isfinite(volts) && pwmOffset(static_cast<int16_t>(fromVolts(volts)));
    }
    bool setCalUSenOffset(double volts)
    {
        return std::isfinite(volts) && calUSenOffset(static_cast<int16_t>(fromVolts(volts)));
    }
    bool setCalUModOffset(double volts)
    {
        return std::isfinite(volts) && calUModOffset(static_cast<int16_t>(fromVolts(volts)));
    }
    bool setCalIModOffset(double amperes)
    {
        return std::isfinite(amperes) && calIModOffset(static_cast<int16_t>(fromAmperes(amperes)));
    }
    bool setCalUSetOffset(double volts)
    {
        return std::isfinite(volts) && calUSetOffset(static_cast<int16_t>(fromVolts(volts)));
    }
    bool setCalUIntOffset(double volts)
    {
        return std::isfinite(volts) && calUIntOffset(static_cast<int16_t>(fromVolts(volts)));
    }
    bool setCalISetOffset(double amperes)
    {
        return std::isfinite(amperes) && calISetOffset(static_cast<int16_t>(fromAmperes(amperes)));
    }
    bool setMaxUnom(double volts) { return std::isfinite(volts) && maxUnom(static_cast<int16_t>(fromVolts(volts))); }
    bool setMaxInom(double amperes)
    {
        return std::isfinite(amperes) && maxInom(static_cast<int16_t>(fromAmperes(amperes)));
    }
    bool setMaxUSense(double volts)
    {
        return std::isfinite(volts) && maxUSense(static_cast<int16_t>(fromVolts(volts)));
    }
    bool setMaxUTerminal(double volts)
    {
        return std::isfinite(volts) && maxUTerminal(static_cast<int16_t>(fromVolts(volts)));
    }
    bool setMaxCurrent(double amperes)
    {
        return std::isfinite(amperes) && maxCurrent(static_cast<int16_t>(fromAmperes(amperes)));
    }

    static constexpr uint32_t parameterBase = SYSTEM_CONFIG_ADDRESS;
};

class MODULE_FIRMWARE : public MODULE_FIRMWARE_DATA, public virtual CHANNEL_BASE
{
public:
    MODULE_FIRMWARE() : MODULE_FIRMWARE_DATA{} {}
    MODULE_FIRMWARE_DATA& firmwareData() { return *this; }
    const MODULE_FIRMWARE_DATA& firmwareData() const { return *this; }

    // 0; or 30 with the name "! Read Error !" and version 0.0.0.0 when fewer than 20 bytes came.
    int read();
    // "%.*s %u.%u.%u.%u": the name (16 characters at most) and the version bytes 19, 18, 17, 16.
    void versionText(char* text, size_t size) const;
};

class YKR : public MODULE_MEASURE, public MODULE_USER_CONFIG, public MODULE_SYSTEM_CONFIG, public MODULE_FIRMWARE
{
public:
    YKR() = default;
    YKR(const YKR&) = default;
    YKR& operator=(const YKR&) = default;

    double toVolts(int raw) const override;
    double toAmperes(int raw) const override;
    int fromVolts(double value) const override;
    int fromAmperes(double value) const override;

    bool present() const { return slotSerial != 0; }
    bool isSlave() const { return (MODULE_SYSTEM_CONFIG_DATA::flags & SYSTEM_FLAG_IS_SLAVE) != 0; }

    // What the poll knows of the measurement group: nothing yet, the last poll answered, or the
    // last poll failed (the group then keeps the values of an earlier poll, if there was one).
    enum class PollState : uint8_t { NotPolled, Answered, NoAnswer };
    PollState pollState = PollState::NotPolled;
    bool measured = false; // the measurement group holds values of an answered poll
    bool answering() const { return pollState == PollState::Answered; }

    int32_t slotSerial = 0; // 0 empty slot, -1 found but serial not read yet, else the serial number
    int32_t lineY = 0;      // y of the channel's line in the main window
    uint32_t cacheWord0 = 0;
    uint32_t cacheWord1 = 0;
};

// raw x 2^exponent, exactly.
double scaleRaw(int raw, int exponent);
// x / 2^exponent rounded half away from zero, clamped to -32768 ... 32767.
int unscaleValue(double value, int exponent);

struct CHANNEL_TABLE {
    int32_t found = 0;
    YKR channel[127];
};
extern CHANNEL_TABLE channelTable;
constexpr int channelCount = 127;

// Back to the state at program start: every record empty with idModule 0xFF; for tests and a
// new connection.
void resetChannelTable();

// Measurement block k (0 ... 3) of a channel, from the channel itself when fCmdLine has 0x0100,
// else from the controller's cache. 0 when `length` bytes arrived; for block 0, 1053 when the
// channel refused; else 30.
int readMeasurementBlock(int block, int channel, uint8_t* buffer, int length);
inline int readMeasurementBlock0(int channel, uint8_t* buffer, int length)
{
    return readMeasurementBlock(0, channel, buffer, length);
}
inline int readMeasurementBlock1(int channel, uint8_t* buffer, int length)
{
    return readMeasurementBlock(1, channel, buffer, length);
}
inline int readMeasurementBlock2(int channel, uint8_t* buffer, int length)
{
    return readMeasurementBlock(2, channel, buffer, length);
}
inline int readMeasurementBlock3(int channel, uint8_t* buffer, int length)
{
    return readMeasurementBlock(3, channel, buffer, length);
}
