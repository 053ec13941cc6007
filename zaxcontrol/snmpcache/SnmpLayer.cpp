#include "snmpcache/SnmpLayer.h"

#include "base/DebugLog.h"
#include "base/UiHooks.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <sys/select.h>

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

QString mibHome;

// <directory of the program>/../share/zaxcontrol/mibs, the same in the build tree and when installed.
QString programMibDirectory()
{
    if (!mibHome.isEmpty())
        return QDir(mibHome).exists() ? QDir(mibHome).canonicalPath() : QString();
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

void setProgramMibDirectory(const QString& directory)
{
    mibHome = directory;
}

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

bool receiveSnmp(const timeval* limit)
{
    SnmpLock lock(snmpMutex);
    int descriptors = 0;
    fd_set readable;
    FD_ZERO(&readable);
    timeval timeout = limit ? *limit : timeval{};
    int block = limit ? 0 : 1;
    snmp_select_info(&descriptors, &readable, &timeout, &block);
    // Without a socket, or when waiting for an answer with no request the library knows of, no
    // answer and no time-out can come.
    if (descriptors == 0 || (!limit && block))
        return false;
    const int result = select(descriptors, &readable, nullptr, nullptr, &timeout);
    if (result > 0) {
        snmp_read(&readable);
    } else if (result == 0) {
        snmp_timeout();
    } else if (errno != EINTR) {
        debugLog(7, "select error: %d", errno);
        return false;
    }
    return true;
}
