/*
 * Tests the command-line parser through its effect on three globals: the option word fCmdLine, the
 * text comPortText and the flag overwriteSystemConfig. Each case first sets those globals to
 * marker values, then calls parseCommandLine with a made-up argv and reads the globals back. The
 * -l option is tested against a real file in a temporary directory and against recorded message
 * boxes. The usage text is checked both as a string and as printed and shown. TearDown restores
 * the program state after every test, so the cases do not depend on their order.
 */
#include "base/CommandLine.h"
#include "../support/RecordingUiHooks.h"
#include "base/DebugLog.h"
#include "base/Globals.h"
#include "base/ProgramState.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

struct ParseResult {
    bool ok;
    uint32_t word;
    std::string comPort;
    int overwrite;
};

ParseResult parse(std::vector<std::string> args)
{
    // Marker values that differ from what the parser sets. Because the expectations show "COM4"
    // and 0 rather than "unset" and 7, the parser must have written the port text and the flag,
    // while the word is ORed into (see ParseOrsDefaultsIntoTheCurrentWord).
    fCmdLine = 0x0A00;
    std::snprintf(comPortText, sizeof comPortText, "%s", "unset");
    overwriteSystemConfig = 7;
    // argv[0] is the program name, as a real command line would have it; the argument strings
    // outlive the call because args is held by value.
    std::vector<const char*> argv{"TELOcontrol"};
    for (const auto& a : args)
        argv.push_back(a.c_str());
    const bool ok = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    // The returned values are copies of the globals taken right after the call, before a later
    // case overwrites them.
    return {ok, fCmdLine, comPortText, overwriteSystemConfig};
}

struct Case {
    std::vector<std::string> args;
    bool ok;
    uint32_t word;
    std::string comPort;
    int overwrite;
};

// The parser writes the option word, the COM port text and the overwrite flag; the program's
// state goes back to how it starts after each test.
class CommandLine : public ::testing::Test
{
protected:
    void TearDown() override { resetProgramState(); }
};

TEST_F(CommandLine, ParseTable)
{
    const std::string long120(120, 'P');
    // Every expectation is measured from the 0x0A00 start set by parse(). For example, "-g1extra"
    // is expected to give 0x0800, while the unknown "-g9" leaves 0x0A00 untouched and still
    // succeeds.
    const Case cases[] = {
        {{}, true, 0x0A00, "COM4", 0},
        {{"-g1", "-g2", "-g3"}, true, 0x0C04, "COM4", 0},
        {{"-gm"}, true, 0x0B00, "COM4", 0},
        {{"-g1extra"}, true, 0x0800, "COM4", 0},
        {{"-g9"}, true, 0x0A00, "COM4", 0},
        {{"-H"}, true, 0x0200, "COM4", 0},
        {{"-ac", "-as"}, true, 0x8A20, "COM4", 0},
        {{"-ab"}, true, 0x0A00, "COM4", 0},
        {{"-a"}, true, 0x0A00, "COM4", 0},
        {{"-e", "-f", "-t", "-u", "-x"}, true, 0x1A1B, "COM4", 0},
        {{"-s8", "-sa", "-sm"}, true, 0x2AC0, "COM4", 0},
        {{"-sx"}, true, 0x0A00, "COM4", 0},
        {{"-oo"}, true, 0x0A00, "COM4", 1},
        {{"-ox"}, true, 0x0A00, "COM4", 0},
        {{"-cCOM7"}, true, 0x0A00, "COM7", 0},
        {{"-c"}, true, 0x0A00, "COM4", 0},
        {{"-c" + long120}, true, 0x0A00, std::string(99, 'P'), 0},
        // unknown letters and a lone dash fail, even after valid options, and parsing goes on
        {{"-x", "-q", "-u"}, false, 0x0A03, "COM4", 0},
        {{"-"}, false, 0x0A00, "COM4", 0},
        {{"--help"}, false, 0x0A00, "COM4", 0},
        // COMport and OptNum
        {{"USB"}, true, 0x0A00, "USB", 0},
        {{long120}, true, 0x0A00, std::string(99, 'P'), 0},
        {{"USB", "5"}, true, 5, "USB", 0},
        {{"USB", "0x8"}, true, 8, "USB", 0},
        {{"USB", "010"}, true, 8, "USB", 0},
        {{"USB", "-1"}, true, 0xFFFFFFFF, "USB", 0},
        {{"-u", "USB", "0x8400"}, true, 0x8400, "USB", 0},
        {{"USB", "-u"}, true, 0x0A00, "USB", 0},
        {{"USB", "abc"}, true, 0x0A00, "USB", 0},
        {{"USB", "0xFFFFFFFF"}, true, 0xFFFFFFFF, "USB", 0},
        {{"USB", "-2147483648"}, true, 0x80000000, "USB", 0},
        // beyond the 32-bit word: ignored, not wrapped into another option word
        {{"USB", "0x100000000"}, true, 0x0A00, "USB", 0},
        {{"USB", "99999999999999999999"}, true, 0x0A00, "USB", 0},
        {{"USB", "-2147483649"}, true, 0x0A00, "USB", 0},
        {{"COM1", "-q"}, true, 0x0A00, "COM1", 0},
        {{"USB", "5", "-u"}, true, 5, "USB", 0},
    };
    // SCOPED_TRACE labels every failure with the quoted arguments of its case, since all cases
    // share one test.
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.args)
            label += "'" + a + "' ";
        SCOPED_TRACE(label);
        const ParseResult r = parse(c.args);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.word, c.word);
        EXPECT_EQ(r.comPort, c.comPort);
        EXPECT_EQ(r.overwrite, c.overwrite);
    }
}

TEST_F(CommandLine, ParseOrsDefaultsIntoTheCurrentWord)
{
    // A bit that was already set before parsing must survive, so the defaults are expected to be
    // ORed in rather than assigned: 0x0001 becomes 0x0A01.
    fCmdLine = 0x0001;
    const char* argv[] = {"TELOcontrol"};
    EXPECT_TRUE(parseCommandLine(1, argv));
    EXPECT_EQ(fCmdLine, 0x0A01u);
}

class LogOption : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The random seed and the fixture's address make the directory name differ between runs
        // and between tests.
        dir = std::filesystem::temp_directory_path() /
              ("telo-cmdline-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::create_directories(dir);
        path = (dir / "debug.log").string();
    }
    void TearDown() override
    {
        // The log file is closed before the directory is removed, so no test starts with a logger
        // still holding a file from the previous one.
        closeLogFile();
        std::filesystem::remove_all(dir);
        resetProgramState();
    }
    std::string fileText() const
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path dir;
    std::string path;
};

TEST_F(LogOption, FileNameInTheSameArgument)
{
    const ParseResult r = parse({"-l" + path, "-u"});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.word, 0x0A01u);
    EXPECT_TRUE(debugLogger().fileOpen());
    closeLogFile();
    EXPECT_NE(fileText().find("Opening log file \"" + path + "\""), std::string::npos);
}

TEST_F(LogOption, FileNameInTheNextArgumentIsConsumed)
{
    // The file name is expected to be consumed with the option; otherwise it would become the COM
    // port, which stays "COM4".
    const ParseResult r = parse({"-l", path, "-u"});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.word, 0x0A01u);
    EXPECT_EQ(r.comPort, "COM4");
    EXPECT_TRUE(debugLogger().fileOpen());
    closeLogFile();
    const std::string text = fileText();
    EXPECT_NE(text.find("Opening log file \"" + path + "\""), std::string::npos);
    EXPECT_NE(text.find("Closing log file"), std::string::npos);
}

TEST_F(LogOption, LastArgumentOpensNothing)
{
    // A trailing -l has no file name, and the expected result is no open log and no file created,
    // with success reported.
    const ParseResult r = parse({"-u", "-l"});
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(debugLogger().fileOpen());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(LogOption, OpenFailureIsReportedAndParsingGoesOn)
{
    RecordingUiHooks hooks;
    ScopedUiHooks scope(hooks);
    const std::string bad = (dir / "missing" / "debug.log").string();
    // The failure is reported in exactly one "Debug Log" box, parsing still succeeds, and the
    // following -x still takes effect (0x0A02).
    const ParseResult r = parse({"-l", bad, "-x"});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.word, 0x0A02u);
    EXPECT_FALSE(debugLogger().fileOpen());
    ASSERT_EQ(hooks.boxes.size(), 1u);
    EXPECT_EQ(hooks.boxes[0].caption, "Debug Log");
    EXPECT_EQ(hooks.boxes[0].text,
              "File \"" + bad + "\": No such file or directory.\n\nDebug logging to file disabled");
}

TEST_F(CommandLine, UsageText)
{
    const std::string expected = "Syntax: TELOcontrol [options] [COMport] [OptNum]\n"
                                 "Possible options:\n"
                                 "  -u\tUse CAN-Bus for communication\n"
                                 "  -x\tDon't conect to ZTV\n"
                                 "  -g3\tGet Measurement Data Block 3\n"
                                 "  -e\tShow Communication Errors\n"
                                 "  -t\tTest mode\n"
                                 "  -sa\tSearch ALL modules\n"
                                 "  -sm\tSearch modules via connection to ZTV (slow)\n"
                                 "  -gm\tGet Measurement Data from ZTV, not from cache\n"
                                 "  -g1\tDon't get Measurement Data Block 1\n"
                                 "  -g2\tGet Measurement Data Block 2\n"
                                 "  -f\tFile Read Options (VQZ)\n"
                                 "  -s8\tSearch maximal 8 channels\n"
                                 "  -as\tSpecial mode for KALVA Liquid Argon\n"
                                 "  -oo\tOverwrite System Configuration\n"
                                 "  -l logfile\tWrite debug log to file\n"
                                 "COMport:\tUSB or COM1, COM2, ...\n"
                                 "OptNum:\tOption number provided by VARNOK.";
    EXPECT_EQ(usageText(), expected);

    // showUsage is expected to print the same text to standard output with one added line feed,
    // and to show it unchanged in one message box.
    RecordingUiHooks hooks;
    ScopedUiHooks scope(hooks);
    testing::internal::CaptureStdout();
    showUsage();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected + "\n");
    ASSERT_EQ(hooks.boxes.size(), 1u);
    EXPECT_EQ(hooks.boxes[0].caption, "TELOcontrol Command Line Options");
    EXPECT_EQ(hooks.boxes[0].text, expected);
}

} // namespace
