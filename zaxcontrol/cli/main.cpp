// zaxcontrol-cli: the crate work of ZAXcontrol without windows.
//
//   zaxcontrol-cli [options] HOST[:PORT] show
//   zaxcontrol-cli [options] HOST[:PORT] get NAME
//   zaxcontrol-cli [options] HOST[:PORT] set NAME VALUE
//
// Exit status: 0 done, 1 the crate did not answer or refused, 2 bad usage or no MIB module.

#include "MonitorCommand.h"
#include "base/DebugLog.h"
#include "base/UiHooks.h"
#include "snmpcache/ComThread.h"
#include "snmpcache/CrateCommands.h"
#include "snmpcache/CrateSettings.h"
#include "snmpcache/DeviceData.h"
#include "snmpcache/SnmpLayer.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <QElapsedTimer>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace
{

// Printed whole to standard output by -h or --help, which ends the program with status 0 before
// any later argument is checked.
const char* const usageText =
    "Usage: zaxcontrol-cli [options] HOST[:PORT] COMMAND [ARGUMENTS]\n"
    "Monitor and set a crate controller over SNMPv2c.\n"
    "\n"
    "Commands:\n"
    "  show                        read every crate object once and print \"name = text\" for each\n"
    "  get NAME                    read one object, for example outputStatus.u3 or sysDescr.0\n"
    "  set NAME VALUE              write one object: a number, a value name of the MIB (on, off, ...)\n"
    "                              or, for an IP address, the dotted address\n"
    "  monitor [--interval SECONDS] [--count N | --duration SECONDS] [--format csv|jsonl]\n"
    "          [--output FILE] [--metrics HOST:PORT]\n"
    "                              read the outputs, fans and sensors in rounds (default every second\n"
    "                              until Ctrl-C) and write one record per item and round (appended to\n"
    "                              FILE, else standard output); --metrics serves the last values at\n"
    "                              http://HOST:PORT/metrics (HOST 127.0.0.1 when left out)\n"
    "\n"
    "Options:\n"
    "  -t, --timeout MS            time-out of one try in milliseconds, 1 ... 60000 (default 200)\n"
    "  -r, --retries N             tries after a time-out, 0 ... 20 (default 5)\n"
    "  -c, --read-community NAME   community for reading (default qaplin)\n"
    "  -w, --write-community NAME  community for writing (default tovk)\n"
    "  -m, --mib MODULE            crate MIB module (default VARNOK-CRATE-MIB)\n"
    "  -n, --max-vars N            variables per request, 1 ... 25 (default 10)\n"
    "      --wait SECONDS          accepted and ignored (show waits for each answer)\n"
    "      --log FILE              append the debug log to FILE\n"
    "  -v, --verbose               print the debug log on standard error (as does the\n"
    "                              environment variable ZAXCONTROL_DEBUG_OUTPUT=stderr)\n"
    "  -h, --help                  show this text\n"
    "\n"
    "The communities may also come from the environment variables ZAXCONTROL_READ_COMMUNITY and\n"
    "ZAXCONTROL_WRITE_COMMUNITY, which keeps them out of the process list. MIB modules are found in\n"
    "the program's own directory (../share/zaxcontrol/mibs), the directories of MIBDIRS and the\n"
    "SNMP library's configuration.\n";

// run returns one of these three, and main hands it to the process unchanged.
constexpr int exitDone = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

// Filled by parseOptions in three layers: these defaults, then the two community environment
// variables, then the command line, so a -c or -w given on the command line wins over the
// environment. timeout is in milliseconds and, with retries, goes both to the session and to the
// crate settings; maxVars bounds the variables of one request.
struct Options {
    QString host;
    QString command;
    QStringList arguments;
    int timeout = 200;
    int retries = 5;
    QString readCommunity = QStringLiteral("qaplin");
    QString writeCommunity = QStringLiteral("tovk");
    QString mib = QStringLiteral("VARNOK-CRATE-MIB");
    int maxVars = 10;
    int waitSeconds = 30;
    QString logFile;
    bool verbose = false;
};

// Text from the crate may hold control characters; they are shown as \xNN, so that a crate
// cannot drive the terminal.
QString printable(const QString& text)
{
    // Each UTF-16 unit is tested on its own: C0 controls below 0x20, DEL and the C1 range 0x80 ...
    // 0x9F become escapes, so an ESC (0x1B) is printed as the four characters \x1B. All other
    // text, other non-ASCII letters included, passes unchanged.
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0))
            out += QString::asprintf("\\x%02X", u);
        else
            out += c;
    }
    return out;
}

void printLine(const QString& line)
{
    // Every crate line goes through printable and then the local 8-bit encoding.
    std::printf("%s\n", printable(line).toLocal8Bit().constData());
}

void printError(const QString& message)
{
    std::fprintf(stderr, "zaxcontrol-cli: %s\n", printable(message).toLocal8Bit().constData());
}

// Returning exitUsage lets a parsing step end with a single return usageError(...).
int usageError(const QString& message)
{
    printError(message);
    std::fprintf(stderr, "Try 'zaxcontrol-cli --help' for more information.\n");
    return exitUsage;
}

// Only a whole number that QString::toInt reads completely, within low ... high inclusive, is
// taken. For example number("0", 1, 25), number("26", 1, 25) and number("abc", 1, 25) all give
// nullopt.
std::optional<int> number(const QString& text, int low, int high)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

// Parses the command line; returns an exit status when the program is to end at once.
std::optional<int> parseOptions(const QStringList& args, Options& options)
{
    // The environment is read before the arguments, so that a community given with -c or -w on the
    // command line replaces it.
    if (qEnvironmentVariableIsSet("ZAXCONTROL_READ_COMMUNITY"))
        options.readCommunity = qEnvironmentVariable("ZAXCONTROL_READ_COMMUNITY");
    if (qEnvironmentVariableIsSet("ZAXCONTROL_WRITE_COMMUNITY"))
        options.writeCommunity = qEnvironmentVariable("ZAXCONTROL_WRITE_COMMUNITY");

    QStringList positional;
    // Index 0 is the program's name. From the first positional argument on, everything counts as
    // positional, so the options must come before HOST. This also leaves the monitor command's own
    // options such as --interval to checkMonitorArguments. A lone "-" counts as positional.
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (!positional.isEmpty() || !arg.startsWith('-') || arg == "-") {
            positional << arg;
            continue;
        }
        // Help ends the program at once, even when a later argument would be refused.
        if (arg == "-h" || arg == "--help") {
            std::fputs(usageText, stdout);
            return exitDone;
        }
        if (arg == "-v" || arg == "--verbose") {
            options.verbose = true;
            continue;
        }
        if (arg == "--") {
            positional << args.mid(i + 1);
            break;
        }
        // Only a long option can take its value in the "--name=value" form. Every other option
        // takes the next argument as its value, so a short option never splits at "=".
        QString name = arg, value;
        const qsizetype equals = arg.indexOf('=');
        if (arg.startsWith("--") && equals > 0) {
            name = arg.left(equals);
            value = arg.mid(equals + 1);
        } else {
            // An option given as the last argument has no value left to take.
            if (i + 1 >= args.size())
                return usageError(QStringLiteral("option %1 needs a value").arg(arg));
            value = args[++i];
        }
        // Stores the parsed value in target and returns nullopt, or returns the usage error's
        // status. For example --retries 21 prints that "21" is not a number from 0 to 20 and gives
        // 2.
        auto numeric = [&](int& target, int low, int high) -> std::optional<int> {
            const std::optional<int> n = number(value, low, high);
            if (!n)
                return usageError(
                    QStringLiteral("%1: \"%2\" is not a number from %3 to %4").arg(name, value).arg(low).arg(high));
            target = *n;
            return std::nullopt;
        };
        std::optional<int> failed;
        if (name == "-t" || name == "--timeout")
            failed = numeric(options.timeout, 1, 60000);
        else if (name == "-r" || name == "--retries")
            failed = numeric(options.retries, 0, 20);
        else if (name == "-n" || name == "--max-vars")
            failed = numeric(options.maxVars, 1, 25);
        else if (name == "--wait")
            failed = numeric(options.waitSeconds, 1, 3600);
        else if (name == "-c" || name == "--read-community")
            options.readCommunity = value;
        else if (name == "-w" || name == "--write-community")
            options.writeCommunity = value;
        else if (name == "-m" || name == "--mib")
            options.mib = value;
        else if (name == "--log")
            options.logFile = value;
        else
            return usageError(QStringLiteral("unknown option %1").arg(name));
        if (failed)
            return failed;
    }
    if (positional.size() < 2)
        return usageError(QStringLiteral("a host and a command are needed"));
    options.host = positional[0];
    options.command = positional[1];
    options.arguments = positional.mid(2);
    // The number of arguments each command takes. -2 marks monitor, whose arguments
    // checkMonitorArguments checks instead, and -1 marks an unknown command.
    const int wanted = options.command == "show"      ? 0
                       : options.command == "get"     ? 1
                       : options.command == "set"     ? 2
                       : options.command == "monitor" ? -2 // options of its own
                                                      : -1;
    if (wanted == -1)
        return usageError(QStringLiteral("unknown command %1").arg(options.command));
    // A refused monitor argument returns exitUsage without a message from here.
    if (wanted == -2 && !checkMonitorArguments(options.arguments))
        return exitUsage;
    if (wanted >= 0 && options.arguments.size() != wanted)
        return usageError(QStringLiteral("%1 takes %2 argument(s)").arg(options.command).arg(wanted));
    // The module name, the host and both communities must be non-empty whichever command runs,
    // whether they come from the defaults, the environment or the command line.
    if (options.mib.isEmpty())
        return usageError(QStringLiteral("the MIB module name is empty"));
    if (options.host.trimmed().isEmpty())
        return usageError(QStringLiteral("the host is empty"));
    if (options.readCommunity.isEmpty())
        return usageError(QStringLiteral("the read community is empty"));
    if (options.writeCommunity.isEmpty())
        return usageError(QStringLiteral("the write community is empty"));
    return std::nullopt;
}

// The debug log goes to standard error only when asked; its warnings are kept so that a failure
// can be explained. Without --verbose only the warnings are formatted at all.
bool verboseLog = false;
// Every non-debug message is collected here, guarded by snmpMutex both where it is filled and
// where lastWarning reads it. set clears it before a write, so that a failure can quote that
// write's own warning.
QStringList logMessages;

// run installs this with level 7 when verbose and 5 otherwise. When verbose it echoes every
// message to standard error; in every case it keeps only the non-debug messages for lastWarning.
void cliLogOutput(QtMsgType type, const QString& message)
{
    if (verboseLog)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    if (type != QtDebugMsg) {
        SnmpLock lock(snmpMutex);
        logMessages << message;
    }
}

// Qt's own messages are treated as the log's.
void cliMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    cliLogOutput(type, message);
}

// The text of the last warning, without the log's prefix.
QString lastWarning()
{
    SnmpLock lock(snmpMutex);
    if (logMessages.isEmpty())
        return QString();
    // Strips a leading prefix of the form "ZAXcontr X:1A2B " (one character, a colon, four hex
    // digits and a space). A message without that prefix is returned unchanged.
    static const QRegularExpression prefix(QStringLiteral("^ZAXcontr .:[0-9A-F]{4} "));
    return QString(logMessages.last()).remove(prefix);
}

// Message boxes of the core become lines on standard error.
class CliUiHooks : public UiHooks
{
public:
    // Turns rich text into one line: each "</p>" becomes a space, all remaining tags are removed
    // and white space is collapsed. For example "<p>A</p><p>B</p>" prints as "A B".
    void messageBox(BoxIcon, const QString& title, const QString& text, QObject*) override
    {
        QString plain = text;
        plain.replace(QStringLiteral("</p>"), QStringLiteral(" "));
        plain.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        printError(title + QStringLiteral(": ") + plain.simplified());
    }
};

// Tries are retries plus one, so with the defaults the message reads "time-out 200 ms, 6 tries".
QString noAnswer(const Options& options)
{
    return QStringLiteral("%1 does not answer (time-out %2 ms, %3 tries)")
        .arg(options.host)
        .arg(options.timeout)
        .arg(options.retries + 1);
}

// Every crate object once, in as few requests as the batch size allows, each request waited for
// in the library's select (no polling loop, no pacing).
int show(const Options& options, DeviceData& crate)
{
    ObjectRecorder recorder;
    QList<DeviceData::CatalogueEntry> shown;
    // readEveryCrateObject fills shown with the catalogue entries it asked for. A false result
    // means the crate did not answer at all; single objects without a value are counted below
    // instead.
    if (!readEveryCrateObject(crate, options.maxVars, recorder, shown)) {
        printError(noAnswer(options));
        return exitFailed;
    }
    int failed = 0;
    for (const DeviceData::CatalogueEntry& entry : shown) {
        printLine(recorder.line(entry.object, entry.name));
        // An entry without a value still gets its line, so the listing stays complete, and each
        // one adds to failed, which turns the status into 1.
        failed += !recorder.hasValue(entry.object);
    }
    // The average is the program's own, computed from the fan speeds.
    if (crate.fan.fanAverageSpeed.value().isValid())
        printLine(QStringLiteral("fanAverageSpeed = ") +
                  recorder.text(&crate.fan.fanAverageSpeed, QStringLiteral("fanAverageSpeed")));
    if (failed) {
        printError(QStringLiteral("%1: %2 object(s) could not be read").arg(options.host).arg(failed));
        return exitFailed;
    }
    return exitDone;
}

int get(const Options& options, DeviceData& crate)
{
    // An unknown name ends with status 2, like the other usage errors, before anything is sent to
    // the crate.
    const QString name = options.arguments[0];
    CrateTarget target;
    if (!findCrateTarget(name, crate, STATIC_DATA, target)) {
        printError(QStringLiteral("unknown object %1 in MIB module %2").arg(name, options.mib));
        return exitUsage;
    }
    ObjectRecorder recorder;
    // The recorder watches the object before the read starts, so the value or error that arrives
    // during readObjects is caught in this thread.
    recorder.watch(target.object);
    if (!crate.readObjects({target.object})) {
        printError(noAnswer(options));
        return exitFailed;
    }
    // An object that answered with an error state gives status 1 together with that state's text.
    if (recorder.errors.contains(target.object)) {
        printError(name + QStringLiteral(": ") + cacheStateText(recorder.errors[target.object]));
        return exitFailed;
    }
    printLine(recorder.line(target.object, name));
    return exitDone;
}

int set(const Options& options, DeviceData& crate)
{
    const QString name = options.arguments[0];
    const QString text = options.arguments[1];
    CrateTarget target;
    if (!findCrateTarget(name, crate, CONFIGURATION_DATA, target)) {
        printError(QStringLiteral("unknown object %1 in MIB module %2").arg(name, options.mib));
        return exitUsage;
    }
    DeviceCacheObject* object = target.object;
    // A measurement is refused with status 2 before any write request goes out.
    if (target.kind == MEASUREMENT_DATA) {
        printError(QStringLiteral("%1 is a measurement and cannot be written").arg(name));
        return exitUsage;
    }
    QString error;
    // Turns the text into a value of the object's type. On failure crateValueFromText's message is
    // printed as a usage error with status 2.
    const std::optional<CrateValue> value = crateValueFromText(name, *object, text, error);
    if (!value)
        return usageError(error);

    ObjectRecorder recorder;
    {
        // Cleared so that lastWarning below can only return a warning logged during this write,
        // and not one left over from opening the session.
        SnmpLock lock(snmpMutex);
        logMessages.clear();
    }
    const CrateWriteResult result = writeCrateObject(crate, target, *value, recorder);
    switch (result.outcome) {
    case CrateWriteResult::Written: printLine(recorder.line(object, name)); return exitDone;
    case CrateWriteResult::Unchanged:
        // Refused as unnecessary: the crate holds the value already.
        printLine(recorder.line(object, name) + QStringLiteral(" (unchanged)"));
        return exitDone;
    // CACHE_NO_DATA is reported as the crate not answering; any other state is reported by its own
    // text.
    case CrateWriteResult::ReadFailed:
        printError(result.state == CACHE_NO_DATA ? noAnswer(options)
                                                 : name + QStringLiteral(": ") + cacheStateText(result.state));
        return exitFailed;
    // These three outcomes fall through to the general failure message, which adds the last
    // warning of the write when one was logged.
    case CrateWriteResult::Measurement:
    case CrateWriteResult::NoAnswer:
    case CrateWriteResult::Refused: break;
    }
    const QString reason = lastWarning();
    printError(QStringLiteral("set %1 failed%2").arg(name, reason.isEmpty() ? QString() : ": " + reason));
    return exitFailed;
}

// The commands need no application object and no event loop: every answer reaches its object
// within the library's read, in this thread, and whoever listens hears of it directly.
int run(int argc, char* argv[])
{
    // The message handler and the hooks are installed before parsing, so that Qt messages and core
    // message boxes already reach standard error.
    qInstallMessageHandler(cliMessageHandler);
    CliUiHooks hooks;
    setUiHooks(&hooks);

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    Options options;
    if (const std::optional<int> end = parseOptions(arguments, options))
        return *end;
    // The log is verbose with --verbose or when debugOutputRequested says so; the output level is
    // then 7, and 5 otherwise.
    verboseLog = options.verbose || debugOutputRequested();
    setDebugLogOutput(cliLogOutput, verboseLog ? 7 : 5);
    // A log file that cannot be set ends the program with status 2, before any SNMP work starts.
    if (!options.logFile.isEmpty() && !setLogFile(options.logFile))
        return exitUsage;

    // The shared crate settings get the same host, time-out, retries, communities, batch size and
    // module as the session opened below.
    CrateSettings& settings = crateSettings();
    settings.ipAddress = options.host;
    settings.snmpTimeout = options.timeout;
    settings.snmpRetries = options.retries;
    settings.snmpReadCommunity = options.readCommunity;
    settings.snmpWriteCommunity = options.writeCommunity;
    settings.snmpMaxVarBindings = options.maxVars;
    settings.mibFile = options.mib;

    initSnmp();
    // result stays exitUsage when the MIB module cannot be loaded, which matches status 2 in the
    // header.
    int result = exitUsage;
    if (loadMib(nullptr, options.mib.toLocal8Bit())) {
        DeviceData& crate = deviceData();
        // A session that cannot be opened gives status 1, with the last logged warning as the
        // reason when there is one.
        if (!crate.session.open(options.host, options.timeout, options.retries)) {
            const QString reason = lastWarning();
            printError(QStringLiteral("cannot open an SNMP session to %1%2")
                           .arg(options.host, reason.isEmpty() ? QString() : ": " + reason));
            result = exitFailed;
        } else if (options.command == "show") {
            result = show(options, crate);
        } else if (options.command == "get") {
            result = get(options, crate);
        } else if (options.command == "monitor") {
            result = runMonitor(options.arguments, crate, options.host, options.maxVars);
        } else {
            // parseOptions has already limited the command to four names, so the remaining case is
            // set.
            result = set(options, crate);
        }
        // The connection and session are closed only when the MIB was loaded. cleanupSnmp and the
        // teardown of the log file, log output and hooks run on every path that reached initSnmp.
        crate.closeConnection();
        crate.session.close();
    }
    cleanupSnmp();
    setLogFile(QString());
    setDebugLogOutput({}, -1);
    setUiHooks(nullptr);
    return result;
}

} // namespace

int main(int argc, char* argv[])
{
    debugLogWriter(); // the log's time reference is taken before anything logs
    const int result = run(argc, argv);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return result; // the sanitizers check the whole teardown
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return result;
#endif
#endif
    // The log file is closed and the session too; what is left to do at exit (the crate's
    // objects, the SSL library's clean-up) frees memory that the end of the process frees anyway,
    // and was a twentieth of a call's time.
    std::fflush(nullptr);
    // _Exit skips static destructors and atexit handlers, so the fflush(nullptr) just above is
    // what writes out any buffered output of every stream.
    std::_Exit(result);
}
