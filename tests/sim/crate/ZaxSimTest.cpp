// zax-sim checked from outside with Debian's Net-SNMP command-line tools over UDP on the
// loopback interface: types, walks, communities, the crate's behaviour, the checks of writes,
// the fault modes, the control input, the options, and zax-sim as AgentX subagent of a real
// snmpd. The tools run with a private configuration and our MIB directories only.

#include "ChildProcess.h"
#include "SnmpdProcess.h"
#include "ZaxSimProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::RunResult;

namespace
{

// Drops trailing newlines and spaces only, so a tool's "on(1) \n" becomes "on(1)"; leading text
// and inner spaces are kept.
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Splits the output into its non-empty lines without trimming them, so BITS lines keep the
// trailing space that Net-SNMP prints after the named bits, and comparisons against them must
// include it.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            result.push_back(line);
    return result;
}

// Net-SNMP's command-line tools with a configuration of their own: no file of the machine's,
// state in a temporary directory, and our MIB modules only.
class SnmpTools
{
public:
    // Builds the tools' environment from dir's path, which works only because dir is declared
    // before environment and so is constructed first; swapping the two members would read an
    // unconstructed directory.
    SnmpTools()
        : environment(testsupport::cleanEnvironment(
              {"SNMPCONFPATH=" + dir.path(), "SNMP_PERSISTENT_DIR=" + dir.path() + "/state",
               "MIBDIRS=" + ZaxSimProcess::mibDirectories(), "MIBS=VARNOK-CRATE-MIB:SNMPv2-MIB", "HOME=" + dir.path()}))
    {
    }

    // Assembles the command line as program, fixed SNMPv2c flags, caller options, address, then
    // names or set triples. Because options come after the default "-t 2 -r 1", a caller's own -t,
    // -r or -v given there replaces those defaults.
    RunResult tool(const std::string& program, const std::string& address, const std::string& community,
                   const std::vector<std::string>& arguments, const std::vector<std::string>& options = {})
    {
        // Two-second timeout with one retry by default, so a request the agent never answers costs
        // about four seconds unless the caller shortens it.
        std::vector<std::string> argv{program, "-v2c", "-c", community, "-t", "2", "-r", "1"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(address);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return testsupport::run(argv, environment);
    }

    const std::vector<std::string>& env() const { return environment; }

private:
    testsupport::TemporaryDirectory dir{"zax-tools"};
    std::vector<std::string> environment;
};

// Every fixture's simulator starts with "--ramp 0", with the caller's extra arguments appended
// after it.
ZaxSimProcess::Options settled(std::vector<std::string> extra = {})
{
    ZaxSimProcess::Options options;
    options.extraArguments = {"--ramp", "0"};
    options.extraArguments.insert(options.extraArguments.end(), extra.begin(), extra.end());
    return options;
}

class ZaxSimTest : public ::testing::Test
{
protected:
    // gtest builds a new fixture for each test, so every test talks to a freshly started
    // simulator; nothing written in one test carries over to the next.
    explicit ZaxSimTest(ZaxSimProcess::Options options = settled()) : sim(options) {}

    RunResult get(const std::vector<std::string>& names, const std::string& community = "qaplin",
                  std::vector<std::string> options = {"-Os"})
    {
        return tools.tool("snmpget", sim.address(), community, names, options);
    }
    RunResult set(const std::vector<std::string>& arguments, const std::string& community = "tovk")
    {
        // -Ir: the tool sends what it is given, unchecked against the MIB, so that the agent's
        // own checks answer.
        return tools.tool("snmpset", sim.address(), community, arguments, {"-Os", "-Ir"});
    }
    // The value alone, enumerations as numbers, no units.
    std::string value(const std::string& name, const std::string& community = "qaplin")
    {
        // -Oqve prints only the value with enumerations as numbers, and -OU drops units, e.g. "1"
        // instead of "INTEGER: on(1)". EXPECT rather than ASSERT lets the test go on and compare
        // whatever text came back.
        RunResult result = get({name}, community, {"-Oqve", "-OU"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return trimmed(result.out);
    }
    // One attempt with a short timeout, so tests of fault modes that expect no answer finish
    // quickly; the timeout is given in seconds as the tools take it.
    RunResult quickGet(const std::vector<std::string>& names, const std::string& timeout = "0.3")
    {
        return tools.tool("snmpget", sim.address(), "qaplin", names, {"-Os", "-t", timeout, "-r", "0"});
    }

    ZaxSimProcess sim;
    SnmpTools tools;
};

} // namespace

TEST_F(ZaxSimTest, EveryObjectAnswersWithItsType)
{
    std::vector<std::pair<std::string, std::string>> expected = {
        {"sysDescr.0", "STRING"},
        {"sysObjectID.0", "OID"},
        {"sysUpTime.0", "Timeticks"},
        {"sysName.0", "STRING"},
        {"sysMainSwitch.0", "INTEGER"},
        {"sysStatus.0", "BITS"},
        {"sysVmeSysReset.0", "INTEGER"},
        {"outputNumber.0", "INTEGER"},
        {"sensorNumber.0", "INTEGER"},
        {"ipStaticAddress.0", "IpAddress"},
        {"ipDynamicAddress.0", "IpAddress"},
        {"macAddress.0", "STRING"},
        {"fanNominalSpeed.0", "INTEGER"},
        {"fanNumberOfFans.0", "INTEGER"},
        {"fanConfigMinSpeed.0", "INTEGER"},
        {"fanConfigMaxSpeed.0", "INTEGER"},
        {"fanMinSpeed.0", "INTEGER"},
        {"fanMaxSpeed.0", "INTEGER"},
    };
    // Table instances: communities and fans are numbered from 1, outputs are indexed u0 to u7, and
    // sensors temp1 to temp8.
    for (int n = 1; n <= 6; ++n) {
        expected.emplace_back("snmpCommunityName." + std::to_string(n), "STRING");
        expected.emplace_back("fanSpeed." + std::to_string(n), "INTEGER");
    }
    for (int n = 0; n < 8; ++n) {
        std::string u = ".u" + std::to_string(n);
        expected.emplace_back("outputName" + u, "STRING");
        expected.emplace_back("outputMeasurementSenseVoltage" + u, "Opaque: Float");
        expected.emplace_back("outputStatus" + u, "BITS");
        expected.emplace_back("outputVoltage" + u, "Opaque: Float");
        expected.emplace_back("outputSupervisionMinSenseVoltage" + u, "Opaque: Float");
        expected.emplace_back("outputSupervisionMaxSenseVoltage" + u, "Opaque: Float");
        expected.emplace_back("outputSupervisionBehavior" + u, "INTEGER");
    }
    for (int n = 1; n <= 8; ++n) {
        std::string temp = ".temp" + std::to_string(n);
        for (const char* column : {"sensorTemperature", "sensorStatus", "sensorWarningThreshold",
                                   "sensorAlarmThreshold", "sensorFailureThreshold"})
            expected.emplace_back(column + temp, "INTEGER");
    }
    // Requests of up to 25 variables, the most ZAXcontrol ever sends.
    for (size_t first = 0; first < expected.size(); first += 25) {
        // The list holds 18 + 12 + 56 + 40 = 126 names, so this loop sends six requests: five of
        // 25 names and a last one with only name 125.
        std::vector<std::string> names;
        for (size_t i = first; i < std::min(expected.size(), first + 25); ++i)
            names.push_back(expected[i].first);
        RunResult result = get(names);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        auto answer = lines(result.out);
        // Answers must come back one line per variable and in request order, since answer[i] is
        // checked against names[i].
        ASSERT_EQ(answer.size(), names.size()) << result.out;
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(answer[i].rfind(names[i] + " = " + expected[first + i].second + ":", 0), 0u) << answer[i];
    }
    // The texts ZAXcontrol turns into its own.
    EXPECT_EQ(value("sysStatus.0"), "\"80 00 \"");
    // Each of these strings is checked exactly as the tools print it: the BITS value as a quoted
    // hex string with its trailing space, the MAC address without leading zeros, and the float
    // with six decimals.
    EXPECT_EQ(value("macAddress.0"), "2:0:5a:58:0:1");
    EXPECT_EQ(value("ipDynamicAddress.0"), "192.168.92.21");
    EXPECT_EQ(value("outputMeasurementSenseVoltage.u1"), "3.300000");
    EXPECT_EQ(value("sysObjectID.0"), "VARNOK-CRATE-MIB::varnokCrateController");

    // The later "-v1" overrides the default "-v2c", so this checks that an SNMPv1 request is
    // answered too.
    RunResult v1 = tools.tool("snmpget", sim.address(), "qaplin", {"sysMainSwitch.0"}, {"-v1", "-Os"});
    EXPECT_EQ(trimmed(v1.out), "sysMainSwitch.0 = INTEGER: on(1)") << v1.err;
}

TEST_F(ZaxSimTest, WalksNameEveryInstanceThroughTheMib)
{
    RunResult bulk = tools.tool("snmpbulkwalk", sim.address(), "qaplin", {"crate"}, {"-Os"});
    RunResult walk = tools.tool("snmpwalk", sim.address(), "qaplin", {"crate"}, {"-Os"});
    ASSERT_EQ(bulk.exitCode, 0) << bulk.err;
    ASSERT_EQ(walk.exitCode, 0) << walk.err;
    // GETBULK and GETNEXT walks must return identical text, so both request paths of the agent
    // step through the same instances in the same order.
    EXPECT_EQ(bulk.out, walk.out);
    auto all = lines(walk.out);
    // The crate is the last subtree the agent serves: the walk ends at the end of its MIB view.
    ASSERT_EQ(all.size(), 139u);
    // The last line is the end-of-view report attached to the final instance, so 139 lines are 138
    // instances plus this one; the AgentX test expects the same 138 through snmpd.
    EXPECT_EQ(all.back(), "fanSpeed.6 = No more variables left in this MIB View (It is past the end of the MIB tree)");
    all.pop_back();
    EXPECT_EQ(all.front().rfind("sysMainSwitch.0 = ", 0), 0u);
    EXPECT_EQ(all.back().rfind("fanSpeed.6 = ", 0), 0u);
    // -Os prints the last symbolic name; a line starting with a digit or containing a numeric OID
    // would mean the MIB modules do not cover that instance.
    for (const auto& line : all) // an identifier the MIB does not name would show as numbers
        EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(line[0])) &&
                    line.find("enterprises") == std::string::npos && line.find(".1.3.6") == std::string::npos)
            << line;
    EXPECT_NE(walk.out.find("outputStatus.u7 = BITS: 80 00 outputOn(0)"), std::string::npos);
    EXPECT_NE(walk.out.find("sensorTemperature.temp8 = INTEGER: 31 degree Celsius"), std::string::npos);

    RunResult system = tools.tool("snmpwalk", sim.address(), "qaplin", {"system"}, {"-Os"});
    // Four lines, matching the four system objects read in EveryObjectAnswersWithItsType.
    EXPECT_EQ(lines(system.out).size(), 4u) << system.out;
}

TEST_F(ZaxSimTest, CommunitiesAreChecked)
{
    // A request with an unknown community gets no answer at all, so the tool reports a timeout
    // rather than an error status.
    RunResult wrong = tools.tool("snmpget", sim.address(), "public", {"sysDescr.0"}, {"-t", "0.3", "-r", "0"});
    EXPECT_NE(wrong.exitCode, 0);
    EXPECT_NE(wrong.err.find("Timeout"), std::string::npos) << wrong.err;

    // The read community may not write: the agent answers noAccess and sysMainSwitch.0 stays at 1
    // (on).
    RunResult readOnly = set({"sysMainSwitch.0", "i", "0"}, "qaplin");
    EXPECT_NE(readOnly.err.find("Reason: noAccess"), std::string::npos) << readOnly.err;
    EXPECT_EQ(value("sysMainSwitch.0"), "1");

    EXPECT_EQ(value("sysMainSwitch.0", "tovk"), "1"); // the write community may also read

    // A community name is shown only to requests with at least its rights.
    EXPECT_EQ(value("snmpCommunityName.1"), "qaplin");
    // Read with the read community, the write community's name comes back as an empty string
    // rather than as an error.
    EXPECT_EQ(value("snmpCommunityName.2"), "");
    EXPECT_EQ(value("snmpCommunityName.2", "tovk"), "tovk");
}

TEST_F(ZaxSimTest, MainSwitchTurnsTheOutputsOffAndOn)
{
    // Switching the main switch off clears the status bits of the crate and of every output, drops
    // every sense voltage to zero and stops the fans.
    ASSERT_EQ(set({"sysMainSwitch.0", "i", "0"}).exitCode, 0);
    EXPECT_EQ(value("sysStatus.0"), "\"00 00 \"");
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(value("outputStatus.u" + std::to_string(n)), "\"00 00 \"");
        EXPECT_EQ(value("outputMeasurementSenseVoltage.u" + std::to_string(n)), "0.000000");
    }
    EXPECT_EQ(value("fanSpeed.1"), "0");

    ASSERT_EQ(set({"sysMainSwitch.0", "i", "1"}).exitCode, 0);
    // Switching on again restores the 0x80 octet (bit 0, mainOn), output u2's 12 V and the fans'
    // 3000.
    EXPECT_EQ(value("sysStatus.0"), "\"80 00 \"");
    EXPECT_EQ(value("outputStatus.u5"), "\"80 00 \"");
    EXPECT_EQ(value("outputMeasurementSenseVoltage.u2"), "12.000000");
    EXPECT_EQ(value("fanSpeed.1"), "3000");
}

TEST_F(ZaxSimTest, SupervisionFailureSwitchesTheOutputOff)
{
    ASSERT_EQ(set({"outputSupervisionBehavior.u3", "i", "4"}).exitCode, 0); // above maximum: channel off
    // Both limits go in one request; with u3's output then outside the 1 to 11 V range, the
    // behaviour chosen just above switches that channel off.
    ASSERT_EQ(set({"outputSupervisionMinSenseVoltage.u3", "F", "1", "outputSupervisionMaxSenseVoltage.u3", "F", "11"})
                  .exitCode,
              0);
    RunResult status = get({"outputStatus.u3", "sysStatus.0", "outputStatus.u2"});
    // In u3's status the first octet 0x10 is bit 3 alone, so outputOn is cleared. The crate's 0x88
    // is 0x80 (bit 0, mainOn) plus 0x08 (bit 4, outputFailure), while neighbour u2 stays on.
    EXPECT_EQ(lines(status.out),
              (std::vector<std::string>{"outputStatus.u3 = BITS: 10 00 outputFailureMaxSenseVoltage(3) ",
                                        "sysStatus.0 = BITS: 88 00 mainOn(0) outputFailure(4) ",
                                        "outputStatus.u2 = BITS: 80 00 outputOn(0) "}));
}

TEST_F(ZaxSimTest, FansFollowTheNominalSpeedWithinTheirLimits)
{
    struct Case {
        const char* nominal;
        const char* speed;
    };
    // limits 1200 ... 5400 within the fan tray's 1000 ... 6000
    for (const Case& c : {Case{"2000", "2000"}, Case{"6000", "5400"}, Case{"1000", "1200"}, Case{"0", "0"}}) {
        SCOPED_TRACE(c.nominal);
        RunResult result = set({"fanNominalSpeed.0", "i", c.nominal});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        for (int fan = 1; fan <= 6; ++fan)
            EXPECT_EQ(value("fanSpeed." + std::to_string(fan)), c.speed);
    }
    // Within one request the new maximum 2500 caps the new nominal 3000, and fan 4 shows it like
    // the others.
    ASSERT_EQ(set({"fanNominalSpeed.0", "i", "3000", "fanMaxSpeed.0", "i", "2500"}).exitCode, 0);
    EXPECT_EQ(value("fanSpeed.4"), "2500");
}

TEST_F(ZaxSimTest, ThresholdsRaiseTheSensorStatus)
{
    EXPECT_EQ(value("sensorTemperature.temp2"), "30");
    EXPECT_EQ(value("sensorStatus.temp2"), "1");
    // Reaching a threshold is enough, since warning at 30 with the temperature at 30 gives status
    // 2. The alarm threshold 29 may be set below the warning threshold and still raises the status
    // to 3.
    ASSERT_EQ(set({"sensorWarningThreshold.temp2", "i", "30"}).exitCode, 0);
    EXPECT_EQ(value("sensorStatus.temp2"), "2");
    ASSERT_EQ(set({"sensorAlarmThreshold.temp2", "i", "29"}).exitCode, 0);
    EXPECT_EQ(value("sensorStatus.temp2"), "3");
    ASSERT_EQ(set({"sensorFailureThreshold.temp2", "i", "30"}).exitCode, 0);
    EXPECT_EQ(value("sensorStatus.temp2"), "4");
    EXPECT_EQ(value("sysMainSwitch.0"), "0"); // a failing sensor switches the crate off
    // Only temp2 changed; temp1 keeps status 1 because its own thresholds, 55 for warning among
    // them, are untouched.
    EXPECT_EQ(value("sensorStatus.temp1"), "1");
}

TEST_F(ZaxSimTest, WritesAreCheckedWithTheProperErrorStatus)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* reason;
        const char* unchanged; // an object that must keep its value
        const char* before;
    };
    // All cases share one simulator and run in order, so each refused write must leave its object
    // at the start value for the later cases' "before" values to hold.
    const Case cases[] = {
        {{"sysMainSwitch.0", "i", "2"}, "wrongValue", "sysMainSwitch.0", "1"},
        {{"sysMainSwitch.0", "s", "on"}, "wrongType", "sysMainSwitch.0", "1"},
        {{"fanNominalSpeed.0", "i", "50"}, "wrongValue", "fanNominalSpeed.0", "3000"},
        {{"fanMinSpeed.0", "i", "5500"}, "inconsistentValue", "fanMinSpeed.0", "1200"},
        {{"outputVoltage.u0", "F", "150"}, "wrongValue", "outputVoltage.u0", "5.000000"},
        {{"outputVoltage.u0", "i", "5"}, "wrongType", "outputVoltage.u0", "5.000000"},
        {{"outputSupervisionMinSenseVoltage.u0", "F", "6"},
         "inconsistentValue",
         "outputSupervisionMinSenseVoltage.u0",
         "4.500000"},
        {{"sensorWarningThreshold.temp1", "i", "128"}, "wrongValue", "sensorWarningThreshold.temp1", "55"},
        {{"ipStaticAddress.0", "a", "127.0.0.1"}, "wrongValue", "ipStaticAddress.0", "0.0.0.0"},
        {{"ipStaticAddress.0", "x", "0102"}, "wrongType", "ipStaticAddress.0", "0.0.0.0"},
        {{"fanSpeed.1", "i", "100"}, "notWritable", "fanSpeed.1", "3000"},
        {{"sysDescr.0", "s", "x"}, "notWritable", "sysMainSwitch.0", "1"},
        {{"outputVoltage.u8", "F", "5"}, "noCreation", "outputNumber.0", "8"},
        // the first variable is good, the second refused: neither is written
        {{"fanNominalSpeed.0", "i", "2000", "sysMainSwitch.0", "i", "7"}, "wrongValue", "fanNominalSpeed.0", "3000"},
    };
    // The trace names the first and last argument, e.g. "fanMinSpeed.0 5500", so a failing case
    // can be told apart.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
        RunResult result = set(c.arguments);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_NE(result.err.find(std::string("Reason: ") + c.reason), std::string::npos) << result.err;
        // Each refused set is followed by a read to prove nothing was written. For the atomic case
        // this means fanNominalSpeed.0 is still 3000 even though its own value 2000 was
        // acceptable.
        EXPECT_EQ(value(c.unchanged), c.before);
    }
}

TEST_F(ZaxSimTest, StaticAddressSelectsTheActualAddress)
{
    ASSERT_EQ(set({"ipStaticAddress.0", "a", "10.1.2.3"}).exitCode, 0);
    EXPECT_EQ(value("ipDynamicAddress.0"), "10.1.2.3");
    ASSERT_EQ(set({"ipStaticAddress.0", "a", "0.0.0.0"}).exitCode, 0); // BOOTP/DHCP
    EXPECT_EQ(value("ipDynamicAddress.0"), "192.168.92.21");
}

TEST_F(ZaxSimTest, BusResetIsAccepted)
{
    RunResult result = set({"sysVmeSysReset.0", "i", "1"});
    // The write is accepted and echoed as trigger(1); nothing else is checked about its effect.
    EXPECT_EQ(trimmed(result.out), "sysVmeSysReset.0 = INTEGER: trigger(1)") << result.err;
}

TEST_F(ZaxSimTest, SlowAnswers)
{
    // With a 1500 ms delay a 0.2 s timeout without retry must fail, while a 10 s timeout receives
    // the same answer late. The last step proves "delay 0" brings back prompt answers.
    ASSERT_EQ(sim.command("delay 1500"), "OK");
    RunResult impatient = quickGet({"sysStatus.0"}, "0.2");
    EXPECT_NE(impatient.err.find("Timeout"), std::string::npos) << impatient.out;
    RunResult patient = quickGet({"sysStatus.0"}, "10");
    EXPECT_EQ(trimmed(patient.out), "sysStatus.0 = BITS: 80 00 mainOn(0)") << patient.err;
    ASSERT_EQ(sim.command("delay 0"), "OK");
    EXPECT_EQ(quickGet({"sysMainSwitch.0"}, "2").exitCode, 0);
}

TEST_F(ZaxSimTest, NoAnswer)
{
    // While drop is on, requests are read but never answered, so the tool can only time out; after
    // "drop off" a normal 2 s request succeeds again.
    ASSERT_EQ(sim.command("drop on"), "OK");
    RunResult dropped = quickGet({"sysStatus.0"});
    EXPECT_NE(dropped.err.find("Timeout"), std::string::npos) << dropped.out;
    ASSERT_EQ(sim.command("drop off"), "OK");
    EXPECT_EQ(quickGet({"sysStatus.0"}, "2").exitCode, 0);
}

TEST_F(ZaxSimTest, ErrorStatusForEveryRequest)
{
    struct Case {
        const char* status;
        const char* reason;
    };
    // The number is the SNMP error-status code the agent forces on every request: 5 genError, 10
    // wrongValue, 2 noSuchName, 17 notWritable. 25 lies beyond the codes the standard defines, so
    // the tool prints "Unknown Error".
    for (const Case& c : {Case{"5", "(genError)"}, Case{"10", "wrongValue"}, Case{"2", "(noSuchName)"},
                          Case{"17", "notWritable"}, Case{"25", "Unknown Error"}}) {
        SCOPED_TRACE(c.status);
        ASSERT_EQ(sim.command(std::string("error ") + c.status), "OK");
        RunResult result = get({"sysDescr.0", "outputStatus.u1"});
        EXPECT_NE(result.err.find(std::string("Reason: ") + c.reason), std::string::npos) << result.err;
        // The forced error points at the first variable, so the tool names sysDescr.0 as the
        // failed object.
        EXPECT_NE(result.err.find("Failed object: sysDescr.0"), std::string::npos) << result.err;
        RunResult write = set({"fanNominalSpeed.0", "i", "2000"});
        EXPECT_NE(write.err.find(std::string("Reason: ") + c.reason), std::string::npos) << write.err;
    }
    // The value 3000 read after "error off" shows that the forced errors also kept each write of
    // 2000 from taking effect.
    ASSERT_EQ(sim.command("error off"), "OK");
    EXPECT_EQ(value("fanNominalSpeed.0"), "3000");
}

TEST_F(ZaxSimTest, ErrorStatusForOneObject)
{
    // The forced status 13 (resourceUnavailable) applies only to requests containing
    // outputStatus.u3, and the error names that variable; the same request without it succeeds.
    ASSERT_EQ(sim.command("error 13 outputStatus.u3"), "OK");
    RunResult result = get({"sysStatus.0", "outputStatus.u2", "outputStatus.u3"});
    EXPECT_NE(result.err.find("Reason: resourceUnavailable"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Failed object: outputStatus.u3"), std::string::npos) << result.err;
    EXPECT_EQ(get({"sysStatus.0", "outputStatus.u2"}).exitCode, 0);
}

TEST_F(ZaxSimTest, TooFewAndTooManyVariables)
{
    // "fewer" leaves the last variable out of the answer, "more" repeats the last one, and
    // "normal" returns one binding per variable again.
    ASSERT_EQ(sim.command("varbinds fewer"), "OK");
    RunResult fewer = get({"sysMainSwitch.0", "outputNumber.0", "sensorNumber.0"});
    EXPECT_EQ(lines(fewer.out),
              (std::vector<std::string>{"sysMainSwitch.0 = INTEGER: on(1)", "outputNumber.0 = INTEGER: 8"}));
    ASSERT_EQ(sim.command("varbinds more"), "OK");
    RunResult more = get({"sysMainSwitch.0", "outputNumber.0"});
    EXPECT_EQ(lines(more.out),
              (std::vector<std::string>{"sysMainSwitch.0 = INTEGER: on(1)", "outputNumber.0 = INTEGER: 8",
                                        "outputNumber.0 = INTEGER: 8"}));
    ASSERT_EQ(sim.command("varbinds normal"), "OK");
    EXPECT_EQ(lines(get({"sysMainSwitch.0", "outputNumber.0"}).out).size(), 2u);
}

TEST_F(ZaxSimTest, ControlCommands)
{
    struct Case {
        const char* line;
        const char* answer;
    };
    // The commands run in order on one simulator, and several depend on earlier ones. The control
    // "0x1" for u3 is the bit SNMP shows as octet 0x80 (bit 0), and writing 0x2002 reads back as
    // 0x2003, keeping that lowest bit.
    const Case cases[] = {
        {"get outputStatus.u3", "0x1"},
        {"get sensorTemperature.temp2", "30"},
        {"get macAddress.0", "02-00-5A-58-00-01"},
        {"get outputMeasurementSenseVoltage.u1", "3.3"},
        {"set outputMeasurementSenseVoltage.u1 3.25", "OK"},
        {"get outputMeasurementSenseVoltage.u1", "3.25"},
        {"set sensorTemperature.temp2 44", "OK"},
        {"set outputStatus.u3 0x2002", "OK"},
        {"get outputStatus.u3", "0x2003"},
        {"set sysDescr.0 crate in hall 2", "OK"},
        {"get sysDescr.0", "crate in hall 2"},
        {"set fanNominalSpeed.0 50", "ERROR refused: wrongValue"},
        {"set fanNominalSpeed.0 2400", "OK"},
        {"set fanSpeed.3 1700", "OK"},
        {"get nosuch.0", "ERROR unknown object: nosuch.0"},
        {"get outputStatus.u9", "ERROR no such instance: outputStatus.u9"},
        {"set sensorTemperature.temp2 hot", "ERROR malformed value: hot"},
        {"delay -1", "ERROR usage: delay MS"},
        {"drop maybe", "ERROR usage: drop on|off"},
        {"error 300", "ERROR usage: error N [NAME] | error off"},
        {"error 5 nosuch.0", "ERROR unknown object: nosuch.0"},
        {"varbinds some", "ERROR usage: varbinds fewer|more|normal"},
        {"bogus", "ERROR unknown command: bogus"},
        {"", "ERROR empty command"},
    };
    // The answer is the whole reply line: "OK" or the value on success, "ERROR" with a reason
    // otherwise. A set of sysDescr.0 takes the rest of the line, spaces included.
    for (const auto& c : cases)
        EXPECT_EQ(sim.command(c.line), c.answer) << c.line;
    EXPECT_EQ(value("sensorTemperature.temp2"), "44");
    EXPECT_EQ(value("outputMeasurementSenseVoltage.u1"), "3.250000");
    EXPECT_EQ(value("sysDescr.0"), "crate in hall 2");
    // fanSpeed.3 keeps the 1700 written through control input after the nominal speed of 2400,
    // while fan 2 shows that nominal speed.
    EXPECT_EQ(value("fanSpeed.3"), "1700");
    EXPECT_EQ(value("fanSpeed.2"), "2400");
    EXPECT_EQ(sim.command("help").rfind("OK commands: ", 0), 0u);
}

class ZaxSimOptionsTest : public ZaxSimTest
{
protected:
    // Twelve outputs, three fans, communities r-1 and w-2, and error status 12 forced from startup
    // until the test clears it.
    ZaxSimOptionsTest()
        : ZaxSimTest(settled({"--outputs", "12", "--fans", "3", "--error-status", "12", "--read-community", "r-1",
                              "--write-community", "w-2"}))
    {
    }
};

TEST_F(ZaxSimOptionsTest, OptionsShapeTheCrate)
{
    // Status 12 is inconsistentValue, so the first request fails before "error 0" turns the forced
    // error off.
    RunResult refused = get({"outputNumber.0"}, "r-1");
    EXPECT_NE(refused.err.find("Reason: inconsistentValue"), std::string::npos) << refused.err;
    ASSERT_EQ(sim.command("error 0"), "OK");
    EXPECT_EQ(value("outputNumber.0", "r-1"), "12");
    EXPECT_EQ(value("fanNumberOfFans.0", "w-2"), "3");
    // With 12 outputs the indices run u0 to u11, so u12 and fan 4 of 3 are absent instances, while
    // the default community qaplin is now unknown and gets no answer.
    EXPECT_EQ(trimmed(get({"outputStatus.u11"}, "r-1").out), "outputStatus.u11 = BITS: 80 00 outputOn(0)");
    EXPECT_EQ(trimmed(get({"outputStatus.u12"}, "r-1").out),
              "outputStatus.u12 = No Such Instance currently exists at this OID");
    EXPECT_EQ(trimmed(get({"fanSpeed.4"}, "r-1").out), "fanSpeed.4 = No Such Instance currently exists at this OID");
    EXPECT_NE(get({"outputNumber.0"}, "qaplin", {"-t", "0.3", "-r", "0"}).err.find("Timeout"), std::string::npos);
}

TEST(ZaxSimProgram, BadOptionsExitWithTwo)
{
    // Each case is a usage error and must exit with 2, a message prefixed "zax-sim: " on standard
    // error and nothing on standard output; ListenFailureIsReported expects 1 for a failure at run
    // time instead.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--outputs", "0"},
        {"--outputs", "129"},
        {"--fans", "x"},
        {"--delay", "-5"},
        {"--error-status", "256"},
        {"--listen"},
        {"--read-community", "a b"},
        {"--write-community", ""},
        {"--agentx", "/nonexistent/agentx", "--no-answer"},
    };
    for (const auto& arguments : cases) {
        std::vector<std::string> argv{ZaxSimProcess::executable()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        RunResult result = testsupport::run(argv, testsupport::cleanEnvironment(), 10s);
        EXPECT_EQ(result.exitCode, 2) << arguments.front();
        EXPECT_EQ(result.err.rfind("zax-sim: ", 0), 0u) << result.err;
        EXPECT_EQ(result.out, "");
    }
    RunResult help = testsupport::run({ZaxSimProcess::executable(), "--help"}, testsupport::cleanEnvironment(), 10s);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("Usage: zax-sim [options]", 0), 0u);
}

TEST(ZaxSimProgram, EndsCleanlyOnSignalsAndLeavesNothingBehind)
{
    // Four runs: with and without control input, each ended by SIGTERM and by SIGINT.
    for (bool control : {true, false})
        for (int signal : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(testing::Message() << (control ? "control input" : "--no-control") << ", signal " << signal);
            testsupport::TemporaryDirectory home("zax-home");
            // HOME and TMPDIR both point into a fresh directory, so anything the process leaves in
            // either shows up as a non-empty directory at the end.
            auto environment = testsupport::cleanEnvironment({"HOME=" + home.path(), "TMPDIR=" + home.path()});
            std::vector<std::string> argv{ZaxSimProcess::executable(), "--listen", "udp:127.0.0.1:0"};
            if (!control)
                argv.push_back("--no-control");
            testsupport::Spawned child = testsupport::spawn(argv, environment, true, true, false);
            std::string buffer, line;
            ASSERT_TRUE(testsupport::readLine(child.stdoutFd, buffer, line, 15s));
            EXPECT_EQ(line.rfind("READY udp:127.0.0.1:", 0), 0u) << line;
            EXPECT_FALSE(std::filesystem::is_empty(home.path())); // its private directory
            if (!control) {
                // Without control input the end of standard input does not end it.
                close(child.stdinFd);
                // Marked closed so the cleanup below does not close the descriptor a second time.
                child.stdinFd = -1;
                SnmpTools tools;
                // The answer arriving after standard input was closed shows the simulator is still
                // running.
                RunResult answer =
                    tools.tool("snmpget", line.substr(line.find(':') + 1), "qaplin", {"sysMainSwitch.0"}, {"-Os"});
                EXPECT_EQ(trimmed(answer.out), "sysMainSwitch.0 = INTEGER: on(1)") << answer.err;
            }
            kill(child.pid, signal);
            // A signal must lead to a normal exit with status 0, not a death by signal.
            int status = testsupport::stopChild(child.pid, 10s);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            if (child.stdinFd >= 0)
                close(child.stdinFd);
            close(child.stdoutFd);
            EXPECT_TRUE(std::filesystem::is_empty(home.path())); // removed again; no ~/.snmp either
        }
}

TEST(ZaxSimProgram, ListenFailureIsReported)
{
    // The first simulator holds the address, so a second one binding the same UDP port must fail
    // with exit code 1 and a message naming the address.
    ZaxSimProcess first;
    RunResult second = testsupport::run({ZaxSimProcess::executable(), "--listen", "udp:" + first.address()},
                                        testsupport::cleanEnvironment(), 10s);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("zax-sim: cannot listen on udp:" + first.address()), std::string::npos) << second.err;
}

TEST(ZaxSimAgentx, ServesThroughARealSnmpd)
{
    // Skipped rather than failed when snmpd is absent.
    if (!SnmpdProcess::available())
        GTEST_SKIP() << "snmpd is not installed";
    SnmpdProcess snmpd;
    ZaxSimProcess::Options options;
    // The simulator connects to this snmpd as an AgentX subagent, and all requests below go to
    // snmpd's address, not the simulator's.
    options.extraArguments = {"--agentx", snmpd.agentxSocket(), "--ramp", "0"};
    ZaxSimProcess sim(options);
    SnmpTools tools;

    RunResult values = tools.tool("snmpget", snmpd.address(), "qaplin",
                                  {"sysDescr.0", "sysStatus.0", "outputStatus.u3", "outputMeasurementSenseVoltage.u1",
                                   "sensorTemperature.temp2", "ipDynamicAddress.0"},
                                  {"-Os"});
    ASSERT_EQ(values.exitCode, 0) << values.err;
    auto answer = lines(values.out);
    ASSERT_EQ(answer.size(), 6u) << values.out;
    // sysDescr.0 is answered by snmpd itself, the remaining five by the subagent, and the units
    // and trailing BITS space appear because -Os alone is used.
    EXPECT_EQ(answer[0].rfind("sysDescr.0 = STRING: ", 0), 0u); // snmpd's own
    EXPECT_EQ(answer[1], "sysStatus.0 = BITS: 80 00 mainOn(0) ");
    EXPECT_EQ(answer[2], "outputStatus.u3 = BITS: 80 00 outputOn(0) ");
    EXPECT_EQ(answer[3], "outputMeasurementSenseVoltage.u1 = Opaque: Float: 3.300000 V");
    EXPECT_EQ(answer[4], "sensorTemperature.temp2 = INTEGER: 30 degree Celsius");
    EXPECT_EQ(answer[5], "ipDynamicAddress.0 = IpAddress: 192.168.92.21");

    RunResult walk = tools.tool("snmpbulkwalk", snmpd.address(), "qaplin", {"crate"}, {"-Os"});
    // Same 138 instances as the direct walk, with no end-of-view line here.
    EXPECT_EQ(lines(walk.out).size(), 138u) << walk.err;

    RunResult write = tools.tool("snmpset", snmpd.address(), "tovk", {"fanNominalSpeed.0", "i", "2000"}, {"-Os"});
    EXPECT_EQ(trimmed(write.out), "fanNominalSpeed.0 = INTEGER: 2000 RPM") << write.err;
    // The write passed through snmpd reaches the simulator's state, as control input reads back
    // 2000 for fan 1.
    EXPECT_EQ(sim.command("get fanSpeed.1"), "2000");
    RunResult refused = tools.tool("snmpset", snmpd.address(), "tovk", {"fanNominalSpeed.0", "i", "50"}, {"-Os"});
    EXPECT_NE(refused.err.find("Reason: wrongValue"), std::string::npos) << refused.err;
    RunResult readOnly = tools.tool("snmpset", snmpd.address(), "qaplin", {"fanNominalSpeed.0", "i", "2500"}, {"-Os"});
    EXPECT_NE(readOnly.err.find("Reason: noAccess"), std::string::npos) << readOnly.err;
    RunResult wrong = tools.tool("snmpget", snmpd.address(), "public", {"sysStatus.0"}, {"-t", "0.3", "-r", "0"});
    EXPECT_NE(wrong.err.find("Timeout"), std::string::npos) << wrong.err;

    // A forced error on one object is still reported through snmpd with that object as the failed
    // one. The delay fault mode is refused in this mode, as the last line checks.
    ASSERT_EQ(sim.command("error 10 outputStatus.u3"), "OK");
    RunResult error = tools.tool("snmpget", snmpd.address(), "qaplin", {"sysStatus.0", "outputStatus.u3"}, {"-Os"});
    EXPECT_NE(error.err.find("Failed object: outputStatus.u3"), std::string::npos) << error.err;
    EXPECT_EQ(sim.command("delay 100"), "ERROR not available as AgentX subagent");
}
