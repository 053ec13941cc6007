/*
 * Runs zax-sim as a child process with pipes on its standard input and output, and treats those
 * pipes as a line-based control channel. The constructor builds the argument list, adding a
 * --listen on port 0 unless --agentx is among the extra arguments. It then waits for a line
 * starting with "READY " and takes the UDP port from it. command() writes one line and reads one
 * answer, and the unread bytes carried between reads live in outputBuffer. The destructor closes
 * the control input first so that zax-sim can end by itself.
 */
#include "ZaxSimProcess.h"

#include "ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <unistd.h>

namespace
{

// Time allowed for the READY line; answerLimit bounds each command's answer.
constexpr auto startLimit = std::chrono::seconds(15);
constexpr auto answerLimit = std::chrono::seconds(10);

// A child that has died must not kill the test with SIGPIPE when we write to it.
void ignoreBrokenPipes()
{
    // A function-local static runs its initialiser once per process, even with concurrent callers.
    // The SIG_IGN setting then holds for the whole test process.
    static const bool done = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)done;
}

} // namespace

ZaxSimProcess::ZaxSimProcess() : ZaxSimProcess(Options{}) {}

ZaxSimProcess::ZaxSimProcess(const Options& options) : hostText(options.host)
{
    ignoreBrokenPipes();
    const auto& extra = options.extraArguments;
    // Only an argument exactly equal to "--agentx" counts; a form like "--agentx=PATH" would not
    // be recognised.
    const bool subagent = std::find(extra.begin(), extra.end(), "--agentx") != extra.end();
    std::vector<std::string> argv{executable(), "--read-community", options.readCommunity, "--write-community",
                                  options.writeCommunity};
    if (!subagent) {
        argv.push_back("--listen");
        // Port 0 lets zax-sim pick a free port itself, and it reports that port in its READY line.
        argv.push_back("udp:" + options.host + ":0");
    }
    argv.insert(argv.end(), extra.begin(), extra.end());

    // Standard error is inherited, so zax-sim's diagnostics appear in the test's own output.
    testsupport::Spawned child = testsupport::spawn(argv, testsupport::cleanEnvironment(), true, true, false);
    pid = child.pid;
    controlIn = child.stdinFd;
    controlOut = child.stdoutFd;

    std::string line;
    // rfind with position 0 is a prefix test. On failure the pipes are closed before the child is
    // stopped, because the destructor will not run for a constructor that throws.
    if (!testsupport::readLine(controlOut, outputBuffer, line, startLimit) || line.rfind("READY ", 0) != 0) {
        close(controlIn);
        close(controlOut);
        testsupport::stopChild(pid, std::chrono::milliseconds(0));
        throw std::runtime_error("zax-sim did not get ready" + (line.empty() ? std::string() : ": " + line));
    }
    if (!subagent) {
        // "READY udp:HOST:PORT"
        auto colon = line.rfind(':');
        udpPort = static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
    }
}

ZaxSimProcess::~ZaxSimProcess()
{
    // The end of its control input ends zax-sim; a stuck one is terminated.
    if (controlIn >= 0)
        close(controlIn);
    // After a five-second grace the child gets SIGTERM, then SIGKILL. Its output pipe stays open
    // until then, so late writes by zax-sim do not meet a closed reader.
    if (pid > 0)
        testsupport::stopChild(pid, std::chrono::seconds(5));
    if (controlOut >= 0)
        close(controlOut);
}

std::string ZaxSimProcess::address() const
{
    return hostText + ":" + std::to_string(udpPort);
}

std::string ZaxSimProcess::command(const std::string& line)
{
    std::string text = line + "\n";
    // The loop repeats short writes and writes interrupted by a signal. Because SIGPIPE is
    // ignored, a dead child shows up as a failing write and is turned into the exception.
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(controlIn, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("zax-sim does not take commands any more");
        done += static_cast<size_t>(n);
    }
    std::string answer;
    // Exactly one answer line is read per command; any further lines zax-sim wrote stay in
    // outputBuffer and would be taken as the next command's answer.
    if (!testsupport::readLine(controlOut, outputBuffer, answer, answerLimit))
        throw std::runtime_error("zax-sim did not answer \"" + line + "\"");
    return answer;
}

std::string ZaxSimProcess::mibDirectories()
{
    // Both ZAX_MIB_DIR and ZAX_SIM_PATH are preprocessor macros the build has to define.
    return std::string(ZAX_MIB_DIR) + ":" + ZAX_MIB_BASE_DIR;
}

std::string ZaxSimProcess::executable()
{
    return ZAX_SIM_PATH;
}
