#pragma once
// The thin layer over the Net-SNMP library: start-up and clean-up, the crate MIB module,
// symbolic object names, SNMPv2c sessions (at most 64 in the whole program) and the
// handling of every asynchronous answer or time-out.
//
// Every Net-SNMP call of the program, in every thread, is made while holding snmpMutex.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <mutex>

struct snmp_session;
struct snmp_pdu;

// Net-SNMP's sub-identifier type; on this platform it holds the 32-bit values in an unsigned long.
using SnmpSubId = unsigned long;

// The state of a cached object; the codes travel in signals and keep these values.
enum CACHE_DATA_STATE : int {
    CACHE_NO_DATA = -2,          // nothing received yet
    CACHE_VALID = 0,             // a value was received
    CACHE_ERROR_VALUE = 2,       // too big, bad/wrong/inconsistent value, resource unavailable, commit/undo failed
    CACHE_NO_SUCH_OBJECT = 3,    // no such name, inconsistent name, noSuchObject, or the identifier 0.0.0
    CACHE_NO_SUCH_INSTANCE = 4,  // noSuchInstance
    CACHE_END_OF_MIB_VIEW = 5,   // endOfMibView
    CACHE_ERROR_LENGTH = 0x101,  // wrong length
    CACHE_ERROR_GENERAL = 0x102, // every other error status
    CACHE_ERROR_ACCESS = 0x103,  // read only, authorisation error, not writable
    CACHE_ERROR_TYPE = 0x104,    // a value of a type the object cannot take
    CACHE_ERROR_MISSING = 0x105, // the answer carried no variable for the object
};

// The code that an agent's error status gives to every variable of its response.
CACHE_DATA_STATE cacheStateFromErrorStatus(long errorStatus);

// Net-SNMP's names of its MIB tree node types 0 ... 16; any other index is "Illegal Object Type".
extern const char* const MIB_TYPE_NAMES[17];
const char* mibTypeName(int mibType);

// One recursive lock around all use of the library (the same thread may take it again).
extern std::recursive_mutex snmpMutex;
// Holds snmpMutex for a scope.
using SnmpLock = std::unique_lock<std::recursive_mutex>;

// Sessions open in the whole program (crate connection and search probes).
extern int openSessionCount;
constexpr int maxOpenSessions = 64;

// At most this many variables travel in one request.
constexpr int maxPendingObjects = 25;

bool initSnmp();
void cleanupSnmp();
// Drops every loaded module and loads `moduleName`; on failure logs, shows the "SNMP Error"
// box (with `parent` as its window) and returns false.
bool loadMib(QObject* parent, const QByteArray& moduleName);

// The MIB directories the library searches, in its own notation (later ones take precedence).
QString mibDirectories();

class DeviceCacheObject;
class DeviceDataBase;

// A SET sent without waiting for its answer; the answer, the time-out or the closing of the
// session ends it (DeviceCacheObject::requestWrite).
struct SnmpWrite {
    DeviceCacheObject* object = nullptr;
    bool ipAddressAnswers = false; // an IpAddress in the answer is the object's value
};
// Ends a write whose request the library dropped unanswered because its session was closed.
void abandonWrite(SnmpWrite* write);

// The identifier of one cache object's symbolic name.
class SnmpObjectId
{
public:
    SnmpObjectId() = default;
    ~SnmpObjectId();
    SnmpObjectId(const SnmpObjectId&) = delete;
    SnmpObjectId& operator=(const SnmpObjectId&) = delete;

    // Resolves `name` in the loaded MIB; true when found. Unresolved: length 0, oid null, name empty.
    bool init(const QString& name);

    int length = 0;
    SnmpSubId* oid = nullptr; // exactly `length` sub-identifiers (32-bit values)
    int mibType = 0;
    QString name;

private:
    void release();
};

// One SNMPv2c session and the single request that may be outstanding on it.
class SnmpSession
{
public:
    SnmpSession();
    ~SnmpSession();
    SnmpSession(const SnmpSession&) = delete;
    SnmpSession& operator=(const SnmpSession&) = delete;

    bool open(const QString& host, int timeoutMs, int retries);
    void close();
    QString hostName() const;
    QString errorText() const;
    void clearPending();

    QString host;
    snmp_session* handle = nullptr;
    DeviceCacheObject* pending[maxPendingObjects];
    int requestId = 0;
    int pendingCount = 0;
    // The writes sent on this session and not yet answered.
    QList<SnmpWrite*> writes;
};

// Net-SNMP's asynchronous callback; `owner` is the DeviceDataBase that sent the request.
int snmpResponseCallback(int operation, snmp_session* session, int requestId, snmp_pdu* response, void* owner);
