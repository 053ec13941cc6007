#include "SimChannel.h"

#include "LittleEndian.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace telosim
{

namespace
{

constexpr uint32_t kFirmwareWindow = 0x0000;
constexpr uint32_t kSystemWindow = 0x1000;
constexpr uint32_t kUserWindow = 0x2000;
constexpr uint32_t kWindowSize = 0x1000;

// Temperature model: a thermal resistance to the ambient air and a time constant.
constexpr double kThermalOhms = 1.5;   // degrees Celsius per watt of loss
constexpr double kThermalSeconds = 20; // time constant
constexpr double kIdleLoss = 0.5;      // watts lost with the output off

int16_t toRaw(double value, int8_t exponent)
{
    double y = std::ldexp(value, -exponent);
    if (!(y < 32767.0))
        return 32767;
    if (!(y > -32768.0))
        return -32768;
    return int16_t(y >= 0 ? std::floor(y + 0.5) : std::ceil(y - 0.5));
}

double fromRaw(int16_t raw, int8_t exponent)
{
    return std::ldexp(double(raw), exponent);
}

float getFloat(const uint8_t* p)
{
    uint32_t bits = get32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

void putFloat(uint8_t* p, float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    put32(p, bits);
}

// Which 2-bit field of errorAction governs a supervision bit.
struct Supervision {
    uint16_t bit;
    int shift;
};
constexpr Supervision kSupervision[] = {
    {status::uSenseMin, 0},   {status::uSenseMax, 2}, {status::uModuleMax, 4}, {status::currentMax, 6},
    {status::temperature, 8}, {status::power, 10},    {status::timeout, 14},
};

} // namespace

SimChannel::SimChannel(const ChannelSetup& setup)
    : deviceType(setup.deviceType), id(uint8_t(setup.number)), errors(setup.errors),
      boot(std::make_unique<SimBootloader>(setup.controller, setup.number))
{
    load = setup.loadOhms;
    temp = setup.ambient + kIdleLoss * kThermalOhms;

    static const char name[] = "YKR SimChannel";
    std::memcpy(firmware.data(), name, std::min(sizeof name, size_t(16)));
    // Version 3.2.0.n, stored lowest part first.
    firmware[16] = uint8_t(setup.number);
    firmware[17] = 0;
    firmware[18] = 2;
    firmware[19] = 3;

    const int8_t ve = setup.voltageExponent, ie = setup.currentExponent;
    put32(&system[sys::serialNumber], setup.serialNumber);
    put32(&system[sys::flags], setup.slave ? sys::isSlave : 0);
    put16(&system[sys::moduleId], uint16_t(setup.number));
    system[sys::voltageExponent] = uint8_t(ve);
    system[sys::currentExponent] = uint8_t(ie);
    for (size_t gain :
         {sys::calUModGain, sys::calIModGain, sys::calUSenGain, sys::calUSetGain, sys::calISetGain, sys::calUIntGain})
        put16(&system[gain], 0x8000); // gain 1.0
    put16(&system[sys::maxUnom], uint16_t(toRaw(30.0, ve)));
    put16(&system[sys::maxInom], uint16_t(toRaw(7.5, ie)));
    put16(&system[sys::maxUSense], uint16_t(toRaw(31.0, ve)));
    put16(&system[sys::maxUTerminal], uint16_t(toRaw(31.5, ve)));
    put16(&system[sys::maxCurrent], uint16_t(toRaw(7.8, ie)));
    put16(&system[sys::maxTemperature], 90);
    put16(&system[sys::maxPower], 230);
    put16(&system[sys::pwmOffset], uint16_t(toRaw(1.0, ve)));
    put16(&system[sys::pwmMaxOnTime], 400);
    put16(&system[sys::pwmMinPeriod], 40); // 2 us: 500 kHz

    // Odd channels in group 2, even ones in group 1; nominal voltages 5, 6, 7, 8 V in turn so
    // that the list does not look like a copy of one line.
    put16(&userConfig[user::idGroup], uint16_t(1 + setup.number % 2));
    if (deviceType == 17) {
        putFloat(&userConfig[user::ugain], float(5.0 / 4.0));
        putFloat(&userConfig[user::igain], float(3.0 / 4.0));
    } else {
        put16(&userConfig[user::Unom], uint16_t(toRaw(5.0 + setup.number % 4, ve)));
        put16(&userConfig[user::Inom], uint16_t(toRaw(3.0, ie)));
        put16(&userConfig[user::rampUp], 10);
        put16(&userConfig[user::rampDown], 20);
    }
    put16(&userConfig[user::errorAction], 0x4555); // every supervision switches the channel off
    put16(&userConfig[user::minUSense], 0);
    put16(&userConfig[user::maxUSense], uint16_t(toRaw(30.0, ve)));
    put16(&userConfig[user::maxUModule], uint16_t(toRaw(31.0, ve)));
    put16(&userConfig[user::maxCurrent], uint16_t(toRaw(7.5, ie)));
    put16(&userConfig[user::maxTemperature], 80);
    put16(&userConfig[user::maxPower], 200);
    put16(&userConfig[user::maxTimeout], 0); // no communication supervision
}

uint16_t SimChannel::group() const
{
    return get16(&userConfig[user::idGroup]);
}
uint32_t SimChannel::serialNumber() const
{
    return get32(&system[sys::serialNumber]);
}
bool SimChannel::isSlave() const
{
    return (get32(&system[sys::flags]) & sys::isSlave) != 0;
}

void SimChannel::setMaster(bool master)
{
    uint32_t flags = get32(&system[sys::flags]);
    put32(&system[sys::flags], master ? flags | sys::isMaster : flags & ~sys::isMaster);
}

// --- memory -------------------------------------------------------------------------------

bool SimChannel::readMemory(uint32_t address, uint8_t* out, size_t n) const
{
    for (size_t i = 0; i < n; ++i) {
        uint32_t a = address + uint32_t(i);
        uint32_t window = a / kWindowSize * kWindowSize, offset = a % kWindowSize;
        const uint8_t* image = nullptr;
        size_t size = 0;
        switch (window) {
        case kFirmwareWindow: image = firmware.data(), size = firmware.size(); break;
        case kSystemWindow: image = system.data(), size = system.size(); break;
        case kUserWindow: image = userConfig.data(), size = userConfig.size(); break;
        case SimTrace::kBase: image = trace.bytes().data(), size = trace.bytes().size(); break;
        default: return false;
        }
        // The rest of a window behind its image reads as zero, like unused memory.
        out[i] = offset < size ? image[offset] : 0;
    }
    return true;
}

bool SimChannel::writeMemory(uint32_t address, const uint8_t* data, size_t n)
{
    // Plain memory writes reach the two configuration images only, and only whole; the
    // firmware identity is read only. No range checks here: that is what the ports are for.
    uint8_t* image;
    if (address >= kSystemWindow && address + n <= kSystemWindow + system.size())
        image = &system[address - kSystemWindow];
    else if (address >= kUserWindow && address + n <= kUserWindow + userConfig.size())
        image = &userConfig[address - kUserWindow];
    else if (SimTrace::owns(address, n))
        return trace.write(address, data, n), true;
    else
        return false;
    std::memcpy(image, data, n);
    return true;
}

uint16_t SimChannel::writeParameter(uint32_t port, const uint8_t* data, size_t n)
{
    if (auto refusal = refusals.find(port); refusal != refusals.end() && refusal->second > 0) {
        --refusal->second;
        return result::outOfRange;
    }
    if (n != 2 && n != 4)
        return result::wrongSize;
    if (port >= kSystemWindow && port < kSystemWindow + kWindowSize)
        return systemParameter(port - kSystemWindow, data, n);
    if (port >= kUserWindow && port < kUserWindow + kWindowSize)
        return userParameter(port - kUserWindow, data, n);
    return result::unknownParameter;
}

uint16_t SimChannel::userParameter(size_t offset, const uint8_t* data, size_t n)
{
    const int16_t value = getSigned16(data);
    const uint16_t uvalue = get16(data);
    auto maxOf = [&](size_t sysOffset) { return getSigned16(&system[sysOffset]); };
    bool ok = true;

    if (deviceType == 17 && (offset == user::ugain || offset == user::igain)) {
        if (n != 4)
            return result::wrongSize;
        float f = getFloat(data);
        if (!std::isfinite(f) || f < 0 || f > 100)
            return result::outOfRange;
        std::memcpy(&userConfig[offset], data, 4);
        return result::accepted;
    }
    if (deviceType == 17 && (offset == user::Inom || offset == user::rampDown))
        return result::unknownParameter; // the upper halves of the two scaling factors

    switch (offset) {
    case user::idGroup: ok = uvalue >= 1 && uvalue <= 127; break;
    case user::Unom: ok = value >= 0 && value <= maxOf(sys::maxUnom); break;
    case user::Inom: ok = value >= 0 && value <= maxOf(sys::maxInom); break;
    case user::minUSense: ok = value <= maxOf(sys::maxUSense); break;
    case user::maxUSense: ok = value >= 0 && value <= maxOf(sys::maxUSense); break;
    case user::maxUModule: ok = value >= 0 && value <= maxOf(sys::maxUTerminal); break;
    case user::maxCurrent: ok = value >= 0 && value <= maxOf(sys::maxCurrent); break;
    case user::maxTemperature: ok = value <= maxOf(sys::maxTemperature); break;
    case user::maxPower: ok = uvalue <= get16(&system[sys::maxPower]); break;
    case user::rampUp:
    case user::rampDown:
    case user::errorAction:
    case user::maxTimeout:
    case user::flags: break;
    default: return result::unknownParameter;
    }
    if (n != 2)
        return result::wrongSize;
    if (!ok)
        return result::outOfRange;
    put16(&userConfig[offset], uvalue);
    return result::accepted;
}

uint16_t SimChannel::systemParameter(size_t offset, const uint8_t* data, size_t n)
{
    if (offset == sys::serialNumber || offset == sys::flags) {
        if (n != 4)
            return result::wrongSize;
        if (offset == sys::serialNumber && get32(data) == 0)
            return result::outOfRange; // 0 marks an empty slot in the controller's cache
        std::memcpy(&system[offset], data, 4);
        return result::accepted;
    }
    if (offset == sys::moduleId)
        return result::unknownParameter; // changed only by the module-id assignment
    if (offset % 2 != 0 || offset < sys::voltageExponent || offset > sys::pwmMinPeriod)
        return result::unknownParameter;
    if (n != 2)
        return result::wrongSize;
    if (offset == sys::voltageExponent) {
        auto sane = [](int8_t e) { return e >= -30 && e <= 15; };
        if (!sane(int8_t(data[0])) || !sane(int8_t(data[1])))
            return result::outOfRange;
    }
    std::memcpy(&system[offset], data, 2);
    return result::accepted;
}

bool SimChannel::readBlock(int block, uint8_t* out, size_t n) const
{
    if (block < 0 || block > 3 || n > 8)
        return false;
    uint8_t all[kMeasureSize];
    measurement(all);
    std::memcpy(out, all + 8 * block, n);
    return true;
}

uint16_t SimChannel::statusWord() const
{
    return uint16_t((on ? status::on : 0) | (inhibited ? status::inhibit : 0) | stateBits | liveErrors | latched);
}

void SimChannel::measurement(uint8_t out[kMeasureSize]) const
{
    std::memset(out, 0, kMeasureSize);
    put16(out + 0, statusWord());
    const double sense = reported(uOut, errors.uSense, sys::calUSenGain, sys::calUSenOffset, vExp());
    const double current = reported(iOut, errors.iModule, sys::calIModGain, sys::calIModOffset, iExp());
    const double terminal = reported(terminalVolts(), errors.uModule, sys::calUModGain, sys::calUModOffset, vExp());
    put16(out + 2, uint16_t(toRaw(sense, vExp())));
    put16(out + 4, uint16_t(toRaw(current, iExp())));
    put16(out + 6, uint16_t(toRaw(terminal, vExp())));
    put16(out + 8, uint16_t(toRaw(temp, 0)));
    put16(out + 16, rx0Overflow);
    put16(out + 18, rx1Overflow);
    put32(out + 20, rx0Count);
    // Device types 16 and 18 report their idle counter here, the others a second receive counter.
    put32(out + 24, deviceType == 16 || deviceType == 18 ? idle : rx1Count);
    put32(out + 28, mainCounter);
}

// --- commands -----------------------------------------------------------------------------

bool SimChannel::command(uint16_t commandWord, bool global)
{
    switch (commandWord) {
    case word::on: switchOn(); return true;
    case word::off: switchOff(false); return true;
    case word::three: return true; // accepted; it changes nothing on this channel
    case word::inhibitOn:
    case word::inhibitOff:
        // A channel can be told to ignore the inhibit that goes to all channels or a group.
        if (global && (get16(&userConfig[user::flags]) & user::disableGlobalInhibit))
            return true;
        if (commandWord == word::inhibitOn) {
            // Inhibit is a hard off: the output drops at once and the channel stays off
            // when the inhibit is lifted.
            inhibited = true;
            on = false;
            uSet = 0;
        } else {
            inhibited = false;
        }
        return true;
    case word::testMode: ++testWords; return true;
    default: return false;
    }
}

void SimChannel::switchOn()
{
    if (inhibited)
        return; // an inhibited channel stays off
    on = true;
    latched = 0;
    liveErrors = 0; // a condition still present trips again
}

void SimChannel::switchOff(bool immediate)
{
    on = false;
    if (immediate || (get16(&userConfig[user::flags]) & user::switchOffNoRamp))
        uSet = 0;
}

void SimChannel::tripOff()
{
    switchOff(true);
}

void SimChannel::assign(uint8_t newId, uint16_t newGroup)
{
    id = newId;
    put16(&system[sys::moduleId], newId);
    put16(&userConfig[user::idGroup], newGroup);
}

void SimChannel::countFrame(bool direct)
{
    if (direct)
        ++rx0Count;
    else
        ++rx1Count;
}

// --- physics ------------------------------------------------------------------------------

double SimChannel::volts(size_t userOffset) const
{
    return fromRaw(getSigned16(&userConfig[userOffset]), vExp());
}
double SimChannel::sysVolts(size_t sysOffset) const
{
    return fromRaw(getSigned16(&system[sysOffset]), vExp());
}
double SimChannel::amps(size_t userOffset) const
{
    return fromRaw(getSigned16(&userConfig[userOffset]), iExp());
}
double SimChannel::sysAmps(size_t sysOffset) const
{
    return fromRaw(getSigned16(&system[sysOffset]), iExp());
}

double SimChannel::reported(double truth, const LinearError& error, size_t gainOffset, size_t offsetOffset,
                            int8_t e) const
{
    return reportedValue(truth, error, get16(&system[gainOffset]), fromRaw(getSigned16(&system[offsetOffset]), e));
}

double SimChannel::setValue(double nominal, const LinearError& error, size_t gainOffset, size_t offsetOffset,
                            int8_t e) const
{
    return std::max(
        0.0, outputValue(nominal, error, get16(&system[gainOffset]), fromRaw(getSigned16(&system[offsetOffset]), e)));
}

// Device type 17 keeps scaling factors where the others keep the set values: its channels
// regulate to 4 V per unit of voltage scaling and limit at 4 A per unit of current scaling,
// without ramps. With the internal sense connection the channel regulates its terminal voltage
// through the internal set-value converter.
double SimChannel::nominalVolts() const
{
    double v = deviceType == 17 ? 4.0 * getFloat(&userConfig[user::ugain]) : volts(user::Unom);
    v = std::clamp(v, 0.0, std::max(0.0, sysVolts(sys::maxUnom)));
    if (get16(&userConfig[user::flags]) & user::internalSense)
        return setValue(v, errors.uInternal, sys::calUIntGain, sys::calUIntOffset, vExp());
    return setValue(v, errors.uSet, sys::calUSetGain, sys::calUSetOffset, vExp());
}

double SimChannel::nominalAmps() const
{
    double a = deviceType == 17 ? 4.0 * getFloat(&userConfig[user::igain]) : amps(user::Inom);
    a = std::clamp(a, 0.0, std::max(0.0, sysAmps(sys::maxInom)));
    return setValue(a, errors.iSet, sys::calISetGain, sys::calISetOffset, iExp());
}

double SimChannel::rampUpRate() const
{
    return deviceType == 17 ? 0 : get16(&userConfig[user::rampUp]);
}
double SimChannel::rampDownRate() const
{
    return deviceType == 17 ? 0 : get16(&userConfig[user::rampDown]);
}

FailureAction SimChannel::step(double dt, double sinceHost, double ambient)
{
    // Ramp the set point towards its target; a rate of 0 means no ramp.
    const double target = on && !inhibited ? nominalVolts() : 0.0;
    if (uSet < target) {
        double rate = rampUpRate();
        uSet = rate > 0 ? std::min(target, uSet + rate * dt) : target;
    } else if (uSet > target) {
        double rate = rampDownRate();
        uSet = rate > 0 ? std::max(target, uSet - rate * dt) : target;
    }
    stateBits = 0;
    if (uSet < target)
        stateBits |= status::rising;
    else if (uSet > target)
        stateBits |= status::falling;

    // Output into the load, limited to the nominal current.
    const double limit = nominalAmps();
    if (uSet <= 0) {
        uOut = 0;
        iOut = 0;
    } else if (!(load > 0)) { // short circuit
        uOut = 0;
        iOut = limit;
        stateBits |= status::currentLimit;
    } else if (uSet / load > limit) {
        iOut = limit;
        uOut = limit * load;
        stateBits |= status::currentLimit;
    } else {
        uOut = uSet;
        // Sensing at the terminals, the cable's drop is not regulated out.
        if ((get16(&userConfig[user::flags]) & user::internalSense) && !std::isinf(load))
            uOut = uSet * load / (load + kCableOhms);
        iOut = std::isinf(load) ? 0.0 : uOut / load;
    }

    // The hot spot follows the losses: a fixed part, a share of the output power and a resistive part.
    const double loss = kIdleLoss + 0.08 * uOut * iOut + 0.2 * iOut * iOut;
    const double settled = ambient + kThermalOhms * loss;
    temp += (settled - temp) * (1.0 - std::exp(-dt / kThermalSeconds));

    // Firmware counters: the main loop runs at about 100 kHz and idles less under load.
    counterCarry += dt * 1e5;
    uint32_t loops = uint32_t(counterCarry);
    counterCarry -= loops;
    mainCounter += loops;
    idle += uint32_t(loops * (0.6 - 0.2 * std::min(1.0, iOut / 8.0)));

    // Supervision against the user limits.
    uint16_t live = 0;
    const bool settledOutput = !(stateBits & (status::rising | status::falling));
    if (on && settledOutput && uOut < volts(user::minUSense))
        live |= status::uSenseMin;
    if (uOut > volts(user::maxUSense))
        live |= status::uSenseMax;
    if (terminalVolts() > volts(user::maxUModule))
        live |= status::uModuleMax;
    if (iOut > amps(user::maxCurrent))
        live |= status::currentMax;
    if (temp > getSigned16(&userConfig[user::maxTemperature]))
        live |= status::temperature;
    if (uOut * iOut > get16(&userConfig[user::maxPower]))
        live |= status::power;
    const uint16_t maxTimeout = get16(&userConfig[user::maxTimeout]);
    if (maxTimeout != 0 && sinceHost > maxTimeout) // seconds without a frame from the host
        live |= status::timeout;

    const uint16_t raised = live & ~liveErrors;
    liveErrors = live;
    const uint16_t actions = get16(&userConfig[user::errorAction]);
    FailureAction strongest = FailureAction::ignore;
    for (const Supervision& s : kSupervision) {
        if (!(raised & s.bit))
            continue;
        auto action = FailureAction((actions >> s.shift) & 3);
        if (action == FailureAction::ignore)
            continue;
        latched |= s.bit; // stays visible until the channel is switched on again
        strongest = std::max(strongest, action);
    }
    if (strongest != FailureAction::ignore)
        tripOff();
    trace.step(dt, toRaw(uOut, vExp()), toRaw(terminalVolts(), vExp()), toRaw(iOut, iExp()));
    return strongest;
}

} // namespace telosim
