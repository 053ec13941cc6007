#pragma once
// Runs Debian's snmpd as a child process with a private configuration in a temporary
// directory: SNMPv2c on a free UDP port of the loopback interface, the read and write
// communities given, and AgentX master on a socket in that directory. It reads no file of the
// machine's configuration and keeps its state in the temporary directory. snmpd is terminated
// when the object goes, and also when the thread that made it ends (a crashed test included).

#include "ChildProcess.h"

#include <memory>
#include <string>

class SnmpdProcess
{
public:
    struct Options {
        std::string host = "127.0.0.1";
        std::string readCommunity = "qaplin";
        std::string writeCommunity = "tovk";
    };

    // Whether snmpd is installed.
    static bool available();
    static std::string executable();

    // Starts snmpd and waits until its AgentX socket exists; throws std::runtime_error when it
    // does not start.
    SnmpdProcess();
    explicit SnmpdProcess(const Options& options);
    ~SnmpdProcess(); // stops snmpd
    SnmpdProcess(const SnmpdProcess&) = delete;
    SnmpdProcess& operator=(const SnmpdProcess&) = delete;

    const std::string& host() const { return hostText; }
    uint16_t port() const { return udpPort; }
    std::string address() const; // "HOST:PORT"
    std::string agentxSocket() const;

private:
    std::unique_ptr<testsupport::TemporaryDirectory> dir;
    std::string hostText;
    uint16_t udpPort = 0;
    int pid = -1;
};
