#pragma once
// The thin layer over the Net-SNMP library: start-up and clean-up, the crate MIB module, the
// states a cached object can be in, and the one receive pump that lets the library read answers
// and process time-outs. Symbolic object names (SnmpObjectId) and sessions (SnmpSession) sit on it.
//
// Every Net-SNMP call of the program, in every thread, is made while holding snmpMutex.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <mutex>

struct timeval;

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

// The directory of our own MIB modules (with the minimal base modules in its "base"), for a
// program that is not in the installation's bin/ (the Python module): set before initSnmp.
// Unset, it is ../share/zaxcontrol/mibs beside the program.
void setProgramMibDirectory(const QString& directory);

// The MIB directories the library searches, in its own notation (later ones take precedence).
QString mibDirectories();

// The receive pump of every wait on the library (the communication thread's pass, a synchronous
// read): waits on the library's sockets, then lets it read what arrived or process the time-outs
// that are due. With `limit` the wait lasts at most that long (less when a time-out of the
// library falls due sooner); without it, until an answer or the library's next time-out. False
// when there was nothing to wait for (no socket; without a limit also no request outstanding) or
// the wait failed, so that a loop around it ends.
bool receiveSnmp(const timeval* limit = nullptr);
