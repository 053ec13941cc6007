// zax-sim: the simulated crate controller, a real SNMP agent serving VARNOK-CRATE-MIB.

#include "CrateAgent.h"
#include "CrateModel.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{

// The defaults named here (communities qaplin and tovk, 8 outputs, 6 fans, 500 ms ramp) and the
// ranges for --outputs, --fans and --ramp match CrateOptions and the bounds main passes to
// numberArgument, so a change to either must be made in both places.
const char* usageText =
    "Usage: zax-sim [options]\n"
    "A simulated crate controller: an SNMP agent serving VARNOK-CRATE-MIB and the system group.\n"
    "\n"
    "Options:\n"
    "  --listen ADDRESS          transport address to serve (default udp:127.0.0.1:16161; port 0 picks one)\n"
    "  --agentx SOCKET           run as AgentX subagent of the master at SOCKET instead of listening\n"
    "  --read-community NAME     community for reading (default qaplin)\n"
    "  --write-community NAME    community for reading and writing (default tovk)\n"
    "  --outputs N               number of outputs, 1 ... 128 (default 8)\n"
    "  --fans N                  number of fans, 0 ... 12 (default 6)\n"
    "  --ramp MS                 ramp time of the outputs in milliseconds (default 500)\n"
    "  --delay MS                answer every request MS milliseconds late\n"
    "  --no-answer               answer no request at all\n"
    "  --error-status N          answer every request with error status N\n"
    "  --state-dir DIR           private directory of the SNMP library (default: a temporary one)\n"
    "  --no-control              read no control commands; run until SIGTERM or SIGINT\n"
    "  --help                    show this text\n"
    "\n"
    "Prints \"READY <address>\" once it serves, then reads control commands line by line on\n"
    "standard input and answers each with one line (\"help\" lists them). The end of standard\n"
    "input, \"quit\", SIGTERM or SIGINT end it (with --no-control only the signals).\n";

// Usage errors exit with status 2, while a failed agent start returns 1 from main, so a caller can
// tell the two apart.
[[noreturn]] void badUsage(const std::string& message)
{
    std::fprintf(stderr, "zax-sim: %s\nTry 'zax-sim --help' for more information.\n", message.c_str());
    std::exit(2);
}

// Accepts only a whole decimal number within low ... high: empty text, trailing characters ("8x"
// leaves end at 'x') and overflow (errno set by strtol) are rejected the same way. For example,
// "--fans 13" fails with "invalid value '13' for --fans (0 ... 12)".
long numberArgument(const std::string& option, const char* text, long low, long high)
{
    char* end = nullptr;
    // strtol sets errno only on failure, so errno is cleared first to keep an earlier error from
    // being taken as overflow.
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (!*text || *end || errno || value < low || value > high)
        badUsage("invalid value '" + std::string(text) + "' for " + option + " (" + std::to_string(low) + " ... " +
                 std::to_string(high) + ")");
    return value;
}

// Installed for SIGTERM and SIGINT only after the agent has started, and it does nothing but ask
// the agent to stop.
void onSignal(int)
{
    zaxsim::CrateAgent::requestStop();
}

} // namespace

int main(int argc, char** argv)
{
    zaxsim::CrateOptions crate;
    zaxsim::AgentOptions agent;
    bool control = true;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        // Takes the option's argument by advancing i, so the loop does not read it again as an
        // option. An option given as the last argument stops with a usage error.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                badUsage("option " + option + " needs a value");
            return argv[++i];
        };
        // Returns before any of the checks below, so --help works even alongside invalid settings.
        if (option == "--help" || option == "-h") {
            std::fputs(usageText, stdout);
            return 0;
        } else if (option == "--listen") {
            agent.listen = value();
        } else if (option == "--agentx") {
            agent.agentxSocket = value();
        } else if (option == "--read-community") {
            crate.readCommunity = value();
        } else if (option == "--write-community") {
            crate.writeCommunity = value();
        } else if (option == "--outputs") {
            crate.outputs = static_cast<int>(numberArgument(option, value(), 1, 128));
        } else if (option == "--fans") {
            crate.fans = static_cast<int>(numberArgument(option, value(), 0, 12));
        } else if (option == "--ramp") {
            crate.rampTime = std::chrono::milliseconds(numberArgument(option, value(), 0, 600000));
        } else if (option == "--delay") {
            agent.delay = std::chrono::milliseconds(numberArgument(option, value(), 0, 600000));
        } else if (option == "--no-answer") {
            agent.drop = true;
        } else if (option == "--error-status") {
            agent.errorStatus = static_cast<int>(numberArgument(option, value(), 0, 255));
        } else if (option == "--state-dir") {
            agent.stateDir = value();
        } else if (option == "--no-control") {
            control = false;
        } else {
            badUsage("unknown option '" + option + "'");
        }
    }
    if (agent.listen.empty())
        badUsage("the listen address must not be empty");
    if (crate.readCommunity.empty() || crate.writeCommunity.empty())
        badUsage("the communities must not be empty");
    // A community must be 1 to 32 characters between '!' and '~', excluding '#', '"' and '\''. "ab
    // cd" is refused because the space is not above ' '.
    for (const std::string* community : {&crate.readCommunity, &crate.writeCommunity}) {
        if (community->size() > 32)
            badUsage("a community has at most 32 characters");
        for (unsigned char c : *community)
            if (c <= ' ' || c >= 0x7f || c == '#' || c == '"' || c == '\'')
                badUsage("a community consists of visible characters other than # and quotes");
    }
    if (!agent.agentxSocket.empty() && (agent.delay.count() > 0 || agent.drop))
        badUsage("--delay and --no-answer are not available with --agentx");

    // With SIGPIPE ignored, writing to a closed standard output fails with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    zaxsim::CrateModel model(crate);
    zaxsim::CrateAgent server(model, agent);
    std::string error;
    if (!server.start(error)) {
        std::fprintf(stderr, "zax-sim: %s\n", error.c_str());
        return 1;
    }
    // The empty initializer zeroes sa_flags, so SA_RESTART is not set for these handlers.
    struct sigaction action {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    // Flushed at once because a program reading zax-sim through a pipe waits for this line, and
    // piped output would otherwise stay in the buffer.
    std::printf("READY %s\n", server.address().c_str());
    std::fflush(stdout);
    // A descriptor of -1 tells run to read no control commands; its result becomes the exit
    // status.
    return server.run(control ? STDIN_FILENO : -1, stdout);
}
