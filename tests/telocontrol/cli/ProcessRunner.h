#pragma once
// Runs telocontrol-cli and telo-sim as child processes for the end-to-end tests.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

struct ProcessResult {
    int status = -1; // exit status, or -1 when it did not end normally
    std::string out, err;
};

namespace process
{

inline std::vector<std::string> environmentWith(const std::vector<std::string>& settings)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& s : settings)
            replaced |= entry.compare(0, s.find('=') + 1, s, 0, s.find('=') + 1) == 0;
        // Nothing of the caller's device set-up leaks into a child.
        if (!replaced && entry.rfind("TELO_", 0) != 0)
            env.push_back(entry);
    }
    env.insert(env.end(), settings.begin(), settings.end());
    return env;
}

inline std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> p;
    for (auto& s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Runs the program to its end (killed after `limit`), collecting its output.
inline ProcessResult run(std::vector<std::string> args, const std::vector<std::string>& settings,
                         std::chrono::seconds limit = std::chrono::seconds(60))
{
    ProcessResult result;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    auto env = environmentWith(settings);
    auto argv = pointers(args);
    auto envp = pointers(env);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0)
            close(f.fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

// A program that keeps running (telo-sim), with the environment `settings` added; its first
// output line is read at start, the rest can be read from `output`.
class Background
{
public:
    explicit Background(std::vector<std::string> args, const std::vector<std::string>& settings = {})
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        auto env = environmentWith(settings);
        auto argv = pointers(args);
        auto envp = pointers(env);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        output = out[0];
        // The first line, with a time limit.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pid > 0 && firstLine.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{output, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char c;
            if (read(output, &c, 1) != 1)
                break;
            firstLine += c;
        }
        if (!firstLine.empty() && firstLine.back() == '\n')
            firstLine.pop_back();
    }
    ~Background()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            kill(pid, SIGCONT); // a program a test held still gets the SIGTERM too
            int status = 0;
            // SIGTERM ends it; should it not, it is killed after a short wait.
            for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i)
                usleep(20000);
            if (waitpid(pid, &status, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
        }
        if (output >= 0)
            close(output);
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    pid_t pid = -1;
    int output = -1;
    std::string firstLine;
};

// telo-sim with its control input and output on pipes (--control); `path` is the pseudo terminal
// it serves, read from its first line.
class ControlledSim
{
public:
    ControlledSim(const std::string& program, std::vector<std::string> args)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        args.insert(args.begin(), program);
        args.push_back("--control");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        auto env = environmentWith({});
        auto argv = pointers(args);
        auto envp = pointers(env);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input = in[1];
        output = out[0];
        path = line();
    }
    ~ControlledSim()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            kill(pid, SIGCONT); // a program a test held still gets the SIGTERM too
            int status = 0;
            waitpid(pid, &status, 0);
        }
        close(input);
        close(output);
    }
    ControlledSim(const ControlledSim&) = delete;
    ControlledSim& operator=(const ControlledSim&) = delete;

    // One line of output, within 30 s.
    std::string line()
    {
        std::string text;
        for (;;) {
            pollfd p{output, POLLIN, 0};
            char c;
            if (poll(&p, 1, 30000) <= 0 || read(output, &c, 1) != 1 || c == '\n')
                return text;
            text += c;
        }
    }
    // A control command and its one-line answer.
    std::string control(const std::string& command)
    {
        const std::string text = command + "\n";
        if (write(input, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return "";
        return line();
    }

    pid_t pid = -1;
    int input = -1, output = -1;
    std::string path;
};

} // namespace process
