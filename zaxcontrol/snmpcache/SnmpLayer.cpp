#include "snmpcache/SnmpLayer.h"

#include "base/DebugLog.h"
#include "base/UiHooks.h"
#include "snmpcache/CrateSettings.h"
#include "snmpcache/DeviceCacheObject.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <QDir>
#include <QFileInfo>

#include <cstdlib>
#include <cstring>
#include <type_traits>

static_assert(std::is_same_v<SnmpSubId, oid>, "SnmpObjectId stores the library's sub-identifier type");

std::recursive_mutex snmpMutex;
int openSessionCount = 0;

const char* const MIB_TYPE_NAMES[17] = {
    "OTHER",      "OBJECT IDENTIFIER", "OCTET STRING", "INTEGER", "Network Address", "IpAddress", "Counter32",
    "Gauge32",    "TimeTicks",         "Opaque",       "NULL",    "Counter64",       "BITS",      "NsapAddress",
    "UInteger32", "Unsigned32",        "Integer32",
};

const char* mibTypeName(int mibType)
{
    if (mibType < 0 || mibType >= 17)
        return "Illegal Object Type";
    return MIB_TYPE_NAMES[mibType];
}

CACHE_DATA_STATE cacheStateFromErrorStatus(long errorStatus)
{
    switch (errorStatus) {
    case SNMP_ERR_TOOBIG:
    case SNMP_ERR_BADVALUE:
    case SNMP_ERR_WRONGVALUE:
    case SNMP_ERR_INCONSISTENTVALUE:
    case SNMP_ERR_RESOURCEUNAVAILABLE:
    case SNMP_ERR_COMMITFAILED:
    case SNMP_ERR_UNDOFAILED: return CACHE_ERROR_VALUE;
    case SNMP_ERR_NOSUCHNAME:
    case SNMP_ERR_INCONSISTENTNAME: return CACHE_NO_SUCH_OBJECT;
    case SNMP_ERR_READONLY:
    case SNMP_ERR_AUTHORIZATIONERROR:
    case SNMP_ERR_NOTWRITABLE: return CACHE_ERROR_ACCESS;
    case SNMP_ERR_WRONGLENGTH: return CACHE_ERROR_LENGTH;
    default: return CACHE_ERROR_GENERAL;
    }
}

namespace
{

// While the MIB parser runs, the library's complaints about modules that are not installed are
// tracing only; the crate module's own absence is reported by loadMib.
bool mibLoading = false;
// The MIB tree holds only what the library's start-up loaded: a first loadMib need not start the
// parser again to drop earlier modules.
bool startupTreeOnly = false;

int libraryLogMessage(int, int, void* serverArgument, void*)
{
    const auto* message = static_cast<const snmp_log_message*>(serverArgument);
    if (!message || !message->msg)
        return 0;
    QByteArray text(message->msg);
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    if (text.isEmpty())
        return 0;
    int level;
    if (mibLoading)
        level = 7;
    else if (message->priority <= LOG_CRIT)
        level = 2;
    else if (message->priority <= LOG_ERR)
        level = 4;
    else if (message->priority <= LOG_WARNING)
        level = 5;
    else if (message->priority <= LOG_INFO)
        level = 6;
    else
        level = 7;
    debugLog(level, "Net-SNMP: %s", text.constData());
    return 0;
}

// <directory of the program>/../share/zaxcontrol/mibs, the same in the build tree and when installed.
QString programMibDirectory()
{
    const QFileInfo program(QStringLiteral("/proc/self/exe"));
    const QString executable = program.canonicalFilePath();
    if (executable.isEmpty())
        return QString();
    const QDir dir(QFileInfo(executable).absolutePath() + QStringLiteral("/../share/zaxcontrol/mibs"));
    return dir.exists() ? dir.canonicalPath() : QString();
}

// The program's own modules go in front of the list the user and the library chose: the library
// gives later directories precedence, so a module the user installed wins over ours, and the
// minimal base modules come first of all, so that a complete installation of the standard
// modules wins over them.
void addProgramMibDirectories()
{
    const QString ours = programMibDirectory();
    if (ours.isEmpty())
        return;
    QStringList directories;
    if (QFileInfo(ours + QStringLiteral("/base")).isDir())
        directories << ours + QStringLiteral("/base");
    directories << ours;
    const char* current = netsnmp_get_mib_directory();
    if (current && *current)
        directories << QString::fromLocal8Bit(current);
    netsnmp_set_mib_directory(directories.join(QLatin1Char(ENV_SEPARATOR_CHAR)).toLocal8Bit().constData());
}

// Set once the library's configuration files are read and before its start-up loads the MIB
// directories' index, so that the start-up's tree already knows our modules.
bool programDirectoriesAdded = false;

int addProgramMibDirectoriesNow(int, int, void*, void*)
{
    if (!programDirectoriesAdded) {
        addProgramMibDirectories();
        programDirectoriesAdded = true;
    }
    return 0;
}

} // namespace

bool initSnmp()
{
    debugLog(7, "*** Initialise SNMP ***");
    {
        SnmpLock lock(snmpMutex);
        // The library's own messages go to the debug log, not to the terminal.
        static bool logHandlerInstalled = false;
        if (!logHandlerInstalled) {
            netsnmp_register_loghandler(NETSNMP_LOGHANDLER_CALLBACK, LOG_DEBUG);
            snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, libraryLogMessage, nullptr);
            logHandlerInstalled = true;
        }
        static bool started = false;
        const bool first = !started;
        if (first) {
            // The library's built-in list of default modules names some thirty modules this
            // program never uses, and parsing them was most of its start-up. Unless the user
            // names modules in MIBS, only the crate module and SNMPv2-MIB are loaded (loadMib).
            if (!qEnvironmentVariableIsSet("MIBS"))
                qputenv("MIBS", QByteArray());
            snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_POST_PREMIB_READ_CONFIG,
                                   addProgramMibDirectoriesNow, nullptr);
            started = true;
        }
        mibLoading = true;
        init_snmp("ZAXcontrol");
        // Where the library had been started before, our directories take effect with the next
        // start of the MIB parser.
        startupTreeOnly = first && programDirectoriesAdded;
        addProgramMibDirectoriesNow(0, 0, nullptr, nullptr);
        snmp_set_mib_errors(0);
        mibLoading = false;
        SOCK_STARTUP;
    }
    debugLog(7, "*** Initialise SNMP done ***");
    return true;
}

void cleanupSnmp()
{
    {
        SnmpLock lock(snmpMutex);
        SOCK_CLEANUP;
    }
    debugLog(7, "*** SNMP cleanup done ***");
}

QString mibDirectories()
{
    SnmpLock lock(snmpMutex);
    const char* directories = netsnmp_get_mib_directory();
    return directories ? QString::fromLocal8Bit(directories) : QString();
}

bool loadMib(QObject* parent, const QByteArray& moduleName)
{
    SnmpLock lock(snmpMutex);
    // The parser is started again only for another module: every restart costs memory that the
    // library does not give back, and time. The tree of the library's start-up holds no module
    // of ours yet and is taken as it is.
    static QByteArray loadedModule;
    mibLoading = true;
    if (loadedModule != moduleName || !get_tree_head()) {
        if (!startupTreeOnly) {
            shutdown_mib();
            netsnmp_init_mib();
        }
        startupTreeOnly = false;
    }
    // The system group ("sysDescr.0", asked by the search and shown as the crate's description)
    // must resolve even where no modules are loaded by default (a loaded module costs nothing here).
    read_module("SNMPv2-MIB");
    oid buffer[128];
    size_t length = 128;
    const bool found = get_module_node("crate", moduleName.constData(), buffer, &length) != 0;
    mibLoading = false;
    loadedModule = found ? moduleName : QByteArray();
    if (found)
        return true;

    const QString directories = mibDirectories();
    debugLog(3, "Unable to load SNMP MIB file \"%s\". The MIB directories are: %s", moduleName.constData(),
             directories.toLocal8Bit().constData());
    lock.unlock();
    uiHooks().messageBox(BoxIcon::Critical, QObject::tr("SNMP Error"),
                         QObject::tr("<p>Unable to load SNMP MIB file \"%1\".</p>The corresponding file should be "
                                     "located in the folder(s) \"%2\".")
                             .arg(QString::fromLocal8Bit(moduleName), directories),
                         parent);
    return false;
}

// --- SnmpObjectId ---

SnmpObjectId::~SnmpObjectId()
{
    release();
}

void SnmpObjectId::release()
{
    if (oid) {
        debugLog(7, "OID \"%s\" deleted", name.toLocal8Bit().constData());
        delete[] oid;
        oid = nullptr;
    }
    length = 0;
}

bool SnmpObjectId::init(const QString& symbolicName)
{
    SnmpLock lock(snmpMutex);
    release();
    name.clear();
    mibType = 0;

    ::oid buffer[128];
    size_t found = 128;
    const QByteArray text = symbolicName.toLocal8Bit();
    if (!get_node(text.constData(), buffer, &found) || found == 0) {
        debugLog(4, "OID \"%s\" not found", text.constData());
        return false;
    }
    oid = new SnmpSubId[found];
    std::memcpy(oid, buffer, found * sizeof(::oid));
    length = static_cast<int>(found);
    name = symbolicName;
    const tree* node = get_tree(buffer, found, get_tree_head());
    mibType = node ? node->type : 0;
    debugLog(7, "OID \"%s\" initialized, %d elements, type %s", text.constData(), length, mibTypeName(mibType));
    return true;
}

// --- SnmpSession ---

SnmpSession::SnmpSession()
{
    clearPending();
}

SnmpSession::~SnmpSession()
{
    close();
}

void SnmpSession::clearPending()
{
    for (auto& entry : pending)
        entry = nullptr;
    requestId = 0;
    pendingCount = 0;
}

bool SnmpSession::open(const QString& hostText, int timeoutMs, int retries)
{
    SnmpLock lock(snmpMutex);
    const QByteArray hostBytes = hostText.toLocal8Bit();
    if (openSessionCount >= maxOpenSessions) {
        debugLog(4, "Open SNMP session for host \"%s\" failed: too many open sessions (%d)", hostBytes.constData(),
                 openSessionCount);
        handle = nullptr;
        return false;
    }
    ++openSessionCount;

    netsnmp_session settings;
    snmp_sess_init(&settings);
    settings.version = SNMP_VERSION_2c;
    QByteArray peer = hostBytes;
    settings.peername = peer.data();
    // A temporary copy of the community: the library keeps its own, and ours is wiped afterwards.
    const QByteArray community = crateSettings().snmpReadCommunity.toLocal8Bit();
    const size_t communityLength = static_cast<size_t>(community.size());
    auto* communityCopy = static_cast<u_char*>(std::malloc(communityLength + 1));
    std::memcpy(communityCopy, community.constData(), communityLength + 1);
    settings.community = communityCopy;
    settings.community_len = communityLength;
    settings.timeout = static_cast<long>(timeoutMs) * 1000;
    settings.retries = retries;

    handle = snmp_open(&settings);
    std::memset(communityCopy, 0, communityLength + 1);
    std::free(communityCopy);
    settings.community = nullptr;
    settings.community_len = 0;

    if (handle) {
        host = hostText;
        debugLog(7, "SNMP session for host \"%s\" opened, timeout %d ms, %d retries, %d sessions open",
                 hostBytes.constData(), timeoutMs, retries, openSessionCount);
        return true;
    }
    char* text = nullptr;
    int libraryError = 0, systemError = 0;
    snmp_error(&settings, &libraryError, &systemError, &text);
    debugLog(2, "Open SNMP session for host \"%s\": %s", hostBytes.constData(), text ? text : "");
    std::free(text);
    --openSessionCount;
    return false;
}

void SnmpSession::close()
{
    SnmpLock lock(snmpMutex);
    if (!handle)
        return;
    clearPending();
    const QByteArray hostBytes = host.toLocal8Bit();
    debugLog(7, "SNMP session %s closing...", hostBytes.constData());
    --openSessionCount;
    // Closing hands every request still outstanding back to snmpResponseCallback as timed out;
    // with the pending table cleared it finds no request id of its own and only logs.
    if (snmp_close(handle))
        debugLog(7, "SNMP session %s closed, %d sessions open", hostBytes.constData(), openSessionCount);
    else
        debugLog(2, "SNMP session %s close: ERROR, %d sessions open", hostBytes.constData(), openSessionCount);
    handle = nullptr;
    // Writes whose answers can no longer come end as failed, so that nothing waits for them.
    const QList<SnmpWrite*> unanswered = writes;
    writes.clear();
    for (SnmpWrite* write : unanswered)
        abandonWrite(write);
}

QString SnmpSession::hostName() const
{
    if (handle)
        return host;
    return QStringLiteral("SNMP session not opened");
}

QString SnmpSession::errorText() const
{
    SnmpLock lock(snmpMutex);
    if (!handle)
        return QString::fromLocal8Bit(snmp_api_errstring(snmp_errno));
    char* text = nullptr;
    int libraryError = 0, systemError = 0;
    snmp_error(handle, &libraryError, &systemError, &text);
    QString result = QString::fromLocal8Bit(text ? text : "");
    std::free(text);
    return result;
}

// --- the answers ---

int snmpResponseCallback(int operation, snmp_session*, int requestId, snmp_pdu* response, void* ownerPointer)
{
    // The library announces every retransmission of an unanswered request; the request is still
    // outstanding then, and only its last try's time-out ends it.
    if (operation == NETSNMP_CALLBACK_OP_RESEND)
        return 1;

    auto* owner = static_cast<DeviceDataBase*>(ownerPointer);
    SnmpSession& S = owner->session;
    const QByteArray hostBytes = S.hostName().toLocal8Bit();

    if (requestId != S.requestId) {
        debugLog(4, "SNMP read ERROR: \"%s\": got wrong requestId %u, expected %u", hostBytes.constData(),
                 static_cast<unsigned>(requestId), static_cast<unsigned>(S.requestId));
        return 1;
    }

    if (operation != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE) {
        for (int i = 0; i < maxPendingObjects && S.pending[i]; ++i) {
            S.pending[i]->markStale(true);
            emit S.pending[i]->error();
        }
        debugLog(4, "SNMP read TIMEOUT %u: %s", static_cast<unsigned>(owner->timeoutCount + 1), hostBytes.constData());
        S.clearPending();
        owner->reportTimeout();
        return 1;
    }
    owner->reportAnswer();

    CACHE_DATA_STATE responseCode = CACHE_VALID;
    const bool errorStatus = response->errstat != SNMP_ERR_NOERROR;
    if (errorStatus) {
        QString variableName = QStringLiteral("?");
        const long index = response->errindex;
        if (index >= 1 && index <= maxPendingObjects && S.pending[index - 1])
            variableName = S.pending[index - 1]->fullName();
        debugLog(4, "SNMP read ERROR: \"%s\": ErrorStatus '%s', ErrorIndex %d, var '%s'", hostBytes.constData(),
                 snmp_errstring(static_cast<int>(response->errstat)), static_cast<int>(index),
                 variableName.toLocal8Bit().constData());
        responseCode = cacheStateFromErrorStatus(response->errstat);
    }

    // The variables in the order of the answer; each is matched to its object by identifier.
    netsnmp_variable_list* variables[maxPendingObjects + 1] = {};
    int variableCount = 0;
    bool tooMany = false;
    for (netsnmp_variable_list* v = response->variables; v; v = v->next_variable) {
        if (variableCount == maxPendingObjects) {
            tooMany = true;
            break;
        }
        variables[variableCount++] = v;
    }
    bool used[maxPendingObjects] = {};
    auto oidText = [](const netsnmp_variable_list* v) {
        QStringList parts;
        for (size_t k = 0; k < v->name_length; ++k)
            parts << QString::number(v->name[k]);
        return parts.join(QLatin1Char('.')).toLocal8Bit();
    };

    int objectCount = 0;
    for (int i = 0; i < maxPendingObjects && S.pending[i]; ++i) {
        DeviceCacheObject* object = S.pending[i];
        ++objectCount;
        const SnmpObjectId& id = object->oid;
        auto named = [&](const netsnmp_variable_list* v) {
            return netsnmp_oid_equals(v->name, v->name_length, id.oid, static_cast<size_t>(id.length)) == 0;
        };
        int found = -1;
        if (i < variableCount && !used[i] &&
            (named(variables[i]) || (variables[i]->name_length == 3 && variables[i]->name[0] == 0 &&
                                     variables[i]->name[1] == 0 && variables[i]->name[2] == 0)))
            found = i;
        for (int k = 0; found < 0 && k < variableCount; ++k)
            if (!used[k] && named(variables[k]))
                found = k;
        if (found < 0) {
            if (i >= variableCount)
                debugLog(4, "SNMP read ERROR: \"%s\": Too few VARs in SNMP response", hostBytes.constData());
            else
                debugLog(4, "SNMP read ERROR: \"%s\": no variable for %s in SNMP response (variable %d is %s)",
                         hostBytes.constData(), id.name.toLocal8Bit().constData(), i + 1,
                         oidText(variables[i]).constData());
            object->markStale(false);
            emit object->requestEnded(CACHE_ERROR_MISSING);
            continue;
        }
        used[found] = true;
        const netsnmp_variable_list* variable = variables[found];
        CACHE_DATA_STATE code = responseCode;
        if (!errorStatus) {
            code = CACHE_VALID;
            if (variable->name_length == 3 && variable->name[0] == 0 && variable->name[1] == 0 &&
                variable->name[2] == 0)
                code = CACHE_NO_SUCH_OBJECT;
            if (variable->type == SNMP_NOSUCHOBJECT)
                code = CACHE_NO_SUCH_OBJECT;
            else if (variable->type == SNMP_NOSUCHINSTANCE)
                code = CACHE_NO_SUCH_INSTANCE;
            else if (variable->type == SNMP_ENDOFMIBVIEW)
                code = CACHE_END_OF_MIB_VIEW;
        }
        emit object->requestEnded(object->updateFromVarBind(variable, code));
    }
    if (tooMany || variableCount > objectCount)
        debugLog(4, "SNMP read ERROR: \"%s\": Too many VARs in SNMP response", hostBytes.constData());

    S.clearPending();
    return 1;
}
