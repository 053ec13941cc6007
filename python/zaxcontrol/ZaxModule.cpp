// The Python module zaxcontrol: a crate controller as an object over ZAXcontrol's core. Objects
// are named as the crate MIB names them; reading one, all, or the monitor's rounds and writing
// one go through the same cache objects and requests as zaxcontrol-cli, in the calling thread,
// with the GIL released while the library waits.
//
// The core's settings (communities, time-out, MIB module) are program-wide, so a process holds
// one open Crate at a time.

// pybind11 first: Python's headers use a name that Qt makes a keyword.
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "base/DebugLog.h"
#include "base/UiHooks.h"
#include "snmpcache/CrateCommands.h"
#include "snmpcache/CrateMonitor.h"
#include "snmpcache/CrateSettings.h"
#include "snmpcache/DeviceData.h"
#include "snmpcache/SnmpLayer.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace py = pybind11;
using namespace std::chrono;

namespace
{

// Holds the Python classes defined by pythonClasses. Module init fills them once, and every raise
// of the module's own errors, and every Value that is built, reads them from here.
struct Exceptions {
    py::object error, noAnswer, refused, alreadyOpen, value;
};
Exceptions& exceptions()
{
    // Never deleted, so no py::object destructor runs during static teardown after Python has
    // finalized.
    static Exceptions* e = new Exceptions; // lives as long as the interpreter holds the module
    return *e;
}

// Sets Python's error indicator to the given class with the message, then throws error_already_set
// so that pybind11 hands that exact exception to Python. The module's own exception classes are
// Python objects, not C++ exception types, so they can only be raised this way.
[[noreturn]] void raise(const py::object& type, const QString& message)
{
    PyErr_SetString(type.ptr(), message.toUtf8().constData());
    throw py::error_already_set();
}

// Goes through pybind11's own translation and reaches Python as a ValueError.
[[noreturn]] void raiseValue(const QString& message)
{
    throw py::value_error(message.toUtf8().constData());
}

// The core's boxes are kept as the reason of the failure that follows them.
class ModuleHooks : public UiHooks
{
public:
    // Turns the library's HTML box into one line. Closing paragraph tags become spaces, every
    // other tag is dropped and whitespace is collapsed. For example, title "MIB" with text "<p>not
    // found</p><p>x.mib</p>" gives "MIB: not found x.mib". Only the latest box is kept, so an
    // earlier box is overwritten.
    void messageBox(BoxIcon, const QString& title, const QString& text, QObject*) override
    {
        QString plain = text;
        plain.replace(QStringLiteral("</p>"), QStringLiteral(" "));
        // Static, so the pattern is compiled once for all boxes.
        static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
        plain.remove(tags);
        last = title + QStringLiteral(": ") + plain.simplified();
    }
    // The Crate constructor clears this before opening and reads it after a failed open.
    QString last;
};

ModuleHooks& hooks()
{
    // Allocated once and never deleted, like exceptions(), so the installed hooks pointer stays
    // valid for the whole process.
    static ModuleHooks* h = new ModuleHooks;
    return *h;
}

// The library's waits run with the GIL released, one call at a time; a Ctrl-C that cut a wait
// short is raised once the call is back (before its outcome is looked at).
std::mutex callMutex;
// The GIL is released before the mutex is taken, and the guard is destroyed before the GIL is
// taken back. A thread waiting for the mutex therefore never holds the GIL, and the thread that
// holds the mutex never needs the GIL. The result sits in an optional so that R need not be
// default-constructible and outlives the block.
template <class F> auto coreCall(F&& work)
{
    using R = decltype(work());
    std::optional<R> result;
    {
        py::gil_scoped_release nogil;
        std::lock_guard guard(callMutex);
        result.emplace(work());
    }
    // Runs Python's signal handlers. A pending Ctrl-C becomes KeyboardInterrupt here, and the
    // result of the finished work is discarded.
    if (PyErr_CheckSignals() != 0)
        throw py::error_already_set();
    return std::move(*result);
}

void pause(double seconds)
{
    // The end time is fixed once, so repeated short sleeps do not add drift. Zero or negative
    // seconds returns at once.
    const auto until = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(seconds));
    while (true) {
        const auto left = until - steady_clock::now();
        if (left <= steady_clock::duration::zero())
            break;
        {
            py::gil_scoped_release nogil;
            // Sleeps in slices of at most 50 ms, so Ctrl-C is noticed quickly. For example, 0.12 s
            // is slept as 50, 50 and 20 ms.
            std::this_thread::sleep_for(std::min<steady_clock::duration>(left, milliseconds(50)));
        }
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
    }
}

// Our MIB modules beside the module: the build tree keeps them in share/ beside python/, an
// installation in /usr/share beside /usr/lib/python3/dist-packages.
QString mibDirectoryNear(const QString& moduleFile)
{
    // The candidates are tried in order and the first existing directory wins. For example,
    // /usr/lib/python3/dist-packages/zaxcontrol.so goes up three levels to /usr and gives
    // /usr/share/zaxcontrol/mibs. The canonical path resolves the "..". An empty string comes back
    // when neither candidate exists.
    const QString dir = QFileInfo(moduleFile).absolutePath();
    for (const char* relative : {"/../share/zaxcontrol/mibs", "/../../../share/zaxcontrol/mibs"}) {
        const QFileInfo candidate(dir + QLatin1String(relative));
        if (candidate.isDir())
            return candidate.canonicalFilePath();
    }
    return QString();
}

QString environmentOr(const char* name, const QString& fallback)
{
    // A variable that is set but empty returns the empty text rather than the fallback, so the
    // constructor then rejects it as an empty community.
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariable(name) : fallback;
}

py::object variantValue(const QVariant& value)
{
    // Numbers become Python int or float, with Float widened to double. Any other valid type goes
    // through its text, and an invalid QVariant becomes None.
    switch (value.typeId()) {
    case QMetaType::Int: return py::int_(value.toInt());
    case QMetaType::UInt: return py::int_(value.toUInt());
    case QMetaType::LongLong: return py::int_(value.toLongLong());
    case QMetaType::ULongLong: return py::int_(value.toULongLong());
    case QMetaType::Double: return py::float_(value.toDouble());
    case QMetaType::Float: return py::float_(value.toFloat());
    case QMetaType::QString: return py::str(value.toString().toStdString());
    default: return value.isValid() ? py::str(value.toString().toStdString()) : py::object(py::none());
    }
}

class Crate;
// Set only by a Crate whose constructor finished and cleared by close(). A second Crate in the
// process is refused while it is set.
Crate* openCrate = nullptr;
// Keeps initSnmp to one call per process, even when several Crates are opened and closed in turn.
bool snmpStarted = false;

class Crate
{
public:
    Crate(const std::string& address, std::optional<std::string> readCommunity,
          std::optional<std::string> writeCommunity, int timeoutMs, int retryCount, const std::string& mibModule,
          int varBindings)
    {
        // The already-open check comes before anything else, so a refused Crate leaves the open
        // one's settings untouched.
        if (openCrate)
            raise(exceptions().alreadyOpen,
                  QStringLiteral("the crate %1 is already open in this process; a process holds one crate at a time: "
                                 "close it first, or watch each crate from a process of its own")
                      .arg(openCrate->host));
        // Trimmed, so a host of only spaces counts as empty.
        host = QString::fromStdString(address).trimmed();
        // Precedence for each community: the argument, then the environment variable, then the
        // built-in default.
        const QString read = readCommunity ? QString::fromStdString(*readCommunity)
                                           : environmentOr("ZAXCONTROL_READ_COMMUNITY", QStringLiteral("qaplin"));
        const QString write = writeCommunity ? QString::fromStdString(*writeCommunity)
                                             : environmentOr("ZAXCONTROL_WRITE_COMMUNITY", QStringLiteral("tovk"));
        if (host.isEmpty())
            raiseValue(QStringLiteral("the host is empty"));
        if (read.isEmpty() || write.isEmpty())
            raiseValue(QStringLiteral("the %1 community is empty").arg(read.isEmpty() ? "read" : "write"));
        if (timeoutMs < 1 || timeoutMs > 60000)
            raiseValue(QStringLiteral("timeout takes 1 ... 60000 ms, not %1").arg(timeoutMs));
        if (retryCount < 0 || retryCount > 20)
            raiseValue(QStringLiteral("retries takes 0 ... 20, not %1").arg(retryCount));
        if (varBindings < 1 || varBindings > 25)
            raiseValue(QStringLiteral("max_vars takes 1 ... 25, not %1").arg(varBindings));
        if (mibModule.empty())
            raiseValue(QStringLiteral("the MIB module name is empty"));
        // Stored only once every argument has passed its check.
        timeout = timeoutMs;
        retries = retryCount;
        maxVars = varBindings;
        mib = QString::fromStdString(mibModule);

        // These settings are program-wide and are read by the library during loading, opening and
        // later requests. This is why only one Crate can be open at a time.
        CrateSettings& settings = crateSettings();
        settings.ipAddress = host;
        settings.snmpTimeout = timeout;
        settings.snmpRetries = retries;
        settings.snmpReadCommunity = read;
        settings.snmpWriteCommunity = write;
        settings.snmpMaxVarBindings = maxVars;
        settings.mibFile = this->mib;
        // The hooks are installed before loading, so a box raised by loadMib or session.open lands
        // in hooks().last. That text is cleared so a reason left over from an earlier failure is
        // not reported.
        setUiHooks(&hooks());
        hooks().last.clear();

        // Outcome codes: 0 means opened, 1 means the MIB did not load (the box text is the whole
        // message), and 2 means the session did not open.
        int opened = 2;
        try {
            opened = coreCall([&] {
                if (!snmpStarted) {
                    initSnmp();
                    snmpStarted = true;
                }
                if (!loadMib(nullptr, this->mib.toLocal8Bit()))
                    return 1;
                return deviceData().session.open(this->host, this->timeout, this->retries) ? 0 : 2;
            });
        } catch (...) {
            // Ctrl-C while the session opened: nothing stays open.
            deviceData().session.close();
            // openCrate is not yet set at this point, so the hooks are the only other thing to
            // undo.
            setUiHooks(nullptr);
            throw;
        }
        if (opened != 0) {
            const QString reason = hooks().last;
            setUiHooks(nullptr);
            raise(exceptions().error, opened == 1 ? reason
                                                  : QStringLiteral("cannot open an SNMP session to %1%2")
                                                        .arg(this->host, reason.isEmpty() ? QString() : ": " + reason));
        }
        // Registered only after success. A constructor that throws leaves isOpen false and
        // openCrate unchanged.
        openCrate = this;
        isOpen = true;
    }

    // Runs when Python frees the object; close() does nothing if the Crate is already closed.
    ~Crate() { close(); }

    void close()
    {
        if (!isOpen)
            return;
        // isOpen is cleared first, so a second close, from __exit__, atexit or the destructor,
        // does nothing. The cached targets go with the session whose cache objects they point to.
        isOpen = false;
        targets.clear();
        {
            // The GIL is released and callMutex taken as in coreCall, so close waits for a library
            // call running in another thread. Unlike coreCall, it checks no signals, so close
            // never raises KeyboardInterrupt.
            py::gil_scoped_release nogil;
            std::lock_guard guard(callMutex);
            DeviceData& crate = deviceData();
            crate.closeConnection();
            crate.session.close();
        }
        setUiHooks(nullptr);
        // Frees the process for a new Crate.
        openCrate = nullptr;
    }

    void check() const
    {
        // Every public call starts here, so a closed Crate raises Error before touching the
        // library.
        if (!isOpen)
            raise(exceptions().error, QStringLiteral("the crate %1 is closed").arg(host));
    }

    QString noAnswerText() const
    {
        // Tries are the retries plus the first attempt. For example, timeout 200 with retries 5
        // reads "(time-out 200 ms, 6 tries)".
        return QStringLiteral("%1 does not answer (time-out %2 ms, %3 tries)").arg(host).arg(timeout).arg(retries + 1);
    }

    // The object of a name, resolved once and kept (a loop of reads resolves nothing again).
    CrateTarget& target(const QString& name, CACHE_DATA_TYPE ownKind)
    {
        // A cached name returns its first resolution, whatever kind the current call asks for. get
        // asks for STATIC_DATA and set for CONFIGURATION_DATA, but only the first lookup of a name
        // uses its kind.
        auto found = targets.find(name);
        if (found != targets.end())
            return *found->second;
        auto target = std::make_shared<CrateTarget>();
        const bool resolved = findCrateTarget(name, deviceData(), ownKind, *target);
        // Cleared whether or not the name resolved. An unknown name is not cached, so it is looked
        // up again on every call.
        forgetPollLists();
        if (!resolved)
            raiseValue(QStringLiteral("unknown object %1 in MIB module %2").arg(name, mib));
        // Watching the object lets later reads leave its value or error state in recorder, which
        // get and valueOf consult.
        recorder.watch(target->object);
        targets[name] = target;
        return *target;
    }

    // Nothing here polls: the poll lists that registering fills are not kept.
    void forgetPollLists()
    {
        DeviceData& crate = deviceData();
        crate.measurementList.clear();
        crate.configurationList.clear();
        crate.staticList.clear();
    }

    py::object valueOf(DeviceCacheObject* object, const QString& name, const ObjectRecorder& from)
    {
        // value and text are filled only when the recorder holds a value. error is filled only
        // when it does not: the recorded cache state in words, or "no answer" when none was
        // recorded.
        const bool ok = from.hasValue(object);
        py::object value = py::none();
        if (ok) {
            const QVariant raw = object->value();
            // Addresses are their text; everything else the number or string the crate sent.
            if (dynamic_cast<IpAddressData*>(object) || dynamic_cast<MacAddressData*>(object))
                value = py::str(from.text(object, name).toStdString());
            else
                value = variantValue(raw);
        }
        const auto error = from.errors.find(object);
        const QString reason =
            ok ? QString() : (error != from.errors.end() ? cacheStateText(*error) : QStringLiteral("no answer"));
        // Only objects with a non-empty OID are asked for a unit; any other object gets an empty
        // unit.
        const QString unit = object->oid.length ? crateObjectUnit(*object) : QString();
        // Arguments follow Value's constructor order: name, value, type, unit, text, error.
        return exceptions().value(
            name.toStdString(), value, std::string(mibTypeName(object->oid.mibType)), unit.toStdString(),
            ok ? py::object(py::str(from.text(object, name).toStdString())) : py::object(py::none()),
            ok ? py::object(py::none()) : py::object(py::str(reason.toStdString())));
    }

    py::object get(const std::string& nameText)
    {
        check();
        const QString name = QString::fromStdString(nameText);
        CrateTarget& t = target(name, STATIC_DATA);
        // An error state left by an earlier read is removed first, so it cannot make this read
        // fail.
        recorder.errors.remove(t.object);
        // A false result means the crate did not answer at all, which raises NoAnswer. An answer
        // that left an error state on the object raises Error with that state in words.
        const bool answered = coreCall([&] { return deviceData().readObjects({t.object}); });
        if (!answered)
            raise(exceptions().noAnswer, noAnswerText());
        if (recorder.errors.contains(t.object))
            raise(exceptions().error, name + QStringLiteral(": ") + cacheStateText(recorder.errors[t.object]));
        return valueOf(t.object, name, recorder);
    }

    py::object set(const std::string& nameText, const py::object& value)
    {
        check();
        const QString name = QString::fromStdString(nameText);
        CrateTarget& t = target(name, CONFIGURATION_DATA);
        // A measurement is refused before any value is converted or sent.
        if (t.kind == MEASUREMENT_DATA)
            raiseValue(QStringLiteral("%1 is a measurement and cannot be written").arg(name));
        QString text;
        // Python's bool is a subclass of int, so without this check True would pass the int branch
        // and be sent as the text "True".
        if (py::isinstance<py::bool_>(value))
            raiseValue(QStringLiteral("%1 takes a number, a value name or an address, not %2")
                           .arg(name, QString::fromStdString(py::repr(value))));
        if (py::isinstance<py::float_>(value)) {
            const double number = value.cast<double>();
            if (!std::isfinite(number))
                raiseValue(
                    QStringLiteral("%1: %2 is no finite number").arg(name, QString::fromStdString(py::repr(value))));
            // Fractions are refused for every MIB type other than the one compared here. Whole
            // floats go as integer text, for example 5.0 becomes "5". That one type gets 17
            // significant digits, so 0.1 becomes "0.10000000000000001".
            if (t.object->oid.mibType != 9 && number != std::floor(number))
                raiseValue(QStringLiteral("%1 takes whole numbers, not %2")
                               .arg(name, QString::fromStdString(py::repr(value))));
            text = t.object->oid.mibType == 9 ? QString::number(number, 'g', 17)
                                              : QString::number(static_cast<long long>(number));
        } else if (py::isinstance<py::int_>(value) || py::isinstance<py::str>(value)) {
            // An int or str is sent as its Python text, for example 12 as "12" and "on" unchanged.
            text = QString::fromStdString(py::str(value));
        } else {
            raiseValue(QStringLiteral("%1 takes a number, a value name or an address, not %2")
                           .arg(name, QString::fromStdString(py::repr(value))));
        }
        QString error;
        // Parsing against the object's MIB type and the range check both fill error. A failure in
        // either raises ValueError before anything is sent.
        std::optional<CrateValue> parsed = crateValueFromText(name, *t.object, text, error);
        if (!parsed || !crateValueAllowed(name, *t.object, *parsed, error))
            raiseValue(error);

        // The write uses a recorder of its own, and the returned Value is built from what this
        // write recorded.
        ObjectRecorder written;
        const CrateWriteResult result = coreCall([&] { return writeCrateObject(deviceData(), t, *parsed, written); });
        switch (result.outcome) {
        // Unchanged falls through with Written: both return the value the crate holds afterwards.
        case CrateWriteResult::Written:
        case CrateWriteResult::Unchanged: break;
        case CrateWriteResult::Measurement:
            raiseValue(QStringLiteral("%1 is a measurement and cannot be written").arg(name));
        // A read that ended with no data counts as no answer. Any other state raises Error with
        // the state in words. raise never returns, so the cases do not fall through.
        case CrateWriteResult::ReadFailed:
            if (result.state == CACHE_NO_DATA)
                raise(exceptions().noAnswer, noAnswerText());
            raise(exceptions().error, name + QStringLiteral(": ") + cacheStateText(result.state));
        case CrateWriteResult::NoAnswer:
            // The library's reason is preferred; the time-out text is used only when no reason is
            // given.
            raise(exceptions().noAnswer,
                  QStringLiteral("set %1: %2").arg(name, result.reason.isEmpty() ? noAnswerText() : result.reason));
        case CrateWriteResult::Refused: {
            // Built as an instance, so the caller's exception carries field (the name as given),
            // value (the Python object as passed) and code (the crate's reason). raise() could set
            // only a message.
            py::object exception = exceptions().refused(
                QStringLiteral("the crate refused %1 = %2: %3").arg(name, text, result.reason).toStdString(), nameText,
                value, result.reason.toStdString());
            PyErr_SetObject(exceptions().refused.ptr(), exception.ptr());
            throw py::error_already_set();
        }
        }
        return valueOf(t.object, name, written);
    }

    py::dict show()
    {
        check();
        ObjectRecorder all;
        QList<DeviceData::CatalogueEntry> shown;
        // One pass over every object, with at most maxVars objects per request. shown lists the
        // catalogue entries read, in order, and the dict keeps that order.
        const bool answered = coreCall([&] { return readEveryCrateObject(deviceData(), maxVars, all, shown); });
        // Cleared even when the crate did not answer, before the NoAnswer is raised.
        forgetPollLists();
        if (!answered)
            raise(exceptions().noAnswer, noAnswerText());
        py::dict objects;
        for (const DeviceData::CatalogueEntry& entry : shown)
            objects[py::str(entry.name.toStdString())] = valueOf(entry.object, entry.name, all);
        return objects;
    }

    // host and mib appear in messages. timeout and retries feed noAnswerText, and maxVars is used
    // by show and the monitor. The constructor overwrites these defaults.
    QString host, mib;
    int timeout = 200, retries = 5, maxVars = 10;
    bool isOpen = false;

private:
    // Used only by get. set and show collect into recorders of their own.
    ObjectRecorder recorder;
    // Name to resolved target, cleared by close().
    std::map<QString, std::shared_ptr<CrateTarget>> targets;
};

Crate& current(const py::object& owner)
{
    // A closed Crate raises Error here, so monitor calls stop working once their Crate is closed.
    Crate& crate = owner.cast<Crate&>();
    crate.check();
    return crate;
}

// ---- the monitor's rounds

struct RoundPlan {
    // A count and a duration of 0 mean no limit. monitor() lets at most one of the two be
    // non-zero.
    double interval = 1.0;
    uint64_t count = 0;
    double duration = 0;
};

class Monitor
{
public:
    // start and due are both now, so the first round runs without waiting. Holding owner keeps the
    // Python Crate alive for as long as the Monitor is iterated.
    Monitor(py::object ownerObject, const RoundPlan& plan)
        : owner(std::move(ownerObject)), plan(plan), start(steady_clock::now()), due(start)
    {
        Crate& crate = current(owner);
        monitor = std::make_unique<CrateMonitor>(deviceData(), crate.host, crate.maxVars);
        QString error;
        bool answered = true;
        // When the crate stayed silent, answered comes back false and NoAnswer is raised.
        // Otherwise the library's error text is raised as Error.
        const bool prepared = coreCall([&] { return monitor->prepare(error, answered); });
        crate.forgetPollLists();
        if (!prepared)
            raise(answered ? exceptions().error : exceptions().noAnswer, answered ? error : crate.noAnswerText());
    }

    CrateRecord next()
    {
        if (buffer.empty()) {
            current(owner);
            // The limits are checked before waiting. The duration rule always allows a first
            // round, then stops once the next due time is at least duration after start. For
            // example, interval 1 and duration 2.5 give rounds due at 0, 1 and 2; after the third,
            // due is 3 and iteration stops, so three rounds run.
            if ((plan.count && rounds >= plan.count) ||
                (plan.duration > 0 && rounds > 0 && duration<double>(due - start).count() >= plan.duration))
                throw py::stop_iteration();
            const double wait = duration<double>(due - steady_clock::now()).count();
            if (wait > 0)
                pause(wait);
            // Checked again because the GIL was free during the wait, so the Crate may have been
            // closed meanwhile.
            current(owner);
            // Counted before the read, so rounds includes a round that is under way or that
            // failed.
            ++rounds;
            bool answered = true;
            std::vector<CrateRecord> round = coreCall([&] { return monitor->readRound(answered); });
            // The next due time advances from the previous due time, not from now, so quick rounds
            // keep to a fixed grid.
            due += duration_cast<steady_clock::duration>(duration<double>(plan.interval));
            // A round that took longer than the interval starts the next at once, on a grid from there.
            if (steady_clock::now() > due)
                due = steady_clock::now();
            buffer.assign(round.begin(), round.end());
            // A round with no records ends the iteration.
            if (buffer.empty())
                throw py::stop_iteration();
        }
        // Records of one round are handed out one per call; the next round is read only once the
        // buffer is empty.
        CrateRecord record = buffer.front();
        buffer.pop_front();
        return record;
    }

    uint64_t rounds = 0;

private:
    // Holding a reference keeps the Crate's Python object alive while the Monitor exists.
    py::object owner;
    RoundPlan plan;
    steady_clock::time_point start, due;
    std::unique_ptr<CrateMonitor> monitor;
    std::deque<CrateRecord> buffer;
};

template <class T> py::object optional(const std::optional<T>& value)
{
    // An empty optional becomes None; otherwise the value is cast to its Python type.
    return value ? py::cast(*value) : py::object(py::none());
}

py::object utcTime(system_clock::time_point time)
{
    // Kept past the interpreter's end: never released at exit, after Python is gone.
    static py::object& datetime = *new py::object(py::module_::import("datetime"));
    // Seconds are taken as a double, so the fractional part is kept. For example, 1.5 s after the
    // epoch becomes 1970-01-01 00:00:01.500000+00:00.
    const double seconds = duration<double>(time.time_since_epoch()).count();
    return datetime.attr("datetime").attr("fromtimestamp")(seconds, datetime.attr("timezone").attr("utc"));
}

// Python source run in the module's namespace at import. The classes it defines are read back into
// exceptions().
const char* const pythonClasses = R"py(
class Error(RuntimeError):
    """A crate could not be opened or used (the base of the module's own exceptions)."""


class NoAnswer(Error):
    """The crate did not answer within its time-out and retries."""


class Refused(Error):
    """The crate answered a write with an error: `field`, `value` and the crate's `code` (its
    error status in words)."""

    def __init__(self, message, field=None, value=None, code=None):
        super().__init__(message)
        self.field = field
        self.value = value
        self.code = code


class AlreadyOpen(Error):
    """A crate is open in this process already: one process holds one crate at a time."""


class Value:
    """One crate object's value as the crate sent it: `value` (a number, a string, an address
    as text; None when the crate gave none, with the reason in `error`), its MIB `type`, its
    `unit` from the MIB ('' when it has none) and the `text` the window shows for it."""

    __slots__ = ("name", "value", "type", "unit", "text", "error")

    def __init__(self, name, value, type, unit, text, error):
        self.name = name
        self.value = value
        self.type = type
        self.unit = unit
        self.text = text
        self.error = error

    @property
    def ok(self):
        return self.error is None

    def __float__(self):
        return float(self.value)

    def __int__(self):
        return int(self.value)

    def __eq__(self, other):
        if isinstance(other, Value):
            return (self.name, self.value, self.type, self.unit) == (other.name, other.value, other.type, other.unit)
        return self.value == other

    __hash__ = None

    def __repr__(self):
        shown = self.text if self.ok else "(" + self.error + ")"
        return "<zaxcontrol.Value %s = %s [%s%s]>" % (self.name, shown, self.type, ", " + self.unit if self.unit else "")
)py";

} // namespace

// The classes are defined and fetched before anything else, so every later raise finds them.
PYBIND11_MODULE(zaxcontrol, m)
{
    m.doc() = "Crate controllers of VARNOK over SNMPv2c (or their simulator zax-sim): objects by their MIB "
              "names, the whole crate at once, monitoring rounds.\n\n"
              "One process holds one open Crate at a time (the communities and the MIB module are the "
              "program's settings); a Crate is used from one thread at a time.";

    py::dict scope = m.attr("__dict__");
    py::exec(pythonClasses, scope);
    exceptions().error = m.attr("Error");
    exceptions().noAnswer = m.attr("NoAnswer");
    exceptions().refused = m.attr("Refused");
    exceptions().alreadyOpen = m.attr("AlreadyOpen");
    exceptions().value = m.attr("Value");

    // __file__ is set only once the module is made: the file is asked of the dynamic linker.
    Dl_info self{};
    // __file__ is not yet set, so dladdr on a function of this module yields the shared object's
    // path. The MIB directory found from it may be empty.
    if (dladdr(reinterpret_cast<void*>(&mibDirectoryNear), &self) && self.dli_fname)
        setProgramMibDirectory(mibDirectoryNear(QString::fromLocal8Bit(self.dli_fname)));
    // When debug output is requested, each debug line goes to stderr with a newline.
    if (debugOutputRequested())
        setDebugLogOutput(
            [](QtMsgType, const QString& text) { std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData()); });

    py::class_<CrateRecord>(m, "Record",
                            "One item of a monitoring round (an output, a fan or a sensor), as zaxcontrol-cli "
                            "monitor records it; an item without a value has ok False and the reason in state.")
        .def_property_readonly(
            "time", [](const CrateRecord& r) { return utcTime(r.time); }, "UTC, aware datetime")
        .def_property_readonly("crate", [](const CrateRecord& r) { return r.crate.toStdString(); })
        .def_property_readonly(
            "kind",
            [](const CrateRecord& r) {
                // Any kind other than Output or Fan is shown as "sensor".
                return r.kind == CrateRecord::Output ? "output" : r.kind == CrateRecord::Fan ? "fan" : "sensor";
            })
        .def_property_readonly(
            "item", [](const CrateRecord& r) { return r.item.toStdString(); }, "u0 ..., fan1 ..., temp1 ...")
        .def_property_readonly(
            "state", [](const CrateRecord& r) { return r.state.toStdString(); },
            "'ok', 'no answer', 'no sensor' or why the crate gave no value")
        .def_property_readonly("ok", &CrateRecord::ok)
        .def_property_readonly("sense_voltage", [](const CrateRecord& r) { return optional(r.senseVoltage); })
        .def_property_readonly("terminal_voltage", [](const CrateRecord& r) { return optional(r.terminalVoltage); })
        .def_property_readonly("current", [](const CrateRecord& r) { return optional(r.current); })
        .def_property_readonly("status", [](const CrateRecord& r) { return optional(r.status); })
        .def_property_readonly(
            "speed", [](const CrateRecord& r) { return optional(r.speed); }, "RPM")
        .def_property_readonly(
            "temperature", [](const CrateRecord& r) { return optional(r.temperature); }, "degrees Celsius")
        .def(
            "csv", [](const CrateRecord& r) { return crateRecordLine(CrateRecordFormat::Csv, r).toStdString(); },
            "the record as a line of zaxcontrol-cli monitor's CSV")
        .def(
            "json", [](const CrateRecord& r) { return crateRecordLine(CrateRecordFormat::Jsonl, r).toStdString(); },
            "the record as a line of zaxcontrol-cli monitor's JSON lines")
        .def(
            "as_dict",
            [](const CrateRecord& r) {
                // Kept for the life of the process, like the datetime module in utcTime, so it is
                // never released after Python is gone.
                static py::object& loads = *new py::object(py::module_::import("json").attr("loads"));
                return loads(crateRecordLine(CrateRecordFormat::Jsonl, r).toStdString());
            },
            "the record with the names and values of zaxcontrol-cli monitor's JSON lines")
        .def_static("csv_header", [] { return crateCsvHeader().toStdString(); })
        .def("__repr__", [](const CrateRecord& r) {
            std::string line = crateRecordLine(CrateRecordFormat::Jsonl, r).toStdString();
            // The JSON line's last character is dropped before the line is wrapped in the repr
            // text.
            line.pop_back();
            return "<zaxcontrol.Record " + line + ">";
        });

    // __iter__ returns the object itself, so a Monitor is its own iterator; __next__ ends it with
    // StopIteration.
    py::class_<Monitor>(m, "Monitor", "The records of a monitoring run; iterate over it.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &Monitor::next)
        .def_readonly("rounds", &Monitor::rounds, "rounds begun so far");

    // kw_only makes every argument after host keyword-only, so Crate('h', 'x') is a TypeError.
    py::class_<Crate>(m, "Crate",
                      "An open crate controller: Crate('127.0.0.1:16161'). close() or a with block ends it. "
                      "Communities default to ZAXCONTROL_READ_COMMUNITY / ZAXCONTROL_WRITE_COMMUNITY, else the "
                      "CLI's defaults; timeout (ms per try), retries, mib and max_vars as zaxcontrol-cli's options.")
        .def(py::init<const std::string&, std::optional<std::string>, std::optional<std::string>, int, int,
                      const std::string&, int>(),
             py::arg("host"), py::kw_only(), py::arg("read_community") = py::none(),
             py::arg("write_community") = py::none(), py::arg("timeout") = 200, py::arg("retries") = 5,
             py::arg("mib") = "VARNOK-CRATE-MIB", py::arg("max_vars") = 10)
        .def("close", &Crate::close, "Closes the session.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__",
             [](Crate& c, py::args) {
                 // Returning False lets an exception raised in the with block propagate after the
                 // close.
                 c.close();
                 return false;
             })
        .def_property_readonly("closed", [](const Crate& c) { return !c.isOpen; })
        .def_property_readonly("host", [](const Crate& c) { return c.host.toStdString(); })
        .def("get", &Crate::get, py::arg("name"),
             "Reads one object ('outputMeasurementSenseVoltage.u0', 'sysDescr.0'): a Value with the MIB type and "
             "unit. NoAnswer when the crate does not answer, Error when it has no such object.")
        .def("set", &Crate::set, py::arg("name"), py::arg("value"),
             "Writes one object: a number, a value name of the MIB ('on') or, for an address, the dotted text. A "
             "value outside the MIB's range raises ValueError before anything is sent; the crate's refusal "
             "raises Refused. Returns the Value the crate holds afterwards (a value it held already is not "
             "sent again).")
        .def("show", &Crate::show,
             "Reads every crate object once (as zaxcontrol-cli show): a dict of Value by name; an object the "
             "crate gave no value for has value None and the reason in error.")
        .def(
            "monitor",
            [](py::object self, double interval, std::optional<long long> count, std::optional<double> seconds) {
                // A closed Crate raises Error before the arguments are checked.
                current(self);
                RoundPlan plan;
                if (!std::isfinite(interval) || interval <= 0 || interval > 86400)
                    raiseValue(QStringLiteral("interval takes seconds above 0 up to 86400, not %1").arg(interval));
                // Both may be omitted, which means no limit. count=0 and duration=0 are refused by
                // the checks below, since 0 is used internally as "no limit".
                if (count && seconds)
                    raiseValue(QStringLiteral("count and duration exclude each other"));
                if (count && *count < 1)
                    raiseValue(QStringLiteral("count takes a number of rounds from 1, not %1").arg(*count));
                if (seconds && (!std::isfinite(*seconds) || *seconds <= 0 || *seconds > 366 * 86400.0))
                    raiseValue(QStringLiteral("duration takes seconds above 0 up to a year, not %1").arg(*seconds));
                plan.interval = interval;
                // The checks above guarantee count is at least 1, so the cast to unsigned is
                // exact.
                plan.count = count ? static_cast<uint64_t>(*count) : 0;
                plan.duration = seconds ? *seconds : 0;
                // The Monitor prepares in its constructor, so a silent crate raises here and not
                // on the first record.
                return Monitor(self, plan);
            },
            py::arg("interval") = 1.0, py::arg("count") = py::none(), py::arg("duration") = py::none(),
            "Reads the outputs, fans and sensors in rounds, as zaxcontrol-cli monitor: a round every interval "
            "seconds, count rounds or for duration seconds (neither: until the loop ends or Ctrl-C). Yields one "
            "Record per item and round.")
        .def("__repr__", [](const Crate& c) {
            return "<zaxcontrol.Crate " + c.host.toStdString() + (c.isOpen ? "" : " closed") + ">";
        });

    // Registered with atexit so an open Crate is closed while the interpreter is still alive,
    // before static teardown.
    py::module_::import("atexit").attr("register")(py::cpp_function([] {
        if (openCrate)
            openCrate->close();
    }));
}
