// The SNMP layer: MIB loading, object identifiers, sessions and their limit, and the handling of
// answers and time-outs, against a scripted peer on loopback.

#include "PeerConnection.h"
#include "SnmpTestSupport.h"

#include "../QtPrinters.h"
#include "snmpcache/CrateSettings.h"
#include "snmpcache/DeviceDataBase.h"
#include "snmpcache/SnmpLayer.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

// Checks the order of the MIB search path that mibDirectories() reports, and that names from both
// the system group and the crate module resolve.
TEST(MibLoading, CrateModuleAndSystemGroupResolveFromTheProgramsDirectories)
{
    const QString directories = mibDirectories();
    // The list is colon separated; entries are matched by their path ending, so the install prefix
    // may differ from machine to machine.
    const QStringList list = directories.split(QLatin1Char(':'));
    // The library gives later directories precedence: base first, then ours, then the user's.
    const qsizetype base = list.indexOf(QRegularExpression(".*/share/zaxcontrol/mibs/base$"));
    const qsizetype ours = list.indexOf(QRegularExpression(".*/share/zaxcontrol/mibs$"));
    ASSERT_GE(base, 0) << directories.toStdString();
    ASSERT_GE(ours, 0) << directories.toStdString();
    EXPECT_LT(base, ours);
    // Together with base coming before ours, this pins base to index 0 and ours to index 1.
    EXPECT_EQ(ours, 1);
    EXPECT_GT(list.size(), 2) << "the library's own directories stay in the list";

    EXPECT_FALSE(oidOf("sysDescr.0").empty());
    // For output u3 the expected last sub-identifier is 3 + 1 = 4.
    EXPECT_EQ(oidOf("outputStatus.u3").back(), 4u) << "output uN has the index N + 1";
}

// A module that cannot be found makes loadMib return false, show exactly one critical box parented
// to the given window, and log one error line naming the module and the search path.
TEST(MibLoading, MissingModuleLogsAndShowsTheErrorBox)
{
    RecordingUiHooks hooks;
    // The test's own recorder replaces the hooks installed by the environment, so only boxes
    // raised here are counted.
    setUiHooks(&hooks);
    LogCapture::clear();
    QObject window;
    EXPECT_FALSE(loadMib(&window, "NO-SUCH-CRATE-MIB"));
    ASSERT_EQ(hooks.boxes.size(), 1u);
    EXPECT_EQ(hooks.boxes[0].icon, BoxIcon::Critical);
    EXPECT_EQ(hooks.boxes[0].title, "SNMP Error");
    EXPECT_EQ(hooks.boxes[0].parent, &window);
    // The box text embeds the current directory list, so it is built with the same
    // mibDirectories() call instead of being spelled out.
    EXPECT_EQ(hooks.boxes[0].text, QStringLiteral("<p>Unable to load SNMP MIB file \"NO-SUCH-CRATE-MIB\".</p>The "
                                                  "corresponding file should be located in the folder(s) \"%1\".")
                                       .arg(mibDirectories()));
    // The "E:" marker selects error-level lines of the program's log; exactly one is expected for
    // the failed load.
    EXPECT_EQ(LogCapture::count("ZAXcontr E:"), 1);
    EXPECT_TRUE(LogCapture::contains("Unable to load SNMP MIB file \"NO-SUCH-CRATE-MIB\". The MIB directories are: " +
                                     mibDirectories()));
    // The library's complaints while loading are tracing, not warnings.
    EXPECT_EQ(LogCapture::count("ZAXcontr W:"), 0) << LogCapture::lines().join('\n').toStdString();

    // Loading the crate module again brings its names back.
    EXPECT_TRUE(loadMib(&window, "VARNOK-CRATE-MIB"));
    // A successful load adds no second box.
    EXPECT_EQ(hooks.boxes.size(), 1u);
    // fanSpeed.1 comes from the crate module, so its resolving shows that module's names are
    // available after the reload.
    EXPECT_FALSE(oidOf("fanSpeed.1").empty());
    setUiHooks(nullptr);
}

// Each name must resolve to the identifier the library's own lookup gives, keep the name as given,
// and carry the node type number that the table pairs with its log text.
TEST(SnmpObjectId, ResolvesNamesWithTheirNodeTypes)
{
    struct Case {
        const char* name;
        int mibType;
        const char* typeText;
    };
    const Case cases[] = {
        {"sysDescr.0", 2, "OCTET STRING"},     {"sysStatus.0", 12, "BITS"},
        {"ipStaticAddress.0", 5, "IpAddress"}, {"outputMeasurementSenseVoltage.u7", 9, "Opaque"},
        {"outputStatus.u3", 12, "BITS"},       {"sensorTemperature.temp2", 16, "Integer32"},
        {"sysMainSwitch.0", 3, "INTEGER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so the log check below only sees this name's initialization line.
        LogCapture::clear();
        SnmpObjectId id;
        ASSERT_TRUE(id.init(c.name));
        const std::vector<unsigned long> expected = oidOf(c.name);
        // The length is compared first because the element comparison then reads exactly
        // expected.size() entries from id.oid.
        ASSERT_EQ(id.length, static_cast<int>(expected.size()));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), id.oid));
        EXPECT_EQ(id.name, c.name);
        EXPECT_EQ(id.mibType, c.mibType);
        EXPECT_TRUE(LogCapture::contains(QStringLiteral("OID \"%1\" initialized, %2 elements, type %3")
                                             .arg(c.name)
                                             .arg(expected.size())
                                             .arg(c.typeText)));
    }
}

// A second init on an already resolved object releases the first identifier before trying the new
// name; when the new name is unknown, length, pointer and name are all left empty.
TEST(SnmpObjectId, UnknownNameLeavesItUnresolvedAndReleasesTheOldOne)
{
    LogCapture::clear();
    SnmpObjectId id;
    ASSERT_TRUE(id.init("fanSpeed.2"));
    EXPECT_FALSE(id.init("noSuchCrateObject.0"));
    EXPECT_EQ(id.length, 0);
    EXPECT_EQ(id.oid, nullptr);
    EXPECT_TRUE(id.name.isEmpty());
    // The release of the old identifier is logged even though its replacement fails.
    EXPECT_TRUE(LogCapture::contains("OID \"fanSpeed.2\" deleted"));
    EXPECT_TRUE(LogCapture::contains("ZAXcontr W:") && LogCapture::contains("OID \"noSuchCrateObject.0\" not found"));
    // Type numbers outside the known range, above it or below it, share one fallback text.
    EXPECT_STREQ(mibTypeName(17), "Illegal Object Type");
    EXPECT_STREQ(mibTypeName(-1), "Illegal Object Type");
}

// Each open raises the global openSessionCount and is refused once the count has reached 64;
// closing or destroying a session gives its slot back.
TEST(SnmpSession, SixtyFourSessionsAtMost)
{
    // Other sessions may already be open, so the count is filled up from wherever it stands and
    // compared with its starting value at the end.
    const int before = openSessionCount;
    // Opening a UDP session sends nothing, so a port with no listener serves as the host.
    const QString host = QStringLiteral("127.0.0.1:%1").arg(unusedUdpPort());
    std::vector<std::unique_ptr<SnmpSession>> sessions;
    // Stopping one short of the limit makes the session named last the one that reaches it, so its
    // log line reports 64 open.
    while (openSessionCount < maxOpenSessions - 1) {
        sessions.push_back(std::make_unique<SnmpSession>());
        ASSERT_TRUE(sessions.back()->open(host, 100, 0));
    }
    LogCapture::clear();
    SnmpSession last;
    ASSERT_TRUE(last.open(host, 100, 0));
    EXPECT_TRUE(LogCapture::contains(
        QStringLiteral("SNMP session for host \"%1\" opened, timeout 100 ms, 0 retries, 64 sessions open").arg(host)));
    SnmpSession refused;
    // The refused session keeps a null handle and leaves the count at 64.
    EXPECT_FALSE(refused.open(host, 100, 0));
    EXPECT_EQ(refused.handle, nullptr);
    EXPECT_EQ(openSessionCount, 64);
    EXPECT_TRUE(LogCapture::contains(
        QStringLiteral("Open SNMP session for host \"%1\" failed: too many open sessions (64)").arg(host)));

    last.close();
    EXPECT_TRUE(LogCapture::contains(QStringLiteral("SNMP session %1 closed, 63 sessions open").arg(host)));
    // After close, hostName no longer reports the host but the not-opened text.
    EXPECT_EQ(last.hostName(), "SNMP session not opened");
    // Destroying the vector closes each remaining session, which brings the count back to its
    // starting value.
    sessions.clear();
    EXPECT_EQ(openSessionCount, before);
}

// When the library itself cannot open the session, here over a TCP transport whose connection is
// refused, open fails with a critical log line and the count ends where it started.
TEST(SnmpSession, LibraryOpenFailureIsLoggedAndTheCountRestored)
{
    const int before = openSessionCount;
    LogCapture::clear();
    SnmpSession session;
    // Nothing listens on this loopback TCP port: the connection is refused at once.
    const QString host = QStringLiteral("tcp:127.0.0.1:%1").arg(unusedUdpPort());
    EXPECT_FALSE(session.open(host, 100, 0));
    EXPECT_EQ(session.handle, nullptr);
    EXPECT_EQ(openSessionCount, before);
    // "C:" is the critical level; the library's own reason follows the host in that line, which is
    // why only the prefix is compared.
    EXPECT_TRUE(LogCapture::contains(QStringLiteral("ZAXcontr C:")));
    EXPECT_TRUE(LogCapture::contains(QStringLiteral("Open SNMP session for host \"%1\": ").arg(host)));
}

// Lists every status from 1 to 19 and one far outside that range, so a change to any single
// mapping fails here.
TEST(SnmpResponse, ErrorStatusMapsToStateCodes)
{
    // Status → code; statuses above 18 and those not named are general errors.
    const std::pair<long, CACHE_DATA_STATE> cases[] = {
        {1, CACHE_ERROR_VALUE},   {2, CACHE_NO_SUCH_OBJECT},  {3, CACHE_ERROR_VALUE},    {4, CACHE_ERROR_ACCESS},
        {5, CACHE_ERROR_GENERAL}, {6, CACHE_ERROR_GENERAL},   {7, CACHE_ERROR_GENERAL},  {8, CACHE_ERROR_LENGTH},
        {9, CACHE_ERROR_GENERAL}, {10, CACHE_ERROR_VALUE},    {11, CACHE_ERROR_GENERAL}, {12, CACHE_ERROR_VALUE},
        {13, CACHE_ERROR_VALUE},  {14, CACHE_ERROR_VALUE},    {15, CACHE_ERROR_VALUE},   {16, CACHE_ERROR_ACCESS},
        {17, CACHE_ERROR_ACCESS}, {18, CACHE_NO_SUCH_OBJECT}, {19, CACHE_ERROR_GENERAL}, {200, CACHE_ERROR_GENERAL},
    };
    for (const auto& [status, code] : cases)
        EXPECT_EQ(cacheStateFromErrorStatus(status), code) << "status " << status;
}

// An error status in the answer marks every object of the batch with the mapped state through its
// signals, whatever variable the error index names.
TEST_F(PeerConnection, ErrorStatusIsAppliedToEveryVariable)
{
    addObjects(3);
    // The values 20, 21 and 22 set beforehand let the test show that the 99s in the erroneous
    // answer are not taken.
    for (int i = 0; i < 3; ++i)
        objects[i]->setValue(QVariant(20 + i));
    struct Case {
        long index;
        QString variable;
    };
    // The error index counts variables from 1, so 2 names the second object u1, shown with the
    // peer address in front; 0 and 26 point at no variable and the log shows "?" instead.
    const Case cases[] = {
        {2, QStringLiteral("%1:outputSupervisionBehavior.u1").arg(peer.address())},
        {0, "?"},
        {26, "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        LogCapture::clear();
        peer.setScript([&](const PeerRequest& request) {
            PeerAnswer answer;
            answer.errorStatus = 10; // wrongValue
            answer.errorIndex = c.index;
            for (const PeerVariable& v : request.variables)
                answer.variables.push_back(PeerVariable::integerValue(v.name, 99));
            return answer;
        });
        // Spies are made anew for each case so every count starts from zero.
        std::vector<std::unique_ptr<QSignalSpy>> states, texts;
        for (auto& object : objects) {
            states.push_back(std::make_unique<QSignalSpy>(object.get(), &DeviceCacheObject::stateChanged));
            texts.push_back(std::make_unique<QSignalSpy>(
                object.get(), qOverload<QString, CACHE_DATA_STATE>(&DeviceCacheObject::valueChanged)));
        }
        pollOnce();
        for (size_t i = 0; i < objects.size(); ++i) {
            ASSERT_EQ(states[i]->count(), 1);
            EXPECT_EQ(states[i]->at(0).at(0).value<CACHE_DATA_STATE>(), CACHE_ERROR_VALUE);
            ASSERT_EQ(texts[i]->count(), 1);
            // valueChanged carries an empty text together with the error state.
            EXPECT_EQ(texts[i]->at(0).at(0).toString(), QString());
            EXPECT_EQ(texts[i]->at(0).at(1).value<CACHE_DATA_STATE>(), CACHE_ERROR_VALUE);
            // The cached value and the state stay as they were.
            EXPECT_EQ(objects[i]->value(), QVariant(20 + static_cast<int>(i)));
            EXPECT_EQ(objects[i]->state, CACHE_NO_DATA);
        }
        // The status text in the log is the library's description of status 10, followed by the
        // index and the resolved variable.
        EXPECT_TRUE(LogCapture::contains(
            QStringLiteral("SNMP read ERROR: \"%1\": ErrorStatus '%2', ErrorIndex %3, var '%4'")
                .arg(peer.address(), QStringLiteral("wrongValue (The set value is illegal or unsupported in some way)"))
                .arg(c.index)
                .arg(c.variable)))
            << LogCapture::lines().join('\n').toStdString();
    }
}

// Exception values and a binding whose identifier is 0.0.0 become per-object state codes, while an
// ordinary value in the same answer is stored normally.
TEST_F(PeerConnection, ExceptionsAndTheNullIdentifierGiveStateCodes)
{
    addObjects(4);
    peer.setScript([](const PeerRequest& request) {
        PeerAnswer answer;
        answer.variables = {
            PeerVariable::integerValue({0, 0, 0}, 5),                  // ordinary type, identifier 0.0.0
            PeerVariable::exception(request.variables[1].name, 0x80),  // noSuchObject
            PeerVariable::exception(request.variables[2].name, 0x81),  // noSuchInstance
            PeerVariable::integerValue(request.variables[3].name, 41), // a value
        };
        return answer;
    });
    std::vector<std::unique_ptr<QSignalSpy>> states;
    for (auto& object : objects)
        states.push_back(std::make_unique<QSignalSpy>(object.get(), &DeviceCacheObject::stateChanged));
    pollOnce();
    // Object 0 gets NO_SUCH_OBJECT from the 0.0.0 identifier although its value is an ordinary
    // integer; objects 1 and 2 get the codes of their exceptions.
    const CACHE_DATA_STATE expected[] = {CACHE_NO_SUCH_OBJECT, CACHE_NO_SUCH_OBJECT, CACHE_NO_SUCH_INSTANCE};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(states[i]->count(), 1) << i;
        EXPECT_EQ(states[i]->at(0).at(0).value<CACHE_DATA_STATE>(), expected[i]) << i;
    }
    // The successfully read object emits no stateChanged, yet ends with its value 41 and a valid
    // state.
    EXPECT_EQ(states[3]->count(), 0);
    EXPECT_EQ(objects[3]->value(), QVariant(41));
    EXPECT_EQ(objects[3]->state, CACHE_VALID);
}

// A response shorter than the request updates the objects it covers and logs one line; a longer
// one updates all objects and logs one line for the surplus, however many extra variables there
// are.
TEST_F(PeerConnection, TooFewAndTooManyVariables)
{
    addObjects(3);
    // Two variables for three objects: the first two are updated, the third logs once.
    peer.setScript([](const PeerRequest& request) {
        PeerAnswer answer;
        for (size_t i = 0; i < 2; ++i)
            answer.variables.push_back(PeerVariable::integerValue(request.variables[i].name, 30 + static_cast<int>(i)));
        return answer;
    });
    pollOnce();
    EXPECT_EQ(objects[0]->value(), QVariant(30));
    EXPECT_EQ(objects[1]->value(), QVariant(31));
    // Object 2 never had a value set, so it stays without one when its variable is missing.
    EXPECT_FALSE(objects[2]->value().isValid());
    EXPECT_EQ(
        LogCapture::count(QStringLiteral("SNMP read ERROR: \"%1\": Too few VARs in SNMP response").arg(peer.address())),
        1);

    // Five variables for three objects: all three are updated, one line for the surplus.
    LogCapture::clear();
    peer.setScript([](const PeerRequest& request) {
        PeerAnswer answer;
        for (int i = 0; i < 5; ++i)
            answer.variables.push_back(PeerVariable::integerValue(request.variables[i < 3 ? i : 0].name, 50 + i));
        return answer;
    });
    pollOnce();
    EXPECT_EQ(objects[2]->value(), QVariant(52));
    // Two surplus variables still give a single log line.
    EXPECT_EQ(LogCapture::count("Too many VARs in SNMP response"), 1);
    EXPECT_EQ(LogCapture::count("Too few VARs"), 0);
}

// An unanswered request raises error once on each object but counts as one time-out for the
// connection.
TEST_F(PeerConnection, TimeOutRaisesErrorOnEveryObjectAndCountsOnce)
{
    // Ten objects match the snmpMaxVarBindings of 10 set in SetUp.
    addObjects(10);
    QSignalSpy connectionErrors(&base, &DeviceDataBase::error);
    std::vector<std::unique_ptr<QSignalSpy>> errors;
    for (auto& object : objects)
        errors.push_back(std::make_unique<QSignalSpy>(object.get(), &DeviceCacheObject::error));
    pollOnce(); // the peer has no script: nothing is answered
    for (auto& spy : errors)
        EXPECT_EQ(spy->count(), 1);
    // One time-out for the whole request, although ten objects timed out.
    EXPECT_EQ(base.timeoutCount, 1);
    ASSERT_EQ(connectionErrors.count(), 1);
    // The connection's error text carries the running time-out count and the peer address.
    EXPECT_EQ(connectionErrors.at(0).at(0).toString(), QStringLiteral("TIMEOUT 1: ZAXcontrol %1").arg(peer.address()));
    EXPECT_TRUE(LogCapture::contains(QStringLiteral("SNMP read TIMEOUT 1: %1").arg(peer.address())));
    // After the time-out the session holds no outstanding request id.
    EXPECT_EQ(base.session.requestId, 0);
}

// A response callback for a request id that is not outstanding is logged and leaves the pending
// entries and the outstanding id untouched.
TEST_F(PeerConnection, AnswerToAnotherRequestLeavesThePendingTable)
{
    addObjects(2);
    // The peer has no script, so the request stays outstanding while the callback is driven by
    // hand.
    base.StartTransmissions(); // unanswered
    // One pending entry per object, so two here.
    ASSERT_EQ(base.session.pendingCount, 2);
    const int outstanding = base.session.requestId;
    LogCapture::clear();
    // The id one past the outstanding one can never match; the callback still returns 1.
    EXPECT_EQ(snmpResponseCallback(1 /* received */, base.session.handle, outstanding + 1, nullptr, &base), 1);
    // Both ids appear as unsigned numbers in the log line.
    EXPECT_TRUE(LogCapture::contains(QStringLiteral("SNMP read ERROR: \"%1\": got wrong requestId %2, expected %3")
                                         .arg(peer.address())
                                         .arg(unsigned(outstanding + 1))
                                         .arg(unsigned(outstanding))));
    EXPECT_EQ(base.session.pendingCount, 2);
    EXPECT_EQ(base.session.requestId, outstanding);
}

// Answer variables are assigned to objects by their identifier, not by their position in the
// answer.
TEST_F(PeerConnection, VariablesAreMatchedToTheirObjectsByIdentifier)
{
    addObjects(3);
    QSignalSpy ended(objects[1].get(), &DeviceCacheObject::requestEnded);
    // Another order: each value still reaches its own object.
    peer.setScript([](const PeerRequest& request) {
        PeerAnswer answer;
        // Reversed order: the first answer variable carries 62 for u2 and the last 60 for u0, and
        // each object still ends with 60 + i.
        for (int i = 2; i >= 0; --i)
            answer.variables.push_back(PeerVariable::integerValue(request.variables[i].name, 60 + i));
        return answer;
    });
    pollOnce();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(objects[i]->value(), QVariant(60 + i)) << i;

    // A variable of an object that was not asked for: logged, and the object it displaced keeps its value.
    LogCapture::clear();
    // sysDescr.0 is resolved so the script can put a variable of an object that was not requested
    // in u1's place.
    const std::vector<unsigned long> foreign = oidOf("sysDescr.0");
    peer.setScript([foreign](const PeerRequest& request) {
        PeerAnswer answer;
        answer.variables = {PeerVariable::integerValue(request.variables[0].name, 70),
                            PeerVariable::integerValue(foreign, 71),
                            PeerVariable::integerValue(request.variables[2].name, 72)};
        return answer;
    });
    pollOnce();
    EXPECT_EQ(objects[0]->value(), QVariant(70));
    // u1 still holds 61 from the first poll.
    EXPECT_EQ(objects[1]->value(), QVariant(61));
    EXPECT_EQ(objects[2]->value(), QVariant(72));
    EXPECT_EQ(LogCapture::count("no variable for outputSupervisionBehavior.u1 in SNMP response"), 1)
        << LogCapture::lines().join('\n').toStdString();
    // The spy on u1 has seen both polls: the first ended valid, the second with the
    // missing-variable state.
    ASSERT_EQ(ended.count(), 2);
    EXPECT_EQ(ended.at(0).at(0).value<CACHE_DATA_STATE>(), CACHE_VALID);
    EXPECT_EQ(ended.at(1).at(0).value<CACHE_DATA_STATE>(), CACHE_ERROR_MISSING);
}

// A time-out marks every object stale and the connection as not answering; the next answered poll
// clears both, each change reported by its signal.
TEST_F(PeerConnection, TimedOutValuesAreStaleUntilTheCrateAnswersAgain)
{
    addObjects(2);
    QSignalSpy answering(&base, &DeviceDataBase::answeringChanged);
    QSignalSpy stale(objects[0].get(), &DeviceCacheObject::staleChanged);
    pollOnce(); // no script: nothing is answered
    EXPECT_TRUE(objects[0]->isStale());
    EXPECT_TRUE(objects[1]->isStale());
    EXPECT_FALSE(base.isAnswering());
    ASSERT_EQ(answering.count(), 1);
    EXPECT_FALSE(answering.at(0).at(0).toBool());

    // The echo script answers each requested variable with the integer 3 under its own identifier.
    peer.setScript(ScriptedSnmpPeer::echo([](const PeerVariable& v) { return PeerVariable::integerValue(v.name, 3); }));
    pollOnce();
    EXPECT_FALSE(objects[0]->isStale());
    EXPECT_FALSE(objects[1]->isStale());
    EXPECT_TRUE(base.isAnswering());
    ASSERT_EQ(answering.count(), 2);
    EXPECT_TRUE(answering.at(1).at(0).toBool());
    // The stale signal fired twice, first on becoming stale at the time-out and then on clearing.
    ASSERT_EQ(stale.count(), 2);
    EXPECT_FALSE(stale.at(1).at(0).toBool());
}

// A string object receiving an integer or a counter ends with the type error, an endOfMibView
// exception gives its own state, and only an octet string is stored.
TEST_F(PeerConnection, AnswersOfAnotherTypeOrWithoutAValueAreErrors)
{
    // sysDescr.0 is read as configuration data into a StringData object.
    auto* description = add<StringData>(CONFIGURATION_DATA, "sysDescr.0");
    struct Case {
        const char* what;
        PeerVariable (*make)(const std::vector<unsigned long>&);
        CACHE_DATA_STATE outcome;
    };
    const Case cases[] = {
        {"INTEGER", [](const std::vector<unsigned long>& n) { return PeerVariable::integerValue(n, 5); },
         CACHE_ERROR_TYPE},
        {"Counter32", [](const std::vector<unsigned long>& n) { return PeerVariable::counter(n, 5); },
         CACHE_ERROR_TYPE},
        {"endOfMibView", [](const std::vector<unsigned long>& n) { return PeerVariable::exception(n, 0x82); },
         CACHE_END_OF_MIB_VIEW},
        {"text", [](const std::vector<unsigned long>& n) { return PeerVariable::text(n, "crate"); }, CACHE_VALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QSignalSpy ended(description, &DeviceCacheObject::requestEnded);
        // The function pointer is copied into the script so the stored script does not refer to
        // the loop variable.
        auto make = c.make;
        peer.setScript([make](const PeerRequest& request) {
            PeerAnswer answer;
            answer.variables.push_back(make(request.variables[0].name));
            return answer;
        });
        pollOnce();
        ASSERT_EQ(ended.count(), 1);
        EXPECT_EQ(ended.at(0).at(0).value<CACHE_DATA_STATE>(), c.outcome);
        // The text case is listed last: until then no value has been stored, so the value is
        // invalid in each error case.
        EXPECT_EQ(description->value().isValid(), c.outcome == CACHE_VALID);
    }
}
