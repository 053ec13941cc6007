/*
 * Runs the debug logger against a fake clock with a fixed wall time, and checks line layout, the
 * interval column, text cleanup, category filtering, the console copy, the length cut, the log
 * file and a failed open. SetUp builds a fresh DebugLogger for each test. Its output function
 * collects every formatted line in debuggerLines, and its console descriptor is the write end of a
 * pipe. console() stops that console copy and drains the pipe, so it is meant to be called once,
 * after all the logging a test does.
 */
#include "base/DebugLog.h"
#include "../support/RecordingUiHooks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// 2026-12-14 05:06:07.123456 UTC in 100 ns units
constexpr int64_t anchor = 1797224767LL * 10'000'000 + 1'234'560;

// The monotonic counter is in 100 ns units, so 5,000,000 starts it at half a second, and
// advanceMicroseconds multiplies by 10. The wall clock always returns anchor. The third function's
// constant shows up in every line as its low four hex digits, "ABCD".
struct FakeClock {
    int64_t monotonic = 5'000'000;
    LogClock clock()
    {
        return LogClock{[this] { return monotonic; }, [] { return anchor; }, [] { return 0x1234ABCDu; }};
    }
    void advanceMicroseconds(int64_t us) { monotonic += us * 10; }
};

class TeloLog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Forcing UTC and calling tzset makes the anchor print as 5:06:07 whatever zone the host
        // is set to.
        setenv("TZ", "UTC", 1);
        tzset();
        logger = std::make_unique<DebugLogger>(fake.clock());
        logger->setOutputFunction([this](const char* line) { debuggerLines.emplace_back(line); });
        ASSERT_EQ(pipe(consolePipe), 0);
        logger->setConsoleFd(consolePipe[1]);
    }
    void TearDown() override
    {
        // The logger is destroyed before the pipe is closed, so it never outlives the descriptor
        // it was given.
        logger.reset();
        close(consolePipe[0]);
        close(consolePipe[1]);
    }
    void log(uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)))
    {
        va_list args;
        va_start(args, format);
        logger->log(level, format, args);
        va_end(args);
    }
    std::string console()
    {
        // Everything written so far; the pipe is small enough for a test's output.
        std::string text;
        char buffer[4096];
        // The logger stops writing first. Closing the write end then lets read return 0 at end of
        // data instead of blocking. dup(0) leaves a valid descriptor in consolePipe[1] for
        // TearDown to close.
        logger->setConsoleFd(-1);
        close(consolePipe[1]);
        ssize_t n;
        while ((n = read(consolePipe[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        consolePipe[1] = dup(0);
        return text;
    }

    FakeClock fake;
    std::unique_ptr<DebugLogger> logger;
    std::vector<std::string> debuggerLines;
    int consolePipe[2] = {-1, -1};
};

TEST_F(TeloLog, LineLayoutAndInterval)
{
    log(LOG_INFO, "first");
    // 2500 µs is 25,000 units, so the time column goes from .123_456 to .125_956 and the interval
    // column shows +2500.
    fake.advanceMicroseconds(2500);
    log(LOG_WARNING, "SNMP status %d", 5);
    ASSERT_EQ(debuggerLines.size(), 2u);
    // first line: eight blanks in the interval column
    EXPECT_EQ(debuggerLines[0], "I80 ABCD  5:06:07.123_456         first\n");
    EXPECT_EQ(debuggerLines[1], "W80 ABCD  5:06:07.125_956   +2500 SNMP status 5\n");
}

TEST_F(TeloLog, IntervalBlankAfterAPauseOfASecondOrMore)
{
    log(LOG_INFO, "a");
    fake.advanceMicroseconds(999'999);
    log(LOG_INFO, "b");
    fake.advanceMicroseconds(1'000'000);
    log(LOG_INFO, "c");
    ASSERT_EQ(debuggerLines.size(), 3u);
    // Characters 25 to 33 are the interval field. 999,999 µs still prints there, while a gap of
    // exactly 1,000,000 µs leaves it blank.
    EXPECT_EQ(debuggerLines[1].substr(25, 9), " +999999 ");
    EXPECT_EQ(debuggerLines[2].substr(25, 9), "         ");
}

TEST_F(TeloLog, CarriageReturnsAndLineFeedsBecomeBarsAndTrailingBlanksGo)
{
    // The whole trailing run of spaces, line feed and tab is dropped, so only the inner \r\n turns
    // into the two bars.
    log(LOG_ERROR, "one\r\ntwo  \n \t");
    ASSERT_EQ(debuggerLines.size(), 1u);
    const std::string& line = debuggerLines[0];
    EXPECT_EQ(line.substr(line.size() - 10), " one||two\n");
    EXPECT_EQ(line[0], 'E');
}

TEST_F(TeloLog, CategoryByteAndMaskFiltering)
{
    // The top byte 0x12 is printed after the level letter. A level with no category bits set is
    // dropped, and clearing categoryMask[1] drops the LOG_WARNING line.
    log(0x12000003, "tagged");
    log(0x00000002, "no category bits: dropped");
    logger->categoryMask[1] = 0;
    log(LOG_WARNING, "masked level: dropped");
    ASSERT_EQ(debuggerLines.size(), 1u);
    EXPECT_EQ(debuggerLines[0].substr(0, 3), "D12");
}

TEST_F(TeloLog, LevelsBelowDebugReachStandardError)
{
    log(LOG_ERROR, "e %d", 1);
    log(LOG_WARNING, "w");
    log(LOG_INFO, "i");
    log(LOG_DEBUG, "d");
    // The console gets only the bare message text for error, warning and info, while the debugger
    // output receives all four lines.
    EXPECT_EQ(console(), "e 1\nw\ni\n");
    EXPECT_EQ(debuggerLines.size(), 4u);
}

TEST_F(TeloLog, LongMessagesAreCut)
{
    const std::string text(3000, 'x');
    log(LOG_DEBUG, "%s", text.c_str());
    ASSERT_EQ(debuggerLines.size(), 1u);
    // The 3000 characters are cut to 1023, and the line feed is still added after the cut.
    EXPECT_EQ(debuggerLines[0].size(), 1024u); // 1023 characters and the line feed
    EXPECT_EQ(debuggerLines[0].back(), '\n');
}

TEST_F(TeloLog, FileGetsWholeLinesBetweenOpenAndClose)
{
    const auto dir = std::filesystem::temp_directory_path() / ("telo-log-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "x.log").string();
    {
        // This earlier line survives, which shows that openFile appends rather than truncates.
        std::ofstream(path) << "earlier line\n";
    }
    ASSERT_TRUE(logger->openFile(path.c_str()));
    log(LOG_DEBUG, "debug %s", "only in file");
    logger->closeFile();
    // After closeFile this line reaches the file no more, which leaves four lines: earlier,
    // opening, debug and closing.
    log(LOG_DEBUG, "after close");

    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_TRUE(
        std::regex_match(lines[1], std::regex(R"(I80 ABCD  5:06:07\.123_456         Opening log file ".*x\.log")")))
        << lines[1];
    EXPECT_TRUE(lines[2].ends_with(" debug only in file"));
    EXPECT_TRUE(lines[3].ends_with(" Closing log file"));
    EXPECT_FALSE(console().find("only in file") != std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST_F(TeloLog, OpenFailureShowsTheBoxAndLeavesNoFile)
{
    RecordingUiHooks hooks;
    ScopedUiHooks scope(hooks);
    // A failed open shows one message box built from the path and the system error text, and
    // leaves no file open.
    EXPECT_FALSE(logger->openFile("/nonexistent-dir/x.log"));
    EXPECT_FALSE(logger->fileOpen());
    ASSERT_EQ(hooks.boxes.size(), 1u);
    EXPECT_EQ(hooks.boxes[0].caption, "Debug Log");
    EXPECT_EQ(hooks.boxes[0].text,
              "File \"/nonexistent-dir/x.log\": No such file or directory.\n\nDebug logging to file disabled");
    EXPECT_TRUE(logger->openFile(""));
}

} // namespace
