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
    ProcessResult r = cli({"cal", "0", "USense", "1", "1.02", "10", "10.1"}, "sim:16:0-1");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "calUSenGain = 32479\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "calUSenOffset = 0.01074 V (raw 11)\n")) << r.out;

    r = cli({"cal", "1", "inominal", "2", "2.5", "6", "7.5"}, "sim:16:0-1");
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
        {{"cal", "0", "UFoo", "1", "1", "2", "2"}, "unknown quantity"},
        {{"cal", "200", "USense", "1", "1", "2", "2"}, "no channel number"},
        {{"cal", "0", "USense", "1", "x", "2", "2"}, "is no number"},
        {{"cal", "0", "USense", "1", "3", "2", "3"}, "must differ"},
        {{"cal", "0", "USense", "1", "3"}, "wrong command or arguments"},
    };
    for (const auto& c : cases) {
        // No device at all: the arguments are refused before one would be opened.
        ProcessResult r = cli(c.args, "");
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    ProcessResult r = cli({"cal", "5", "USense", "1", "1.1", "2", "2.1"}, "sim:16:0-1");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "channel 5 was not found")) << r.err;
}

} // namespace
