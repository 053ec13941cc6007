// The SNMP core against the simulated crate (zax-sim, a Net-SNMP agent) on loopback, and against
// Debian's snmpd as AgentX master with zax-sim as its subagent.

#include "SnmpTestSupport.h"

#include "../QtPrinters.h"
#include "SnmpdProcess.h"
#include "ZaxSimProcess.h"
#include "snmpcache/ComThread.h"
#include "snmpcache/CrateMonitor.h"
#include "snmpcache/CrateSettings.h"
#include "snmpcache/DeviceData.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace
{

// The crate connection of the program, opened on a simulated crate, with the texts its objects
// announce recorded as the window would show them.
class CrateSim : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LogCapture::clear();
        // Requests carry at most this many variables, so polling the whole simulated crate takes
        // several requests per cycle.
        crateSettings().snmpMaxVarBindings = 10;
        crateSettings().snmpReadCommunity = QStringLiteral("qaplin");
        crateSettings().snmpWriteCommunity = QStringLiteral("tovk");
        // The recorder is the context of every connection, so they end with the fixture. Each
        // object's latest announced text replaces the previous one in texts.
        for (DeviceCacheObject* object : crate.objects())
            QObject::connect(object, qOverload<QString>(&DeviceCacheObject::valueChanged), &recorder,
                             [this, object](const QString& text) { texts[object] = text; });
    }
    // The thread is stopped before the connection closes, so no poll runs against a session that
    // is going away.
    void TearDown() override
    {
        stopThread();
        crate.closeConnection();
    }

    void connectTo(const std::string& address, int timeoutMs = 300, int retries = 1)
    {
        // The timeout is in milliseconds and retries counts the resends after the first try.
        // Objects are registered only once the session is open.
        ASSERT_TRUE(crate.session.open(QString::fromStdString(address), timeoutMs, retries));
        crate.registerObjects();
        // State 4 is the ready state in which polling sends requests.
        ASSERT_EQ(crate.connectionState, 4);
    }
    // Runs the communication thread until every listed object has a value.
    bool pollEverything(int limitMs = 15000)
    {
        // The lists are copied under the lock before the thread starts, so the completion check
        // below works on a fixed set of objects.
        QList<DeviceCacheObject*> listed;
        {
            SnmpLock lock(snmpMutex);
            listed = crate.measurementList + crate.configurationList;
        }
        // A new thread is made for each call, and stopThread resets it, so this helper can run
        // more than once in a test.
        thread = std::make_unique<ComThread>(&crate);
        thread->start();
        QElapsedTimer timer;
        timer.start();
        bool complete = false;
        while (!complete && timer.elapsed() < limitMs) {
            // Events are processed while waiting, so the thread's queued signals reach the
            // recorder and fill texts.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // receivedCount is read under the same lock the thread polls with.
            SnmpLock lock(snmpMutex);
            complete =
                std::all_of(listed.begin(), listed.end(), [](DeviceCacheObject* o) { return o->receivedCount() > 0; });
        }
        stopThread();
        return complete;
    }
    // Does nothing when no thread runs, so TearDown can call it after pollEverything has already
    // stopped the thread.
    void stopThread()
    {
        if (!thread)
            return;
        thread->running = false;
        // The wait has no limit, unlike the ten-second limit in the communication thread tests.
        thread->wait();
        thread.reset();
        // Delivers the signals that were queued before the thread ended, so texts holds the last
        // values.
        QCoreApplication::processEvents();
    }
    // Returns an empty string for an object that never announced a text.
    QString textOf(DeviceCacheObject& object) { return texts.value(&object); }

    DeviceData crate;
    QObject recorder;
    QHash<DeviceCacheObject*, QString> texts;
    std::unique_ptr<ComThread> thread;
};

} // namespace

TEST_F(CrateSim, TheWholeCrateIsPolledWithTheTextsOfTheWindow)
{
    ZaxSimProcess sim;
    connectTo(sim.address());
    // 25 + 6 measurement objects and 60 configuration objects are registered for this crate.
    EXPECT_EQ(crate.measurementList.size(), 25 + 6);
    EXPECT_EQ(crate.configurationList.size(), 60);
    ASSERT_TRUE(pollEverything());
    EXPECT_EQ(textOf(crate.sysStatus), "ON");
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(textOf(crate.output.outputStatus[n]), "ON") << n;
        // The expected voltage is read from the simulator itself, so the check does not depend on
        // its starting values.
        const double expected = std::stod(sim.command("get outputMeasurementSenseVoltage.u" + std::to_string(n)));
        EXPECT_NEAR(crate.output.outputMeasurementSenseVoltage[n].value().toDouble(), expected, 1e-5) << n;
    }
    EXPECT_EQ(textOf(crate.ipDynamicAddress).toStdString(), sim.command("get ipDynamicAddress.0"));
    EXPECT_EQ(textOf(crate.macAddress).toStdString(), sim.command("get macAddress.0"));
    EXPECT_EQ(crate.sensor.sensorTemperature[1].value().toString().toStdString(),
              sim.command("get sensorTemperature.temp2"));
    EXPECT_EQ(crate.fan.fanNumberOfFans.value(), QVariant(6));
    EXPECT_EQ(crate.fan.fanAverageSpeed.value().toString().toStdString(), sim.command("get fanSpeed.1"));
    EXPECT_EQ(textOf(crate.snmpCommunityName[0]).toStdString(), sim.command("get snmpCommunityName.1"));
    // At least one full pass over the lists, with no time-out along the way.
    EXPECT_GE(crate.cycleCount, 1u);
    EXPECT_EQ(crate.timeoutCount, 0);
}

TEST_F(CrateSim, BitsAndAddressesFromTheAgent)
{
    ZaxSimProcess sim;
    connectTo(sim.address());
    struct Case {
        const char* forced;
        DeviceCacheObject* object;
        QString text;
    };
    const Case cases[] = {
        {"set sysStatus.0 0x205", &crate.sysStatus, "ON, LOCAL, Bus Reset"},
        {"set sysStatus.0 0x3", &crate.sysStatus, " INHIBIT"},
        {"set outputStatus.u3 0x801", &crate.output.outputStatus[3], "ON, Ramp up"},
        {"set outputStatus.u3 0x2002", &crate.output.outputStatus[3], "Inhibit"},
        {"set ipStaticAddress.0 192.168.1.2", &crate.ipStaticAddress, "192.168.1.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.forced);
        // The simulator forces the raw value, and readNow then fetches only this object, so the
        // recorded text comes from that one read.
        ASSERT_EQ(sim.command(c.forced), "OK");
        c.object->readNow();
        EXPECT_EQ(textOf(*c.object), c.text);
    }
    EXPECT_EQ(crate.ipStaticAddress.value(), QVariant(0xC0A80102u));
}

TEST_F(CrateSim, ErrorStatusReachesEveryVariableOfTheRequest)
{
    ZaxSimProcess sim;
    connectTo(sim.address());
    // With "error 5" the simulator answers every request with genErr.
    ASSERT_EQ(sim.command("error 5"), "OK"); // genErr on every request
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    // These are the first five objects of each list; each must get exactly one stateChanged,
    // however the requests split them.
    QList<DeviceCacheObject*> listed = crate.configurationList.mid(0, 5) + crate.measurementList.mid(0, 5);
    for (DeviceCacheObject* object : listed)
        spies.push_back(std::make_unique<QSignalSpy>(object, &DeviceCacheObject::stateChanged));
    {
        SnmpLock lock(snmpMutex);
        // StartTransmissions is called under the lock, as the thread calls it, and pumpSnmpUntil
        // then processes the answers until none is pending.
        crate.StartTransmissions();
    }
    ASSERT_TRUE(pumpSnmpUntil([&] { return crate.session.pendingCount == 0; }));
    for (size_t i = 0; i < spies.size(); ++i) {
        ASSERT_EQ(spies[i]->count(), 1) << listed[static_cast<qsizetype>(i)]->oid.name.toStdString();
        EXPECT_EQ(spies[i]->at(0).at(0).value<CACHE_DATA_STATE>(), CACHE_ERROR_GENERAL);
    }
    // The logged ErrorIndex is 1, yet every variable of the request is marked with the general
    // error.
    EXPECT_TRUE(LogCapture::contains("ErrorStatus '(genError) A general failure occured', ErrorIndex 1"));

    // An error for one object names it in the log and still marks every variable.
    LogCapture::clear();
    // The error is now tied to a single variable, and the log names it with the agent address in
    // front.
    ASSERT_EQ(sim.command("error 10 outputStatus.u0"), "OK");
    crate.output.outputStatus[0].readNow();
    EXPECT_TRUE(
        LogCapture::contains(QStringLiteral("var '%1:outputStatus.u0'").arg(QString::fromStdString(sim.address()))));
}

TEST_F(CrateSim, TooFewAndTooManyVariablesAreLogged)
{
    ZaxSimProcess sim;
    connectTo(sim.address());
    for (const char* fault : {"fewer", "more"}) {
        SCOPED_TRACE(fault);
        ASSERT_EQ(sim.command(std::string("varbinds ") + fault), "OK");
        LogCapture::clear();
        {
            SnmpLock lock(snmpMutex);
            crate.StartTransmissions();
        }
        ASSERT_TRUE(pumpSnmpUntil([&] { return crate.session.pendingCount == 0; }));
        // Too few variables may be logged once for each request that lacks them, while too many is
        // logged exactly once.
        if (std::string(fault) == "fewer")
            EXPECT_GE(LogCapture::count("Too few VARs in SNMP response"), 1);
        else
            EXPECT_EQ(LogCapture::count("Too many VARs in SNMP response"), 1);
    }
}

TEST_F(CrateSim, TimeOutsRaiseErrorAndAreCounted)
{
    ZaxSimProcess sim;
    // A 100 ms timeout with no retries, so each dropped request times out after one try.
    connectTo(sim.address(), 100, 0);
    // With "drop on" the simulator stops answering.
    ASSERT_EQ(sim.command("drop on"), "OK");
    QSignalSpy connectionErrors(&crate, &DeviceDataBase::error);
    QSignalSpy objectErrors(&crate.sysStatus, &DeviceCacheObject::error);
    for (int n = 1; n <= 2; ++n) {
        {
            SnmpLock lock(snmpMutex);
            crate.StartTransmissions();
        }
        ASSERT_TRUE(pumpSnmpUntil([&] { return crate.session.pendingCount == 0; }));
        // Each round of requests raises the time-out count by one, however many requests it holds.
        EXPECT_EQ(crate.timeoutCount, n);
    }
    ASSERT_EQ(connectionErrors.count(), 2);
    // The second error text carries the running count, here 2, and the agent address.
    EXPECT_EQ(connectionErrors.at(1).at(0).toString(),
              QStringLiteral("TIMEOUT 2: ZAXcontrol %1").arg(QString::fromStdString(sim.address())));
    EXPECT_GE(objectErrors.count(), 1);

    // Once the crate answers again, polling goes on.
    ASSERT_EQ(sim.command("drop off"), "OK");
    // The same crate polls completely again, so a time-out leaves the connection open.
    EXPECT_TRUE(pollEverything());
}

TEST_F(CrateSim, WritesChangeTheCrate)
{
    ZaxSimProcess sim;
    connectTo(sim.address());
    // The first read puts the crate's current value in the cache before the simulator changes it.
    crate.output.outputSupervisionBehavior[0].readNow();
    ASSERT_EQ(sim.command("set outputSupervisionBehavior.u0 29"), "OK"); // 0x1D
    crate.output.outputSupervisionBehavior[0].readNow();
    // The forced 29 (0x1D) reads back as min 1 and max 3. The two writes below turn it into 30
    // (0x1E) and then 22 (0x16). These numbers fit min in the two lowest bits and max in the next
    // two, with the other bits kept.
    EXPECT_EQ(crate.output.outputSupervisionBehavior[0].minSenseVoltage.value(), QVariant(1));
    EXPECT_EQ(crate.output.outputSupervisionBehavior[0].maxSenseVoltage.value(), QVariant(3));
    EXPECT_TRUE(crate.output.outputSupervisionBehavior[0].minSenseVoltage.writeValue(2));
    EXPECT_EQ(sim.command("get outputSupervisionBehavior.u0"), "30"); // 0x1E
    EXPECT_TRUE(crate.output.outputSupervisionBehavior[0].maxSenseVoltage.writeValue(1));
    EXPECT_EQ(sim.command("get outputSupervisionBehavior.u0"), "22"); // 0x16

    // The main switch turns the outputs off; the status texts follow.
    EXPECT_TRUE(crate.sysMainSwitch.writeValue(0));
    // Each status is read at once after the switch, so the recorded texts show the new state.
    crate.sysStatus.readNow();
    crate.output.outputStatus[3].readNow();
    EXPECT_TRUE(textOf(crate.sysStatus).startsWith("OFF")) << textOf(crate.sysStatus).toStdString();
    EXPECT_TRUE(textOf(crate.output.outputStatus[3]).startsWith("OFF"))
        << textOf(crate.output.outputStatus[3]).toStdString();

    // The read caches the current speed, so the write below is compared with the crate's value and
    // not with an empty cache.
    crate.fan.fanNominalSpeed.readNow();
    EXPECT_TRUE(crate.fan.fanNominalSpeed.writeValue(2000));
    EXPECT_EQ(sim.command("get fanNominalSpeed.0"), "2000");
    // When the crate refuses a write, writeValue returns false and the cached value stays at the
    // last accepted speed.
    EXPECT_FALSE(crate.fan.fanNominalSpeed.writeValue(50)) << "the crate refuses a speed below its limit";
    EXPECT_EQ(crate.fan.fanNominalSpeed.value(), QVariant(2000));
    // 0x0A000002 is sent as the address 10.0.0.2.
    EXPECT_TRUE(crate.ipStaticAddress.writeValue(quint32(0x0A000002u)));
    EXPECT_EQ(sim.command("get ipStaticAddress.0"), "10.0.0.2");
    // 3.75 is exactly representable as a 32-bit float, so the simulator reports it unchanged.
    EXPECT_TRUE(crate.output.outputSupervisionMaxSenseVoltage[1].writeValue(3.75));
    EXPECT_EQ(sim.command("get outputSupervisionMaxSenseVoltage.u1"), "3.75");
}

TEST_F(CrateSim, ThroughSnmpdAsAgentxMaster)
{
    if (!SnmpdProcess::available())
        GTEST_SKIP() << "snmpd is not installed";
    SnmpdProcess snmpd;
    ZaxSimProcess::Options options;
    // zax-sim serves its objects through snmpd's AgentX socket, and the program talks only to
    // snmpd.
    options.extraArguments = {"--agentx", snmpd.agentxSocket(), "--ramp", "0"};
    ZaxSimProcess sim(options);

    connectTo(snmpd.address());
    ASSERT_TRUE(pollEverything());
    EXPECT_EQ(textOf(crate.sysStatus), "ON");
    EXPECT_EQ(textOf(crate.output.outputStatus[3]), "ON");
    EXPECT_EQ(textOf(crate.ipDynamicAddress).toStdString(), sim.command("get ipDynamicAddress.0"));
    crate.sysDescr.readNow();
    // sysDescr is answered by snmpd, not by the subagent.
    EXPECT_FALSE(crate.sysDescr.value().toString().isEmpty()) << "snmpd's own description";

    crate.fan.fanNominalSpeed.readNow();
    EXPECT_TRUE(crate.fan.fanNominalSpeed.writeValue(2500));
    EXPECT_EQ(sim.command("get fanNominalSpeed.0"), "2500");
    EXPECT_TRUE(crate.sysMainSwitch.writeValue(0));
    crate.output.outputStatus[0].readNow();
    EXPECT_EQ(textOf(crate.output.outputStatus[0]), "OFF");
}

// A monitor may end long before the crate (a script's loop over rounds): what it made and what it
// listened to goes with it, and the crate's objects go on answering.
TEST_F(CrateSim, AMonitorThatEndsLetsGoOfTheCrate)
{
    ZaxSimProcess sim;
    // The session is opened without registering objects, so the poll lists start empty apart from
    // what the monitor adds.
    ASSERT_TRUE(crate.session.open(QString::fromStdString(sim.address()), 300, 1));
    // Counts the cache objects that are children of the crate, so the objects the monitor adds
    // show up as a difference.
    const qsizetype objectsBefore = crate.findChildren<DeviceCacheObject*>().size();
    {
        CrateMonitor monitor(crate, QString::fromStdString(sim.address()), 10);
        QString error;
        bool answered = false;
        // prepare reports its failure through error, which is printed when the assertion fails.
        ASSERT_TRUE(monitor.prepare(error, answered)) << error.toStdString();
        const std::vector<CrateRecord> round = monitor.readRound(answered);
        EXPECT_TRUE(answered);
        EXPECT_FALSE(round.empty());
        EXPECT_GT(crate.findChildren<DeviceCacheObject*>().size(), objectsBefore);
    }
    // Once the monitor is destroyed, the number of child objects falls back to the count from
    // before it was made.
    EXPECT_EQ(crate.findChildren<DeviceCacheObject*>().size(), objectsBefore);
    const QList<DeviceCacheObject*> own = crate.objects();
    // The poll lists are read under the lock and released before readObjects is called.
    SnmpLock lock(snmpMutex);
    // Nothing the monitor made is left in the poll lists.
    for (DeviceCacheObject* listed : crate.measurementList + crate.configurationList + crate.staticList)
        EXPECT_TRUE(own.contains(listed) || listed == &crate.sysDescr);
    lock.unlock();
    // The crate's own objects still read after the monitor is gone.
    EXPECT_TRUE(crate.readObjects({&crate.fan.fanSpeed[0], &crate.output.outputStatus[0]}));
    EXPECT_EQ(crate.fan.fanSpeed[0].value().toString().toStdString(), sim.command("get fanSpeed.1"));
}
