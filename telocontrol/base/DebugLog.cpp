/*
 * The process-wide debug logger. Each call formats one line: the level letter, the category byte,
 * the thread id, the local time and the time since the previous line. The line then goes to up to
 * three outputs: an output function, a console descriptor for the lower levels, and a log file
 * opened for appending. The time is the wall clock read once at construction plus the steady time
 * elapsed since, so the stamps keep their pace when the system clock is changed later. A recursive
 * mutex lets openFile and closeFile log through write while they hold it.
 */
#include "base/DebugLog.h"

#include "base/UiHooks.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

constexpr int64_t ticksPerSecond = 10'000'000; // 100 ns units

// Retries after EINTR and goes on after a partial write; any other error drops the rest of the
// line without telling the caller.
void writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
}

DebugLogger::OutputFunction defaultOutput()
{
    // The program's debugger output; TELO_DEBUG_OUTPUT=stderr makes it visible.
    const char* target = std::getenv("TELO_DEBUG_OUTPUT");
    if (target && std::strcmp(target, "stderr") == 0)
        return [](const char* line) { writeAll(2, line, std::strlen(line)); };
    // An empty function, which log checks and skips.
    return {};
}

} // namespace

LogClock LogClock::system()
{
    // Both clocks turn nanoseconds into 100 ns ticks by dividing by 100; the thread id is the
    // kernel's gettid, cut to 32 bits.
    return LogClock{
        [] {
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

DebugLogger::DebugLogger(LogClock c)
    : clock(std::move(c)), monotonicAtStart(clock.monotonic()), wallClockAtStart(clock.wallClock()),
      outputFunction(defaultOutput())
{
}

DebugLogger::~DebugLogger()
{
    closeFile();
}

void DebugLogger::write(uint32_t levelWord, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log(levelWord, format, args);
    va_end(args);
}

void DebugLogger::log(uint32_t levelWord, const char* format, va_list args)
{
    const unsigned level = levelWord & 3u;
    // The low two bits pick the level and its mask; the line is dropped when none of its category
    // bits 31-2 are in that mask. LOG_INFO (0x80000002) has level 2 and category bit 31, which the
    // default mask 0xFFFFFFFC keeps.
    if (((levelWord & ~3u) & categoryMask[level]) == 0)
        return;

    std::lock_guard<std::recursive_mutex> guard(lock);
    // One more byte than the line may hold, for the final line feed.
    char line[lineSize + 1];
    // For example, LOG_WARNING from thread 0x1234A gives "W80 234A": the top byte in two hex
    // digits and the low 16 bits of the thread id.
    int length = std::snprintf(line, lineSize, "%c%0*X %04X", "EWID"[level], 2, (levelWord >> 24) & 0xFFu,
                               clock.threadId() & 0xFFFFu);

    const int64_t now = (clock.monotonic() - monotonicAtStart) + wallClockAtStart;
    const time_t seconds = static_cast<time_t>(now / ticksPerSecond);
    const int64_t fraction = now % ticksPerSecond;
    struct tm local {
    };
    localtime_r(&seconds, &local);
    // The fraction is split into milliseconds and microseconds: 1234567 ticks gives 123 ms and
    // 4567/10 = 456 µs, printed as ".123_456".
    length +=
        std::snprintf(line + length, lineSize - length, " %2d:%2.2d:%2.2d.%03d_%03d", local.tm_hour, local.tm_min,
                      local.tm_sec, static_cast<int>(fraction / 10'000), static_cast<int>((fraction % 10'000) / 10));

    const int64_t interval = now - previousTime;
    // The interval is printed in microseconds only when it is under a second and not negative;
    // otherwise blanks keep the columns aligned. The first line gets blanks because previousTime
    // starts at 0.
    if (interval >= 0 && interval < ticksPerSecond)
        length += std::snprintf(line + length, lineSize - length, " %+7d", static_cast<int>(interval / 10));
    else
        length += std::snprintf(line + length, lineSize - length, "        ");
    previousTime = now;

    length += std::snprintf(line + length, lineSize - length, " ");
    const int messageStart = length;
    int written = std::vsnprintf(line + length, lineSize - length, format, args);
    if (written > 0)
        length += written;
    // (v)snprintf returns the length it wanted rather than what fit, so after truncation length is
    // clamped to leave room for the line feed in the extra byte.
    if (length > lineSize - 1)
        length = lineSize - 1;

    while (length > 0 && std::isspace(static_cast<unsigned char>(line[length - 1])))
        --length;
    // Line breaks inside the message become '|', so each call stays exactly one line in the file.
    for (int i = messageStart; i < length; ++i)
        if (line[i] == '\r' || line[i] == '\n')
            line[i] = '|';
    line[length++] = '\n';
    line[length] = '\0';

    if (outputFunction)
        outputFunction(line);
    // The console gets only the message text, without the prefix, and only for levels below the
    // threshold (by default error, warning and info).
    if (static_cast<int>(level) < consoleThreshold && consoleFd >= 0 && length > messageStart)
        writeAll(consoleFd, line + messageStart, static_cast<size_t>(length - messageStart));
    if (logFd >= 0)
        writeAll(logFd, line, static_cast<size_t>(length));
}

bool DebugLogger::openFile(const char* path)
{
    closeFile();
    if (!path || !*path)
        return true;
    // O_APPEND keeps the lines of earlier runs; a new file gets mode 0644 less the umask.
    const int fd = ::open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        char text[1200];
        std::snprintf(text, sizeof text, "File \"%s\": %s.\n\nDebug logging to file disabled", path,
                      std::strerror(error));
        // The failure is shown in a box, because no file is open to log it in.
        uiHooks().messageBox(text, "Debug Log", MsgButtons::Ok, MsgIcon::Information);
        return false;
    }
    {
        // Taken so that logFd changes only between two lines, never during one.
        std::lock_guard<std::recursive_mutex> guard(lock);
        logFd = fd;
    }
    // The first line in the new file names it.
    write(LOG_INFO, "Opening log file \"%s\"", path);
    return true;
}

void DebugLogger::closeFile()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (logFd < 0)
        return;
    // The closing line is logged before close, so it still reaches the file; write takes the lock
    // again, which the recursive mutex allows.
    write(LOG_INFO, "Closing log file");
    ::close(logFd);
    logFd = -1;
}

DebugLogger& debugLogger()
{
    // Created on first use and never destroyed before the program's last message;
    // the file is closed (with its last line) when the process ends.
    static DebugLogger logger;
    return logger;
}

void logMessageV(uint32_t levelWord, const char* format, va_list args)
{
    // logMessageV and logMessage both go through the one static logger, so filters and outputs set
    // on debugLogger() apply to both.
    debugLogger().log(levelWord, format, args);
}

void logMessage(uint32_t levelWord, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    debugLogger().log(levelWord, format, args);
    va_end(args);
}

bool openLogFile(const char* path)
{
    return debugLogger().openFile(path);
}

void closeLogFile()
{
    debugLogger().closeFile();
}
