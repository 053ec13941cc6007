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
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport
{

namespace
{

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

} // namespace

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
              bool pipeStdout, bool pipeStderr)
{
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    auto closeAll = [&]() {
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            if (fd >= 0)
                close(fd);
    };
    if ((pipeStdin && pipe2(in, O_CLOEXEC) != 0) || (pipeStdout && pipe2(out, O_CLOEXEC) != 0) ||
        (pipeStderr && pipe2(err, O_CLOEXEC) != 0)) {
        closeAll();
        throw std::runtime_error(errorText("pipe"));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipeStdin)
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    if (pipeStdout)
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (pipeStderr)
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // The child starts with default signal handling, whatever the test process ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> args = argv, env = environment;
    auto argp = pointers(args);
    auto envp = pointers(env);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argp[0], &actions, &attributes, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        closeAll();
        errno = rc;
        throw std::runtime_error(errorText("cannot start " + argv.at(0)));
    }
    Spawned child;
    child.pid = pid;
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
    Spawned child = spawn(argv, environment, false, true, true);
    RunResult result;
    auto deadline = std::chrono::steady_clock::now() + limit;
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
    int status = stopChild(child.pid, timedOut ? std::chrono::milliseconds(0) : limit);
    result.exitCode = !timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TemporaryDirectory::TemporaryDirectory(const std::string& prefix)
{
    const char* tmp = std::getenv("TMPDIR");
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
