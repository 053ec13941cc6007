/*
 * Formats each debug log line with a time, the gap since the previous line, a level letter and the
 * thread, then sends it to an optional output and an optional file. A writer fixes a wall-clock
 * reference and a monotonic reference once. Each line's time is that reference plus the monotonic
 * time elapsed since, so lines stay in order even if the system clock is changed. One recursive
 * mutex covers formatting, the output and the file write, and two atomics mirror whether anything
 * takes a line, so unwanted levels return before any formatting. The free functions all go to one
 * process-wide writer that is created on first use.
 */
#include "base/DebugLog.h"

#include "base/UiHooks.h"

#include <QMessageLogContext>
#include <QMutexLocker>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

constexpr int64_t ticksPerSecond = 10'000'000; // 100 ns units

// Maps the level's low three bits to a Qt message type: 0 to 3 critical, 4 and 5 warning, 6 and 7
// debug.
QtMsgType messageType(int letterIndex)
{
    switch (letterIndex) {
    case 0:
    case 1:
    case 2:
    case 3: return QtCriticalMsg;
    case 4:
    case 5: return QtWarningMsg;
    default: return QtDebugMsg;
    }
}

} // namespace

DebugLogClock DebugLogClock::system()
{
    return DebugLogClock{
        [] {
            // Nanoseconds divided by 100 give the 100 ns ticks the writer counts in.
            return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch())
                                            .count() /
                                        100);
        },
        [] {
            return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count() /
                                        100);
        },
        [] { return static_cast<uint32_t>(::syscall(SYS_gettid)); },
    };
}

DebugLogWriter::DebugLogWriter(DebugLogClock c)
    : clock(std::move(c)), referenceMonotonic(clock.monotonic()), referenceTime(clock.wallClock()),
      previousTime(referenceTime)
{
}

// Closing through setLogFile writes the closing line into the file before the file is closed.
DebugLogWriter::~DebugLogWriter()
{
    setLogFile(QString());
}

void DebugLogWriter::write(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log(level, format, args);
    va_end(args);
}

void DebugLogWriter::setOutput(DebugLogOutput newOutput, int maxLevel)
{
    std::unique_lock locker(lock);
    output = std::move(newOutput);
    // -1 makes wanted() refuse every level for a missing output without taking the lock.
    outputLevel = output ? maxLevel : -1;
}

void DebugLogWriter::log(int level, const char* format, va_list args)
{
    static const char letters[] = "!ACEWNID";
    const int index = level & 7;
    // Checked before the lock and before formatting, from the atomics only, so a line nobody takes
    // costs almost nothing.
    if (!wanted(index))
        return;
    char line[lineSize];

    // The time is taken under the lock so that lines reach the file in time order.
    std::unique_lock locker(lock);
    const int64_t now = referenceTime + (clock.monotonic() - referenceMonotonic);
    // For example, now = 36'001'234'567 ticks gives 3600 seconds and a fraction of 1'234'567
    // ticks, which is printed below as 123456 microseconds.
    const time_t seconds = static_cast<time_t>(now / ticksPerSecond);
    const int64_t fraction = now % ticksPerSecond;
    struct tm local {
    };
    localtime_r(&seconds, &local);
    int length = std::snprintf(line, sizeof line, "%2d:%2.2d:%2.2d.%06d ", local.tm_hour, local.tm_min, local.tm_sec,
                               static_cast<int>(fraction / 10));

    const int64_t delta = now - previousTime;
    previousTime = now;
    if (delta >= 0 && delta < ticksPerSecond)
        length += std::snprintf(line + length, sizeof line - length, "%+7d ", static_cast<int>(delta / 10));
    else
        length += std::snprintf(line + length, sizeof line - length, "        ");

    // The output gets only the text from here on, without the time and the gap.
    const int prefixStart = length;
    length += std::snprintf(line + length, sizeof line - length, "ZAXcontr %c:%4.4X ", letters[index],
                            clock.threadId() & 0xFFFFu);
    // A negative vsnprintf result, which signals a format error, adds nothing to the length.
    const int written = std::vsnprintf(line + length, sizeof line - length, format, args);
    if (written > 0)
        length += written;
    // snprintf returns the length it would have written, so a long message can push length past
    // the buffer; clamping to lineSize - 1 keeps room for the newline below.
    if (length > lineSize - 1)
        length = lineSize - 1;

    if (output && index <= outputLevel)
        output(messageType(index), QString::fromLocal8Bit(line + prefixStart));

    if (file.isOpen()) {
        // The newline replaces the terminator, so the file gets exactly length + 1 bytes; the
        // output above has already used the terminated text.
        line[length] = '\n';
        file.write(line, length + 1);
    }
}

bool DebugLogWriter::setLogFile(const QString& name)
{
    // The lock is recursive because write() below logs the closing line through log(), which takes
    // the same lock.
    std::unique_lock locker(lock);
    if (name == file.fileName())
        return true;
    // The closing line is written while the file is still open, so it lands in the old file.
    if (file.isOpen()) {
        write(6, "Closing log file");
        file.close();
        fileIsOpen = false;
    }
    file.setFileName(name);
    if (name.isEmpty())
        return true;
    if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered)) {
        fileIsOpen = true;
        return true;
    }
    const QString error = file.errorString();
    // Unlocked before the message box, so no log lock is held while the UI hook runs.
    locker.unlock();
    uiHooks().messageBox(BoxIcon::Warning, QStringLiteral("Debug Log"),
                         QStringLiteral("File \"%1\": %2.\n\nDebug logging to file disabled!\nUse the "
                                        "Settings->Preferences menu to select a valid file.")
                             .arg(name, error));
    return false;
}

void qtMessageOutput(QtMsgType type, const QString& text)
{
    qt_message_output(type, QMessageLogContext(), text);
}

void standardErrorOutput(QtMsgType, const QString& text)
{
    // Written with fwrite straight to standard error, bypassing any Qt message handler.
    const QByteArray line = text.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}

bool debugOutputRequested()
{
    // Only the exact value "stderr" turns the output on.
    return qgetenv("ZAXCONTROL_DEBUG_OUTPUT") == "stderr";
}

namespace
{

// The process-wide log, quiet on standard error unless the environment asks for it.
struct ProcessLog {
    DebugLogWriter writer;
    ProcessLog()
    {
        if (debugOutputRequested())
            writer.setOutput(qtMessageOutput);
    }
};

} // namespace

DebugLogWriter& debugLogWriter()
{
    // A function-local static is created on the first call, and C++11 makes that initialisation
    // thread-safe.
    static ProcessLog log;
    return log.writer;
}

void debugLogV(int level, const char* format, va_list args)
{
    debugLogWriter().log(level, format, args);
}

void debugLog(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    debugLogWriter().log(level, format, args);
    va_end(args);
}

bool setLogFile(const QString& name)
{
    return debugLogWriter().setLogFile(name);
}

void setDebugLogOutput(DebugLogOutput output, int maxLevel)
{
    debugLogWriter().setOutput(std::move(output), maxLevel);
}

bool debugLogWanted(int level)
{
    return debugLogWriter().wanted(level);
}
