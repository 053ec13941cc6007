// Scanning a /24 of the loopback network for crates, as the search dialog does: three simulated
// crates answer, and every other address holds a socket that takes the request and never answers,
// as a host behind a firewall would (an unbound loopback port answers at once with "port
// unreachable", which no real network promises). So every silent address costs the session's
// time-out and retries, and the time is set against the floor that the 64 sessions, the time-out
// and the retries impose:
//   floor = ceil(silent addresses / 64) × time-out × (retries + 1)
//
//   bench_zax_search [--timeout=MS] [--retries=N] [--refused]
//     defaults: the program's 200 ms and 5 retries; --refused leaves the silent ports unbound

#include "ZaxSimProcess.h"
#include "base/DebugLog.h"
#include "base/UiHooks.h"
#include "crategui/DeviceSearch.h"
#include "crategui/IPSearchDialog.h"
#include "crategui/NetworkInterfaces.h"
#include "snmpcache/ComThread.h"
#include "snmpcache/CrateSettings.h"
#include "snmpcache/SnmpLayer.h"
#include "ui_IPSearchDialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// A UDP port free on every address of the crates (they all answer on one port).
uint16_t commonFreePort(const std::vector<std::string>& hosts)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const uint16_t port = static_cast<uint16_t>(20000 + (getpid() * 7 + attempt * 131) % 30000);
        bool free = true;
        for (const std::string& host : hosts) {
            const int s = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            inet_pton(AF_INET, host.c_str(), &a.sin_addr);
            free = free && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(s);
        }
        if (free)
            return port;
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    int timeout = 200;
    int retries = 5;
    bool refused = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--refused") == 0)
            refused = true;
        if (std::strncmp(argv[i], "--timeout=", 10) == 0)
            timeout = std::atoi(argv[i] + 10);
        else if (std::strncmp(argv[i], "--retries=", 10) == 0)
            retries = std::atoi(argv[i] + 10);
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir snmpDirectory;
    qputenv("SNMPCONFPATH", snmpDirectory.path().toLocal8Bit());
    qputenv("SNMP_PERSISTENT_DIR", snmpDirectory.path().toLocal8Bit());
    qunsetenv("MIBDIRS");
    qunsetenv("MIBS");
    QApplication app(argc, argv);
    UiHooks quiet;
    setUiHooks(&quiet);
    if (const char* log = std::getenv("ZAX_BENCH_LOG"))
        setLogFile(QString::fromLocal8Bit(log));
    initSnmp();
    loadMib(nullptr, "VARNOK-CRATE-MIB");

    const std::vector<std::string> hosts = {"127.0.0.10", "127.0.0.20", "127.0.0.30"};
    const uint16_t port = commonFreePort(hosts);
    std::vector<std::unique_ptr<ZaxSimProcess>> crates;
    for (const std::string& host : hosts) {
        ZaxSimProcess::Options options;
        options.host = host;
        options.extraArguments = {"--listen", "udp:" + host + ":" + std::to_string(port), "--no-control"};
        crates.push_back(std::make_unique<ZaxSimProcess>(options));
    }

    // Silent hosts: a socket on every other address of the range that reads and never answers.
    std::vector<int> silentSockets;
    for (int host = 1; host <= 254 && !refused; ++host) {
        const std::string address = "127.0.0." + std::to_string(host);
        if (std::find(hosts.begin(), hosts.end(), address) != hosts.end())
            continue;
        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            silentSockets.push_back(s);
        else
            close(s);
    }

    setInterfaceSource([] {
        LocalInterface nic;
        nic.humanName = "bench0";
        nic.running = true;
        InterfaceAddress v4;
        v4.ipv4 = true;
        v4.ip = QHostAddress("127.0.0.1").toIPv4Address();
        v4.netmask = QHostAddress("255.255.255.0").toIPv4Address();
        v4.text = "127.0.0.1";
        nic.addresses << v4;
        return QList<LocalInterface>{nic};
    });
    crateSettings().snmpTimeout = timeout;
    crateSettings().snmpRetries = retries;

    ComThread thread;
    thread.start();
    int found = 0;
    double seconds = 0;
    {
        IPSearchDialog dialog;
        dialog.search()->probePort = port;
        QObject::connect(dialog.search(), &DeviceSearch::stateChanged,
                         [&found](quint32, QString* description) { found += description != nullptr; });
        QElapsedTimer clock;
        clock.start();
        dialog.form()->searchButton->click();
        while (dialog.searchState != 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        seconds = clock.nsecsElapsed() / 1e9;
    }
    thread.running = false;
    thread.wait();
    cleanupSnmp();

    const int addresses = 254;
    const int silent = addresses - static_cast<int>(hosts.size());
    const double floor = std::ceil(silent / static_cast<double>(maxOpenSessions)) * timeout / 1000.0 * (retries + 1);
    for (int s : silentSockets)
        close(s);
    std::printf("addresses scanned        %d (%zu crates answering, %d found)\n", addresses, hosts.size(), found);
    std::printf("silent addresses         %s\n",
                refused ? "unbound (answered by port unreachable)" : "take requests, never answer");
    std::printf("time-out, retries        %d ms, %d\n", timeout, retries);
    std::printf("scan time                %.3f s\n", seconds);
    std::printf("floor (64 sessions)      %.3f s\n", floor);
    std::printf("ratio to the floor       %.3f\n", seconds / floor);
    return found == static_cast<int>(hosts.size()) ? 0 : 1;
}
