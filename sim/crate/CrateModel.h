#pragma once
// The simulated crate behind zax-sim: the objects of VARNOK-CRATE-MIB and of the system group,
// their values, the checks of every write and a small model that makes the crate look alive
// (main switch, output ramps and supervision, sensors with thresholds, fans following the
// nominal speed, bus reset, network settings, community names).
//
// The model knows nothing of Net-SNMP: the agent (CrateAgent) maps identifiers and SNMP types
// onto it, and the control input of zax-sim reads and changes it by name.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zaxsim
{

using Oid = std::vector<uint32_t>;

// Object identifier roots. 32473 is the enterprise number of VARNOK-CRATE-MIB.
inline const Oid& crateRootOid()
{
    static const Oid oid{1, 3, 6, 1, 4, 1, 32473, 1};
    return oid;
}
inline const Oid& systemGroupOid()
{
    static const Oid oid{1, 3, 6, 1, 2, 1, 1};
    return oid;
}
inline const Oid& crateControllerOid() // the crate's sysObjectID
{
    static const Oid oid{1, 3, 6, 1, 4, 1, 32473, 2};
    return oid;
}

// SNMP error statuses the model answers writes with (the protocol's numbers).
enum ErrorStatus : int {
    NoError = 0,
    TooBig = 1,
    NoSuchName = 2,
    BadValue = 3,
    ReadOnly = 4,
    GenErr = 5,
    NoAccess = 6,
    WrongType = 7,
    WrongLength = 8,
    WrongEncoding = 9,
    WrongValue = 10,
    NoCreation = 11,
    InconsistentValue = 12,
    ResourceUnavailable = 13,
    CommitFailed = 14,
    UndoFailed = 15,
    AuthorizationError = 16,
    NotWritable = 17,
    InconsistentName = 18,
};

// The protocol's name of an error status ("wrongValue"), or its number as text.
std::string errorStatusName(int status);

// Values as they travel: the SNMP type decides the alternative.
struct Bits {
    uint32_t bits = 0; // bit n = named bit n
    int octets = 2;    // length of the BITS octet string
    bool operator==(const Bits&) const = default;
};
struct IpAddress {
    uint32_t address = 0; // first octet most significant
    bool operator==(const IpAddress&) const = default;
};
struct TimeTicks {
    uint32_t ticks = 0;
    bool operator==(const TimeTicks&) const = default;
};
struct ObjectId {
    Oid ids;
    bool operator==(const ObjectId&) const = default;
};
// int32_t: INTEGER; float: Opaque float; std::string: OCTET STRING (any octets).
using Value = std::variant<int32_t, float, std::string, Bits, IpAddress, TimeTicks, ObjectId>;

enum class Syntax { Integer, Float, OctetString, Bits, IpAddress, TimeTicks, ObjectId };
enum class IndexKind { Scalar, Output, Sensor, Fan, Community };

enum class Obj {
    sysDescr,
    sysObjectID,
    sysUpTime,
    sysName,
    sysMainSwitch,
    sysStatus,
    sysVmeSysReset,
    outputNumber,
    outputName,
    outputStatus,
    outputMeasurementSenseVoltage,
    outputVoltage,
    outputSupervisionBehavior,
    outputSupervisionMinSenseVoltage,
    outputSupervisionMaxSenseVoltage,
    outputMeasurementTerminalVoltage,
    outputMeasurementCurrent,
    sensorNumber,
    sensorTemperature,
    sensorStatus,
    sensorWarningThreshold,
    sensorAlarmThreshold,
    sensorFailureThreshold,
    ipDynamicAddress,
    ipStaticAddress,
    macAddress,
    snmpCommunityName,
    fanNumberOfFans,
    fanNominalSpeed,
    fanMinSpeed,
    fanMaxSpeed,
    fanConfigMinSpeed,
    fanConfigMaxSpeed,
    fanSpeed,
};

struct ObjectInfo {
    Obj id;
    const char* name;
    Oid oid; // scalar or table column, without the instance
    Syntax syntax;
    bool writable;
    IndexKind index;
};

// Every object the agent serves, in no particular order.
const std::vector<ObjectInfo>& objectTable();
const ObjectInfo& objectInfo(Obj id);
const ObjectInfo* findObject(std::string_view name);

// One instance: an object and its index (0 for scalars; the output number 0, 1, ... for
// outputs; the sensor, fan or community number 1, 2, ... for the others).
struct Instance {
    const ObjectInfo* object = nullptr;
    uint32_t index = 0;
    bool operator==(const Instance&) const = default;
};

// The instance's sub-identifier: 0 for scalars, output number + 1 for outputs, else the number.
uint32_t instanceSubId(IndexKind kind, uint32_t index);
Oid instanceOid(const Instance& instance);
// The name as the MIB module spells it: "sysMainSwitch.0", "outputStatus.u3",
// "sensorTemperature.temp2", "fanSpeed.1", "snmpCommunityName.6".
std::string instanceName(const Instance& instance);
// Parses such a name (also the numeric instance forms "outputStatus.4" and
// "sensorTemperature.2"); the instance need not exist in a given crate.
std::optional<Instance> parseInstanceName(std::string_view name);

// Texts of values for the control input and the log: numbers in decimal, floats with %g,
// BITS and IP addresses as "0x..." and dotted quads, octet strings as text when printable
// and as dash-separated hexadecimal otherwise.
std::string formatValue(const Value& value);
// Reads a value of the given syntax from the control input's text; nothing when malformed.
std::optional<Value> parseValue(Syntax syntax, std::string_view text);

// What a request's community may do; the community names are shown only to requests with
// at least their own rights.
enum class Access { None, Read, Write };

struct CrateOptions {
    int outputs = 8;                             // 1 ... 128
    int fans = 6;                                // 0 ... 12
    std::chrono::milliseconds rampTime{500};     // outputs ramp up and down this long
    std::chrono::milliseconds busResetTime{500}; // a bus reset lasts this long
    std::string readCommunity = "qaplin";
    std::string writeCommunity = "tovk";
    std::string sysName = "zax-sim";
};

class CrateModel
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit CrateModel(CrateOptions options = {}, Clock clock = {});

    const CrateOptions& options() const { return opts; }
    int outputCount() const { return static_cast<int>(outputs.size()); }
    int fanCount() const { return fanNumber; }
    static constexpr int sensorCount = 8;

    // Whether an instance exists in this crate (output, fan and community numbers in range).
    bool exists(const Instance& instance) const;
    // Every existing instance, ordered by object identifier.
    std::vector<Instance> instances() const;
    // The same with their identifiers, kept until the set of instances changes (the number of
    // fans), so that a walk does not rebuild and sort it for every step.
    const std::vector<std::pair<Oid, Instance>>& orderedInstances();

    // The value as an SNMP read by a request with the given rights sees it; nothing when the
    // instance does not exist.
    std::optional<Value> read(const Instance& instance, Access access = Access::Write);

    // Checks an SNMP write: the type (WrongType), length (WrongLength), range (WrongValue) and
    // the relation to other values (InconsistentValue); NotWritable for read-only objects and
    // NoCreation for instances that do not exist. NoError when write() would take it.
    int checkWrite(const Instance& instance, const Value& value);
    // Performs a checked write and its effects; returns its error status.
    int write(const Instance& instance, const Value& value);

    // The control input's "set": changes the model directly, also where SNMP may not write.
    // Measured values (sense voltage, temperature, fan speed) take the value given; a fan given
    // -1 follows the nominal speed again; statuses take the bits given as forced bits that are
    // shown in addition to the model's own. Returns an error text, empty on success.
    std::string force(const Instance& instance, const Value& value);
    // The control input's "store": like force, but a writable object takes the value without
    // the checks of an SNMP write (a crate holding a value its own writes would refuse).
    std::string store(const Instance& instance, const Value& value);

    // Who may do what with a community; None for an unknown one.
    Access accessOf(std::string_view community) const;

    // Seconds since the model started, in hundredths (sysUpTime).
    uint32_t upTimeTicks();

private:
    // The effects of a write whose value has been checked (or is stored unchecked).
    int apply(const Instance& instance, const Value& value);
    struct Output {
        float nominal = 0;                               // outputVoltage
        float minSense = 0;                              // outputSupervisionMinSenseVoltage
        float maxSense = 0;                              // outputSupervisionMaxSenseVoltage
        int32_t behavior = 0;                            // outputSupervisionBehavior
        float senseOffset = 0;                           // measured minus nominal, set by the control input
        bool tripped = false;                            // switched off by its supervision until the next switch-on
        uint32_t latched = 0;                            // latched failure bits of outputStatus
        uint32_t forced = 0;                             // bits forced by the control input
        bool on = false;                                 // switched on (main switch on and not tripped)
        std::chrono::steady_clock::time_point changed{}; // when `on` last changed
        float rampFrom = 0;                              // the sense voltage at that moment
    };
    struct Sensor {
        int32_t temperature = 25;
        int32_t warning = 55;
        int32_t alarm = 65;
        int32_t failure = 75;
    };

    std::chrono::steady_clock::time_point now() const;
    void update(); // advances ramps and supervision to now
    void setMainSwitch(bool on);
    void switchOutput(Output& output, bool on, std::chrono::steady_clock::time_point at);
    float senseVoltage(const Output& output, std::chrono::steady_clock::time_point at) const;
    bool ramping(const Output& output, std::chrono::steady_clock::time_point at) const;
    uint32_t outputStatus(const Output& output);
    uint32_t systemStatus();
    int32_t sensorStatus(const Sensor& sensor) const;
    void checkSensors();
    int32_t fanTarget() const;
    int32_t fanSpeed(int fan) const;
    void applyAction(int action, size_t output);

    CrateOptions opts;
    Clock clock;
    std::chrono::steady_clock::time_point started;
    std::string description;
    bool mainSwitch = true;
    uint32_t systemForced = 0;
    std::chrono::steady_clock::time_point busResetUntil{};
    std::vector<Output> outputs;
    std::vector<Sensor> sensors;
    int fanNumber = 6;
    std::vector<std::pair<Oid, Instance>> ordered; // orderedInstances()
    int orderedFans = -1;                          // the number of fans `ordered` was built for
    int32_t fanNominal = 3000, fanMin = 1200, fanMax = 5400, fanConfigMin = 1000, fanConfigMax = 6000;
    std::vector<int32_t> fanStuck;     // -1: follows the nominal speed
    uint32_t staticAddress = 0;        // 0.0.0.0: DHCP
    uint32_t dhcpAddress = 0xC0A85C15; // 192.168.92.21
    std::string mac{"\x02\x00\x5A\x58\x00\x01", 6};
    std::string communities[6];
};

} // namespace zaxsim
