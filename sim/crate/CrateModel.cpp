/*
 * Simulates a crate controller's state and maps it onto SNMP objects: a static table gives each
 * object its name, OID, syntax, writability and index kind, and free functions convert between
 * instances, OIDs, dotted names and text values. CrateModel holds outputs, sensors, fans,
 * addresses and communities, and derives time-dependent readings such as ramps, uptime and bus
 * reset from its clock. Each read, each write and each successful forced change runs update(),
 * which applies output supervision and the sensor cutoff, so a reading that crosses its limits
 * trips before it is reported. SNMP sets pass checkWrite and then apply. The control input uses
 * store, which sets writable objects without checkWrite's range checks, and force, which also sets
 * read-only ones directly.
 */
#include "CrateModel.h"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zaxsim
{

namespace
{

// Builds an OID below the crate root by appending the given sub-identifiers, e.g. {3, 2, 1, 5} for
// the outputVoltage column.
Oid crateOid(std::initializer_list<uint32_t> tail)
{
    Oid oid = crateRootOid();
    oid.insert(oid.end(), tail);
    return oid;
}

// Appends one column number to the system group OID; sysName is column 5.
Oid systemOid(uint32_t column)
{
    Oid oid = systemGroupOid();
    oid.push_back(column);
    return oid;
}

// Nominal voltages of the outputs, repeated for crates with more outputs.
constexpr float nominalVoltages[] = {5.0f, 3.3f, 12.0f, 12.0f, 5.0f, 3.3f, 24.0f, 48.0f};
// Starting temperatures of the sensors, assigned by position in the constructor.
constexpr int32_t sensorTemperatures[] = {27, 30, 26, 29, 25, 28, 24, 31};

// Status bits the model sets itself in outputStatus and sysStatus values; any other bit appears
// only through latched failures or forced values.
constexpr uint32_t outputOnBit = 0x1;
constexpr uint32_t outputFailureMinSense = 0x4;
constexpr uint32_t outputFailureMaxSense = 0x8;
constexpr uint32_t outputRampUpBit = 0x800;
constexpr uint32_t outputRampDownBit = 0x1000;
constexpr uint32_t systemOnBit = 0x1;
constexpr uint32_t systemOutputFailure = 0x10;
constexpr uint32_t systemFanTrayFailure = 0x20;
constexpr uint32_t systemBusReset = 0x200;

// Upper bounds for the range checks in checkWrite and force: fan speed values, output and
// supervision voltages, and community name length.
constexpr int32_t fanLimit = 20000;
constexpr float voltageLimit = 100.0f;
constexpr size_t communityNameLimit = 32;

float roundToHundredths(float value)
{
    return std::round(value * 100.0f) / 100.0f;
}

// True when every character lies between space and tilde; an empty string counts as printable.
bool printable(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7f;
    });
}

std::string dottedAddress(uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xff, (address >> 8) & 0xff,
                  address & 0xff);
    return text;
}

// Accepts a whole-string integer in the base strtoll picks with base 0, so "0x10" is 16 and "010"
// is 8; trailing text, an empty string or overflow yields nothing.
std::optional<long long> parseInteger(std::string_view text)
{
    // strtoll needs a terminated string, which a string_view does not promise.
    std::string copy(text);
    if (copy.empty())
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(copy.c_str(), &end, 0);
    if (errno != 0 || end == copy.c_str() || *end != '\0')
        return std::nullopt;
    return value;
}

// Six groups of two hexadecimal digits separated by '-' or ':' (a MAC address).
std::optional<std::string> parseHexOctets(std::string_view text)
{
    // Only the exact 17-character form such as "01-02-03-04-05-06" is taken: six two-digit hex
    // groups at offsets 0, 3, ..., 15, with a separator at each offset i*3-1.
    if (text.size() != 17)
        return std::nullopt;
    std::string octets;
    for (size_t i = 0; i < 6; ++i) {
        if (i > 0 && text[i * 3 - 1] != '-' && text[i * 3 - 1] != ':')
            return std::nullopt;
        unsigned value = 0;
        auto [ptr, ec] = std::from_chars(text.data() + i * 3, text.data() + i * 3 + 2, value, 16);
        // from_chars must consume both digits of a group; "1g" stops after one digit and is
        // rejected.
        if (ec != std::errc() || ptr != text.data() + i * 3 + 2)
            return std::nullopt;
        octets.push_back(static_cast<char>(value));
    }
    return octets;
}

bool isIn(int32_t value, int32_t low, int32_t high)
{
    return value >= low && value <= high;
}

// Tells whether the Value variant holds the alternative matching the object's syntax; callers
// refuse any other with WrongType or a message.
bool holdsSyntax(Syntax syntax, const Value& value)
{
    switch (syntax) {
    case Syntax::Integer: return std::holds_alternative<int32_t>(value);
    case Syntax::Float: return std::holds_alternative<float>(value);
    case Syntax::OctetString: return std::holds_alternative<std::string>(value);
    case Syntax::Bits: return std::holds_alternative<Bits>(value);
    case Syntax::IpAddress: return std::holds_alternative<IpAddress>(value);
    case Syntax::TimeTicks: return std::holds_alternative<TimeTicks>(value);
    case Syntax::ObjectId: return std::holds_alternative<ObjectId>(value);
    }
    return false;
}

// Every output drives a 10 ohm load through leads of 10 milliohms each way.
constexpr float loadResistance = 10.0f;
constexpr float leadResistance = 0.02f;

// Current through the load alone; the two leads add 0.02 ohm in total, so a 5 V sense reading
// gives 0.5 A and a terminal reading of 5.01 V.
float loadCurrent(float senseVoltage)
{
    return senseVoltage / loadResistance;
}

} // namespace

// The array position equals the SNMP error-status code, so 17 gives "notWritable"; codes outside 0
// to 18 come back as their decimal number.
std::string errorStatusName(int status)
{
    static const char* names[] = {"noError",
                                  "tooBig",
                                  "noSuchName",
                                  "badValue",
                                  "readOnly",
                                  "genErr",
                                  "noAccess",
                                  "wrongType",
                                  "wrongLength",
                                  "wrongEncoding",
                                  "wrongValue",
                                  "noCreation",
                                  "inconsistentValue",
                                  "resourceUnavailable",
                                  "commitFailed",
                                  "undoFailed",
                                  "authorizationError",
                                  "notWritable",
                                  "inconsistentName"};
    if (status >= 0 && static_cast<size_t>(status) < std::size(names))
        return names[status];
    return std::to_string(status);
}

// Built once on first call and shared by all callers. Column OIDs stop before the index, which
// instanceOid appends; row order does not matter for walks because instances() sorts by OID.
const std::vector<ObjectInfo>& objectTable()
{
    using S = Syntax;
    using I = IndexKind;
    static const std::vector<ObjectInfo> table{
        {Obj::sysDescr, "sysDescr", systemOid(1), S::OctetString, false, I::Scalar},
        {Obj::sysObjectID, "sysObjectID", systemOid(2), S::ObjectId, false, I::Scalar},
        {Obj::sysUpTime, "sysUpTime", systemOid(3), S::TimeTicks, false, I::Scalar},
        {Obj::sysName, "sysName", systemOid(5), S::OctetString, false, I::Scalar},
        {Obj::sysMainSwitch, "sysMainSwitch", crateOid({1, 1}), S::Integer, true, I::Scalar},
        {Obj::sysStatus, "sysStatus", crateOid({1, 2}), S::Bits, false, I::Scalar},
        {Obj::sysVmeSysReset, "sysVmeSysReset", crateOid({1, 3}), S::Integer, true, I::Scalar},
        {Obj::outputNumber, "outputNumber", crateOid({3, 1}), S::Integer, false, I::Scalar},
        {Obj::outputName, "outputName", crateOid({3, 2, 1, 2}), S::OctetString, false, I::Output},
        {Obj::outputStatus, "outputStatus", crateOid({3, 2, 1, 3}), S::Bits, false, I::Output},
        {Obj::outputMeasurementSenseVoltage, "outputMeasurementSenseVoltage", crateOid({3, 2, 1, 4}), S::Float, false,
         I::Output},
        {Obj::outputVoltage, "outputVoltage", crateOid({3, 2, 1, 5}), S::Float, true, I::Output},
        {Obj::outputSupervisionBehavior, "outputSupervisionBehavior", crateOid({3, 2, 1, 6}), S::Integer, true,
         I::Output},
        {Obj::outputSupervisionMinSenseVoltage, "outputSupervisionMinSenseVoltage", crateOid({3, 2, 1, 7}), S::Float,
         true, I::Output},
        {Obj::outputSupervisionMaxSenseVoltage, "outputSupervisionMaxSenseVoltage", crateOid({3, 2, 1, 8}), S::Float,
         true, I::Output},
        {Obj::outputMeasurementTerminalVoltage, "outputMeasurementTerminalVoltage", crateOid({3, 2, 1, 9}), S::Float,
         false, I::Output},
        {Obj::outputMeasurementCurrent, "outputMeasurementCurrent", crateOid({3, 2, 1, 10}), S::Float, false,
         I::Output},
        {Obj::sensorNumber, "sensorNumber", crateOid({4, 1}), S::Integer, false, I::Scalar},
        {Obj::sensorTemperature, "sensorTemperature", crateOid({4, 2, 1, 2}), S::Integer, false, I::Sensor},
        {Obj::sensorStatus, "sensorStatus", crateOid({4, 2, 1, 3}), S::Integer, false, I::Sensor},
        {Obj::sensorWarningThreshold, "sensorWarningThreshold", crateOid({4, 2, 1, 4}), S::Integer, true, I::Sensor},
        {Obj::sensorAlarmThreshold, "sensorAlarmThreshold", crateOid({4, 2, 1, 5}), S::Integer, true, I::Sensor},
        {Obj::sensorFailureThreshold, "sensorFailureThreshold", crateOid({4, 2, 1, 6}), S::Integer, true, I::Sensor},
        {Obj::ipDynamicAddress, "ipDynamicAddress", crateOid({5, 1}), S::IpAddress, false, I::Scalar},
        {Obj::ipStaticAddress, "ipStaticAddress", crateOid({5, 2}), S::IpAddress, true, I::Scalar},
        {Obj::macAddress, "macAddress", crateOid({5, 3}), S::OctetString, false, I::Scalar},
        {Obj::snmpCommunityName, "snmpCommunityName", crateOid({5, 4, 1, 2}), S::OctetString, false, I::Community},
        {Obj::fanNumberOfFans, "fanNumberOfFans", crateOid({6, 1}), S::Integer, false, I::Scalar},
        {Obj::fanNominalSpeed, "fanNominalSpeed", crateOid({6, 2}), S::Integer, true, I::Scalar},
        {Obj::fanMinSpeed, "fanMinSpeed", crateOid({6, 3}), S::Integer, true, I::Scalar},
        {Obj::fanMaxSpeed, "fanMaxSpeed", crateOid({6, 4}), S::Integer, true, I::Scalar},
        {Obj::fanConfigMinSpeed, "fanConfigMinSpeed", crateOid({6, 5}), S::Integer, false, I::Scalar},
        {Obj::fanConfigMaxSpeed, "fanConfigMaxSpeed", crateOid({6, 6}), S::Integer, false, I::Scalar},
        {Obj::fanSpeed, "fanSpeed", crateOid({6, 7, 1, 2}), S::Integer, false, I::Fan},
    };
    return table;
}

// Linear search over the table; a missing row ends the process rather than returning a reference
// to nothing.
const ObjectInfo& objectInfo(Obj id)
{
    for (const auto& info : objectTable())
        if (info.id == id)
            return info;
    std::abort(); // every Obj has a row
}

// Matches the exact, case-sensitive object name and returns a pointer into the static table, which
// lives for the whole run.
const ObjectInfo* findObject(std::string_view name)
{
    for (const auto& info : objectTable())
        if (name == info.name)
            return &info;
    return nullptr;
}

// Maps a model index to the last OID sub-identifier: scalars get 0, outputs are stored from 0 but
// numbered from 1 on the wire, so output 0 is sub-id 1, and sensors, fans and communities already
// count from 1.
uint32_t instanceSubId(IndexKind kind, uint32_t index)
{
    switch (kind) {
    case IndexKind::Scalar: return 0;
    case IndexKind::Output: return index + 1;
    default: return index;
    }
}

Oid instanceOid(const Instance& instance)
{
    Oid oid = instance.object->oid;
    oid.push_back(instanceSubId(instance.object->index, instance.index));
    return oid;
}

// Produces the readable name the control input uses, e.g. output 0 of outputVoltage is
// "outputVoltage.u0", sensor 2 is "sensorTemperature.temp2" and community 3 is
// "snmpCommunityName.3".
std::string instanceName(const Instance& instance)
{
    std::string name = instance.object->name;
    switch (instance.object->index) {
    case IndexKind::Scalar: return name + ".0";
    case IndexKind::Output: return name + ".u" + std::to_string(instance.index);
    case IndexKind::Sensor: return name + ".temp" + std::to_string(instance.index);
    default: return name + "." + std::to_string(instance.index);
    }
}

// Reverses instanceName and also accepts the numeric suffix of the OID, so "outputVoltage.1" and
// "outputVoltage.u0" both give output index 0. It checks only the form, not whether the instance
// exists in the current model.
std::optional<Instance> parseInstanceName(std::string_view name)
{
    // Drops a module prefix up to and including the first "::".
    if (auto module = name.find("::"); module != std::string_view::npos)
        name.remove_prefix(module + 2);
    auto dot = name.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    const ObjectInfo* object = findObject(name.substr(0, dot));
    if (!object)
        return std::nullopt;
    std::string_view suffix = name.substr(dot + 1);
    bool labelled = false;
    // The labels are optional and belong to one kind each, so "fanSpeed.u1" keeps its "u" and
    // fails the number parse below.
    if (object->index == IndexKind::Output && suffix.starts_with("u")) {
        suffix.remove_prefix(1);
        labelled = true;
    } else if (object->index == IndexKind::Sensor && suffix.starts_with("temp")) {
        suffix.remove_prefix(4);
        labelled = true;
    }
    uint32_t number = 0;
    auto [ptr, ec] = std::from_chars(suffix.data(), suffix.data() + suffix.size(), number);
    // An empty suffix, a sign, trailing text or a number above 2^32-1 is rejected.
    if (suffix.empty() || ec != std::errc() || ptr != suffix.data() + suffix.size())
        return std::nullopt;
    switch (object->index) {
    case IndexKind::Scalar:
        if (number != 0)
            return std::nullopt;
        break;
    case IndexKind::Output:
        if (!labelled) { // the numeric form is the index value, output number + 1
            if (number == 0)
                return std::nullopt;
            --number;
        }
        break;
    // Sensors, fans and communities count from 1 in both forms, so "sensorTemperature.temp0" is
    // rejected here as well.
    default:
        if (number == 0)
            return std::nullopt;
        break;
    }
    return Instance{object, number};
}

// Renders a value as the text the control output shows; most forms read back through parseValue
// for the same syntax, e.g. "0x15" for Bits and ".1.3.6.1" for an object identifier.
std::string formatValue(const Value& value)
{
    struct Formatter {
        std::string operator()(int32_t v) const { return std::to_string(v); }
        std::string operator()(float v) const
        {
            char text[32];
            // to_chars without a format gives the shortest text that reads back as the same float.
            auto [ptr, ec] = std::to_chars(text, text + sizeof text, v);
            return ec == std::errc() ? std::string(text, ptr) : std::string("?");
        }
        // Non-printable strings become dash-separated hex such as "00-1A-FF"; only six-octet
        // results match parseHexOctets when read back.
        std::string operator()(const std::string& v) const
        {
            if (printable(v))
                return v;
            std::string hex;
            char octet[4];
            for (size_t i = 0; i < v.size(); ++i) {
                std::snprintf(octet, sizeof octet, i ? "-%02X" : "%02X", static_cast<unsigned char>(v[i]));
                hex += octet;
            }
            return hex;
        }
        std::string operator()(const Bits& v) const
        {
            char text[16];
            std::snprintf(text, sizeof text, "0x%x", v.bits);
            return text;
        }
        std::string operator()(const IpAddress& v) const { return dottedAddress(v.address); }
        std::string operator()(const TimeTicks& v) const { return std::to_string(v.ticks); }
        std::string operator()(const ObjectId& v) const
        {
            std::string text;
            for (auto id : v.ids)
                text += "." + std::to_string(id);
            return text;
        }
    };
    return std::visit(Formatter{}, value);
}

// Parses control-input text according to the object's syntax and returns nothing when the text
// does not fit; an octet string always succeeds.
std::optional<Value> parseValue(Syntax syntax, std::string_view text)
{
    switch (syntax) {
    case Syntax::Integer: {
        auto v = parseInteger(text);
        // parseInteger yields a long long, so this range check keeps the cast from truncating a
        // value such as 4294967296.
        if (!v || *v < INT32_MIN || *v > INT32_MAX)
            return std::nullopt;
        return Value{static_cast<int32_t>(*v)};
    }
    case Syntax::Float: {
        std::string copy(text);
        char* end = nullptr;
        float v = std::strtof(copy.c_str(), &end);
        // The empty check keeps "" from reading as 0.0, and the end check refuses trailing text
        // such as "5V"; strtof also accepts "nan" and "inf", which checkWrite and force reject
        // later.
        if (copy.empty() || *end != '\0')
            return std::nullopt;
        return Value{v};
    }
    case Syntax::Bits:
    case Syntax::TimeTicks: {
        auto v = parseInteger(text);
        // Bits and TimeTicks share the unsigned 32-bit range, so "-1" and "0x100000000" are
        // refused.
        if (!v || *v < 0 || *v > UINT32_MAX)
            return std::nullopt;
        if (syntax == Syntax::Bits)
            return Value{Bits{static_cast<uint32_t>(*v)}};
        return Value{TimeTicks{static_cast<uint32_t>(*v)}};
    }
    case Syntax::IpAddress: {
        in_addr address{};
        // inet_pton takes only the full dotted-quad form and yields network order; ntohl turns it
        // into the host order the model stores.
        if (inet_pton(AF_INET, std::string(text).c_str(), &address) != 1)
            return std::nullopt;
        return Value{IpAddress{ntohl(address.s_addr)}};
    }
    case Syntax::OctetString:
        // Seventeen-character MAC-style text becomes six raw octets; any other text is kept as
        // typed.
        if (auto octets = parseHexOctets(text))
            return Value{*octets};
        return Value{std::string(text)};
    // Accepts an optional leading dot, then decimal sub-ids separated by single dots, e.g.
    // ".1.3.6.1" gives {1, 3, 6, 1}; "1..3" and fewer than two sub-ids are refused.
    case Syntax::ObjectId: {
        ObjectId oid;
        std::string_view rest = text;
        if (rest.starts_with("."))
            rest.remove_prefix(1);
        while (!rest.empty()) {
            uint32_t id = 0;
            auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
            if (ec != std::errc())
                return std::nullopt;
            oid.ids.push_back(id);
            rest.remove_prefix(ptr - rest.data());
            if (rest.empty())
                break;
            // The character after a number must be a dot with something after it, so "1.3." fails
            // instead of ending the loop on an empty rest.
            if (rest.front() != '.' || rest.size() == 1)
                return std::nullopt;
            rest.remove_prefix(1);
        }
        if (oid.ids.size() < 2)
            return std::nullopt;
        return Value{oid};
    }
    }
    return std::nullopt;
}

// Clamps the options into the ranges the model supports and fills in factory defaults;
// clockFunction may be empty, in which case now() uses the steady clock.
CrateModel::CrateModel(CrateOptions options, Clock clockFunction)
    : opts(std::move(options)), clock(std::move(clockFunction))
{
    // At most 128 outputs and 12 fans; 12 matches the fixed size of fanStuck below and the range
    // force allows for fanNumberOfFans.
    opts.outputs = std::clamp(opts.outputs, 1, 128);
    opts.fans = std::clamp(opts.fans, 0, 12);
    if (opts.rampTime.count() < 0)
        opts.rampTime = {};
    started = now();
    outputs.resize(opts.outputs);
    for (size_t i = 0; i < outputs.size(); ++i) {
        Output& output = outputs[i];
        // Nominal voltages cycle through the eight entries, so output 8 gets 5.0 V again; the
        // limits are 90 and 110 percent, e.g. 12 V gives 10.8 and 13.2.
        output.nominal = nominalVoltages[i % std::size(nominalVoltages)];
        output.minSense = roundToHundredths(output.nominal * 0.9f);
        output.maxSense = roundToHundredths(output.nominal * 1.1f);
        output.on = true;
        // Placing the last switch one full ramp in the past makes ramping() false from the start,
        // so no output reports a ramp bit or a partial voltage.
        output.changed = started - opts.rampTime; // the crate starts settled
    }
    // Sensors are stored from 0 but addressed from 1, so sensor n lives in sensors[n - 1].
    sensors.resize(sensorCount);
    for (size_t i = 0; i < sensors.size(); ++i)
        sensors[i].temperature = sensorTemperatures[i];
    fanNumber = opts.fans;
    // One entry per possible fan whatever fanNumber is, so raising fanNumberOfFans later needs no
    // resize; -1 means the fan follows fanTarget().
    fanStuck.assign(12, -1);
    // Slots 0 and 1 are communities 1 and 2, the only ones accessOf checks; force refuses to
    // change them.
    communities[0] = opts.readCommunity;
    communities[1] = opts.writeCommunity;
    // The factory names of the supervision and output communities; 5 and 6 are unset.
    communities[2] = "hestrel";
    communities[3] = "vorondo";
    description = "V-AR-NO-K crate controller (simulated), " + std::to_string(opts.outputs) + " outputs, " +
                  std::to_string(sensorCount) + " temperature sensors, " + std::to_string(opts.fans) + " fans";
}

// Lets the caller supply its own clock; all ramp, uptime and bus reset timing goes through here.
std::chrono::steady_clock::time_point CrateModel::now() const
{
    return clock ? clock() : std::chrono::steady_clock::now();
}

// Valid indices per kind: outputs 0 to count-1, sensors 1 to their count, fans 1 to fanNumber
// (none when it is 0), communities 1 to 6; a null object never exists.
bool CrateModel::exists(const Instance& instance) const
{
    if (!instance.object)
        return false;
    switch (instance.object->index) {
    case IndexKind::Scalar: return instance.index == 0;
    case IndexKind::Output: return instance.index < outputs.size();
    case IndexKind::Sensor: return instance.index >= 1 && instance.index <= sensors.size();
    case IndexKind::Fan: return instance.index >= 1 && static_cast<int>(instance.index) <= fanNumber;
    case IndexKind::Community: return instance.index >= 1 && instance.index <= 6;
    }
    return false;
}

// Lists every existing instance by probing indices from each kind's first index until exists()
// fails, so it relies on each kind's indices being contiguous.
std::vector<Instance> CrateModel::instances() const
{
    std::vector<std::pair<Oid, Instance>> all;
    for (const auto& object : objectTable()) {
        uint32_t first = object.index == IndexKind::Scalar || object.index == IndexKind::Output ? 0 : 1;
        for (uint32_t index = first;; ++index) {
            Instance instance{&object, index};
            if (!exists(instance))
                break;
            all.emplace_back(instanceOid(instance), instance);
        }
    }
    // The table is not in OID order, so sorting here makes the result follow OID order rather than
    // table order.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Instance> ordered;
    ordered.reserve(all.size());
    for (auto& entry : all)
        ordered.push_back(entry.second);
    return ordered;
}

// Caches the sorted instances with their OIDs. Only the fan count can change which instances exist
// after construction, so the cache is rebuilt whenever it differs from the count it was last built
// for.
const std::vector<std::pair<Oid, Instance>>& CrateModel::orderedInstances()
{
    if (orderedFans != fanNumber) {
        ordered.clear();
        for (const Instance& instance : instances())
            ordered.emplace_back(instanceOid(instance), instance);
        orderedFans = fanNumber;
    }
    return ordered;
}

// Returns the strongest access the community grants; the write community is tried first, so if
// both options name the same string it grants Write.
Access CrateModel::accessOf(std::string_view community) const
{
    // Compares without stopping at the first difference, so that the time taken tells nothing.
    auto same = [](std::string_view a, const std::string& b) {
        // An empty configured community never matches, not even an empty request; a length
        // mismatch returns at once, so timing can reveal only the length.
        if (b.empty() || a.size() != b.size())
            return false;
        unsigned char diff = 0;
        for (size_t i = 0; i < a.size(); ++i)
            diff |= static_cast<unsigned char>(a[i] ^ b[i]);
        return diff == 0;
    };
    if (same(community, communities[1]))
        return Access::Write;
    if (same(community, communities[0]))
        return Access::Read;
    return Access::None;
}

// TimeTicks count hundredths of a second, so 12345 ms gives 1234; the cast to 32 bits wraps after
// about 497 days.
uint32_t CrateModel::upTimeTicks()
{
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now() - started).count();
    return static_cast<uint32_t>(elapsed / 10);
}

// No ramp when rampTime is zero; otherwise an output ramps for rampTime after its last switch.
bool CrateModel::ramping(const Output& output, std::chrono::steady_clock::time_point at) const
{
    return opts.rampTime.count() > 0 && at - output.changed < opts.rampTime;
}

// Interpolates linearly from the voltage at the switch to the target: with rampFrom 0, a 5 V
// target and a 1 s ramp, 0.25 s after switching on reads 1.25 V. The target includes any forced
// offset and is never below zero.
float CrateModel::senseVoltage(const Output& output, std::chrono::steady_clock::time_point at) const
{
    float target = output.on ? std::max(0.0f, output.nominal + output.senseOffset) : 0.0f;
    if (!ramping(output, at))
        return target;
    float progress = std::chrono::duration<float>(at - output.changed) / std::chrono::duration<float>(opts.rampTime);
    return output.rampFrom + (target - output.rampFrom) * progress;
}

// Starting the new ramp from the present reading, even mid-ramp, keeps the voltage continuous; a
// switch to the state the output is already in returns early and does not restart a ramp.
void CrateModel::switchOutput(Output& output, bool on, std::chrono::steady_clock::time_point at)
{
    if (output.on == on)
        return;
    output.rampFrom = senseVoltage(output, at);
    output.on = on;
    output.changed = at;
}

// Switching on clears each output's trip and turns every output on; switching off turns them all
// off and keeps latched failures unless the crate was off already.
void CrateModel::setMainSwitch(bool on)
{
    auto at = now();
    if (!on && !mainSwitch) {
        // Switching off a crate that is off already acknowledges every failure.
        for (auto& output : outputs)
            output.latched = 0;
    }
    mainSwitch = on;
    for (auto& output : outputs) {
        if (on)
            output.tripped = false;
        switchOutput(output, on, at);
    }
}

// Performs one supervision action taken from two bits of outputSupervisionBehavior: 1 switches off
// this output, 2 every output, 3 the main switch; 0 does nothing. index must be a valid output.
void CrateModel::applyAction(int action, size_t index)
{
    auto at = now();
    switch (action) {
    case 1:
        outputs[index].tripped = true;
        switchOutput(outputs[index], false, at);
        break;
    case 2: // the outputs of the crate form one group
        for (auto& output : outputs) {
            output.tripped = true;
            switchOutput(output, false, at);
        }
        break;
    case 3: setMainSwitch(false); break;
    default: break;
    }
}

// Supervises the outputs at the current time, skipping any that are off or still ramping, so a
// ramp never trips its own limits. A low reading latches the min failure bit and runs the action
// in behavior bits 0-1, a high one the max bit and bits 2-3; e.g. behavior 0x4 switches only this
// output off when it reads too high.
void CrateModel::update()
{
    auto at = now();
    for (size_t i = 0; i < outputs.size(); ++i) {
        Output& output = outputs[i];
        if (!output.on || ramping(output, at))
            continue;
        float voltage = senseVoltage(output, at);
        if (voltage < output.minSense) {
            output.latched |= outputFailureMinSense;
            applyAction(output.behavior & 3, i);
        }
        // The low-voltage action may already have switched this output off, in which case the high
        // check is skipped.
        if (output.on && voltage > output.maxSense) {
            output.latched |= outputFailureMaxSense;
            applyAction((output.behavior >> 2) & 3, i);
        }
    }
    checkSensors();
}

// A sensor at its failure threshold switches the whole crate off; nothing is done while the main
// switch is already off.
void CrateModel::checkSensors()
{
    if (!mainSwitch)
        return;
    for (const auto& sensor : sensors)
        if (sensorStatus(sensor) == 4) {
            setMainSwitch(false);
            return;
        }
}

// Thresholds are checked from the highest down: with warning 40, alarm 50 and failure 60, a
// reading of 45 gives 2 and 60 gives 4.
int32_t CrateModel::sensorStatus(const Sensor& sensor) const
{
    if (sensor.temperature == -128)
        return 0; // no sensor connected
    if (sensor.temperature >= sensor.failure)
        return 4;
    if (sensor.temperature >= sensor.alarm)
        return 3;
    if (sensor.temperature >= sensor.warning)
        return 2;
    return 1;
}

// Fans stop when the crate is off or the nominal speed is 0. Otherwise the nominal is held within
// min and max, with max raised to min when lower so clamp gets a valid range, e.g. nominal 3000,
// min 1200, max 2800 gives 2800.
int32_t CrateModel::fanTarget() const
{
    if (!mainSwitch || fanNominal == 0)
        return 0;
    return std::clamp(fanNominal, fanMin, std::max(fanMin, fanMax));
}

// fan counts from 1; a forced speed of 0 or more overrides the target, while -1 lets the fan
// follow it.
int32_t CrateModel::fanSpeed(int fan) const
{
    int32_t stuck = fanStuck[fan - 1];
    return stuck >= 0 ? stuck : fanTarget();
}

// Combines latched failures and forced bits with the live on bit and a ramp bit that follows the
// direction of the last switch.
uint32_t CrateModel::outputStatus(const Output& output)
{
    auto at = now();
    uint32_t bits = output.latched | output.forced;
    if (output.on)
        bits |= outputOnBit;
    if (ramping(output, at))
        bits |= output.on ? outputRampUpBit : outputRampDownBit;
    return bits;
}

// The fan tray failure is raised when any present fan runs below half the target, e.g. target 3000
// with one fan forced to 1400; with the fans stopped the target is 0 and it is never raised.
uint32_t CrateModel::systemStatus()
{
    uint32_t bits = systemForced;
    if (mainSwitch)
        bits |= systemOnBit;
    for (const auto& output : outputs)
        if (output.latched)
            bits |= systemOutputFailure;
    int32_t target = fanTarget();
    for (int fan = 1; fan <= fanNumber; ++fan)
        if (target > 0 && fanSpeed(fan) < target / 2)
            bits |= systemFanTrayFailure;
    if (now() < busResetUntil)
        bits |= systemBusReset;
    return bits;
}

// Returns nothing for an instance that does not exist; otherwise runs supervision first so the
// value reflects any trip due by now. access matters only for community names.
std::optional<Value> CrateModel::read(const Instance& instance, Access access)
{
    if (!exists(instance))
        return std::nullopt;
    update();
    const uint32_t n = instance.index;
    switch (instance.object->id) {
    case Obj::sysDescr: return Value{description};
    case Obj::sysObjectID: return Value{ObjectId{crateControllerOid()}};
    case Obj::sysUpTime: return Value{TimeTicks{upTimeTicks()}};
    case Obj::sysName: return Value{opts.sysName};
    case Obj::sysMainSwitch: return Value{int32_t{mainSwitch ? 1 : 0}};
    case Obj::sysStatus: return Value{Bits{systemStatus(), 2}};
    case Obj::sysVmeSysReset: return Value{int32_t{now() < busResetUntil ? 1 : 0}};
    case Obj::outputNumber: return Value{static_cast<int32_t>(outputs.size())};
    // Names count from 0, so output index 0 is "U0" while its OID sub-id is 1.
    case Obj::outputName: return Value{"U" + std::to_string(n)};
    case Obj::outputStatus: return Value{Bits{outputStatus(outputs[n]), 2}};
    case Obj::outputMeasurementSenseVoltage: return Value{senseVoltage(outputs[n], now())};
    case Obj::outputVoltage: return Value{outputs[n].nominal};
    case Obj::outputSupervisionBehavior: return Value{outputs[n].behavior};
    case Obj::outputSupervisionMinSenseVoltage: return Value{outputs[n].minSense};
    case Obj::outputSupervisionMaxSenseVoltage: return Value{outputs[n].maxSense};
    case Obj::outputMeasurementTerminalVoltage: {
        const float sense = senseVoltage(outputs[n], now());
        return Value{sense + loadCurrent(sense) * leadResistance};
    }
    case Obj::outputMeasurementCurrent: return Value{loadCurrent(senseVoltage(outputs[n], now()))};
    case Obj::sensorNumber: return Value{static_cast<int32_t>(sensors.size())};
    case Obj::sensorTemperature: return Value{sensors[n - 1].temperature};
    case Obj::sensorStatus: return Value{sensorStatus(sensors[n - 1])};
    case Obj::sensorWarningThreshold: return Value{sensors[n - 1].warning};
    case Obj::sensorAlarmThreshold: return Value{sensors[n - 1].alarm};
    case Obj::sensorFailureThreshold: return Value{sensors[n - 1].failure};
    case Obj::ipDynamicAddress: return Value{IpAddress{staticAddress ? staticAddress : dhcpAddress}};
    case Obj::ipStaticAddress: return Value{IpAddress{staticAddress}};
    case Obj::macAddress: return Value{mac};
    case Obj::snmpCommunityName:
        // A community name is a password: only a request with at least its rights sees it.
        if (access == Access::Write || n == 1)
            return Value{communities[n - 1]};
        return Value{std::string()};
    case Obj::fanNumberOfFans: return Value{int32_t{fanNumber}};
    case Obj::fanNominalSpeed: return Value{fanNominal};
    case Obj::fanMinSpeed: return Value{fanMin};
    case Obj::fanMaxSpeed: return Value{fanMax};
    case Obj::fanConfigMinSpeed: return Value{fanConfigMin};
    case Obj::fanConfigMaxSpeed: return Value{fanConfigMax};
    case Obj::fanSpeed: return Value{fanSpeed(static_cast<int>(n))};
    }
    return std::nullopt;
}

// Validates an SNMP set without changing anything except through supervision and returns the error
// status to answer. A null object or missing instance gives NoCreation, but the read-only check
// comes before existence, so a set on a read-only column reports NotWritable even for a missing
// row.
int CrateModel::checkWrite(const Instance& instance, const Value& value)
{
    if (!instance.object)
        return NoCreation;
    if (!instance.object->writable)
        return NotWritable;
    if (!exists(instance))
        return NoCreation;
    update();
    const ObjectInfo& object = *instance.object;
    if (!holdsSyntax(object.syntax, value))
        return WrongType;
    const uint32_t n = instance.index;
    switch (object.id) {
    case Obj::sysMainSwitch:
    case Obj::sysVmeSysReset: return isIn(std::get<int32_t>(value), 0, 1) ? NoError : WrongValue;
    case Obj::outputSupervisionBehavior: return isIn(std::get<int32_t>(value), 0, 0xFFFF) ? NoError : WrongValue;
    case Obj::outputVoltage:
    case Obj::outputSupervisionMinSenseVoltage:
    case Obj::outputSupervisionMaxSenseVoltage: {
        float v = std::get<float>(value);
        // Voltages must be finite and within 0 to 100 V; a min above the present max, or a max
        // below the present min, is inconsistent rather than wrong, e.g. min 6 with max 5.5 fails.
        if (!std::isfinite(v) || v < 0.0f || v > voltageLimit)
            return WrongValue;
        if (object.id == Obj::outputSupervisionMinSenseVoltage && v > outputs[n].maxSense)
            return InconsistentValue;
        if (object.id == Obj::outputSupervisionMaxSenseVoltage && v < outputs[n].minSense)
            return InconsistentValue;
        return NoError;
    }
    case Obj::sensorWarningThreshold:
    case Obj::sensorAlarmThreshold:
    case Obj::sensorFailureThreshold: return isIn(std::get<int32_t>(value), 0, 127) ? NoError : WrongValue;
    case Obj::ipStaticAddress: {
        uint32_t a = std::get<IpAddress>(value).address;
        uint32_t first = a >> 24;
        if (a == 0)
            return NoError; // BOOTP/DHCP
        // Refuses network 0, loopback 127 and every address from 224 up, e.g. 127.0.0.1.
        if (first == 0 || first == 127 || first >= 224)
            return WrongValue;
        return NoError;
    }
    case Obj::fanNominalSpeed: {
        int32_t v = std::get<int32_t>(value);
        // 0 stops the fans; any other nominal speed must lie within the configured range, which
        // only force can change.
        return v == 0 || isIn(v, fanConfigMin, fanConfigMax) ? NoError : WrongValue;
    }
    case Obj::fanMinSpeed:
    case Obj::fanMaxSpeed: {
        int32_t v = std::get<int32_t>(value);
        if (!isIn(v, fanConfigMin, fanConfigMax))
            return WrongValue;
        if (object.id == Obj::fanMinSpeed && v > fanMax)
            return InconsistentValue;
        if (object.id == Obj::fanMaxSpeed && v < fanMin)
            return InconsistentValue;
        return NoError;
    }
    default: return NotWritable;
    }
}

// The SNMP set path: nothing changes unless checkWrite returns NoError.
int CrateModel::write(const Instance& instance, const Value& value)
{
    int status = checkWrite(instance, value);
    if (status != NoError)
        return status;
    return apply(instance, value);
}

// Control-input setter: read-only objects go to force, while writable ones need only the right
// type and skip checkWrite's range and consistency checks, so a min sense voltage above the max
// can be stored here.
std::string CrateModel::store(const Instance& instance, const Value& value)
{
    if (!exists(instance))
        return "no such instance";
    if (!instance.object->writable)
        return force(instance, value);
    if (!holdsSyntax(instance.object->syntax, value))
        return "wrong type of value";
    return apply(instance, value) == NoError ? std::string() : "not stored";
}

// Assigns a value whose type the caller has checked, then runs supervision so a changed limit or
// switch takes effect at once. Writing 0 to sysVmeSysReset does nothing; 1 starts a bus reset
// lasting busResetTime.
int CrateModel::apply(const Instance& instance, const Value& value)
{
    const uint32_t n = instance.index;
    switch (instance.object->id) {
    case Obj::sysMainSwitch: setMainSwitch(std::get<int32_t>(value) == 1); break;
    case Obj::sysVmeSysReset:
        if (std::get<int32_t>(value) == 1)
            busResetUntil = now() + opts.busResetTime;
        break;
    case Obj::outputVoltage: outputs[n].nominal = std::get<float>(value); break;
    case Obj::outputSupervisionBehavior: outputs[n].behavior = std::get<int32_t>(value); break;
    case Obj::outputSupervisionMinSenseVoltage: outputs[n].minSense = std::get<float>(value); break;
    case Obj::outputSupervisionMaxSenseVoltage: outputs[n].maxSense = std::get<float>(value); break;
    case Obj::sensorWarningThreshold: sensors[n - 1].warning = std::get<int32_t>(value); break;
    case Obj::sensorAlarmThreshold: sensors[n - 1].alarm = std::get<int32_t>(value); break;
    case Obj::sensorFailureThreshold: sensors[n - 1].failure = std::get<int32_t>(value); break;
    case Obj::ipStaticAddress: staticAddress = std::get<IpAddress>(value).address; break;
    case Obj::fanNominalSpeed: fanNominal = std::get<int32_t>(value); break;
    case Obj::fanMinSpeed: fanMin = std::get<int32_t>(value); break;
    case Obj::fanMaxSpeed: fanMax = std::get<int32_t>(value); break;
    default: return NotWritable;
    }
    update();
    return NoError;
}

// Sets any existing instance from the control input and returns an empty string on success or a
// message. Writable objects go through the checked SNMP path; read-only ones are changed directly
// with their own range checks.
std::string CrateModel::force(const Instance& instance, const Value& value)
{
    if (!exists(instance))
        return "no such instance";
    const ObjectInfo& object = *instance.object;
    const uint32_t n = instance.index;
    if (!holdsSyntax(object.syntax, value))
        return "wrong type of value";
    auto integer = [&]() { return std::get<int32_t>(value); };
    if (object.writable) {
        int status = write(instance, value);
        return status == NoError ? std::string() : "refused: " + errorStatusName(status);
    }
    switch (object.id) {
    case Obj::sysDescr: description = std::get<std::string>(value); break;
    case Obj::sysName: opts.sysName = std::get<std::string>(value); break;
    case Obj::sysStatus: systemForced = std::get<Bits>(value).bits; break;
    case Obj::outputStatus: outputs[n].forced = std::get<Bits>(value).bits; break;
    case Obj::outputMeasurementSenseVoltage:
        if (!std::isfinite(std::get<float>(value)))
            return "not a number";
        // Stores the difference from nominal, so a forced reading follows later changes of
        // outputVoltage: forcing 4.2 V on a 5 V output and then setting 12 V reads 11.2 V.
        outputs[n].senseOffset = std::get<float>(value) - outputs[n].nominal;
        break;
    case Obj::sensorTemperature:
        // -128 is inside the range and marks a missing sensor, whose status reads 0.
        if (!isIn(integer(), -128, 127))
            return "out of range -128 ... 127";
        sensors[n - 1].temperature = integer();
        break;
    case Obj::ipDynamicAddress: dhcpAddress = std::get<IpAddress>(value).address; break;
    case Obj::macAddress:
        if (std::get<std::string>(value).size() != 6)
            return "a MAC address has six octets";
        mac = std::get<std::string>(value);
        break;
    case Obj::snmpCommunityName:
        if (n <= 2)
            return "communities 1 and 2 are the agent's read and write communities, given by its options";
        if (std::get<std::string>(value).size() > communityNameLimit)
            return "at most 32 characters";
        communities[n - 1] = std::get<std::string>(value);
        break;
    case Obj::fanNumberOfFans:
        if (!isIn(integer(), 0, 12))
            return "out of range 0 ... 12";
        fanNumber = integer();
        break;
    case Obj::fanConfigMinSpeed:
    case Obj::fanConfigMaxSpeed:
        if (!isIn(integer(), 0, fanLimit))
            return "out of range 0 ... 20000";
        (object.id == Obj::fanConfigMinSpeed ? fanConfigMin : fanConfigMax) = integer();
        break;
    case Obj::fanSpeed:
        if (!isIn(integer(), -1, fanLimit))
            return "out of range -1 ... 20000";
        // -1 releases the fan to follow the target again.
        fanStuck[n - 1] = integer();
        break;
    default: return "not settable";
    }
    // Runs supervision so a forced reading or threshold trips at once.
    update();
    return {};
}

} // namespace zaxsim
