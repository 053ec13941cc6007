// The simulated crate's model without SNMP: names and identifiers, the physics of switching,
// supervision, sensors and fans on a clock the test moves, the checks of writes, and the
// reshaping of encoded responses.

#include "CrateModel.h"
#include "CrateAgent.h"

#include <gtest/gtest.h>

using namespace zaxsim;
using namespace std::chrono_literals;

namespace
{

// A clock that moves only when a test adds to now. It starts at 100 s on the steady_clock scale,
// so each test begins at the same point in time.
struct ManualClock {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point(100s);
    // The returned function captures this clock by address. The clock must therefore outlive every
    // model built from it.
    CrateModel::Clock function()
    {
        return [this] { return now; };
    }
};

// Parses an instance name. An unknown name fails the current test without stopping it and yields a
// default Instance.
Instance at(const char* name)
{
    auto instance = parseInstanceName(name);
    EXPECT_TRUE(instance) << name;
    return instance.value_or(Instance{});
}

// Holds a crate model on a manual clock. The ramp time is 0 by default, so switching takes effect
// in the same instant.
class ModelTest : public ::testing::Test
{
protected:
    // clock is declared before model, so it is constructed before the model takes its function and
    // destroyed after it.
    explicit ModelTest(std::chrono::milliseconds ramp = 0ms) : model(options(ramp), clock.function()) {}
    static CrateOptions options(std::chrono::milliseconds ramp)
    {
        CrateOptions o;
        o.rampTime = ramp;
        return o;
    }
    // Reads with write access by default, which also shows the names that read access hides.
    // value() throws if the instance does not exist.
    Value read(const char* name, Access access = Access::Write) { return model.read(at(name), access).value(); }
    // Each typed helper throws std::bad_variant_access when the value has another type, which
    // fails the test.
    int32_t integer(const char* name) { return std::get<int32_t>(read(name)); }
    float voltage(const char* name) { return std::get<float>(read(name)); }
    uint32_t bits(const char* name) { return std::get<Bits>(read(name)).bits; }
    int write(const char* name, Value value) { return model.write(at(name), value); }

    ManualClock clock;
    CrateModel model;
};

// The same model with a 500 ms ramp, so tests can look in on a switch halfway through.
class RampTest : public ModelTest
{
protected:
    RampTest() : ModelTest(500ms) {}
};

} // namespace

// Checks names in every form the parser accepts: a numeric index is the table index, so
// "outputStatus.4" is row u3; an optional module prefix is dropped. Each case is checked for its
// index, its canonical name and its identifier.
TEST(CrateNames, InstanceNamesAndIdentifiers)
{
    struct Case {
        const char* name;
        const char* canonical;
        uint32_t index;
        Oid oid;
    };
    const Oid crate = crateRootOid();
    // Appends a tail to the crate root, so each case states only its part below the crate.
    auto under = [&](std::initializer_list<uint32_t> tail) {
        Oid oid = crate;
        oid.insert(oid.end(), tail);
        return oid;
    };
    const Case cases[] = {
        {"outputStatus.u3", "outputStatus.u3", 3, under({3, 2, 1, 3, 4})},
        {"outputStatus.4", "outputStatus.u3", 3, under({3, 2, 1, 3, 4})},
        {"outputMeasurementSenseVoltage.u0", "outputMeasurementSenseVoltage.u0", 0, under({3, 2, 1, 4, 1})},
        {"outputMeasurementTerminalVoltage.u1", "outputMeasurementTerminalVoltage.u1", 1, under({3, 2, 1, 9, 2})},
        {"outputMeasurementCurrent.u1", "outputMeasurementCurrent.u1", 1, under({3, 2, 1, 10, 2})},
        {"outputStatus.u127", "outputStatus.u127", 127, under({3, 2, 1, 3, 128})},
        {"sensorTemperature.temp2", "sensorTemperature.temp2", 2, under({4, 2, 1, 2, 2})},
        {"sensorFailureThreshold.8", "sensorFailureThreshold.temp8", 8, under({4, 2, 1, 6, 8})},
        {"fanSpeed.1", "fanSpeed.1", 1, under({6, 7, 1, 2, 1})},
        {"snmpCommunityName.6", "snmpCommunityName.6", 6, under({5, 4, 1, 2, 6})},
        {"sysMainSwitch.0", "sysMainSwitch.0", 0, under({1, 1, 0})},
        {"VARNOK-CRATE-MIB::sysStatus.0", "sysStatus.0", 0, under({1, 2, 0})},
        {"sysDescr.0", "sysDescr.0", 0, {1, 3, 6, 1, 2, 1, 1, 1, 0}},
    };
    for (const auto& c : cases) {
        auto instance = parseInstanceName(c.name);
        ASSERT_TRUE(instance) << c.name;
        EXPECT_EQ(instance->index, c.index) << c.name;
        EXPECT_EQ(instanceName(*instance), c.canonical) << c.name;
        EXPECT_EQ(instanceOid(*instance), c.oid) << c.name;
    }
    // Each bad name breaks one rule: a missing or non-numeric index, outputStatus.0 (numeric table
    // indices start at 1), a scalar with an index other than 0, fan 0, or an unknown object.
    for (const char* bad : {"outputStatus", "outputStatus.u", "outputStatus.0", "outputStatus.ux", "sysMainSwitch.1",
                            "nosuch.0", "fanSpeed.0", "sensorTemperature.tempx", "sensorTemperature.temp", ""})
        EXPECT_FALSE(parseInstanceName(bad)) << bad;
}

TEST(CrateNames, ValueTexts)
{
    // The value texts: bits print as hex, addresses as dotted quads, a six-octet string as a MAC
    // address with dashes, and other strings as they are.
    EXPECT_EQ(formatValue(Bits{0x801}), "0x801");
    EXPECT_EQ(formatValue(IpAddress{0xC0A80102}), "192.168.1.2");
    EXPECT_EQ(formatValue(std::string("\x02\x00\x5A\x58\x00\x01", 6)), "02-00-5A-58-00-01");
    EXPECT_EQ(formatValue(std::string("qaplin")), "qaplin");
    EXPECT_EQ(formatValue(3.3f), "3.3");
    EXPECT_EQ(formatValue(int32_t{-128}), "-128");
    EXPECT_EQ(formatValue(ObjectId{crateControllerOid()}), ".1.3.6.1.4.1.32473.2");

    EXPECT_EQ(parseValue(Syntax::IpAddress, "10.1.2.3"), Value{IpAddress{0x0A010203}});
    EXPECT_FALSE(parseValue(Syntax::IpAddress, "10.0.0.256"));
    // Octet strings also parse from colon-separated hex in lower case. Text that is not such a
    // list stays text.
    EXPECT_EQ(parseValue(Syntax::OctetString, "02:00:5a:58:00:01"), Value{std::string("\x02\x00\x5A\x58\x00\x01", 6)});
    EXPECT_EQ(parseValue(Syntax::OctetString, "crate 7"), Value{std::string("crate 7")});
    EXPECT_EQ(parseValue(Syntax::Bits, "0x2002"), Value{Bits{0x2002}});
    EXPECT_EQ(parseValue(Syntax::Integer, "-5"), Value{int32_t{-5}});
    EXPECT_FALSE(parseValue(Syntax::Integer, "5x"));
    // 4294967296 is 2^32, outside int32_t, so it is refused rather than wrapped.
    EXPECT_FALSE(parseValue(Syntax::Integer, "4294967296"));
    EXPECT_FALSE(parseValue(Syntax::Float, "fast"));
    EXPECT_EQ(parseValue(Syntax::ObjectId, ".1.3.6.1"), (Value{ObjectId{{1, 3, 6, 1}}}));
    // An empty arc between two dots makes the identifier invalid.
    EXPECT_FALSE(parseValue(Syntax::ObjectId, "1..3"));
}

// Lists every instance in ascending identifier order. The list grows and shrinks with the fan
// count.
TEST_F(ModelTest, InstancesAreOrderedAndFollowTheFanCount)
{
    auto all = model.instances();
    // 4 system + 3 crate system + 1 + 8 x 9 outputs + 1 + 8 x 5 sensors + 3 + 6 communities + 6 + 6 fans
    EXPECT_EQ(all.size(), 142u);
    // Strictly ascending, so no instance appears twice and none is out of order.
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_LT(instanceOid(all[i - 1]), instanceOid(all[i])) << instanceName(all[i]);

    // force returns an empty text on success and a reason on refusal.
    EXPECT_EQ(model.force(at("fanNumberOfFans.0"), int32_t{2}), "");
    // Two fans instead of six removes four fanSpeed instances: 142 - 4 = 138.
    EXPECT_EQ(model.instances().size(), 138u);
    EXPECT_FALSE(model.read(at("fanSpeed.3")));
    EXPECT_TRUE(model.read(at("fanSpeed.2")));
    // u8 is absent whatever the fan count, because the channels run u0 to u7.
    EXPECT_FALSE(model.read(at("outputStatus.u8")));
}

TEST_F(RampTest, MainSwitchRampsTheOutputsDownAndUp)
{
    // Starts with the crate on: output u0 has outputOn (bit 0) at 5 V, and the crate has mainOn.
    EXPECT_EQ(integer("sysMainSwitch.0"), 1);
    EXPECT_EQ(bits("outputStatus.u0"), 0x1u);
    EXPECT_FLOAT_EQ(voltage("outputMeasurementSenseVoltage.u0"), 5.0f);
    EXPECT_EQ(bits("sysStatus.0"), 0x1u);

    ASSERT_EQ(write("sysMainSwitch.0", int32_t{0}), NoError);
    // Bit 12 is outputRampDown. outputOn clears as soon as the switch is written, even though the
    // voltage is still falling.
    EXPECT_EQ(bits("outputStatus.u0"), 0x1000u); // off, ramping down
    EXPECT_EQ(bits("sysStatus.0"), 0x0u);
    clock.now += 250ms;
    // Halfway through the 500 ms ramp the voltage has fallen by half: 5 V to 2.5 V on u0, and u2
    // is at 6 V.
    EXPECT_FLOAT_EQ(voltage("outputMeasurementSenseVoltage.u0"), 2.5f);
    EXPECT_FLOAT_EQ(voltage("outputMeasurementSenseVoltage.u2"), 6.0f);
    // The 10 ohm load draws its current through 2 x 10 milliohm of leads.
    EXPECT_FLOAT_EQ(voltage("outputMeasurementCurrent.u0"), 0.25f);
    // 2.5 V / 10 ohm = 0.25 A, and 2.5 V + 0.25 A x 0.02 ohm = 2.505 V at the terminals.
    EXPECT_FLOAT_EQ(voltage("outputMeasurementTerminalVoltage.u0"), 2.505f);
    clock.now += 250ms;
    // The ramp is over at 500 ms: the status clears and the voltage is 0.
    EXPECT_EQ(bits("outputStatus.u0"), 0x0u);
    EXPECT_FLOAT_EQ(voltage("outputMeasurementSenseVoltage.u0"), 0.0f);

    ASSERT_EQ(write("sysMainSwitch.0", int32_t{1}), NoError);
    // 0x801 is outputOn (bit 0) with outputRampUp (bit 11).
    EXPECT_EQ(bits("outputStatus.u7"), 0x801u); // on, ramping up
    clock.now += 250ms;
    // u7 ramps to 48 V, passing 24 V halfway.
    EXPECT_FLOAT_EQ(voltage("outputMeasurementSenseVoltage.u7"), 24.0f);
    clock.now += 250ms;
    EXPECT_EQ(bits("outputStatus.u7"), 0x1u);
    EXPECT_FLOAT_EQ(voltage("outputMeasurementSenseVoltage.u7"), 48.0f);
}

// Behaviour 1 switches u0 off on a minimum failure. During the ramp-up the low voltage must not
// trip it.
TEST_F(RampTest, SupervisionWaitsForTheEndOfTheRamp)
{
    ASSERT_EQ(write("sysMainSwitch.0", int32_t{0}), NoError);
    clock.now += 1s;
    ASSERT_EQ(write("outputSupervisionBehavior.u0", int32_t{1}), NoError);
    ASSERT_EQ(write("sysMainSwitch.0", int32_t{1}), NoError);
    clock.now += 100ms; // far below the minimum, but still ramping
    // Still on and ramping up, with no minimum failure bit.
    EXPECT_EQ(bits("outputStatus.u0"), 0x801u);
    clock.now += 400ms;
    // At the end of the ramp u0 is back at 5 V, within its default limits, so only outputOn
    // remains.
    EXPECT_EQ(bits("outputStatus.u0"), 0x1u);
}

// The behaviour word has two bits for each limit, as the cases show. For the minimum, 1 turns u0
// off, 2 turns u0 and u1 off, and 3 turns the whole crate off; 4, 8 and 0xC do the same for the
// maximum. The failure is flagged whatever the word says.
TEST_F(ModelTest, SupervisionFlagsAndActsOnTheBehaviourWord)
{
    enum Limit { Minimum, Maximum };
    struct Case {
        int32_t behavior;
        Limit violated;
        bool output0On, output1On, crateOn;
    };
    // The last case, 0x3 with a maximum failure, shows that the minimum bits do not act on the
    // maximum limit.
    const Case cases[] = {
        {0x0, Minimum, true, true, true},    {0x1, Minimum, false, true, true},  {0x2, Minimum, false, false, true},
        {0x3, Minimum, false, false, false}, {0x4, Minimum, true, true, true},   {0x0, Maximum, true, true, true},
        {0x4, Maximum, false, true, true},   {0x8, Maximum, false, false, true}, {0xC, Maximum, false, false, false},
        {0x3, Maximum, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "behaviour 0x" << std::hex << c.behavior << " limit " << c.violated);
        // A fresh model for each case, so a trip in one case does not carry into the next.
        CrateModel crate(options(0ms), clock.function());
        ASSERT_EQ(crate.write(at("outputSupervisionBehavior.u0"), c.behavior), NoError);
        // The minimum is raised to 5.2 V, above u0's 5.0 V. The maximum case forces the reading to
        // 5.8 V instead, above the 5.5 V limit.
        if (c.violated == Minimum)
            ASSERT_EQ(crate.write(at("outputSupervisionMinSenseVoltage.u0"), 5.2f), NoError);
        else
            ASSERT_EQ(crate.force(at("outputMeasurementSenseVoltage.u0"), 5.8f), "");
        // outputFailureMinSenseVoltage is bit 2 and outputFailureMaxSenseVoltage bit 3.
        uint32_t flag = c.violated == Minimum ? 0x4 : 0x8;
        auto status0 = std::get<Bits>(*crate.read(at("outputStatus.u0"))).bits;
        auto status1 = std::get<Bits>(*crate.read(at("outputStatus.u1"))).bits;
        EXPECT_EQ(status0, flag | (c.output0On ? 0x1u : 0x0u));
        EXPECT_EQ(status1, c.output1On ? 0x1u : 0x0u);
        EXPECT_EQ(std::get<int32_t>(*crate.read(at("sysMainSwitch.0"))), c.crateOn ? 1 : 0);
        // 0x10 is the crate's outputFailure bit, set in every case; mainOn stays only while the
        // crate is on.
        EXPECT_EQ(std::get<Bits>(*crate.read(at("sysStatus.0"))).bits, 0x10u | (c.crateOn ? 0x1u : 0x0u));
    }
}

// Failure flags stay set until the crate is switched off while already off. Switching on brings
// tripped outputs back.
TEST_F(ModelTest, SwitchingOffAgainClearsTheFailuresAndOnRestoresTrippedOutputs)
{
    ASSERT_EQ(write("outputSupervisionBehavior.u0", int32_t{1}), NoError);
    ASSERT_EQ(write("outputSupervisionMinSenseVoltage.u0", 5.2f), NoError);
    // Minimum failure flagged and u0 switched off by behaviour 1.
    EXPECT_EQ(bits("outputStatus.u0"), 0x4u);
    // With the limit back below 5.0 V nothing violates any more, yet the flag stays, as the next
    // steps show.
    ASSERT_EQ(write("outputSupervisionMinSenseVoltage.u0", 4.5f), NoError);

    ASSERT_EQ(write("sysMainSwitch.0", int32_t{1}), NoError); // on again: the tripped output returns
    EXPECT_EQ(bits("outputStatus.u0"), 0x5u);                 // the failure stays flagged
    ASSERT_EQ(write("sysMainSwitch.0", int32_t{0}), NoError);
    // Off clears outputOn but not the flag; sysStatus keeps outputFailure without mainOn.
    EXPECT_EQ(bits("outputStatus.u0"), 0x4u);
    EXPECT_EQ(bits("sysStatus.0"), 0x10u);
    ASSERT_EQ(write("sysMainSwitch.0", int32_t{0}), NoError); // off while off
    // The second off clears the latched failure flags on the output and on the crate.
    EXPECT_EQ(bits("outputStatus.u0"), 0x0u);
    EXPECT_EQ(bits("sysStatus.0"), 0x0u);
}

// Forces one sensor's temperature and checks the status that the thresholds give. At the failure
// threshold the crate switches off.
TEST_F(ModelTest, SensorStatusFollowsTheThresholds)
{
    struct Case {
        int32_t temperature;
        int32_t status;
        bool crateOn;
    };
    // thresholds: warning 55, alarm 65, failure 75
    const Case cases[] = {{54, 1, true}, {55, 2, true},  {64, 2, true},   {65, 3, true},
                          {74, 3, true}, {75, 4, false}, {-128, 0, true}, {-20, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.temperature);
        CrateModel crate(options(0ms), clock.function());
        // Only temp3 is forced; temp4 staying at status 1 shows the sensors are independent.
        ASSERT_EQ(crate.force(at("sensorTemperature.temp3"), c.temperature), "");
        EXPECT_EQ(std::get<int32_t>(*crate.read(at("sensorStatus.temp3"))), c.status);
        EXPECT_EQ(std::get<int32_t>(*crate.read(at("sensorStatus.temp4"))), 1);
        EXPECT_EQ(std::get<int32_t>(*crate.read(at("sysMainSwitch.0"))), c.crateOn ? 1 : 0);
    }
    ASSERT_EQ(write("sensorWarningThreshold.temp1", int32_t{20}), NoError); // temp1 reads 27
    // 27 is at or above the new warning threshold 20, so the status becomes 2.
    EXPECT_EQ(integer("sensorStatus.temp1"), 2);
}

// A fan follows the nominal speed, clamped to the minimum and maximum: 6000 becomes 5400 and 1000
// becomes 1200. A nominal of 0, or the crate off, stops the fans.
TEST_F(ModelTest, FansFollowTheNominalSpeedWithinTheLimits)
{
    struct Case {
        int32_t nominal, min, max;
        bool crateOn;
        int32_t speed;
    };
    // configured range 1000 ... 6000
    const Case cases[] = {
        {3000, 1200, 5400, true, 3000}, {6000, 1200, 5400, true, 5400}, {1000, 1200, 5400, true, 1200},
        {0, 1200, 5400, true, 0},       {3000, 1200, 5400, false, 0},   {2500, 2500, 2500, true, 2500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nominal << " in " << c.min << "..." << c.max);
        CrateModel crate(options(0ms), clock.function());
        // Lowering the minimum to 1000 first keeps the maximum write from being refused as below
        // the minimum. The case's minimum is written last, when the maximum is already in place.
        ASSERT_EQ(crate.write(at("fanMinSpeed.0"), int32_t{1000}), NoError);
        ASSERT_EQ(crate.write(at("fanMaxSpeed.0"), c.max), NoError);
        ASSERT_EQ(crate.write(at("fanMinSpeed.0"), c.min), NoError);
        ASSERT_EQ(crate.write(at("fanNominalSpeed.0"), c.nominal), NoError);
        ASSERT_EQ(crate.write(at("sysMainSwitch.0"), int32_t{c.crateOn ? 1 : 0}), NoError);
        for (const char* fan : {"fanSpeed.1", "fanSpeed.6"})
            EXPECT_EQ(std::get<int32_t>(*crate.read(at(fan))), c.speed) << fan;
        // Fans that follow their setting, even stopped, never set fanTrayFailure (bit 5).
        EXPECT_EQ(std::get<Bits>(*crate.read(at("sysStatus.0"))).bits & 0x20u, 0u);
    }
}

TEST_F(ModelTest, AStuckFanIsAFanTrayFailure)
{
    ASSERT_EQ(model.force(at("fanSpeed.2"), int32_t{400}), "");
    EXPECT_EQ(integer("fanSpeed.2"), 400);
    EXPECT_EQ(integer("fanSpeed.1"), 3000);
    // 0x21 is mainOn with fanTrayFailure. The other fans keep the nominal 3000.
    EXPECT_EQ(bits("sysStatus.0"), 0x21u);
    ASSERT_EQ(model.force(at("fanSpeed.2"), int32_t{-1}), ""); // follows the nominal speed again
    EXPECT_EQ(integer("fanSpeed.2"), 3000);
    EXPECT_EQ(bits("sysStatus.0"), 0x1u);
}

TEST_F(ModelTest, WritesAreCheckedForTypeRangeAndConsistency)
{
    struct Case {
        const char* name;
        Value value;
        int status;
    };
    // The cases write to one model in order, so a value accepted earlier is in place for later
    // checks. For example, the 1200...5400 fan limits are the ones the consistency cases compare
    // against.
    const Case cases[] = {
        {"sysMainSwitch.0", int32_t{2}, WrongValue},
        {"sysMainSwitch.0", int32_t{-1}, WrongValue},
        {"sysMainSwitch.0", std::string("on"), WrongType},
        {"sysMainSwitch.0", int32_t{1}, NoError},
        {"sysVmeSysReset.0", int32_t{3}, WrongValue},
        {"outputVoltage.u0", 150.0f, WrongValue},
        {"outputVoltage.u0", -1.0f, WrongValue},
        {"outputVoltage.u0", std::numeric_limits<float>::quiet_NaN(), WrongValue},
        {"outputVoltage.u0", int32_t{5}, WrongType},
        {"outputVoltage.u0", 5.1f, NoError},
        {"outputVoltage.u8", 5.0f, NoCreation},
        {"outputSupervisionMinSenseVoltage.u0", 6.0f, InconsistentValue}, // above the maximum 5.5
        {"outputSupervisionMaxSenseVoltage.u0", 4.0f, InconsistentValue}, // below the minimum 4.5
        {"outputSupervisionMaxSenseVoltage.u0", 5.5f, NoError},
        {"outputSupervisionBehavior.u1", int32_t{0x10000}, WrongValue},
        {"outputSupervisionBehavior.u1", int32_t{0xFFFF}, NoError},
        {"sensorWarningThreshold.temp1", int32_t{128}, WrongValue},
        {"sensorFailureThreshold.temp8", int32_t{-1}, WrongValue},
        {"sensorAlarmThreshold.temp8", int32_t{127}, NoError},
        {"ipStaticAddress.0", IpAddress{0x7F000001}, WrongValue}, // loopback
        {"ipStaticAddress.0", IpAddress{0xE0000001}, WrongValue}, // multicast
        {"ipStaticAddress.0", IpAddress{0xFFFFFFFF}, WrongValue}, // broadcast
        {"ipStaticAddress.0", IpAddress{0x00000001}, WrongValue},
        {"ipStaticAddress.0", IpAddress{0}, NoError}, // BOOTP/DHCP
        {"ipStaticAddress.0", int32_t{0}, WrongType},
        {"fanNominalSpeed.0", int32_t{50}, WrongValue},
        {"fanNominalSpeed.0", int32_t{6001}, WrongValue},
        {"fanNominalSpeed.0", int32_t{0}, NoError},
        {"fanMinSpeed.0", int32_t{5500}, InconsistentValue}, // above the maximum 5400
        {"fanMaxSpeed.0", int32_t{1100}, InconsistentValue}, // below the minimum 1200
        {"fanMaxSpeed.0", int32_t{7000}, WrongValue},
        {"sysStatus.0", Bits{0}, NotWritable},
        {"fanSpeed.1", int32_t{100}, NotWritable},
        {"macAddress.0", std::string(6, 'x'), NotWritable},
        {"sysDescr.0", std::string("x"), NotWritable},
        {"snmpCommunityName.1", std::string("x"), NotWritable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read before the write, so a refused write can be shown to have changed nothing. An
        // instance that does not exist, such as u8, reads as empty.
        auto before = model.read(at(c.name));
        EXPECT_EQ(write(c.name, c.value), c.status);
        if (c.status != NoError && before) {
            EXPECT_EQ(read(c.name), *before);
        } else if (c.status == NoError && !std::get_if<float>(&c.value)) {
            EXPECT_EQ(read(c.name), c.value);
        }
    }
}

// In this fixture the reset lasts exactly 500 ms: at 499 ms it still reads 1, at 500 ms it reads
// 0.
TEST_F(RampTest, BusResetLastsItsTime)
{
    EXPECT_EQ(integer("sysVmeSysReset.0"), 0);
    ASSERT_EQ(write("sysVmeSysReset.0", int32_t{1}), NoError);
    EXPECT_EQ(integer("sysVmeSysReset.0"), 1);
    // 0x201 is busReset (bit 9) with mainOn.
    EXPECT_EQ(bits("sysStatus.0"), 0x201u);
    clock.now += 499ms;
    EXPECT_EQ(integer("sysVmeSysReset.0"), 1);
    clock.now += 1ms;
    EXPECT_EQ(integer("sysVmeSysReset.0"), 0);
    EXPECT_EQ(bits("sysStatus.0"), 0x1u);
}

TEST_F(ModelTest, NetworkSettings)
{
    EXPECT_EQ(read("ipStaticAddress.0"), Value{IpAddress{0}});
    // With the static address 0, the dynamic address shows the one assigned by DHCP. Once a static
    // address is written, the dynamic address reports that one.
    EXPECT_EQ(read("ipDynamicAddress.0"), Value{IpAddress{0xC0A85C15}}); // assigned by DHCP
    ASSERT_EQ(write("ipStaticAddress.0", IpAddress{0x0A000105}), NoError);
    EXPECT_EQ(read("ipDynamicAddress.0"), Value{IpAddress{0x0A000105}});
    EXPECT_EQ(std::get<std::string>(read("macAddress.0")).size(), 6u);
    // force also checks values: a MAC address of the wrong length is refused with a reason.
    EXPECT_EQ(model.force(at("macAddress.0"), std::string("short")), "a MAC address has six octets");
}

TEST_F(ModelTest, CommunitiesAndWhoSeesTheirNames)
{
    // Community names match exactly: case, spaces and prefixes are not forgiven, and the empty
    // name grants nothing.
    EXPECT_EQ(model.accessOf("qaplin"), Access::Read);
    EXPECT_EQ(model.accessOf("tovk"), Access::Write);
    for (const char* other : {"", "QAPLIN", "qaplin ", "tov", "public"})
        EXPECT_EQ(model.accessOf(other), Access::None) << other;

    // With read access only the read community's name shows. Other names read as empty texts,
    // while write access shows them.
    EXPECT_EQ(read("snmpCommunityName.1", Access::Read), Value{std::string("qaplin")});
    EXPECT_EQ(read("snmpCommunityName.2", Access::Read), Value{std::string()});
    EXPECT_EQ(read("snmpCommunityName.2", Access::Write), Value{std::string("tovk")});
    ASSERT_EQ(model.force(at("snmpCommunityName.3"), std::string("mazurka")), "");
    EXPECT_EQ(read("snmpCommunityName.3", Access::Read), Value{std::string()});
    EXPECT_EQ(read("snmpCommunityName.3", Access::Write), Value{std::string("mazurka")});
    EXPECT_EQ(model.accessOf("mazurka"), Access::None); // shown only, never granted
    // Entry 2 holds the write community; forcing another name onto it is refused with a reason.
    EXPECT_NE(model.force(at("snmpCommunityName.2"), std::string("other")), "");
}

namespace
{

// A SNMPv2c response "30 L 02 01 01 04 06 qaplin A2 L 02 01 2A 02 01 00 02 01 00 30 L vb..."
// with a NULL-valued variable 1.3.6.1.n for each n of `variables`; the message, PDU and list
// lengths in the long form when `longOuter`, those of the variables when `longVariables`.
std::vector<unsigned char> response(std::vector<unsigned char> variables, bool longOuter, bool longVariables)
{
    // BER length: the long form is 0x82 followed by the length in two octets, the short form a
    // single octet. Example: 8 octets give "08" short or "82 00 08" long. The short form is used
    // only for lengths under 128.
    auto wrap = [](unsigned char tag, const std::vector<unsigned char>& content, bool longForm) {
        std::vector<unsigned char> out{tag};
        if (longForm) {
            out.push_back(0x82);
            out.push_back(static_cast<unsigned char>(content.size() >> 8));
        }
        out.push_back(static_cast<unsigned char>(content.size()));
        for (unsigned char octet : content)
            out.push_back(octet);
        return out;
    };
    std::vector<unsigned char> list;
    // Each variable is a SEQUENCE of an object identifier (0x2b encodes the first two arcs 1.3)
    // and a NULL value.
    for (unsigned char n : variables)
        for (unsigned char octet : wrap(0x30, {0x06, 0x04, 0x2b, 0x06, 0x01, n, 0x05, 0x00}, longVariables))
            list.push_back(octet);
    // Three integers: request-id 0x2a, error-status 0 and error-index 0, then the variable list.
    std::vector<unsigned char> pdu{0x02, 0x01, 0x2a, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00};
    for (unsigned char octet : wrap(0x30, list, longOuter))
        pdu.push_back(octet);
    // Version 1 (SNMPv2c) and the community name, followed by the response PDU (tag 0xa2).
    std::vector<unsigned char> message{0x02, 0x01, 0x01, 0x04, 0x06, 'q', 'a', 'p', 'l', 'i', 'n'};
    for (unsigned char octet : wrap(0xa2, pdu, longOuter))
        message.push_back(octet);
    return wrap(0x30, message, longOuter);
}

} // namespace

// rewriteVarbinds drops the last variable or repeats it, re-encoding the outer lengths in the
// short form and leaving each variable's octets as they were.
TEST(ResponseReshaping, FewerAndMoreVariables)
{
    // Net-SNMP writes some lengths in the long form; the rewritten message uses the short one
    // and keeps each variable's octets as they were.
    for (bool longForm : {false, true}) {
        SCOPED_TRACE(longForm ? "long lengths" : "short lengths");
        auto three = response({1, 2, 3}, longForm, longForm);
        // VarbindFault::None returns the message exactly, long-form lengths included.
        EXPECT_EQ(rewriteVarbinds(three.data(), three.size(), VarbindFault::None), three);
        // Fewer drops the last variable; the outer lengths come back in the short form while the
        // variables keep their own form.
        EXPECT_EQ(rewriteVarbinds(three.data(), three.size(), VarbindFault::Fewer), response({1, 2}, false, longForm));
        // More repeats the last variable once.
        EXPECT_EQ(rewriteVarbinds(three.data(), three.size(), VarbindFault::More),
                  response({1, 2, 3, 3}, false, longForm));
    }
    // Nothing to take away, or no message at all: unchanged.
    auto none = response({}, false, false);
    // An empty variable list has nothing to drop and comes back unchanged.
    EXPECT_EQ(rewriteVarbinds(none.data(), none.size(), VarbindFault::Fewer), none);
    auto cut = response({1, 2}, false, false);
    // One octet short, so the outer lengths no longer fit the data; the message is returned as it
    // came.
    cut.pop_back();
    EXPECT_EQ(rewriteVarbinds(cut.data(), cut.size(), VarbindFault::Fewer), cut);
    // Not a SEQUENCE at all, so even More returns the input unchanged.
    const unsigned char garbage[] = {0x04, 0x02, 0x01};
    EXPECT_EQ(rewriteVarbinds(garbage, sizeof garbage, VarbindFault::More),
              std::vector<unsigned char>(garbage, garbage + sizeof garbage));
}
