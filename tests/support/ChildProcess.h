#pragma once
// Small helpers for tests that run programs as child processes: spawning with pipes and a
// cleaned environment, reading lines with a time limit, stopping a child for sure.

#include <chrono>
#include <string>
#include <vector>

namespace testsupport
{

// The environment of this process without the variables that steer Net-SNMP (MIBDIRS, MIBS,
// SNMPCONFPATH, SNMP_PERSISTENT_DIR, ...), plus `extra` ("NAME=value").
std::vector<std::string> cleanEnvironment(const std::vector<std::string>& extra = {});

struct Spawned {
    int pid = -1;
    int stdinFd = -1;  // our end of the child's standard input, or -1
    int stdoutFd = -1; // our end of the child's standard output, or -1
    int stderrFd = -1; // our end of the child's standard error, or -1 (inherited)
};

// Starts `argv` (the program looked up in PATH unless it holds a '/') with the given
// environment; pipes for the standard streams asked for, the others inherited. Every
// descriptor of ours is close-on-exec, so that siblings started later do not keep them open.
// With `endWithStarter` the child gets SIGTERM when the thread that started it ends (also when
// the test crashes), for children that would otherwise outlive a failed test. Throws
// std::runtime_error when the program cannot be started.
Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment, bool pipeStdin,
              bool pipeStdout, bool pipeStderr, bool endWithStarter = false);

// Reads one line (without the line feed) from fd, keeping what follows it in `buffer`.
// False at the end of the stream or when the time limit passes.
bool readLine(int fd, std::string& buffer, std::string& line, std::chrono::milliseconds limit);

// Waits up to `grace` for the child to end by itself, then sends SIGTERM, then SIGKILL.
// Returns the wait status.
int stopChild(int pid, std::chrono::milliseconds grace);

struct RunResult {
    int exitCode = -1; // -1 when killed by a signal or timed out
    std::string out;
    std::string err;
};

// Runs a program to its end (killing it after `limit`) and collects its output.
RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
              std::chrono::milliseconds limit = std::chrono::seconds(20));

// A directory of its own under TMPDIR (or /tmp), removed with everything in it on destruction.
class TemporaryDirectory
{
public:
    explicit TemporaryDirectory(const std::string& prefix = "zax-test");
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::string& path() const { return dir; }

private:
    std::string dir;
};

// A UDP port on `host` that was free a moment ago (bound with port 0, read, closed).
int freeUdpPort(const std::string& host = "127.0.0.1");

} // namespace testsupport
