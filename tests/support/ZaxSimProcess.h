#pragma once
// Runs zax-sim, the simulated crate agent, as a child process on a free UDP port of the
// loopback interface, for the duration of a test.

#include <cstdint>
#include <string>
#include <vector>

class ZaxSimProcess
{
public:
    struct Options {
        std::string host = "127.0.0.1";
        std::string readCommunity = "qaplin";
        std::string writeCommunity = "tovk";
        std::vector<std::string> extraArguments; // passed on to zax-sim
    };

    // Starts zax-sim and waits until it answers; throws std::runtime_error when it does not.
    // zax-sim listens on a port of Options::host that it picks itself and reports; with
    // "--agentx SOCKET" among the extra arguments it serves through that master instead
    // (port() is then 0).
    ZaxSimProcess();
    explicit ZaxSimProcess(const Options& options);
    ~ZaxSimProcess(); // stops the process
    ZaxSimProcess(const ZaxSimProcess&) = delete;
    ZaxSimProcess& operator=(const ZaxSimProcess&) = delete;

    const std::string& host() const { return hostText; }
    uint16_t port() const { return udpPort; }
    std::string address() const; // "HOST:PORT"

    // Sends one line to zax-sim's control input and returns its one-line answer
    // (for example "delay 500", "drop on", "get outputStatus.u3").
    std::string command(const std::string& line);

    // The build tree's MIB directories, crate module first, then the base modules
    // ("DIR:DIR/base"), for MIBDIRS or snmp_set_mib_directory of a client under test.
    static std::string mibDirectories();
    // The zax-sim program that is started.
    static std::string executable();

private:
    std::string hostText;
    uint16_t udpPort = 0;
    int pid = -1;
    int controlIn = -1;       // our end of the child's standard input
    int controlOut = -1;      // our end of the child's standard output
    std::string outputBuffer; // what zax-sim wrote after the last line read
};
