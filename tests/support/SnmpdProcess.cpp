/*
 * Starts snmpd with a configuration file written into a private temporary directory and waits
 * until its AgentX socket appears there, which is the only sign of readiness checked. Each start
 * attempt takes a fresh UDP port, rewrites the configuration, removes any old socket and spawns
 * snmpd with an environment pointing at that directory. The attempt is retried up to five times
 * when snmpd exits by itself. The directory lives as long as the object, so address() and
 * agentxSocket() stay valid until destruction, and the destructor stops a running child.
 */
#include "SnmpdProcess.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

// stat follows symbolic links; a missing path or a failing stat gives false, so the wait loop
// simply keeps polling.
bool isSocket(const std::string& path)
{
    struct stat info {
    };
    return stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// A file that cannot be opened yields an empty string, which then leaves the exception text with
// nothing after the colon.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

bool SnmpdProcess::available()
{
    // X_OK asks whether this process may execute the file; a missing file also gives false.
    return access(executable().c_str(), X_OK) == 0;
}

std::string SnmpdProcess::executable()
{
    return "/usr/sbin/snmpd";
}

SnmpdProcess::SnmpdProcess() : SnmpdProcess(Options{}) {}

// dir comes first in the initialiser list because agentxSocket() and every other path below depend
// on it.
SnmpdProcess::SnmpdProcess(const Options& options)
    : dir(std::make_unique<testsupport::TemporaryDirectory>("zax-snmpd")), hostText(options.host)
{
    const std::string conf = dir->path() + "/snmpd.conf";
    const std::string log = dir->path() + "/snmpd.log";
    std::string lastLog;
    // The port was free a moment ago; should another process take it first, snmpd ends and a
    // new port is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        udpPort = static_cast<uint16_t>(testsupport::freeUdpPort(hostText));
        // Removes a socket left by an earlier attempt, so that isSocket cannot mistake it for the
        // new child's; a failure because nothing is there is ignored.
        std::remove(agentxSocket().c_str());
        {
            // The inner scope closes the stream, so the file is complete on disk before snmpd
            // reads it.
            std::ofstream out(conf, std::ios::trunc);
            out << "agentAddress udp:" << hostText << ":" << udpPort << "\n"
                << "master agentx\n"
                << "agentXSocket " << agentxSocket() << "\n"
                << "agentXTimeout 5\n"
                << "rocommunity " << options.readCommunity << " " << hostText << "\n"
                << "rwcommunity " << options.writeCommunity << " " << hostText << "\n";
        }
        // Every search path points into the temporary directory and MIBS is emptied, so the
        // machine's configuration and MIB settings do not reach the child.
        auto environment = testsupport::cleanEnvironment({"SNMPCONFPATH=" + dir->path(),
                                                          "SNMP_PERSISTENT_DIR=" + dir->path() + "/state",
                                                          "MIBDIRS=" + dir->path(), "MIBS=", "HOME=" + dir->path()});
        // -C: no configuration file but ours; -f: stay in the foreground; -Lf: log to our file.
        testsupport::Spawned child = testsupport::spawn({executable(), "-f", "-C", "-c", conf, "-Lf", log}, environment,
                                                        false, false, false, true);
        // The last spawn argument asks for SIGTERM when this thread ends. Each attempt then polls
        // every 10 ms for up to 15 seconds.
        pid = child.pid;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            if (isSocket(agentxSocket()))
                return;
            int status = 0;
            // WNOHANG keeps the loop polling; a child that has exited is reaped here, and the
            // outer loop tries again with a new port.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Only the log of the latest failed attempt is kept for the exception message.
        lastLog = readFile(log);
        if (pid > 0) {
            testsupport::stopChild(pid, std::chrono::milliseconds(0));
            pid = -1;
            break; // running but without its socket: a new port does not help
        }
    }
    // Reached after five exits or after one child that ran without producing its socket.
    throw std::runtime_error("snmpd did not start: " + lastLog);
}

SnmpdProcess::~SnmpdProcess()
{
    // A grace of zero sends SIGTERM at once, without waiting for snmpd to end on its own.
    if (pid > 0)
        testsupport::stopChild(pid, std::chrono::milliseconds(0));
}

std::string SnmpdProcess::address() const
{
    return hostText + ":" + std::to_string(udpPort);
}

std::string SnmpdProcess::agentxSocket() const
{
    return dir->path() + "/agentx.sock";
}
