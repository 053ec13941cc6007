/*
 * Exercises DebugLogWriter against a clock the test controls. Each test drives the writer through
 * the fixture's log wrapper, then reads back the log file, an output callback, or what reached
 * Qt's message handler. The fixture pins the time zone to UTC and gives the writer three clock
 * functions: a monotonic counter the test advances, a fixed wall-clock anchor, and a fixed third
 * value. It also installs captureHandler, so Qt messages land in `messages`. TearDown destroys the
 * writer before it restores the previous handler, and every log file lives in the per-test
 * temporary directory.
 */
#include "base/DebugLog.h"
#include "../QtPrinters.h"
#include "base/UiHooks.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace
{

// 2026-12-14 05:06:07.123456 UTC in 100 ns units
constexpr int64_t anchor = 1797224767LL * 10'000'000 + 1'234'560;

struct Captured {
    QtMsgType type;
    QString text;
};
// Qt message handlers are plain function pointers with no context, so captureHandler reaches the
// fixture's vector through this global; while it is null, messages are dropped.
std::vector<Captured>* captured = nullptr;

void captureHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (captured)
        captured->push_back({type, text});
}

struct RecordingHooks : UiHooks {
    QStringList boxes;
    void messageBox(BoxIcon, const QString& title, const QString& text, QObject*) override
    {
        boxes << title + "|" + text;
    }
};

class ZaxLog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Setting TZ to UTC and calling tzset makes the wall-clock column independent of the
        // machine's zone, and the expected lines depend on that.
        setenv("TZ", "UTC", 1);
        tzset();
        // captured is set before the handler is installed, so no message that arrives in between
        // is lost.
        captured = &messages;
        previousHandler = qInstallMessageHandler(captureHandler);
        // The first function reads the fixture's counter at each call, so advanceMicroseconds
        // moves the writer's time. The anchor never changes, and the last four hex digits of the
        // third value are the BEEF that every expected line carries.
        writer = std::make_unique<DebugLogWriter>(
            DebugLogClock{[this] { return monotonic; }, [] { return anchor; }, [] { return 0x5678BEEFu; }});
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        // The writer goes first, while captureHandler is still installed and messages still
        // exists, so anything it emits while closing is captured.
        writer.reset();
        qInstallMessageHandler(previousHandler);
        captured = nullptr;
    }
    // Argument 3 is the format and 4 the first variadic one, counting the implicit this as 1, so
    // the compiler checks each call's arguments.
    void log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)))
    {
        va_list args;
        va_start(args, format);
        writer->log(level, format, args);
        va_end(args);
    }
    QStringList fileLines(const QString& path)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
        // Text that ends in a newline splits into a trailing empty string, which is dropped so the
        // count equals the number of lines written.
        QStringList lines = QString::fromLocal8Bit(f.readAll()).split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    // The monotonic counter runs in 100 ns ticks, which is 10 per microsecond.
    void advanceMicroseconds(int64_t us) { monotonic += us * 10; }

    int64_t monotonic = 77'000'000;
    std::vector<Captured> messages;
    QtMessageHandler previousHandler = nullptr;
    std::unique_ptr<DebugLogWriter> writer;
    QTemporaryDir dir;
};

// Worked trace: after +40 µs the time is the anchor's 07.123456 plus 40 µs, which is 07.123496,
// with delta +40. Another 250 µs gives 07.123746 with delta +250. After a 2 s jump the time reads
// 09.123746 and the delta column is left blank.
TEST_F(ZaxLog, LineLayoutAndDeltaColumn)
{
    const QString path = dir.filePath("zax.log");
    ASSERT_TRUE(writer->setLogFile(path));
    advanceMicroseconds(40);
    log(7, "first %d", 1);
    advanceMicroseconds(250);
    log(4, "second");
    advanceMicroseconds(2'000'000);
    log(6, "after a pause");
    const QStringList lines = fileLines(path);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], " 5:06:07.123496     +40 ZAXcontr D:BEEF first 1");
    EXPECT_EQ(lines[1], " 5:06:07.123746    +250 ZAXcontr W:BEEF second");
    EXPECT_EQ(lines[2], " 5:06:09.123746         ZAXcontr I:BEEF after a pause");
}

// Levels 12 and 15 take the letter and message type of levels 4 and 7.
TEST_F(ZaxLog, LevelLettersAndQtMessageTypes)
{
    struct Case {
        int level;
        char letter;
        QtMsgType type;
    };
    const Case cases[] = {
        {0, '!', QtCriticalMsg}, {1, 'A', QtCriticalMsg}, {2, 'C', QtCriticalMsg}, {3, 'E', QtCriticalMsg},
        {4, 'W', QtWarningMsg},  {5, 'N', QtWarningMsg},  {6, 'I', QtDebugMsg},    {7, 'D', QtDebugMsg},
        {12, 'W', QtWarningMsg}, {15, 'D', QtDebugMsg},
    };
    writer->setOutput(qtMessageOutput);
    for (const auto& c : cases) {
        messages.clear();
        log(c.level, "level %d", c.level);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].type, c.type) << c.level;
        // Qt gets the line from the prefix on, without time and delta
        EXPECT_EQ(messages[0].text, QString("ZAXcontr %1:BEEF level %2").arg(c.letter).arg(c.level));
    }
}

// Standard error stays quiet unless asked: no output, no line; an output takes the levels up to
// its limit; the file takes every line whatever the output.
TEST_F(ZaxLog, OutputOnlyWhenAskedAndUpToItsLevel)
{
    for (int level = 0; level < 8; ++level)
        log(level, "quiet %d", level);
    EXPECT_TRUE(messages.empty());

    std::vector<QString> taken;
    writer->setOutput([&taken](QtMsgType, const QString& text) { taken.push_back(text); }, 5);
    for (int level = 0; level < 8; ++level)
        log(level, "warnings %d", level);
    ASSERT_EQ(taken.size(), 6u);
    EXPECT_EQ(taken.back(), "ZAXcontr N:BEEF warnings 5");

    taken.clear();
    // An empty function sends nothing anywhere, whatever its limit; the file still gets every
    // line.
    writer->setOutput({}, 7);
    const QString path = dir.filePath("quiet.log");
    ASSERT_TRUE(writer->setLogFile(path));
    log(7, "to the file");
    log(4, "also to the file");
    EXPECT_TRUE(taken.empty());
    EXPECT_TRUE(messages.empty());
    const QStringList lines = fileLines(path);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith("D:BEEF to the file"));
}

TEST_F(ZaxLog, LongMessageIsCutAtTheBuffer)
{
    const QString path = dir.filePath("long.log");
    ASSERT_TRUE(writer->setLogFile(path));
    // The whole line, prefix included, stops at 1023 characters.
    const std::string text(5000, 'y');
    log(7, "%s", text.c_str());
    const QStringList lines = fileLines(path);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].size(), 1023);
}

TEST_F(ZaxLog, SameNameTwiceDoesNotReopenAndClosingIsTheLastLine)
{
    const QString path = dir.filePath("same.log");
    ASSERT_TRUE(writer->setLogFile(path));
    log(7, "one");
    // Setting the same name again keeps the open file, so "one" is neither truncated nor written
    // twice.
    ASSERT_TRUE(writer->setLogFile(path));
    log(7, "two");
    const QString other = dir.filePath("other.log");
    // Switching files writes the closing line into the old file before the new one takes the next
    // lines.
    ASSERT_TRUE(writer->setLogFile(other));
    log(7, "three");
    // An empty name closes the file and still counts as success.
    ASSERT_TRUE(writer->setLogFile(QString()));
    EXPECT_FALSE(writer->fileOpen());

    QStringList first = fileLines(path);
    ASSERT_EQ(first.size(), 3);
    EXPECT_TRUE(first[0].endsWith("D:BEEF one"));
    EXPECT_TRUE(first[1].endsWith("D:BEEF two"));
    EXPECT_TRUE(first[2].endsWith("ZAXcontr I:BEEF Closing log file"));
    QStringList second = fileLines(other);
    ASSERT_EQ(second.size(), 2);
    EXPECT_TRUE(second[1].endsWith("Closing log file"));
}

TEST_F(ZaxLog, OpenFailureWarnsOnceAndIsNotRetriedForTheSameName)
{
    RecordingHooks hooks;
    setUiHooks(&hooks);
    const QString bad = dir.filePath("missing/zax.log");
    EXPECT_FALSE(writer->setLogFile(bad));
    EXPECT_FALSE(writer->fileOpen());
    // The failed name is remembered: asking for it again returns true, makes no new attempt and
    // shows no second box.
    EXPECT_TRUE(writer->setLogFile(bad));
    // The hooks are cleared before any ASSERT can leave the test, so the global never points at
    // the destroyed local object.
    setUiHooks(nullptr);
    ASSERT_EQ(hooks.boxes.size(), 1);
    EXPECT_EQ(hooks.boxes[0], "Debug Log|File \"" + bad +
                                  "\": No such file or directory.\n\nDebug logging to file disabled!\nUse the "
                                  "Settings->Preferences menu to select a valid file.");
}

} // namespace
