#pragma once
// The SNMP agent of zax-sim on Net-SNMP's agent library: serves the crate model's objects
// (VARNOK-CRATE-MIB and the system group) on a UDP address, or as an AgentX subagent of a
// master agent, checks the communities, and injects the faults the control input asks for.
//
// Net-SNMP's agent library keeps its state in the process, so there is one agent per process.

#include "CrateModel.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace zaxsim
{

struct AgentOptions {
    std::string listen = "udp:127.0.0.1:16161"; // transport address; port 0 picks a free port
    std::string agentxSocket;                   // non-empty: run as AgentX subagent of this master
    std::string stateDir;                       // Net-SNMP's private directory; empty: a temporary one
    std::chrono::milliseconds delay{0};
    bool drop = false;
    int errorStatus = 0;
};

// How responses leave the agent, for the client's checks of malformed answers.
enum class VarbindFault { None, Fewer, More };

class CrateAgent
{
public:
    CrateAgent(CrateModel& model, AgentOptions options);
    ~CrateAgent();
    CrateAgent(const CrateAgent&) = delete;
    CrateAgent& operator=(const CrateAgent&) = delete;

    // Starts the library and listens, or connects to the AgentX master. False with a reason.
    bool start(std::string& error);
    // "udp:127.0.0.1:16161" (the address actually bound) or "agentx:SOCKET".
    const std::string& address() const { return boundAddress; }
    bool isSubagent() const { return !opts.agentxSocket.empty(); }

    // Serves SNMP and reads control lines from controlFd (-1: none), answering each with one
    // line on out, until "quit", the end of the control input or stop(). Returns 0.
    int run(int controlFd, FILE* out);
    // May be called from a signal handler.
    static void requestStop();

    // One control line; returns the answer line (without line feed).
    std::string control(const std::string& line);

    // Faults.
    void setDelay(std::chrono::milliseconds delay) { opts.delay = delay; }
    void setDrop(bool drop) { opts.drop = drop; }
    void setErrorStatus(int status, std::optional<Instance> only = std::nullopt);
    void setVarbindFault(VarbindFault fault) { varbindFault = fault; }

    CrateModel& crateModel() { return model; }

    // Internal entry points of the library's callbacks.
    int injectedError(const Instance& instance) const;
    bool dropping() const { return opts.drop; }
    int sendResponse(void* transport, const void* data, int length, void** opaque, int* opaqueLength);

private:
    struct Delayed {
        std::chrono::steady_clock::time_point due;
        std::vector<unsigned char> data;
        std::vector<unsigned char> opaque;
    };
    void sendDue(bool all);
    std::optional<std::chrono::steady_clock::time_point> nextDue() const;

    CrateModel& model;
    AgentOptions opts;
    std::string boundAddress;
    std::string ownedDir; // the temporary directory we made and remove
    bool started = false;
    bool quit = false;
    int errorStatus = 0;
    std::optional<Instance> errorInstance;
    VarbindFault varbindFault = VarbindFault::None;
    void* listenTransport = nullptr;
    std::deque<Delayed> delayed;
};

// Rewrites an encoded SNMPv1/v2c message so that its variable list loses its last variable
// (Fewer) or repeats it (More). Returns the message unchanged when it cannot be parsed or
// has no variables.
std::vector<unsigned char> rewriteVarbinds(const unsigned char* data, size_t length, VarbindFault fault);

} // namespace zaxsim
