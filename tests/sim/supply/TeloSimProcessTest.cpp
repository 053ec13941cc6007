// telo-sim as a process: it prints its pseudo terminal and serves frames on it, survives the
// host closing and reopening the terminal, and rejects bad options.

#include "SupplyWire.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace
{

// Runs telo-sim with the given arguments; its standard output and error are pipes.
class TeloSim
{
public:
    // Creates three close-on-exec pipes and forks. The child moves their ends onto descriptors 0,
    // 1 and 2, where dup2 clears close-on-exec, so only those copies survive execv. If execv fails
    // the child exits with 127, which waitExit then reports. When a pipe cannot be made, pid stays
    // -1 and no process is started.
    explicit TeloSim(std::vector<std::string> args)
    {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            std::vector<char*> argv{const_cast<char*>(TELO_SIM_PATH)};
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(TELO_SIM_PATH, argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        stdinFd = in[1];
        stdoutFd = out[0];
        stderrFd = err[0];
    }
    ~TeloSim()
    {
        // waitExit sets pid to -1 once the child is reaped, so only a process still running is
        // killed here; waitpid then reaps it so no zombie is left.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(stdinFd);
        close(stdoutFd);
        close(stderrFd);
    }

    // One line to the control input and its one-line answer.
    std::string command(const std::string& line)
    {
        std::string text = line + "\n";
        if (write(stdinFd, text.data(), text.size()) != ssize_t(text.size()))
            return "";
        return firstLine();
    }

    // The first line of standard output, waiting at most 10 s.
    std::string firstLine()
    {
        std::string line;
        char c;
        // Reads one byte at a time so nothing after the newline is taken, which leaves the next
        // answer in the pipe. The 10 s limit applies to each byte, and the line also ends at 512
        // characters, a time-out or end of file.
        while (line.size() < 512 && readWithin(stdoutFd, &c, 10000) == 1 && c != '\n')
            line += c;
        return line;
    }

    // Sends the signal and returns the exit status (-1 when it does not end within 10 s).
    int stop(int sig)
    {
        kill(pid, sig);
        return waitExit();
    }
    int waitExit()
    {
        // Polls every 10 ms, 1000 times, for about 10 s. A normal exit gives its code and a death
        // by signal gives 128 plus the signal, so an unhandled SIGTERM would give 143, not the 0
        // the tests expect.
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }
    std::string errorText()
    {
        std::string text;
        char buf[256];
        ssize_t n;
        // Collects until 2 s pass without data or the pipe reaches end of file, which follows once
        // the exited process no longer holds its write end.
        while ((n = readWithin(stderrFd, buf, 2000, sizeof buf)) > 0)
            text.append(buf, size_t(n));
        return text;
    }

    // Returns -1 when nothing is readable within ms milliseconds or poll fails; otherwise read's
    // result, which is 0 at end of file.
    static ssize_t readWithin(int fd, void* buf, int ms, size_t n = 1)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return -1;
        return read(fd, buf, n);
    }

private:
    int pid = -1;
    int stdinFd = -1, stdoutFd = -1, stderrFd = -1;
};

int openRaw(const std::string& path)
{
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal. Raw mode stops
    // echo and line editing from changing or returning the binary frames, and the flush drops
    // anything left over.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fd;
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    tcflush(fd, TCIOFLUSH);
    return fd;
}

Bytes readReply(int fd, size_t n)
{
    Bytes reply;
    uint8_t buf[64];
    // The terminal may hand over a reply in pieces, so this reads only the bytes still missing,
    // until n arrive or 5 s pass without any.
    while (reply.size() < n) {
        ssize_t got = TeloSim::readWithin(fd, buf, 5000, n - reply.size());
        if (got <= 0)
            break;
        reply.insert(reply.end(), buf, buf + got);
    }
    return reply;
}

TEST(TeloSimProcessTest, ServesFramesOnItsTerminalAcrossReopening)
{
    TeloSim sim({"--type", "18", "--channels", "0-3,8", "--serial", "TS42", "--line-timing"});
    const std::string path = sim.firstLine();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;

    // The second round opens the terminal again after the first closed it, so the process must
    // keep serving across a reopen.
    for (int round = 0; round < 2; ++round) {
        int fd = openRaw(path);
        ASSERT_GE(fd, 0) << path;
        // These are the bytes of readMemory(0x85, 0x1000, 8): 0xAC is 0x80|0x20|0x08|(8 >> 1), and
        // 0x5A^0x85^0xAC^0x10 is 0x63. The reply has the full 8 + 6 bytes, but its status low bits
        // are 7, which readData treats as a failure.
        const Bytes request{0x85, 0xAC, 0x00, 0x10, 0x00, 0x63}; // absent channel 5: refused
        ASSERT_EQ(write(fd, request.data(), request.size()), ssize_t(request.size()));
        Bytes r = readReply(fd, 14);
        ASSERT_EQ(r.size(), 14u);
        EXPECT_EQ(r[1], 0x0F);
        EXPECT_TRUE(checkValid(r));

        const Bytes serial = readMemory(0x88, 0x1000, 4);
        ASSERT_EQ(write(fd, serial.data(), serial.size()), ssize_t(serial.size()));
        r = readReply(fd, 10);
        ASSERT_EQ(r.size(), 10u);
        EXPECT_EQ(r[1], 0x0E);
        // Status 0x0E has low bits 6, as a good reply; the 32-bit value is little-endian after the
        // status and the three-byte address echo.
        EXPECT_EQ(word32(r, 5), 1008u);
        close(fd);
    }
    EXPECT_EQ(sim.stop(SIGTERM), 0);
}

TEST(TeloSimProcessTest, ControlInputInjectsFaultsAndShowsChannels)
{
    TeloSim sim({"--channels", "0-3", "--control"});
    const std::string path = sim.firstLine();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    int fd = openRaw(path);
    ASSERT_GE(fd, 0);

    EXPECT_EQ(sim.command("get 2").rfind("present=1 id=2 serial=1002 status=0x0000", 0), 0u);
    EXPECT_EQ(sim.command("get 9"), "present=0");
    EXPECT_EQ(sim.command("drop 1"), "ok");
    EXPECT_EQ(sim.command("load all 2.5"), "ok");
    EXPECT_EQ(sim.command("frobnicate"), "error: unknown command");
    EXPECT_EQ(sim.command("drop"), "error: count expected");

    // Command word 1 to channel 2, built by commandWord with 0x31 and a check byte.
    const Bytes on = commandWord(0x82, 1);
    ASSERT_EQ(write(fd, on.data(), on.size()), ssize_t(on.size()));
    uint8_t c;
    EXPECT_EQ(TeloSim::readWithin(fd, &c, 300), -1); // the reply was lost; the command was carried out
    const std::string state = sim.command("get 2");
    const size_t at = state.find("status=0x");
    ASSERT_NE(at, std::string::npos) << state;
    // The four hex digits after "status=0x" are parsed, and bit 0 is checked.
    EXPECT_EQ(std::stoul(state.substr(at + 9, 4), nullptr, 16) & 1, 1u) << state; // on
    EXPECT_NE(sim.command("get 2").find("load=2.5"), std::string::npos);
    ASSERT_EQ(write(fd, on.data(), on.size()), ssize_t(on.size()));
    // With drop 1 used up, the same command is acknowledged with 0x06 and its check byte. Requests
    // then counts both frames, the one whose reply was lost included.
    EXPECT_EQ(readReply(fd, 3), sealed({0x82, 0x06}));
    EXPECT_EQ(sim.command("requests"), "2");
    close(fd);

    EXPECT_EQ(sim.command("quit"), "ok");
    EXPECT_EQ(sim.waitExit(), 0);
}

TEST(TeloSimProcessTest, BadOptionsExitWith2)
{
    // Each list is one bad invocation. The process must exit with 2 and print a message containing
    // "telo-sim:" on standard error; args[0] labels a failing case.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--type", "19"}, std::vector<std::string>{"--channels", "0-200"},
          std::vector<std::string>{"--bogus"}, std::vector<std::string>{"--drop", "x"},
          std::vector<std::string>{"extra"}}) {
        TeloSim sim(args);
        EXPECT_EQ(sim.waitExit(), 2) << args[0];
        EXPECT_NE(sim.errorText().find("telo-sim:"), std::string::npos) << args[0];
    }
}

} // namespace
