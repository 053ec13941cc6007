#pragma once
// One regulator channel of the simulated supply: its firmware identity, system and user
// configuration as the byte images the host reads and writes, its measurement blocks, the
// parameter write ports, the command words, and a small physical model (ramped output into a
// resistive load, current limit, temperature, supervision with failure actions).

#include "CalibrationErrors.h"
#include "SimBootloader.h"
#include "SimTrace.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

namespace telosim
{

// Byte offsets in the user configuration image (64 bytes at channel address 0x2000).
namespace user
{
constexpr size_t idGroup = 0, Unom = 2, ugain = 2, Inom = 4, rampUp = 6, igain = 6, rampDown = 8, errorAction = 10,
                 minUSense = 12, maxUSense = 14, maxUModule = 16, maxCurrent = 18, maxTemperature = 20, maxPower = 22,
                 maxTimeout = 26, flags = 28;
constexpr size_t size = 64;
// Bits of the user flags word.
constexpr uint16_t switchOffNoRamp = 0x0001, internalSense = 0x0008, disableGlobalInhibit = 0x0020;
} // namespace user

// Byte offsets in the system configuration image (64 bytes at channel address 0x1000).
namespace sys
{
constexpr size_t serialNumber = 0, flags = 4, moduleId = 8, voltageExponent = 10, currentExponent = 11,
                 calUModGain = 12, calUModOffset = 14, calIModGain = 16, calIModOffset = 18, calUSenGain = 20,
                 calUSenOffset = 22, calUSetGain = 24, calUSetOffset = 26, calISetGain = 28, calISetOffset = 30,
                 phase = 32, maxUnom = 34, maxInom = 36, maxUSense = 38, maxUTerminal = 40, maxCurrent = 42,
                 maxTemperature = 44, maxPower = 46, pwmOffset = 48, calUIntGain = 50, calUIntOffset = 52,
                 pwmMaxOnTime = 54, pwmMinPeriod = 56;
constexpr size_t size = 64;
// Bits of the system flags word.
constexpr uint32_t isMaster = 0x0004, isSlave = 0x0008;
} // namespace sys

constexpr size_t kFirmwareSize = 20;
constexpr size_t kMeasureSize = 32;

// Bits of the status word (measurement block 0).
namespace status
{
constexpr uint16_t on = 0x0001, rising = 0x0002, falling = 0x0004, currentLimit = 0x0008, inhibit = 0x0010,
                   timeout = 0x0100, power = 0x0400, uSenseMin = 0x0800, uSenseMax = 0x1000, uModuleMax = 0x2000,
                   currentMax = 0x4000, temperature = 0x8000;
}

// Results of the parameter write ports (0 = accepted).
namespace result
{
constexpr uint16_t accepted = 0;
constexpr uint16_t unknownParameter = 1; // no writable field at that offset
constexpr uint16_t wrongSize = 2;        // the field is 2 bytes wide and 4 were sent, or the other way round
constexpr uint16_t outOfRange = 3;       // the value lies outside what the channel allows
} // namespace result

// The 2-bit failure actions of the user errorAction word.
enum class FailureAction { ignore = 0, channelOff = 1, groupOff = 2, allOff = 3 };

// Command words.
namespace word
{
constexpr uint16_t on = 1, off = 2, three = 3, inhibitOn = 4, inhibitOff = 20, testMode = 0x0550;
}

struct ChannelSetup {
    int number = 0;
    int deviceType = 16;
    uint32_t serialNumber = 0;
    int8_t voltageExponent = -10;
    int8_t currentExponent = -12;
    bool slave = false;
    double loadOhms = 5.0;
    double ambient = 25.0;
    ChannelErrors errors;  // the converters' hidden errors
    int controller = 4011; // the channel controller the bootloader model is: 4011 or 4013
};

class SimChannel
{
public:
    explicit SimChannel(const ChannelSetup& setup);

    uint8_t moduleId() const { return id; }
    uint16_t group() const;
    uint32_t serialNumber() const;
    bool isSlave() const;
    bool isOn() const { return on; }

    // Channel memory, address space 0. False when the channel refuses the access.
    bool readMemory(uint32_t address, uint8_t* out, size_t n) const;
    bool writeMemory(uint32_t address, const uint8_t* data, size_t n);
    // Parameter write port, address space 1: base 0x1000 (system) or 0x2000 (user) plus the
    // field's byte offset. Returns the port's 16-bit result.
    uint16_t writeParameter(uint32_t port, const uint8_t* data, size_t n);
    // The next `count` writes to this parameter port are refused as out of range, whatever
    // their value (a test's stand-in for a channel that will not take a value).
    void refuseParameter(uint32_t port, int count) { refusals[port] = count; }
    // Measurement block 0-3, the first n of its 8 bytes. False for n above 8.
    bool readBlock(int block, uint8_t* out, size_t n) const;
    void measurement(uint8_t out[kMeasureSize]) const;
    uint16_t statusWord() const;

    // A command word. `global`: it came as a broadcast or to a group. False for an unknown word.
    bool command(uint16_t commandWord, bool global);
    // Switched off by a failure action somewhere: no ramp.
    void tripOff();
    void assign(uint8_t newId, uint16_t newGroup);
    void setMaster(bool master);
    // Counts a frame that reached the channel, directly or as a broadcast or group command.
    void countFrame(bool direct);

    // Advances the model by dt seconds; `sinceHost` is the time since the host's last frame.
    // Returns the strongest failure action that a newly raised supervision bit asks for; the
    // channel has then already switched itself off.
    FailureAction step(double dt, double sinceHost, double ambient);

    double senseVolts() const { return uOut; }
    double terminalVolts() const { return uOut + iOut * kCableOhms; }
    double amperes() const { return iOut; }
    double temperature() const { return temp; }
    double loadOhms() const { return load; }
    void setLoad(double ohms) { load = ohms; }
    uint32_t testModeWords() const { return testWords; }
    const ChannelErrors& calibrationErrors() const { return errors; }
    // The controller as the firmware update sees it.
    SimBootloader& bootloader() const { return *boot; }

    const std::array<uint8_t, kFirmwareSize>& firmwareImage() const { return firmware; }
    const std::array<uint8_t, sys::size>& systemImage() const { return system; }
    const std::array<uint8_t, user::size>& userImage() const { return userConfig; }
    SimTrace& traceBuffer() { return trace; }

private:
    std::map<uint32_t, int> refusals;
    static constexpr double kCableOhms = 0.02;

    double volts(size_t userOffset) const;
    double sysVolts(size_t sysOffset) const;
    double amps(size_t userOffset) const;
    double sysAmps(size_t sysOffset) const;
    double nominalVolts() const;
    double nominalAmps() const;
    // A measurement as the channel reports it, through its converter and calibration pair.
    double reported(double truth, const LinearError& error, size_t gainOffset, size_t offsetOffset, int8_t e) const;
    double setValue(double nominal, const LinearError& error, size_t gainOffset, size_t offsetOffset, int8_t e) const;
    double rampUpRate() const;
    double rampDownRate() const;
    int8_t vExp() const { return int8_t(system[sys::voltageExponent]); }
    int8_t iExp() const { return int8_t(system[sys::currentExponent]); }
    uint16_t userParameter(size_t offset, const uint8_t* data, size_t n);
    uint16_t systemParameter(size_t offset, const uint8_t* data, size_t n);
    void switchOn();
    void switchOff(bool immediate);

    int deviceType;
    uint8_t id;
    ChannelErrors errors;
    std::array<uint8_t, kFirmwareSize> firmware{};
    std::array<uint8_t, sys::size> system{};
    std::array<uint8_t, user::size> userConfig{};

    bool on = false;
    bool inhibited = false;
    double uSet = 0; // the ramped set point
    double uOut = 0;
    double iOut = 0;
    double temp = 25;
    double load;
    uint16_t stateBits = 0;  // rising, falling, current limit
    uint16_t liveErrors = 0; // supervision conditions present now
    uint16_t latched = 0;    // conditions that switched the channel off, kept until it is switched on
    uint16_t rx0Overflow = 0, rx1Overflow = 0;
    uint32_t rx0Count = 0, rx1Count = 0, idle = 0, mainCounter = 0;
    double counterCarry = 0;
    uint32_t testWords = 0;
    std::unique_ptr<SimBootloader> boot;
    SimTrace trace;
};

} // namespace telosim
