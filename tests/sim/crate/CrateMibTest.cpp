// Our MIB modules checked with Net-SNMP's snmptranslate, using only our directories: every
// object ZAXcontrol polls resolves by its name to the identifier zax-sim serves, with the type
// that ZAXcontrol's conversions expect, and the modules load without a complaint.

#include "ChildProcess.h"
#include "ZaxSimProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace
{

// Runs Net-SNMP's snmptranslate against the crate MIB in an environment cut off from the machine's
// and the user's settings. Each test makes one or more runs and checks what the tool prints.
class CrateMibTest : public ::testing::Test
{
protected:
    // Every run loads exactly two modules, VARNOK-CRATE-MIB and SNMPv2-MIB, from the directories
    // ZaxSimProcess::mibDirectories gives (-M for the path, -m for the modules). The test's own
    // options and names follow.
    testsupport::RunResult translate(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv{"snmptranslate", "-M", ZaxSimProcess::mibDirectories(), "-m",
                                      "VARNOK-CRATE-MIB:SNMPv2-MIB"};
        // Appended after the fixed options, so a test adds only its flags and object names.
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // No configuration of the machine's, no MIBDIRS or MIBS of the user's.
        return testsupport::run(argv, testsupport::cleanEnvironment({"SNMPCONFPATH=" + dir.path(),
                                                                     "SNMP_PERSISTENT_DIR=" + dir.path() + "/state",
                                                                     "HOME=" + dir.path()}));
    }

    // A per-fixture temporary directory. It serves as configuration path, persistent-state
    // directory and HOME, so no file from an earlier run or from the user reaches the library.
    testsupport::TemporaryDirectory dir{"zax-mib"};
    // The library tells on standard error when it creates its state directories; they exist.
    bool made = std::filesystem::create_directories(dir.path() + "/state/cert_indexes");
};

// The numeric prefix of the crate subtree. Every expected crate identifier below is built by
// appending to it.
const std::string crate = ".1.3.6.1.4.1.32473.1";

} // namespace

// Resolves every name ZAXcontrol polls in a single snmptranslate run, then compares the numeric
// answers one by one in the order the names were given.
TEST_F(CrateMibTest, EveryPolledNameResolvesToTheServedIdentifier)
{
    // Pairs of an instance name and the numeric identifier expected for it. Scalars end in .0;
    // sysDescr lies outside the crate subtree.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"sysDescr.0", ".1.3.6.1.2.1.1.1.0"},      {"sysStatus.0", crate + ".1.2.0"},
        {"ipStaticAddress.0", crate + ".5.2.0"},   {"ipDynamicAddress.0", crate + ".5.1.0"},
        {"macAddress.0", crate + ".5.3.0"},        {"sysMainSwitch.0", crate + ".1.1.0"},
        {"sysVmeSysReset.0", crate + ".1.3.0"},    {"fanNominalSpeed.0", crate + ".6.2.0"},
        {"fanNumberOfFans.0", crate + ".6.1.0"},   {"fanConfigMinSpeed.0", crate + ".6.5.0"},
        {"fanConfigMaxSpeed.0", crate + ".6.6.0"}, {"fanMinSpeed.0", crate + ".6.3.0"},
        {"fanMaxSpeed.0", crate + ".6.4.0"},
    };
    // Community names and fan speeds are tables indexed 1 to 6; fanSpeed.2, for example, expects
    // the crate prefix followed by .6.7.1.2.2.
    for (int n = 1; n <= 6; ++n) {
        expected.emplace_back("snmpCommunityName." + std::to_string(n), crate + ".5.4.1.2." + std::to_string(n));
        expected.emplace_back("fanSpeed." + std::to_string(n), crate + ".6.7.1.2." + std::to_string(n));
    }
    // Pairs of a column name and its column number in the output table. A row name .uN maps to
    // index N+1: outputStatus.u3 expects the crate prefix followed by .3.2.1.3.4.
    const std::pair<const char*, int> outputColumns[] = {
        {"outputMeasurementSenseVoltage", 4},    {"outputStatus", 3},
        {"outputSupervisionMinSenseVoltage", 7}, {"outputSupervisionMaxSenseVoltage", 8},
        {"outputSupervisionBehavior", 6},        {"outputMeasurementTerminalVoltage", 9},
        {"outputMeasurementCurrent", 10}};
    // Checks both ends and some middle channels of the u0 to u127 range; u127 becomes index 128.
    for (int n : {0, 1, 3, 7, 127})
        for (auto [column, number] : outputColumns)
            expected.emplace_back(std::string(column) + ".u" + std::to_string(n),
                                  crate + ".3.2.1." + std::to_string(number) + "." + std::to_string(n + 1));
    // Sensor rows are named tempN with index N, so sensorAlarmThreshold.temp8 ends in .4.2.1.5.8.
    const std::pair<const char*, int> sensorColumns[] = {{"sensorTemperature", 2},
                                                         {"sensorWarningThreshold", 4},
                                                         {"sensorAlarmThreshold", 5},
                                                         {"sensorFailureThreshold", 6}};
    for (int n = 1; n <= 8; ++n)
        for (auto [column, number] : sensorColumns)
            expected.emplace_back(std::string(column) + ".temp" + std::to_string(n),
                                  crate + ".4.2.1." + std::to_string(number) + "." + std::to_string(n));

    // -IR looks up each label anywhere in the loaded tree; -On prints the answer as a numeric
    // identifier.
    std::vector<std::string> arguments{"-IR", "-On"};
    for (const auto& [name, oid] : expected)
        arguments.push_back(name);
    testsupport::RunResult result = translate(arguments);
    // A non-zero exit means some name failed to resolve; its message comes from standard error.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Even a successful run must stay silent on standard error.
    EXPECT_EQ(result.err, "");
    std::istringstream out(result.out);
    for (const auto& [name, oid] : expected) {
        std::string line;
        // Skips the blank lines between answers, so line holds the next identifier or, once the
        // output runs out, stays empty.
        while (std::getline(out, line) && line.empty()) { // a blank line separates the answers
        }
        // A missing answer compares as an empty line and fails for that name, instead of shifting
        // every later comparison.
        EXPECT_EQ(line, oid) << name;
    }

    // ZAXcontrol checks the module by looking up its node "crate" in it.
    testsupport::RunResult node = translate({"-On", "VARNOK-CRATE-MIB::crate"});
    // The node itself must exist in the module and resolve to exactly the crate prefix, as one
    // line.
    EXPECT_EQ(node.out, crate + "\n") << node.err;
}

// For each object checks the type, access and textual convention that snmptranslate's full
// description (-Td) gives, so a change in the MIB that would break ZAXcontrol's conversion of a
// value fails here.
TEST_F(CrateMibTest, ObjectsHaveTheTypesTheClientConverts)
{
    struct Case {
        const char* name;
        const char* syntax; // the beginning of snmptranslate's SYNTAX line
        const char* access;
        const char* convention; // the textual convention, if any
    };
    // The BITS lists spell out every named bit and its number: a bit renumbered in the MIB no
    // longer matches here.
    const Case cases[] = {
        {"sysDescr.0", "OCTET STRING", "read-only", "DisplayString"},
        {"sysStatus.0",
         "BITS {mainOn(0), mainInhibit(1), localControlOnly(2), inputFailure(3), outputFailure(4), "
         "fanTrayFailure(5), signalFailure(6), userBusFailure(7), plugAndPlayIncompatible(8), "
         "busReset(9), supply1Derating(10), supply1Failure(11), supply2Derating(12), supply2Failure(13)}",
         "read-only", nullptr},
        {"outputStatus.u0",
         "BITS {outputOn(0), outputInhibit(1), outputFailureMinSenseVoltage(2), "
         "outputFailureMaxSenseVoltage(3), outputFailureMaxTerminalVoltage(4), "
         "outputFailureMaxCurrent(5), outputFailureMaxTemperature(6), outputFailureMaxPower(7), "
         "outputReserved(8), outputFailureTimeout(9), outputCurrentLimited(10), outputRampUp(11), "
         "outputRampDown(12)}",
         "read-only", nullptr},
        {"outputMeasurementSenseVoltage.u0", "Opaque", "read-only", "Float"},
        {"outputMeasurementTerminalVoltage.u0", "Opaque", "read-only", "Float"},
        {"outputMeasurementCurrent.u0", "Opaque", "read-only", "Float"},
        {"outputSupervisionMinSenseVoltage.u0", "Opaque", "read-write", "Float"},
        {"outputSupervisionMaxSenseVoltage.u0", "Opaque", "read-write", "Float"},
        {"outputSupervisionBehavior.u0", "Integer32 (0..65535)", "read-write", nullptr},
        {"ipStaticAddress.0", "IpAddress", "read-write", nullptr},
        {"ipDynamicAddress.0", "IpAddress", "read-only", nullptr},
        {"macAddress.0", "OCTET STRING (6)", "read-only", "MacAddress"},
        {"snmpCommunityName.1", "OCTET STRING (0..32)", "read-only", "DisplayString"},
        {"sensorTemperature.temp1", "Integer32 (-128..127)", "read-only", nullptr},
        {"sensorWarningThreshold.temp1", "Integer32 (0..127)", "read-write", nullptr},
        {"sensorAlarmThreshold.temp1", "Integer32 (0..127)", "read-write", nullptr},
        {"sensorFailureThreshold.temp1", "Integer32 (0..127)", "read-write", nullptr},
        {"sysMainSwitch.0", "INTEGER {off(0), on(1)}", "read-write", nullptr},
        {"sysVmeSysReset.0", "INTEGER {inactive(0), trigger(1)}", "read-write", nullptr},
        {"fanNominalSpeed.0", "Integer32 (0..20000)", "read-write", nullptr},
        {"fanNumberOfFans.0", "Integer32 (0..12)", "read-only", nullptr},
        {"fanConfigMinSpeed.0", "Integer32 (0..20000)", "read-only", nullptr},
        {"fanConfigMaxSpeed.0", "Integer32 (0..20000)", "read-only", nullptr},
        {"fanMinSpeed.0", "Integer32 (0..20000)", "read-write", nullptr},
        {"fanMaxSpeed.0", "Integer32 (0..20000)", "read-write", nullptr},
        {"fanSpeed.1", "Integer32 (0..20000)", "read-only", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One run per object, so a failing case shows only its own description.
        testsupport::RunResult result = translate({"-IR", "-Td", c.name});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // The expected syntax need only begin the SYNTAX line: a range or a list following it is
        // not required unless the case spells it out.
        EXPECT_NE(result.out.find(std::string("  SYNTAX\t") + c.syntax), std::string::npos) << result.out;
        // The trailing newline makes the access match exactly, so the line must end right after
        // the expected access.
        EXPECT_NE(result.out.find(std::string("  MAX-ACCESS\t") + c.access + "\n"), std::string::npos) << result.out;
        if (c.convention) {
            // Only objects with a convention are checked for one; the others are not required to
            // lack one.
            EXPECT_NE(result.out.find(std::string("-- TEXTUAL CONVENTION ") + c.convention + "\n"), std::string::npos)
                << result.out;
        }
    }
}

// Loads both modules with parser warnings shown (-Pw) and accepts only the parser's MACRO notes on
// standard error; any other warning fails.
TEST_F(CrateMibTest, ModulesLoadWithoutWarnings)
{
    // -Pw: warnings the parser otherwise keeps to itself; the lines telling that a MACRO was
    // skipped are the parser's notes on every SMI module and no fault.
    testsupport::RunResult result = translate({"-Pw", "-IR", "-On", "sysDescr.0", "fanSpeed.1"});
    // Only the exit code is fatal here. An empty standard error passes the loop below without a
    // check.
    ASSERT_EQ(result.exitCode, 0);
    std::istringstream err(result.err);
    // Each line of standard error must be one of the parser's MACRO notes.
    for (std::string line; std::getline(err, line);)
        EXPECT_NE(line.find(" MACRO (lines "), std::string::npos) << line;
}
