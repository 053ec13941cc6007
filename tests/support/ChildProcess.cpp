/*
 * Starts and controls child processes for tests. cleanEnvironment builds an environment from the
 * test's own, minus the variables that steer Net-SNMP, plus overrides. spawn forks and execs with
 * optional pipes on the child's stdio and reports a failed exec as an exception. run combines
 * spawn, a polling read of stdout and stderr under one deadline, and stopChild, which waits for
 * the child and escalates to signals. readLine, TemporaryDirectory and freeUdpPort are helpers for
 * tests that talk to a spawned program.
 */
#include "ChildProcess.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport
{

namespace
{

// Matches only at the start of the entry, so a variable such as "XMIBS=..." is kept.
bool steersNetSnmp(const std::string& entry)
{
    static const char* prefixes[] = {
        "MIBDIRS=",     "MIBS=", "MIBFILES=", "SNMPCONFPATH=", "SNMP_PERSISTENT_DIR=", "SNMP_PERSISTENT_FILE=",
        "SNMPCONFFILE="};
    for (const char* prefix : prefixes)
        if (entry.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// The pointers aim into the strings' own storage, so the strings must outlive the result and must
// not be resized; the trailing null ends the array as execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (auto& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

std::string errorText(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Searches PATH here, before fork, because the child may only make async-signal-safe calls. An
// empty PATH field means the current directory: for "/a::/b" the middle field gives "./name", and
// `start <= dirs.size()` lets a trailing colon be tried the same way.
std::string findProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = (end > start ? dirs.substr(start, end - start) : ".") + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return name; // exec reports it missing
}

} // namespace

// Each extra "NAME=value" drops any earlier entry that starts with "NAME=" and is then appended.
// For example, extra {"MIBS=/x"} leaves exactly one MIBS entry even if the caller's environment
// also had one.
std::vector<std::string> cleanEnvironment(const std::vector<std::string>& extra)
{
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry)
        if (!steersNetSnmp(*entry))
            result.emplace_back(*entry);
    for (const auto& add : extra) {
        auto name = add.substr(0, add.find('=') + 1);
        std::erase_if(result, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        result.push_back(add);
    }
    return result;
}

Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment, bool pipeStdin,
              bool pipeStdout, bool pipeStderr, bool endWithStarter)
{
    const std::string program = findProgram(argv.at(0));
    // The status pipe only carries the child's errno when exec fails.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, status[2] = {-1, -1};
    auto closeAll = [&]() {
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], status[0], status[1]})
            if (fd >= 0)
                close(fd);
    };
    // With O_CLOEXEC every pipe end closes in the child at exec. Copies made by dup2 do not carry
    // the flag, so the child's stdio survives exec, while the status write end vanishes on a
    // successful exec.
    if ((pipeStdin && pipe2(in, O_CLOEXEC) != 0) || (pipeStdout && pipe2(out, O_CLOEXEC) != 0) ||
        (pipeStderr && pipe2(err, O_CLOEXEC) != 0) || pipe2(status, O_CLOEXEC) != 0) {
        closeAll();
        throw std::runtime_error(errorText("pipe"));
    }
    // Everything the child needs is prepared here: between fork and exec it may only make
    // async-signal-safe calls.
    std::vector<std::string> args = argv, env = environment;
    auto argp = pointers(args);
    auto envp = pointers(env);
    // Taken before fork so the child can tell whether its parent already exited before
    // PR_SET_PDEATHSIG took effect; in that case getppid differs and the child exits instead of
    // running on without a parent.
    const pid_t starter = getpid();

    pid_t pid = fork();
    if (pid < 0) {
        closeAll();
        throw std::runtime_error(errorText("fork"));
    }
    if (pid == 0) {
        if (endWithStarter && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != starter))
            _exit(127);
        if ((pipeStdin && dup2(in[0], STDIN_FILENO) < 0) || (pipeStdout && dup2(out[1], STDOUT_FILENO) < 0) ||
            (pipeStderr && dup2(err[1], STDERR_FILENO) < 0))
            _exit(127);
        // The child starts with default signal handling, whatever the test process ignores.
        struct sigaction defaults {
        };
        defaults.sa_handler = SIG_DFL;
        for (int signal : {SIGPIPE, SIGTERM, SIGINT})
            sigaction(signal, &defaults, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(program.c_str(), argp.data(), envp.data());
        // Sends exec's errno to the parent through the status pipe; 127 is the exit code for every
        // failure in the child.
        int error = errno;
        ssize_t ignored = write(status[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    // The parent's copy of the write end must be closed, or read would never see end of file after
    // a successful exec.
    close(status[1]);
    status[1] = -1;
    int error = 0;
    ssize_t n;
    // Zero bytes means exec succeeded; a positive count carries the errno written by the child.
    while ((n = read(status[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (n > 0) { // exec failed; the pipe closes on a successful exec without a word
        waitpid(pid, nullptr, 0);
        closeAll();
        errno = error;
        throw std::runtime_error(errorText("cannot start " + argv.at(0)));
    }
    close(status[0]);
    status[0] = -1;

    Spawned child;
    child.pid = pid;
    // The parent keeps only its own end of each pipe. Closing the child's end lets the parent's
    // reads end when the child exits.
    if (pipeStdin) {
        close(in[0]);
        child.stdinFd = in[1];
    }
    if (pipeStdout) {
        close(out[1]);
        child.stdoutFd = out[0];
    }
    if (pipeStderr) {
        close(err[1]);
        child.stderrFd = err[0];
    }
    return child;
}

// The buffer keeps bytes read beyond the returned line between calls. One deadline covers all
// polls. Timeout, end of file and a read error all return false and leave any partial line in the
// buffer.
bool readLine(int fd, std::string& buffer, std::string& line, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto eol = buffer.find('\n'); eol != std::string::npos) {
            line = buffer.substr(0, eol);
            buffer.erase(0, eol + 1);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char chunk[4096];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

// Waits up to grace for the child, then sends SIGTERM and waits 3 s, then sends SIGKILL and
// blocks. It returns the raw wait status. A waitpid error other than EINTR also ends a wait, and
// status then keeps whatever it last held.
int stopChild(int pid, std::chrono::milliseconds grace)
{
    int status = 0;
    auto waitUntil = [&](std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid || (done < 0 && errno != EINTR))
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    if (waitUntil(grace))
        return status;
    kill(pid, SIGTERM);
    if (waitUntil(std::chrono::seconds(3)))
        return status;
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
              std::chrono::milliseconds limit)
{
    // Stdin is not piped, so the child shares the test's stdin.
    Spawned child = spawn(argv, environment, false, true, true);
    RunResult result;
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Counts the streams not yet closed; each closes on end of file or a read error other than
    // EINTR.
    int open = 2;
    bool timedOut = false;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd fds[2] = {{child.stdoutFd, POLLIN, 0}, {child.stderrFd, POLLIN, 0}};
        int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char chunk[4096];
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(chunk, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                (i == 0 ? child.stdoutFd : child.stderrFd) = -1;
                --open;
            }
        }
    }
    for (int fd : {child.stdoutFd, child.stderrFd})
        if (fd >= 0)
            close(fd);
    // On timeout the grace is zero, so SIGTERM follows at once. Otherwise both pipes have closed
    // and the child gets up to limit again to exit.
    int status = stopChild(child.pid, timedOut ? std::chrono::milliseconds(0) : limit);
    // A timeout or death by a signal gives -1; an exit with code 3 gives 3.
    result.exitCode = !timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TemporaryDirectory::TemporaryDirectory(const std::string& prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    // An empty or unset TMPDIR falls back to /tmp; mkdtemp fills in the six X's in a writable copy
    // of the pattern.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error(errorText("mkdtemp"));
    dir = buffer.data();
}

TemporaryDirectory::~TemporaryDirectory()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(dir, ignored);
}

int freeUdpPort(const std::string& host)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(errorText("socket"));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    // Binding port 0 makes the kernel choose a free port, which getsockname then reads back; ntohs
    // returns it in host byte order.
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        throw std::runtime_error(errorText("bind " + host));
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

} // namespace testsupport
