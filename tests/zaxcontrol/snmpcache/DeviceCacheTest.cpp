// Cache objects: conversion of received variables, the signals of setValue, the three writes with
// their refusals, the batched polling with its interleaving, and closing a connection.

#include "PeerConnection.h"
#include "SnmpTestSupport.h"

#include "../QtPrinters.h"
#include "snmpcache/DeviceData.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace
{

using Labels = std::map<std::vector<unsigned long>, std::string>;

// The labels of a request's variables, by the identifiers of the objects they were made for.
std::vector<std::string> labelsOf(const PeerRequest& request, const Labels& labels)
{
    // A variable with no label is shown as "?", so an unexpected variable still appears in the
    // comparison.
    std::vector<std::string> result;
    for (const PeerVariable& v : request.variables) {
        const auto found = labels.find(v.name);
        result.push_back(found == labels.end() ? "?" : found->second);
    }
    return result;
}

// Answers every requested variable with the integer 1, whatever its name.
PeerVariable integerEcho(const PeerVariable& v)
{
    return PeerVariable::integerValue(v.name, 1);
}

// Every request is echoed with integers, so each poll completes and the batching can be checked
// from the recorded requests alone.
class Batching : public PeerConnection
{
protected:
    void SetUp() override
    {
        PeerConnection::SetUp();
        peer.setScript(ScriptedSnmpPeer::echo(integerEcho));
    }
    // Registers objects under crate names and remembers a label for each.
    void addLabelled(CACHE_DATA_TYPE kind, const char* name, const std::string& label)
    {
        add(kind, name);
        // Labels are keyed by the identifier the request carries, which is how labelsOf finds them
        // again.
        labels[oidOf(name)] = label;
    }
    std::vector<std::string> lastRequest()
    {
        const std::vector<PeerRequest> requests = peer.requests();
        // Returns an empty list when nothing has been sent yet.
        return requests.empty() ? std::vector<std::string>{} : labelsOf(requests.back(), labels);
    }

    Labels labels;
};

} // namespace

TEST_F(Batching, ConfigurationAndMeasurementObjectsAlternate)
{
    addLabelled(MEASUREMENT_DATA, "sensorTemperature.temp1", "M1");
    addLabelled(MEASUREMENT_DATA, "sensorTemperature.temp2", "M2");
    addLabelled(MEASUREMENT_DATA, "sensorTemperature.temp3", "M3");
    addLabelled(CONFIGURATION_DATA, "sensorWarningThreshold.temp1", "C1");
    addLabelled(CONFIGURATION_DATA, "sensorWarningThreshold.temp2", "C2");

    pollOnce();
    // In the first cycle configuration and measurement objects alternate until the configuration
    // objects run out, and the remaining measurements follow.
    EXPECT_EQ(lastRequest(), (std::vector<std::string>{"C1", "M1", "C2", "M2", "M3"}));
    EXPECT_EQ(base.cycleCount, 1u);
    for (unsigned n = 2; n <= 4; ++n) {
        pollOnce();
        // In the later cycles all configuration objects come first. All five fit in one request,
        // so each poll ends one cycle.
        EXPECT_EQ(lastRequest(), (std::vector<std::string>{"C1", "C2", "M1", "M2", "M3"}));
        EXPECT_EQ(base.cycleCount, n);
    }
    for (const auto& object : objects)
        EXPECT_EQ(object->value(), QVariant(1));
}

TEST_F(Batching, RequestSizeFollowsTheSettingUpToTwentyFive)
{
    for (int i = 0; i < 30; ++i)
        addLabelled(MEASUREMENT_DATA, QStringLiteral("outputSupervisionBehavior.u%1").arg(i).toLatin1().constData(),
                    "M" + std::to_string(i));
    struct Case {
        int setting;
        size_t expected;
    };
    // The setting is capped at 25 and raised to at least 1: 40 gives 25, 0 gives 1, -1 gives 25
    // and 7 gives 7.
    for (const Case c : {Case{40, 25}, Case{0, 1}, Case{-1, 25}, Case{7, 7}}) {
        SCOPED_TRACE(c.setting);
        {
            SnmpLock lock(snmpMutex);
            // The setting is changed under the lock because polling reads it.
            crateSettings().snmpMaxVarBindings = c.setting;
        }
        pollOnce();
        EXPECT_EQ(peer.requests().back().variables.size(), c.expected);
    }
    // Consecutive requests continue where the last one stopped: 25 + 1 + 25 + 7 objects of 30.
    EXPECT_EQ(lastRequest().front(), "M21");
    // The trace over 30 objects is M0–M24, then M25, then M26–M29 followed by M0–M20 after passing
    // the end, then M21–M27. Only the third request passes the end of the list, so one cycle is
    // counted.
    EXPECT_EQ(base.cycleCount, 1u);
}

TEST_F(Batching, OnlyMeasurementObjectsFillEveryRequest)
{
    addLabelled(MEASUREMENT_DATA, "sensorTemperature.temp1", "M1");
    addLabelled(MEASUREMENT_DATA, "sensorTemperature.temp2", "M2");
    pollOnce();
    pollOnce();
    // With only measurement objects, each request holds the whole list and each poll counts a
    // cycle.
    EXPECT_EQ(lastRequest(), (std::vector<std::string>{"M1", "M2"}));
    EXPECT_EQ(base.cycleCount, 2u);
}

TEST_F(Batching, NothingIsSentWithEmptyListsOrOutsideTheReadyStates)
{
    // With empty lists nothing is sent.
    base.StartTransmissions();
    EXPECT_EQ(base.session.pendingCount, 0);

    addLabelled(MEASUREMENT_DATA, "sensorTemperature.temp1", "M1");
    // States 0 and -1 send nothing even with an object listed.
    for (int state : {0, -1}) {
        base.connectionState = state;
        base.StartTransmissions();
        EXPECT_EQ(base.session.pendingCount, 0);
    }
    // Registering (3) polls as well as ready (4).
    base.connectionState = 3;
    pollOnce();
    EXPECT_EQ(peer.requests().size(), 1u);
}

TEST_F(Batching, AFailedSendClosesTheConnection)
{
    addLabelled(MEASUREMENT_DATA, "sensorTemperature.temp1", "M1");
    // A closed session makes the send fail.
    base.session.close(); // as after a session that failed to open
    LogCapture::clear();
    base.StartTransmissions();
    EXPECT_EQ(base.session.pendingCount, 0);
    // A failed send closes the connection: the state drops to 0, the lists are emptied and
    // sysDescr shows "not connected".
    EXPECT_EQ(base.connectionState, 0);
    EXPECT_TRUE(base.measurementList.isEmpty());
    EXPECT_EQ(base.sysDescr.value(), QVariant(QStringLiteral("not connected")));
    EXPECT_TRUE(LogCapture::contains("DeviceDataBase::StartTransmissions: SNMP send SNMP session not opened: ERROR "));
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(Batching, CloseConnectionEmptiesTheListsAndKeepsTheValues)
{
    IntegerData* m = add(MEASUREMENT_DATA, "sensorTemperature.temp1");
    add(CONFIGURATION_DATA, "sensorWarningThreshold.temp1");
    add(STATIC_DATA, "fanNumberOfFans.0");
    add(COMMAND_DATA, "sysMainSwitch.0");
    // The command object belongs to none of the three poll lists, so each list holds one object.
    EXPECT_EQ(base.measurementList.size(), 1);
    EXPECT_EQ(base.configurationList.size(), 1);
    EXPECT_EQ(base.staticList.size(), 1);
    pollOnce();
    // closeConnection returns the state it closed from, here 4. A second call finds state 0 and
    // returns 0.
    EXPECT_EQ(base.closeConnection(), 4);
    EXPECT_EQ(base.connectionState, 0);
    EXPECT_TRUE(base.measurementList.isEmpty() && base.configurationList.isEmpty() && base.staticList.isEmpty());
    // The cached values survive closing, and the session handle is cleared.
    EXPECT_EQ(m->value(), QVariant(1));
    EXPECT_EQ(base.session.handle, nullptr);
    EXPECT_EQ(base.closeConnection(), 0) << "a closed connection stays as it is";
}

// --- received variables ---

TEST_F(PeerConnection, ReceivedVariablesAreConvertedByType)
{
    struct Case {
        const char* name;
        PeerVariable answer;
        QVariant expected;
    };
    const auto on = [](const char* name) { return oidOf(name); };
    // Octet strings are read as SNMP BITS, where the top bit of the first byte is bit 0. {0x80}
    // gives 1, {0x00, 0x01} gives bit 15 (0x8000), and {0x40, 0x08} gives bits 1 and 12 (0x1002).
    // Text is Latin-1, an address becomes a big-endian 32-bit number, and an opaque float is
    // widened to double.
    const Case cases[] = {
        {"sensorTemperature.temp1", PeerVariable::integerValue(on("sensorTemperature.temp1"), -5), QVariant(-5)},
        {"sysStatus.0", PeerVariable::octetString(on("sysStatus.0"), {0x80}), QVariant(1u)},
        {"sysStatus.0", PeerVariable::octetString(on("sysStatus.0"), {0x00, 0x01}), QVariant(0x8000u)},
        {"outputStatus.u1", PeerVariable::octetString(on("outputStatus.u1"), {0x40, 0x08}), QVariant(0x1002u)},
        {"sysDescr.0", PeerVariable::octetString(on("sysDescr.0"), {'C', 'r', 0xE9}),
         QVariant(QString::fromLatin1("Cr\xE9"))},
        {"ipStaticAddress.0", PeerVariable::ipAddress(on("ipStaticAddress.0"), {192, 168, 1, 2}),
         QVariant(192u * 16777216u + 168u * 65536u + 1u * 256u + 2u)},
        {"outputMeasurementSenseVoltage.u0", PeerVariable::opaqueFloat(on("outputMeasurementSenseVoltage.u0"), 12.3f),
         QVariant(static_cast<double>(12.3f))},
        {"outputMeasurementSenseVoltage.u1", PeerVariable::opaqueDouble(on("outputMeasurementSenseVoltage.u1"), 4.25),
         QVariant(4.25)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* object = add<DeviceCacheObject>(STATIC_DATA, c.name);
        // The script captures the current case by reference, so each readNow is answered with that
        // case's variable.
        peer.setScript([&](const PeerRequest&) { return PeerAnswer{true, 0, 0, {c.answer}}; });
        object->readNow();
        EXPECT_EQ(object->value(), c.expected);
        // The variant type is checked as well as the value, so an unsigned result cannot pass as a
        // signed one.
        EXPECT_EQ(object->value().typeId(), c.expected.typeId());
        EXPECT_EQ(object->state, CACHE_VALID);
    }
}

TEST_F(PeerConnection, VariablesOfOtherTypesAreOnlyLogged)
{
    auto* object = add<DeviceCacheObject>(STATIC_DATA, "fanSpeed.1");
    QSignalSpy ints(object, qOverload<int>(&DeviceCacheObject::valueChanged));
    peer.setScript([](const PeerRequest& r) {
        // A counter is a type the cache does not convert, so the value stays invalid, no integer
        // is announced, and the type is logged.
        return PeerAnswer{true, 0, 0, {PeerVariable::counter(r.variables[0].name, 7)}};
    });
    object->readNow();
    EXPECT_FALSE(object->value().isValid());
    EXPECT_EQ(ints.count(), 0);
    EXPECT_TRUE(LogCapture::contains(
        QStringLiteral("%1 fanSpeed.1: snmpget return: Unknown SNMP type 0x41").arg(peer.address())));
}

TEST_F(PeerConnection, ReadNowReturnsAfterATimeOut)
{
    auto* object = add(STATIC_DATA, "fanNumberOfFans.0");
    QSignalSpy errors(object, &DeviceCacheObject::error);
    // readNow returns true even when the read times out. The time-out is reported by the error
    // signal and the count instead.
    EXPECT_TRUE(object->readNow()); // no script: no answer
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(base.timeoutCount, 1);
    EXPECT_EQ(base.session.pendingCount, 0);

    // Without a session nothing is sent and nothing is waited for.
    base.session.close();
    // With the session closed, the failed send is logged and readNow returns at once.
    EXPECT_TRUE(object->readNow());
    EXPECT_TRUE(
        LogCapture::contains("DeviceCacheObject::startIO: SNMP send SNMP session not opened:fanNumberOfFans.0: ERROR"));
}

TEST_F(PeerConnection, ARetryThatIsAnsweredIsNoTimeOut)
{
    // The library resends a request that got no answer and tells the callback so; only the
    // last try's time-out is one.
    base.session.close();
    // Two retries at 150 ms each. The script ignores the first two tries and answers the third.
    ASSERT_TRUE(base.session.open(peer.address(), 150, 2));
    base.connectionState = 4;
    auto* object = add(STATIC_DATA, "fanNumberOfFans.0");
    QSignalSpy errors(object, &DeviceCacheObject::error);
    int tries = 0;
    peer.setScript([&tries](const PeerRequest& r) {
        if (++tries < 3)
            return PeerAnswer{false, 0, 0, {}};
        return PeerAnswer{true, 0, 0, {PeerVariable::integerValue(r.variables[0].name, 4)}};
    });
    EXPECT_TRUE(object->readNow());
    EXPECT_EQ(tries, 3);
    EXPECT_EQ(object->value().toInt(), 4);
    // The answered retry leaves no error and no time-out count.
    EXPECT_EQ(errors.count(), 0);
    EXPECT_EQ(base.timeoutCount, 0);
}

TEST(DeviceCacheObject, SetValueAnnouncesByType)
{
    DeviceCacheObject object;
    QSignalSpy doubles(&object, qOverload<double>(&DeviceCacheObject::valueChanged));
    QSignalSpy ints(&object, qOverload<int>(&DeviceCacheObject::valueChanged));
    QSignalSpy texts(&object, qOverload<QString>(&DeviceCacheObject::valueChanged));
    QSignalSpy stated(&object, qOverload<QString, CACHE_DATA_STATE>(&DeviceCacheObject::valueChanged));

    // An unsigned value is announced as hex text, here 255 as "0xff", together with CACHE_VALID.
    object.setValue(QVariant(255u));
    ASSERT_EQ(texts.count(), 1);
    EXPECT_EQ(texts.at(0).at(0).toString(), "0xff");
    ASSERT_EQ(stated.count(), 1);
    EXPECT_EQ(stated.at(0).at(0).toString(), "0xff");
    EXPECT_EQ(stated.at(0).at(1).value<CACHE_DATA_STATE>(), CACHE_VALID);

    object.setValue(QVariant(QStringLiteral("text")));
    EXPECT_EQ(texts.count(), 2);
    EXPECT_EQ(stated.count(), 2);
    object.setValue(QVariant(7));
    // setValue does not compare with the cached value, so equal values are announced each time.
    object.setValue(QVariant(7)); // no comparison in the base: announced again
    EXPECT_EQ(ints.count(), 2);
    object.setValue(QVariant(2.5));
    ASSERT_EQ(doubles.count(), 1);
    EXPECT_EQ(doubles.at(0).at(0).toDouble(), 2.5);

    LogCapture::clear();
    object.setValue(QVariant(QByteArray("raw")));
    // 2 texts + 2 ints + 1 double = 5, so the byte array added no signal.
    EXPECT_EQ(texts.count() + ints.count() + doubles.count(), 5);
    EXPECT_TRUE(
        LogCapture::contains("DeviceCacheObject::setValue: Unsupported data type 'QByteArray', NO signal emitted"));
    // The unsupported value is still stored even though no signal was sent.
    EXPECT_EQ(object.value(), QVariant(QByteArray("raw")));
}

TEST(DeviceCacheObject, ConnectNotifyLogsTheSignal)
{
    LogCapture::clear();
    DeviceCacheObject object;
    QObject receiver;
    QObject::connect(&object, SIGNAL(valueChanged(QString)), &receiver, SLOT(deleteLater()));
    // The "2" in front is the prefix Qt's SIGNAL macro puts on a signal's signature.
    EXPECT_TRUE(LogCapture::contains("DeviceCacheObject::connectNotify: connected to '2valueChanged(QString)'"));
    EXPECT_TRUE(LogCapture::contains("DeviceCacheObject::connectNotify: yes, QString"));
    QObject::disconnect(&object, SIGNAL(valueChanged(QString)), &receiver, SLOT(deleteLater()));
    EXPECT_TRUE(
        LogCapture::contains("DeviceCacheObject::disconnectNotify: disconnected from '2valueChanged(QString)'"));
}

// --- writes ---

namespace
{

// Answers a SET with the value it carried, as an agent that accepted it.
PeerAnswer acceptWrite(const PeerRequest& request)
{
    // Echoes the request's variables, so the cache gets back exactly the value it wrote.
    PeerAnswer answer;
    answer.variables = request.variables;
    return answer;
}

} // namespace

TEST_F(PeerConnection, RefusedAndUnnecessaryWritesSendNothing)
{
    peer.setScript(acceptWrite);
    auto* measurement = add(MEASUREMENT_DATA, "sensorTemperature.temp1");
    auto* configuration = add(CONFIGURATION_DATA, "sensorWarningThreshold.temp1");
    auto* floating = add<FloatData>(CONFIGURATION_DATA, "outputSupervisionMaxSenseVoltage.u0");
    auto* address = add<IpAddressData>(CONFIGURATION_DATA, "ipStaticAddress.0");
    configuration->setValue(QVariant(40));
    floating->setValue(QVariant(12.5));
    address->setValue(QVariant(0x0A000001u));

    // Writes to measurement objects are refused for both integer and double arguments, and each
    // refusal is logged.
    EXPECT_FALSE(measurement->writeValue(3));
    EXPECT_FALSE(measurement->writeValue(3.0));
    // A write equal to the cached value is skipped as unnecessary.
    EXPECT_FALSE(configuration->writeValue(40));
    EXPECT_FALSE(floating->writeValue(12.5));
    EXPECT_FALSE(address->writeValue(quint32(0x0A000001u)));
    // a received 32-bit float comes back from a two-decimal field as the decimal it stands for
    floating->setValue(QVariant(static_cast<double>(3.3f)));
    // The cached 3.3f widened to double is not exactly 3.3, yet it still counts as equal, so
    // nothing is sent.
    EXPECT_FALSE(floating->writeValue(3.3));
    EXPECT_TRUE(peer.requests().empty());
    const QString host = peer.address();
    EXPECT_EQ(LogCapture::count(host + " sensorTemperature.temp1: writeValue: ignore write to MEASUREMENT_DATA"), 2);
    EXPECT_TRUE(LogCapture::contains(host + " sensorWarningThreshold.temp1: writeValue: ignore unnecessary write"));
    EXPECT_TRUE(
        LogCapture::contains(host + " outputSupervisionMaxSenseVoltage.u0: writeValue: ignore unnecessary write"));
    EXPECT_TRUE(LogCapture::contains(host + " ipStaticAddress.0: writeValue: ignore unnecessary write"));
}

TEST_F(PeerConnection, WritesSendOneSetWithTheWriteCommunity)
{
    peer.setScript(acceptWrite);
    auto* threshold = add(CONFIGURATION_DATA, "sensorWarningThreshold.temp1");
    auto* mainSwitch = add(COMMAND_DATA, "sysMainSwitch.0");
    auto* voltage = add<FloatData>(CONFIGURATION_DATA, "outputSupervisionMaxSenseVoltage.u0");
    auto* address = add<IpAddressData>(CONFIGURATION_DATA, "ipStaticAddress.0");
    mainSwitch->setValue(QVariant(1));
    QSignalSpy thresholdInts(threshold, qOverload<int>(&DeviceCacheObject::valueChanged));
    QSignalSpy addressTexts(address, qOverload<QString>(&DeviceCacheObject::valueChanged));

    // With nothing cached, even 0 is written.
    EXPECT_TRUE(threshold->writeValue(0));  // nothing cached yet: written, even though 0
    // A command object is written even when the value equals the cache.
    EXPECT_TRUE(mainSwitch->writeValue(1)); // a command goes out even when equal
    EXPECT_TRUE(voltage->writeValue(12.3));
    EXPECT_TRUE(address->writeValue(quint32(0xC0A80102u)));

    const std::vector<PeerRequest> requests = peer.requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const PeerRequest& r : requests) {
        // 0xA3 is the SET tag, and every write goes out alone with the write community.
        EXPECT_EQ(r.command, 0xA3);
        EXPECT_EQ(r.community, "tovk");
        ASSERT_EQ(r.variables.size(), 1u);
    }
    EXPECT_EQ(requests[0].variables[0].name, oidOf("sensorWarningThreshold.temp1"));
    EXPECT_EQ(requests[0].variables[0].type, 0x02);
    EXPECT_EQ(requests[0].variables[0].integer, 0);
    EXPECT_EQ(requests[1].variables[0].integer, 1);
    EXPECT_EQ(requests[2].variables[0].type, 0x78);
    // The double is narrowed to the nearest 32-bit float before sending.
    EXPECT_EQ(requests[2].variables[0].real, static_cast<double>(12.3f)) << "the nearest 32-bit float";
    EXPECT_EQ(requests[3].variables[0].type, 0x40);
    EXPECT_EQ(requests[3].variables[0].octets, (std::vector<unsigned char>{192, 168, 1, 2}));

    // The answers are fed back into the cache.
    EXPECT_EQ(threshold->value(), QVariant(0));
    // The echoed answer updates the cache and is announced once.
    EXPECT_EQ(thresholdInts.count(), 1);
    EXPECT_EQ(voltage->value(), QVariant(static_cast<double>(12.3f)));
    EXPECT_EQ(address->value(), QVariant(0xC0A80102u));
    ASSERT_EQ(addressTexts.count(), 1);
    EXPECT_EQ(addressTexts.at(0).at(0).toString(), "192.168.1.2");
}

TEST_F(PeerConnection, FailedWritesLeaveTheCacheAndReturnFalse)
{
    auto* threshold = add(CONFIGURATION_DATA, "sensorWarningThreshold.temp1");
    auto* address = add<IpAddressData>(CONFIGURATION_DATA, "ipStaticAddress.0");
    threshold->setValue(QVariant(40));
    address->setValue(QVariant(0x0A000001u));
    const QString host = peer.address();

    // The script answers with error status 17 at index 1.
    peer.setScript([](const PeerRequest& r) { return PeerAnswer{true, 17 /* notWritable */, 1, r.variables}; });
    EXPECT_FALSE(threshold->writeValue(41));
    // A refused write returns false and leaves the cached value as it was.
    EXPECT_EQ(threshold->value(), QVariant(40));
    EXPECT_TRUE(LogCapture::contains(host + " sensorWarningThreshold.temp1: snmpset error in packet: notWritable (That "
                                            "object does not support modification)"));

    LogCapture::clear();
    EXPECT_FALSE(address->writeValue(quint32(0x0A000002u)));
    EXPECT_EQ(address->value(), QVariant(0x0A000001u));
    const QStringList lines = LogCapture::lines();
    ASSERT_GE(lines.size(), 2);
    // The address write's last log line is the unlock.
    EXPECT_TRUE(lines.last().endsWith("IpAddressData::writeValue unlocked"));

    LogCapture::clear();
    peer.setScript({}); // no answer
    // A write that times out also returns false and leaves the cache unchanged.
    EXPECT_FALSE(threshold->writeValue(42));
    EXPECT_TRUE(LogCapture::contains(host + " sensorWarningThreshold.temp1: snmpset write error: Timeout"));
    EXPECT_EQ(threshold->value(), QVariant(40));

    base.session.close();
    // Without a session the write fails and returns false.
    EXPECT_FALSE(threshold->writeValue(43));
}
