// telocontrol-cli's calibration and network commands, end to end against the in-process
// simulated supply and, where the change must persist, through a pseudo terminal to telo-sim.

#include "ProcessRunner.h"

#include <gtest/gtest.h>

namespace
{

ProcessResult cli(std::vector<std::string> args, const std::string& devices)
{
    args.insert(args.begin(), TELOCONTROL_CLI);
    return process::run(std::move(args), {"TELO_USB=" + devices});
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(ConfigCommands, CalibrationThroughTheDialogsArithmetic)
{
    // Gain 32768 and offset 0 before; readings 1.02 and 10.1 for real 1 and 10 V:
    // gain 32768 * 9 / 9.08 = 32479.3, offset 9 / 9.08 * 1.02 - 1 = 0.01101 V = raw 11 (2^-10 V).
    ProcessResult r = cli({"-ac", "cal", "0", "USense", "1", "1.02", "10", "10.1"}, "sim:16:0-1");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "calUSenGain = 32479\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "calUSenOffset = 0.01074 V (raw 11)\n")) << r.out;

    r = cli({"-ac", "cal", "1", "inominal", "2", "2.5", "6", "7.5"}, "sim:16:0-1");
    EXPECT_EQ(r.status, 0) << r.err;
    // Set value: gain 32768 * 5 / 4 = 40960; offset (7.5*2 - 2.5*6) / 5 = 0.
    EXPECT_TRUE(contains(r.out, "calISetGain = 40960\n")) << r.out;
}

TEST(ConfigCommands, CalibrationArgumentsAreCheckedFirst)
{
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-ac", "cal", "0", "UFoo", "1", "1", "2", "2"}, "unknown quantity"},
        {{"-ac", "cal", "200", "USense", "1", "1", "2", "2"}, "no channel number"},
        {{"-ac", "cal", "0", "USense", "1", "x", "2", "2"}, "is no number"},
        {{"-ac", "cal", "0", "USense", "1", "3", "2", "3"}, "must differ"},
        {{"-ac", "cal", "0", "USense", "1", "3"}, "wrong command or arguments"},
        // The factory calibration changes only in calibration mode, as in the dialog.
        {{"cal", "0", "USense", "1", "1.02", "10", "10.1"}, "needs calibration mode"},
    };
    for (const auto& c : cases) {
        // No device at all: the arguments are refused before one would be opened.
        ProcessResult r = cli(c.args, "");
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    ProcessResult r = cli({"-ac", "cal", "5", "USense", "1", "1.1", "2", "2.1"}, "sim:16:0-1");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "channel 5 was not found")) << r.err;
    // A VQZ has only the USense and IModul calibrations.
    r = cli({"-ac", "cal", "0", "UModul", "1", "1.1", "2", "2.1"}, "sim:17:0-1");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "a VQZ has no UModul calibration")) << r.err;
}

// Through a pseudo terminal to telo-sim, which keeps what was written, so that a second run can
// show what the channel holds.
TEST(ConfigCommands, CalibrationThatDoesNotFitOrStopsHalfWayIsToldAsSuch)
{
    process::ControlledSim sim(TELO_SIM, {"--type", "16", "--channels", "0-1", "--serial", "CAL16"});
    ASSERT_EQ(sim.path.rfind("/dev/", 0), 0u) << sim.path;
    const std::string devices = "tty:" + sim.path + ":16:CAL16";
    auto holds = [&](const char* line) { return contains(cli({"show", "1"}, devices).out, line); };

    // Millivolts typed for volts: a gain far beyond the field. Refused with the computed value,
    // and nothing is written (before, the gain 65535 and the offset 31.999 V went out, exit 0).
    ProcessResult r = cli({"-ac", "cal", "1", "USense", "7.438272", "7.536133", "22354.74", "22.722656"}, devices);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.err, "The new USense gain 4.8")) << r.err;
    EXPECT_TRUE(contains(r.err, "does not fit (1 ... 65534): check the readings and their units")) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_TRUE(holds("\nCalibration.calUSen.gain = 32768\n"));
    EXPECT_TRUE(holds("\nCalibration.calUSen.offset = 0.00000 V (raw 0)\n"));

    // An offset beyond its 16 bits is refused the same way.
    r = cli({"-ac", "cal", "1", "UModul", "100", "1", "200", "2"}, devices);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "The new UModul")) << r.err;
    EXPECT_TRUE(contains(r.err, "check the readings and their units")) << r.err;

    // The channel takes the offset and refuses the gain: what it holds is printed and said.
    ASSERT_EQ(sim.control("param-refuse 1 0x1014 1"), "ok"); // calUSenGain
    r = cli({"-ac", "cal", "1", "USense", "1", "1.02", "10", "10.1"}, devices);
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(contains(r.out, "calUSenOffset = 0.01074 V (raw 11)\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "calUSenGain = 32768\n")) << r.out;
    EXPECT_TRUE(contains(r.err, "took the new USense offset but not the new gain 32479")) << r.err;
    EXPECT_TRUE(contains(r.err, "USense: gain 32768 (old), offset 0.0107421875 V (new)")) << r.err;
    EXPECT_TRUE(holds("\nCalibration.calUSen.gain = 32768\n"));
    EXPECT_TRUE(holds("\nCalibration.calUSen.offset = 0.01074 V (raw 11)\n"));

    // A refused offset: the gain is not sent, the old pair stays.
    ASSERT_EQ(sim.control("param-refuse 1 0x1016 1"), "ok"); // calUSenOffset
    r = cli({"-ac", "cal", "1", "USense", "1", "1.1", "10", "10.5"}, devices);
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(contains(r.err, "did not take the new USense offset; the gain was not sent")) << r.err;
    EXPECT_TRUE(holds("\nCalibration.calUSen.gain = 32768\n"));
}

TEST(ConfigCommands, NetconfigPrintsTheBlockByName)
{
    ProcessResult r = cli({"netconfig"}, "sim:16:0-1");
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* line :
         {"ip = 192.168.0.50\n", "mask = 255.255.255.0\n", "gateway = 192.168.0.1\n", "mac = 02:56:41:00:00:01\n",
          "http-port = 80\n", "snmp-port = 161\n", "first-slot = 1\n", "auto-negotiation = 1\n", "speed-100m = 0\n",
          "ignore-interlocks = 0\n", "fast-hv-connection = 0\n"})
        EXPECT_TRUE(contains(r.out, line)) << line << r.out;

    const struct {
        std::vector<std::string> args;
        const char* message;
    } bad[] = {
        {{"netconfig", "set", "colour", "1"}, "unknown network configuration field"},
        {{"netconfig", "set", "ip", "300.1.1.1"}, "is no value of ip"},
        {{"netconfig", "set", "mac", "02:56:41"}, "is no value of mac"},
        {{"netconfig", "set", "http-port", "70000"}, "is no value of http-port"},
        {{"netconfig", "set", "fast-pf", "maybe"}, "is no value of fast-pf"},
        {{"netconfig", "set", "ip"}, "wrong command or arguments"},
    };
    for (const auto& c : bad) {
        r = cli(c.args, "");
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
}

// Through a pseudo terminal to telo-sim, where the controller keeps what was written.
TEST(ConfigCommands, NetconfigSetPersistsAndKeepsTheRest)
{
    process::Background sim({TELO_SIM, "--type", "18", "--channels", "0-1", "--serial", "NET18"});
    ASSERT_GT(sim.pid, 0);
    ASSERT_EQ(sim.firstLine.rfind("/dev/", 0), 0u) << sim.firstLine;
    const std::string devices = "tty:" + sim.firstLine + ":18:NET18";

    ProcessResult before = cli({"netconfig"}, devices);
    ASSERT_EQ(before.status, 0) << before.err;
    ProcessResult r = cli({"netconfig", "set", "ip", "10.1.2.3"}, devices);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "ip = 10.1.2.3\n")) << r.out;
    r = cli({"netconfig", "set", "mac", "02-56-41-00-00-2A"}, devices);
    EXPECT_EQ(r.status, 0) << r.err;
    r = cli({"netconfig", "set", "fast-pf", "on"}, devices);
    EXPECT_EQ(r.status, 0) << r.err;

    r = cli({"netconfig"}, devices);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "ip = 10.1.2.3\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "mac = 02:56:41:00:00:2A\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "fast-pf = 1\n")) << r.out;
    // The option word shows the firmware's own bits (3 and 12) kept.
    EXPECT_TRUE(contains(r.out, "controller-options = 0x1108\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "network-flags = 0x0104\n")) << r.out;
}

} // namespace
