// Typed cache objects (status texts, addresses, the fan average, the behaviour word) and the
// registration of the whole crate.

#include "PeerConnection.h"
#include "SnmpTestSupport.h"

#include "../QtPrinters.h"
#include "snmpcache/DeviceData.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>

// The expected texts are compared whole, spaces and commas included, so any change to a label's
// wording breaks a case. A word with a bit outside the named ones ends in UNKNOWN followed by the
// whole word as eight hex digits.
TEST(StatusTexts, SystemStatus)
{
    const std::pair<quint32, const char*> cases[] = {
        {0x0, "OFF"},
        {0x3, " INHIBIT"},
        {0x5, "ON, LOCAL"},
        {0x4000, "OFF, UNKNOWN (0x00004000)"},
        {0x4002, " INHIBIT, UNKNOWN (0x00004002)"},
        {0x3FFD, "ON, LOCAL, Input Failure, Output Failure, Fan Tray Failure, Signal Failure, User Bus Failure "
                 "PlugAndPlayIncompatible, Bus Reset, Supply 1 Derating, Supply 1 Failure, Supply 2 Derating, "
                 "Supply 2 Failure"},
        {0x80000201, "ON, Bus Reset, UNKNOWN (0x80000201)"},
    };
    // The status goes into the failure message in hex, so a broken case can be found by its bit
    // pattern.
    for (const auto& [status, text] : cases)
        EXPECT_EQ(SystemStatusData::statusText(status), QString::fromLatin1(text)) << std::hex << status;
}

// As for the system status, an unnamed bit appends UNKNOWN with the full word; 0x2001 expects ON
// followed directly by it.
TEST(StatusTexts, OutputStatus)
{
    const std::pair<quint32, const char*> cases[] = {
        {0x2002, "Inhibit"},
        {0x801, "ON, Ramp up"},
        {0x100, "OFF"},
        {0x1FFD, "ON, Ramp down, Ramp up, Current mode, Current too high, Power too high, Voltage too high, "
                 "Terminal Voltage too high, Voltage too low, Temperature too high Timeout"},
        {0x2001, "ON, UNKNOWN (0x00002001)"},
    };
    for (const auto& [status, text] : cases)
        EXPECT_EQ(OutputStatusData::statusText(status), QString::fromLatin1(text)) << std::hex << status;
}

// Each typed object emits its text only for a value of the type it takes, and only when the value
// changes, so the second identical setValue must not emit again.
TEST(TypedData, TextObjectsAnnounceOnlyChangesOfTheRightType)
{
    SystemStatusData system;
    OutputStatusData output;
    IpAddressData address;
    QSignalSpy systemTexts(&system, qOverload<QString>(&DeviceCacheObject::valueChanged));
    QSignalSpy outputTexts(&output, qOverload<QString>(&DeviceCacheObject::valueChanged));
    QSignalSpy addressTexts(&address, qOverload<QString>(&DeviceCacheObject::valueChanged));

    system.setValue(QVariant(0x5u));
    system.setValue(QVariant(0x5u));
    output.setValue(QVariant(0x801u));
    // The address is read most significant byte first: C0 is 192, A8 is 168, 01 is 1 and 02 is 2.
    address.setValue(QVariant(0xC0A80102u));
    address.setValue(QVariant(0xC0A80102u));
    ASSERT_EQ(systemTexts.count(), 1);
    EXPECT_EQ(systemTexts.at(0).at(0).toString(), "ON, LOCAL");
    ASSERT_EQ(outputTexts.count(), 1);
    EXPECT_EQ(outputTexts.at(0).at(0).toString(), "ON, Ramp up");
    ASSERT_EQ(addressTexts.count(), 1);
    EXPECT_EQ(addressTexts.at(0).at(0).toString(), "192.168.1.2");

    // Cleared so that the contains checks below see only the rejection lines of these three calls.
    LogCapture::clear();
    system.setValue(QVariant(6)); // 5 would equal the cached 5u
    output.setValue(QVariant(QStringLiteral("x")));
    address.setValue(QVariant(1));
    // Still one signal per object from the first block, so none of the wrong-typed values emitted
    // anything.
    EXPECT_EQ(systemTexts.count() + outputTexts.count() + addressTexts.count(), 3);
    EXPECT_TRUE(LogCapture::contains("SystemStatusData::setValue: Unsupported data type 'int', NO signal emitted"));
    EXPECT_TRUE(LogCapture::contains("OutputStatusData::setValue: Unsupported data type 'QString', NO signal emitted"));
    EXPECT_TRUE(LogCapture::contains("IpAddressData::setValue: Unsupported data type 'int', NO signal emitted"));
}

// The MAC text is the six bytes in upper-case hex joined by hyphens; a string of another length is
// logged with its length, and a uint is rejected as an unsupported type.
TEST(TypedData, MacAddress)
{
    MacAddressData mac;
    QSignalSpy texts(&mac, qOverload<QString>(&DeviceCacheObject::valueChanged));
    // fromLatin1 with an explicit length keeps the leading zero byte, which a plain C string would
    // end at.
    mac.setValue(QVariant(QString::fromLatin1("\x00\x1A\x2B\x3C\x4D\xFE", 6)));
    ASSERT_EQ(texts.count(), 1);
    EXPECT_EQ(texts.at(0).at(0).toString(), "00-1A-2B-3C-4D-FE");

    LogCapture::clear();
    mac.setValue(QVariant(QStringLiteral("12345")));
    mac.setValue(QVariant(7u));
    // Still only the single signal from the valid address.
    EXPECT_EQ(texts.count(), 1);
    EXPECT_TRUE(LogCapture::contains("Illegal MAC length 5"));
    EXPECT_TRUE(LogCapture::contains("MacAddressData::setValue: Unsupported data type 'uint', NO signal emitted"));
}

// The average is the integer mean over the speed objects counted by the reported number of fans,
// at most six, recomputed on each speed write; with zero fans nothing is computed.
TEST(TypedData, FanAverageOverTheReportedFans)
{
    struct Case {
        int fans;
        std::vector<int> speeds;
        int average; // -1: none computed
    };
    // With eight fans, 5 × 600 + 1200 = 4200 over six objects gives 700; with two fans, (1001 +
    // 1000) / 2 = 2001 / 2 gives 1000 after truncation.
    const Case cases[] = {
        {3, {1000, 2000, 3000}, 2000},
        {8, {600, 600, 600, 600, 600, 1200}, 700}, // more than six: the six speed objects
        {2, {1001, 1000}, 1000},                   // unsigned integer division
        {0, {1000}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fans);
        DeviceData crate;
        QSignalSpy averages(&crate.fan.fanAverageSpeed, qOverload<int>(&DeviceCacheObject::valueChanged));
        crate.fan.fanNumberOfFans.setValue(QVariant(c.fans));
        for (size_t i = 0; i < c.speeds.size(); ++i)
            crate.fan.fanSpeed[i].setValue(QVariant(c.speeds[i]));
        if (c.average < 0) {
            EXPECT_EQ(averages.count(), 0);
            continue;
        }
        // There is one average signal per speed write, so averages are emitted while some speeds
        // are still unset; only the last carries the full mean.
        ASSERT_EQ(averages.count(), static_cast<int>(c.speeds.size()));
        EXPECT_EQ(averages.last().at(0).toInt(), c.average);
        EXPECT_EQ(crate.fan.fanAverageSpeed.value(), QVariant(c.average));
    }
}

TEST(TypedData, BehaviourWordIsSplitIntoItsTwoActions)
{
    OutputSupervisionBehaviorData behaviour;
    QSignalSpy words(&behaviour, qOverload<int>(&DeviceCacheObject::valueChanged));
    QSignalSpy minimum(&behaviour.minSenseVoltage, qOverload<int>(&DeviceCacheObject::valueChanged));
    QSignalSpy maximum(&behaviour.maxSenseVoltage, qOverload<int>(&DeviceCacheObject::valueChanged));
    // 0x1D is binary 1 11 01: the minimum action is bits 0-1 (1), the maximum action bits 2-3 (3),
    // and bit 4 belongs to neither half.
    behaviour.setValue(QVariant(0x1D));
    ASSERT_EQ(words.count(), 1);
    ASSERT_EQ(minimum.count(), 1);
    ASSERT_EQ(maximum.count(), 1);
    EXPECT_EQ(minimum.at(0).at(0).toInt(), 1);
    EXPECT_EQ(maximum.at(0).at(0).toInt(), 3);
    EXPECT_EQ(behaviour.value(), QVariant(0x1D)) << "the higher bits stay in the word";
}

namespace
{

// Registers one behaviour word as configuration data, with a peer that answers every SET by
// echoing its variables, so each write is confirmed with the value sent.
class BehaviourWrites : public PeerConnection
{
protected:
    void SetUp() override
    {
        PeerConnection::SetUp();
        behaviour = add<OutputSupervisionBehaviorData>(CONFIGURATION_DATA, "outputSupervisionBehavior.u2");
        peer.setScript([](const PeerRequest& r) { return PeerAnswer{true, 0, 0, r.variables}; });
    }
    OutputSupervisionBehaviorData* behaviour = nullptr;
};

} // namespace

TEST_F(BehaviourWrites, EachHalfWritesTheWholeWordWithTheOtherHalfKept)
{
    // The halves can be written only once the whole word is known, so the word is set directly
    // first.
    behaviour->setValue(QVariant(0x1D));
    struct Case {
        bool maximumHalf;
        int index;
        long long word; // -1: nothing sent
    };
    // The cases run in order, each starting from the word the previous one left. 0x1D with bits
    // 0-1 set to 2 is 0x1C | 2 = 0x1E, and 0x1E with bits 2-3 cleared is 0x12. Repeating an action
    // finds that half already equal, so nothing is sent, yet writeValue still returns true.
    const Case cases[] = {
        {false, 2, 0x1E}, // 0x1D with the minimum action 2
        {true, 0, 0x12},  // then the maximum action 0
        {true, 0, -1},    // unchanged: nothing sent
        {false, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        peer.clearRequests();
        // The two halves have different types, so both are cast to their common base to share one
        // reference.
        DeviceCacheObject& half = c.maximumHalf ? static_cast<DeviceCacheObject&>(behaviour->maxSenseVoltage)
                                                : static_cast<DeviceCacheObject&>(behaviour->minSenseVoltage);
        EXPECT_TRUE(half.writeValue(c.index));
        const std::vector<PeerRequest> requests = peer.requests();
        if (c.word < 0) {
            EXPECT_TRUE(requests.empty());
            continue;
        }
        ASSERT_EQ(requests.size(), 1u);
        // The whole word goes to the behaviour object's own identifier; neither half has one of
        // its own.
        EXPECT_EQ(requests[0].variables[0].name, oidOf("outputSupervisionBehavior.u2"));
        EXPECT_EQ(requests[0].variables[0].integer, c.word);
        // The echoed answer updates the cached word, so the next case starts from the value just
        // written.
        EXPECT_EQ(behaviour->value(), QVariant(static_cast<int>(c.word)));
    }
}

// With no word read yet there is no other half to keep, so a write of either half is refused
// without any request.
TEST_F(BehaviourWrites, NothingIsWrittenBeforeTheWordIsKnown)
{
    EXPECT_FALSE(behaviour->minSenseVoltage.writeValue(1));
    EXPECT_FALSE(behaviour->maxSenseVoltage.writeValue(2));
    EXPECT_TRUE(peer.requests().empty());
}

// --- registration of the crate ---

namespace
{

// A crate as the scripted peer: the number of fans as given, every other GET answered with 0
// (an integer, which every object takes), and nothing when the fans are not to answer.
class CrateRegistration : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LogCapture::clear();
        crateSettings().snmpMaxVarBindings = 10;
        fans = oidOf("fanNumberOfFans.0");
        // The script runs on the peer's thread, which is why numberOfFans is atomic. A negative
        // count drops the whole answer, so the request that contains the fan count goes
        // unanswered.
        peer.setScript([this](const PeerRequest& r) {
            PeerAnswer answer;
            for (const PeerVariable& v : r.variables) {
                if (v.name == fans && numberOfFans < 0)
                    return PeerAnswer{false, 0, 0, {}};
                answer.variables.push_back(
                    PeerVariable::integerValue(v.name, v.name == fans ? numberOfFans.load() : 0));
            }
            return answer;
        });
        ASSERT_TRUE(crate.session.open(peer.address(), 300, 1));
    }
    void TearDown() override { crate.closeConnection(); }

    // Comparing names in list order makes the checks below fail on any reordering as well as on a
    // missing object.
    QStringList names(const QList<DeviceCacheObject*>& list)
    {
        QStringList result;
        for (const DeviceCacheObject* object : list)
            result << object->oid.name;
        return result;
    }

    ScriptedSnmpPeer peer;
    DeviceData crate;
    std::vector<unsigned long> fans;
    std::atomic<int> numberOfFans{3}; // read by the peer's thread
};

} // namespace

TEST_F(CrateRegistration, RegistersEveryObjectInItsOrderAndKind)
{
    crate.registerObjects();
    EXPECT_EQ(crate.connectionState, 4);

    // The measurement list has 28 objects: sysStatus, two per output for eight outputs, eight
    // temperature sensors, and the three fan speeds the peer's count of three allows.
    QStringList measurement = {"sysStatus.0"};
    for (int n = 0; n < 8; ++n)
        measurement << QStringLiteral("outputMeasurementSenseVoltage.u%1").arg(n)
                    << QStringLiteral("outputStatus.u%1").arg(n);
    for (int n = 1; n <= 8; ++n)
        measurement << QStringLiteral("sensorTemperature.temp%1").arg(n);
    measurement << "fanSpeed.1"
                << "fanSpeed.2"
                << "fanSpeed.3";
    EXPECT_EQ(names(crate.measurementList), measurement);

    // The configuration list has 60 objects: three address objects, six community names, three per
    // output and three per sensor over eight each, and three fan limits.
    QStringList configuration = {"ipStaticAddress.0", "ipDynamicAddress.0", "macAddress.0"};
    for (int i = 1; i <= 6; ++i)
        configuration << QStringLiteral("snmpCommunityName.%1").arg(i);
    for (int n = 0; n < 8; ++n)
        configuration << QStringLiteral("outputSupervisionMinSenseVoltage.u%1").arg(n)
                      << QStringLiteral("outputSupervisionMaxSenseVoltage.u%1").arg(n)
                      << QStringLiteral("outputSupervisionBehavior.u%1").arg(n);
    for (int n = 1; n <= 8; ++n)
        configuration << QStringLiteral("sensorWarningThreshold.temp%1").arg(n)
                      << QStringLiteral("sensorAlarmThreshold.temp%1").arg(n)
                      << QStringLiteral("sensorFailureThreshold.temp%1").arg(n);
    configuration << "fanNominalSpeed.0"
                  << "fanMinSpeed.0"
                  << "fanMaxSpeed.0";
    EXPECT_EQ(names(crate.configurationList), configuration);
    EXPECT_EQ(crate.configurationList.size(), 60);

    EXPECT_EQ(names(crate.staticList),
              (QStringList{"sysDescr.0", "fanNumberOfFans.0", "fanConfigMinSpeed.0", "fanConfigMaxSpeed.0"}));
    EXPECT_EQ(crate.sysMainSwitch.kind, COMMAND_DATA);
    EXPECT_EQ(crate.sysVmeSysReset.kind, COMMAND_DATA);
    EXPECT_EQ(crate.sysDescr.kind, IDENTIFICATION_DATA);
    // The three static fan objects were read during registration, one GET each.
    EXPECT_EQ(peer.requests().size(), 3u);
    // The fan count read during registration is cached, and that count decided the three speed
    // objects above.
    EXPECT_EQ(crate.fan.fanNumberOfFans.value(), QVariant(3));

    // A second registration while ready changes nothing; after closing, everything is listed again.
    crate.registerObjects();
    // The repeat call leaves the list at 28 rather than adding the objects a second time.
    EXPECT_EQ(crate.measurementList.size(), 28);
    crate.closeConnection();
    ASSERT_TRUE(crate.session.open(peer.address(), 300, 1));
    // After closeConnection the lists are built again from empty, so the counts match the first
    // registration.
    crate.registerObjects();
    EXPECT_EQ(crate.measurementList.size(), 28);
    EXPECT_EQ(crate.configurationList.size(), 60);
}

TEST_F(CrateRegistration, FanSpeedsFollowTheNumberOfFansRead)
{
    // Eight reported fans still give only six speed objects; zero, and a count that is never
    // answered, both register none.
    for (const auto& [reported, registered] : {std::pair{8, 6}, std::pair{0, 0}, std::pair{-1, 0}}) {
        SCOPED_TRACE(reported);
        crate.closeConnection();
        ASSERT_TRUE(crate.session.open(peer.address(), 300, 1));
        // This is set before registerObjects, so the peer's thread sees the new value when the fan
        // count is requested.
        numberOfFans = reported; // -1: the number of fans is not answered
        crate.registerObjects();
        int speeds = 0;
        for (const DeviceCacheObject* object : crate.measurementList)
            speeds += object->oid.name.startsWith("fanSpeed.");
        EXPECT_EQ(speeds, registered);
    }
}
