// The network search against a peer on loopback that answers "sysDescr.0" in every way but the
// expected one: each answer ends its probe, and only a text is listed as a crate.

#include "../snmpcache/SnmpTestSupport.h"

#include "crategui/DeviceSearch.h"
#include "snmpcache/ComThread.h"
#include "snmpcache/CrateSettings.h"
#include "snmpcache/DeviceDataBase.h"
#include "snmpcache/SnmpLayer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace
{

// The communication thread processes the probes' answers, as in the program.
struct Polling {
    // The database has no devices, so the thread's own loop has nothing to poll and only the
    // search's probes use it.
    DeviceDataBase idle; // nothing to poll
    ComThread thread{&idle};
    Polling() { thread.start(); }
    ~Polling()
    {
        // running is cleared before wait(), so the thread leaves its loop and wait() returns.
        thread.running = false;
        thread.wait();
    }
};

// Processes events in slices of up to 20 ms until done() holds or limitMs passes. The final done()
// also counts a condition met right at the limit.
bool waitFor(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

TEST(DeviceSearch, EveryAnswerEndsItsProbe)
{
    ScriptedSnmpPeer peer;
    Polling polling;
    // A long time-out: only an answer can end a probe within the test's wait.
    crateSettings().snmpTimeout = 20000;
    // With no retries each probe sends a single request, so an answer of any kind is its only end.
    crateSettings().snmpRetries = 0;
    using Make = PeerAnswer (*)(const PeerRequest&);
    struct Case {
        const char* what;
        Make answer;
        bool listed;
    };
    // Each scripted answer echoes the requested variable name; only the first case returns a text.
    const Case cases[] = {
        {"text",
         [](const PeerRequest& r) {
             return PeerAnswer{true, 0, 0, {PeerVariable::text(r.variables[0].name, "crate")}};
         },
         true},
        {"noSuchObject",
         [](const PeerRequest& r) {
             return PeerAnswer{true, 0, 0, {PeerVariable::exception(r.variables[0].name, 0x80)}};
         },
         false},
        {"noSuchInstance",
         [](const PeerRequest& r) {
             return PeerAnswer{true, 0, 0, {PeerVariable::exception(r.variables[0].name, 0x81)}};
         },
         false},
        {"endOfMibView",
         [](const PeerRequest& r) {
             return PeerAnswer{true, 0, 0, {PeerVariable::exception(r.variables[0].name, 0x82)}};
         },
         false},
        {"error status",
         [](const PeerRequest& r) {
             // An answer with a non-zero error status and error index must also end the probe
             // without listing the peer.
             return PeerAnswer{true, 5, 1, {PeerVariable::exception(r.variables[0].name, 0x05)}};
         },
         false},
        {"INTEGER",
         [](const PeerRequest& r) {
             return PeerAnswer{true, 0, 0, {PeerVariable::integerValue(r.variables[0].name, 7)}};
         },
         false},
        {"Counter32",
         [](const PeerRequest& r) {
             return PeerAnswer{true, 0, 0, {PeerVariable::counter(r.variables[0].name, 7)}};
         },
         false},
        {"no variables",
         [](const PeerRequest&) {
             return PeerAnswer{true, 0, 0, {}};
         },
         false},
    };
    const quint32 loopback = QHostAddress("127.0.0.1").toIPv4Address();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The open-session count is taken before each case, so a session left open by that case's
        // probe shows as a difference.
        const int sessionsBefore = openSessionCount;
        peer.setScript(c.answer);
        // A new search for each case, so results and probes start empty.
        DeviceSearch search;
        search.probePort = peer.port();
        QSignalSpy ready(&search, &DeviceSearch::ready);
        QSignalSpy progress(&search, &DeviceSearch::stateChanged);
        search.addRange(loopback, loopback);
        search.startAll();
        // Waiting at most 10 s, well short of the 20 s time-out, so a ready signal can only come
        // from the answer. ASSERT ends the whole test if none comes.
        ASSERT_TRUE(waitFor([&] { return ready.count() > 0; }, 10000));
        EXPECT_EQ(ready.count(), 1);
        // A single probe gives a single state change and a single ready signal.
        EXPECT_EQ(progress.count(), 1);
        EXPECT_EQ(search.results.size(), c.listed ? 1 : 0);
        if (c.listed) {
            EXPECT_EQ(search.results.first().description, QString("crate"));
        }
        // A finished probe must leave the search's probe list.
        EXPECT_TRUE(search.probes.isEmpty());
        EXPECT_EQ(openSessionCount, sessionsBefore) << "the probe's session is closed";
    }
    // Restores the default settings for later tests.
    crateSettings() = CrateSettings();
}

TEST(DeviceSearch, AbortEndsAtOnce)
{
    // The peer never answers, so the probes stay running until they are aborted.
    ScriptedSnmpPeer peer([](const PeerRequest&) { return PeerAnswer{false, 0, 0, {}}; }); // silent
    Polling polling;
    crateSettings().snmpTimeout = 20000;
    crateSettings().snmpRetries = 0;
    const int sessionsBefore = openSessionCount;
    DeviceSearch search;
    search.probePort = peer.port();
    const quint32 first = QHostAddress("127.0.0.1").toIPv4Address();
    // The range is inclusive: first to first + 3 is four addresses, each with its own probe.
    search.addRange(first, first + 3);
    search.startAll();
    ASSERT_EQ(search.probes.size(), 4);
    search.abortAll();
    EXPECT_TRUE(search.probes.isEmpty());
    EXPECT_EQ(search.remainingCount(), 0u);
    EXPECT_EQ(openSessionCount, sessionsBefore);
    QCoreApplication::processEvents(); // the probes go
    // Restores the default settings for later tests.
    crateSettings() = CrateSettings();
}
