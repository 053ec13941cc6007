// The Python module telocontrol: a supply as an object over TELOcontrol's core. It connects as
// the program does (device choice, transport, module search), names a channel's fields as the
// configuration file does, and polls with the monitor's own round, so that what a script sees is
// what the windows and telocontrol-cli see.
//
// The core keeps one supply in program-wide state (the link, the channel table, the device
// type), so a process holds one open Supply at a time; a lab runs one process per supply. Every
// exchange runs with the GIL released; the operator's questions of the core are answered here
// without waiting, and a Ctrl-C that arrives while the link waits ends the call with
// KeyboardInterrupt.

// pybind11 first: Python's headers use a name that Qt makes a keyword.
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "base/CommandLine.h"
#include "base/DebugLog.h"
#include "base/Globals.h"
#include "base/MessageBoxes.h"
#include "base/ProcessExit.h"
#include "base/ProgramState.h"
#include "base/UiHooks.h"
#include "channels/ChannelFields.h"
#include "channels/ChannelRecords.h"
#include "channels/ChannelSwitch.h"
#include "dialogs/FieldText.h"
#include "display/MeasurementLog.h"
#include "display/MonitorRounds.h"
#include "link/ChannelAccess.h"
#include "link/FrameProtocol.h"
#include "link/UsbDeviceList.h"
#include "link/UsbLink.h"
#include "psconfig/ConfigurationTransfer.h"
#include "shell/ChannelList.h"
#include "shell/Connect.h"
#include "usbxpress/UsbDevice.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace py = pybind11;
using namespace std::chrono;

namespace
{

// ---- exceptions (defined in Python, so that they carry attributes)

struct Exceptions {
    // The Python classes that errorClasses defines, filled in once by the module's init. Every
    // raise helper below reads them from here, so they must be set before any call can fail.
    py::object error, noAnswer, refused, alreadyOpen, fault;
};
// The object is allocated once and never deleted, so its py::object members are never destroyed
// during static destruction. They would otherwise drop Python references after the interpreter had
// finalized.
Exceptions& exceptions()
{
    static Exceptions* e = new Exceptions; // lives as long as the interpreter holds the module
    return *e;
}

// Sets the Python error indicator and throws error_already_set, which pybind11 turns back into
// that same Python exception when it crosses into Python. Only the message is passed, so a Refused
// or Fault raised this way keeps its extra attributes at None.
[[noreturn]] void raise(const py::object& type, const std::string& message)
{
    PyErr_SetString(type.ptr(), message.c_str());
    throw py::error_already_set();
}

// Calls the Refused class with all four arguments so that its __init__ stores field, value and
// code. It then sets that instance, not a fresh one built from a string, as the pending error.
[[noreturn]] void raiseRefused(const std::string& message, const std::string& field, const py::object& value,
                               const py::object& code)
{
    py::object exception = exceptions().refused(message, field, value, code);
    PyErr_SetObject(exceptions().refused.ptr(), exception.ptr());
    throw py::error_already_set();
}

// pybind11 translates py::value_error into Python's ValueError. Every argument check in this
// module goes through here, so all of them fail before any exchange with the supply.
[[noreturn]] void raiseValue(const std::string& message)
{
    throw py::value_error(message);
}

// ---- the operator of the core

// Answers the core's questions without anyone to ask: a box is kept as the reason of the
// failure it reports, the device choice follows open()'s argument, the "Communication Problem"
// dialog is cancelled after a few rounds (the call then fails as unanswered), or at once when
// Ctrl-C arrived.
class ModuleHooks : public UiHooks
{
public:
    // Each box is recorded as "caption: text", or as the bare text when the caption is empty, so
    // lastBox() can quote it in an exception. The answer picked declines or ends the question: OK
    // when it is the only button, Abort for abort/retry/ignore, No for yes/no, and Cancel for
    // anything else.
    int messageBox(const std::string& text, const std::string& caption, MsgButtons buttons, MsgIcon) override
    {
        boxes.push_back(caption.empty() ? text : caption + ": " + text);
        switch (buttons) {
        case MsgButtons::Ok: return IDOK;
        case MsgButtons::AbortRetryIgnore: return IDABORT;
        case MsgButtons::YesNo: return IDNO;
        default: return IDCANCEL;
        }
    }
    // Rebuilds the device listing on every call so that a failed open can show it. Entries in use
    // are listed with " (in use)" but never counted or chosen. With no choice, the first available
    // entry is taken, unless more than one is available. With a choice, an available entry matches
    // by serial or by its index as text. Example: entries 0 (available), 1 (in use), 2 (available)
    // give -1 for no choice, 2 for choice "2", and -1 for choice "1".
    int selectUsbDevice(const UsbDeviceEntry* entries, int count) override
    {
        listed.clear();
        int chosen = -1, available = 0;
        for (int i = 0; i < count; ++i) {
            listed.push_back(formatUsbDeviceLine(entries[i], i) + (entries[i].available ? "" : " (in use)"));
            if (!entries[i].available)
                continue;
            ++available;
            if (choice.empty() ? chosen < 0 : (choice == entries[i].serial || choice == std::to_string(i)))
                chosen = i;
        }
        // Without a choice, several supplies are no choice at all.
        if (choice.empty() && available > 1)
            return -1;
        return chosen;
    }
    // Each new dialog starts its count afresh, so every failing exchange gets the full number of
    // rounds.
    void showCommunicationDialog(const std::string&, const std::string&) override { round = 0; }
    // Returning true cancels the dialog. With rounds = 3, the calls after a show return false,
    // false, then true on the third. An interrupt cancels on the first call.
    bool processCommunicationDialog() override
    {
        if (interrupted())
            return true;
        return ++round >= rounds;
    }
    // Resets the count, so a dialog shown later does not inherit rounds used here.
    void closeCommunicationDialog() override { round = 0; }

    // Ctrl-C while the GIL is released: the Python handler runs here, and its exception is kept
    // for the caller (pending) and raised once the core call has returned.
    bool interrupted()
    {
        // Once an interrupt is pending, later polls in the same core call answer at once without
        // taking the GIL again. PyErr_CheckSignals needs the GIL, so it is acquired here from the
        // core thread. A default-constructed error_already_set fetches the error the signal
        // handler left set.
        if (pending)
            return true;
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0)
            pending.emplace();
        return pending.has_value();
    }

    // Set by open() from its serial argument; a Python number arrives here as its decimal text.
    std::string choice; // serial number or index; empty: the one available supply
    // The count of processCommunicationDialog calls before a dialog is cancelled. open() sets it
    // from dialog_rounds, which it bounds to 1 ... 1000.
    int rounds = 3;
    // Cleared at the start of each coreCall, so its last entry belongs to the latest core call.
    std::vector<std::string> boxes;
    // The listing from the last device choice, with " (in use)" marks; open() copies it into its
    // failure message.
    std::vector<std::string> listed;
    // Holds the exception that Ctrl-C raised while the GIL was released. coreCall resets it before
    // the work and rethrows it afterwards.
    std::optional<py::error_already_set> pending;

private:
    // Counts cancellation checks since the dialog was shown or closed.
    int round = 0;
};

// Never freed, like exceptions(), because pending may hold a Python exception object.
ModuleHooks& hooks()
{
    static ModuleHooks* h = new ModuleHooks;
    return *h;
}

// Runs core work with the GIL released, one call at a time; afterwards raises the
// KeyboardInterrupt (or whatever the signal handler raised) that arrived meanwhile.
std::mutex callMutex;
// Boxes and any interrupt left from an earlier call are cleared first. The GIL is released before
// the mutex is taken, because interrupted() takes the GIL while the mutex is held. A thread
// holding the GIL while waiting for the mutex would wait forever. The result goes into an optional
// so that it is built inside the released scope without needing a default constructor.
template <class F> auto coreCall(F&& work)
{
    hooks().boxes.clear();
    hooks().pending.reset();
    using R = decltype(work());
    std::optional<R> result;
    {
        py::gil_scoped_release nogil;
        std::lock_guard guard(callMutex);
        result.emplace(work());
    }
    // A pending interrupt wins over the core's result. The work's answer is dropped and the
    // handler's exception (usually KeyboardInterrupt) reaches the caller.
    if (hooks().pending) {
        py::error_already_set error = std::move(*hooks().pending);
        hooks().pending.reset();
        throw error;
    }
    // Catches a Ctrl-C that arrived after the last interrupted() check, or during work that never
    // polled.
    if (PyErr_CheckSignals() != 0)
        throw py::error_already_set();
    return std::move(*result);
}

// The text of the latest box from the current or last core call, or empty when that call showed
// none.
std::string lastBox()
{
    return hooks().boxes.empty() ? std::string() : hooks().boxes.back();
}

// Waits `seconds` in short steps with the GIL released; Ctrl-C ends it within 50 ms.
void pause(double seconds)
{
    // The seconds are converted to the steady clock's own ticks, so the deadline is not moved by
    // changes to the wall clock. A zero or negative wait returns without sleeping.
    const auto until = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(seconds));
    while (true) {
        const auto left = until - steady_clock::now();
        if (left <= steady_clock::duration::zero())
            break;
        {
            py::gil_scoped_release nogil;
            // Never sleeps longer than 50 ms at a time. Example: pause(0.12) sleeps 50, 50 and
            // then 20 ms, checking for signals after each.
            std::this_thread::sleep_for(std::min<steady_clock::duration>(left, milliseconds(50)));
        }
        // Checked with the GIL held again, since PyErr_CheckSignals needs it; a handler that
        // raises ends the wait.
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
    }
}

// ---- the open supply

class Supply;
// Not owning: Python owns each Supply through its holder. Set only by a successful open() and
// cleared by close(), it is the single slot behind the one-supply-per-process rule.
Supply* openSupply = nullptr;

// Reads the global deviceType, which connecting sets, so it answers for the supply that is open
// now.
bool hasTerminalVoltage()
{
    return deviceType == DEVICE_KV740 || deviceType == DEVICE_CRIX;
}

// One round of the monitor over `channels`: the records of the channels in that order, each made
// when its channel was polled.
std::vector<MeasurementRecord> pollRound(const std::vector<int>& channels)
{
    // A plan with a count of 1 makes runMonitor do a single round.
    MonitorPlan plan;
    plan.count = 1;
    MonitorRun run;
    std::vector<MeasurementRecord> records;
    records.reserve(channels.size());
    // Shared with runMonitor. Once the poll callback sets it, every later channel of the round is
    // answered as NoAnswer without an exchange.
    std::atomic<bool> stop{false};
    run.poll = [&](int channel) {
        // Ctrl-C between two channels ends the round; its records are dropped with it.
        if (stop.load() || hooks().interrupted()) {
            stop = true;
            return PollOutcome::NoAnswer;
        }
        return pollChannelOutcome(channel);
    };
    // Copies each record in the order runMonitor hands them over, which is the order of
    // `channels`.
    run.record = [&](const MeasurementRecord& record) {
        records.push_back(record);
        return true;
    };
    // Every record carries the supply's USB serial.
    run.supply = usbSerialText();
    run.hasTerminalVoltage = hasTerminalVoltage();
    MonitorClock clock;
    // runMonitor's own result is not used. When an interrupt is pending, coreCall throws here, and
    // the records gathered so far are dropped with it.
    coreCall([&] { return runMonitor(plan, channels, run, clock, stop); });
    return records;
}

// A Python handle on the single program-wide connection. Each object keeps its own isOpen flag,
// but only the object that openSupply points to tears down the link and the core's state.
class Supply
{
public:
    // Python's release of the object closes the supply too, so a Supply that is dropped without
    // close() still lets the link go.
    ~Supply() { close(); }

    // The order is: argument checks, device list parsing, state reset, transport and command line
    // set-up, hooks installed, then the search. Everything that can be refused is checked before
    // resetProgramState, so a bad argument leaves the core untouched.
    static std::unique_ptr<Supply> open(const std::optional<std::string>& device,
                                        const std::optional<py::object>& serial, bool calibration, int dialogRounds)
    {
        // Refused before anything else, so an open supply's link and state are never reset by a
        // second open.
        if (openSupply)
            raise(exceptions().alreadyOpen,
                  "the supply SN " + openSupply->serialText +
                      " is already open in this process; a process holds one supply at a time: close it "
                      "first, or drive each supply from a process of its own (multiprocessing)");
        // A count of 0 would never cancel a dialog, because processCommunicationDialog compares
        // with >= after incrementing; 1 cancels at the first check.
        if (dialogRounds < 1 || dialogRounds > 1000)
            raiseValue("dialog_rounds must be 1 ... 1000, not " + std::to_string(dialogRounds));
        std::vector<std::shared_ptr<usbx::Device>> devices;
        if (device) {
            std::string error;
            // Either an error text or an empty list refuses the device text. Both are reported
            // with the accepted forms.
            devices = usbx::devicesFromList(*device, &error);
            if (!error.empty() || devices.empty())
                raiseValue("no device in \"" + *device + "\"" + (error.empty() ? "" : ": " + error) +
                           " (sim:TYPE:CHANNELS[:SERIAL] or tty:PATH[:TYPE[:SERIAL]], ';' between)");
        }
        std::string choice;
        // Any Python object is accepted and turned into text: serial=2 becomes "2", which
        // selectUsbDevice compares with both the serial and the index.
        if (serial && !serial->is_none())
            choice = py::str(*serial);

        // The constructor is private, so std::make_unique cannot reach it; the pointer is wrapped
        // at once so that any exception below destroys it.
        auto supply = std::unique_ptr<Supply>(new Supply);
        // Clears whatever a previous supply left in the program-wide state before the transport is
        // chosen.
        resetProgramState();
        if (device)
            usbx::setDevices(std::move(devices));
        else
            usbx::configureFromEnvironment();
        usbx::setTimeoutOverride(usbx::environmentTimeout());
        // With argc 1 only the program name is parsed, so calibration mode depends only on whether
        // "-ac" is counted: 2 with calibration, 1 without.
        const char* argv[] = {"telocontrol", "-ac"};
        parseCommandLine(calibration ? 2 : 1, argv);
        hooks().choice = choice;
        hooks().rounds = dialogRounds;
        setUiHooks(&hooks());
        // Quiet: what went wrong reaches the caller as the exception (TELO_DEBUG_OUTPUT=stderr shows the log).
        debugLogger().consoleThreshold = 0;
        setTerminateHandler(nullptr); // a cancelled question fails the open, never ends Python

        ConnectResult connected = ConnectResult::NoDevice;
        try {
            // fCmdLine is the global that parseCommandLine just filled.
            connected = coreCall([] { return runConnectSequence(fCmdLine); });
        } catch (...) {
            // Ctrl-C during the search: nothing stays open.
            closeUsbLink();
            resetProgramState();
            setUiHooks(nullptr);
            throw;
        }
        if (connected != ConnectResult::Connected) {
            // The listing and the last box are copied before the teardown below, so that the
            // message reports what the search saw.
            const std::vector<std::string> listed = hooks().listed;
            const std::string box = lastBox();
            closeUsbLink();
            resetProgramState();
            setUiHooks(nullptr);
            // Only NoDevice counts as "no supply was opened" and raises Error; every other result
            // other than Connected raises NoAnswer as "no channel answered".
            std::string text = connected == ConnectResult::NoDevice ? "no supply was opened" : "no channel answered";
            if (!box.empty())
                text += ": " + box;
            // With no serial given, the refusal came from several available supplies, so the text
            // asks for serial=. With a serial given, the listing shows what could have matched.
            if (connected == ConnectResult::NoDevice && !listed.empty()) {
                text +=
                    choice.empty() ? "; several supplies are listed, choose one with serial=:" : "; listed devices:";
                for (const auto& line : listed)
                    text += "\n  " + line;
            }
            raise(connected == ConnectResult::NoDevice ? exceptions().error : exceptions().noAnswer, text);
        }
        // Only a successful search fills the serial and claims the slot. A failed open destroys
        // its Supply with openSupply unset, so its close() only clears the flag.
        supply->serialText = usbSerialText();
        openSupply = supply.get();
        return supply;
    }

    // Safe to call again, since the flag makes later calls return at once. The GIL is released and
    // the call mutex is taken, so a core call running in another thread finishes before the link
    // closes. The link closes before the state is reset and the hooks are detached.
    void close()
    {
        if (!isOpen)
            return;
        isOpen = false;
        if (openSupply == this) {
            {
                py::gil_scoped_release nogil;
                std::lock_guard guard(callMutex);
                closeUsbLink();
                resetProgramState();
                setUiHooks(nullptr);
            }
            openSupply = nullptr;
        }
    }

    // Every operation goes through here, so a closed Supply raises Error naming its serial instead
    // of reaching the core.
    void check() const
    {
        if (!isOpen)
            raise(exceptions().error, "the supply SN " + serialText + " is closed");
    }

    // Scans the channel table from 0 upward, so the channels come in ascending order, and only
    // those the search marked present are included.
    std::vector<int> presentChannels() const
    {
        std::vector<int> channels;
        for (int n = 0; n < channelCount; ++n)
            if (channelTable.channel[n].present())
                channels.push_back(n);
        return channels;
    }

    // The open check comes first, so a closed supply reports itself closed rather than a channel
    // error. A number out of range is told apart from a number in range that the search did not
    // find.
    void checkChannel(int n) const
    {
        check();
        if (n < 0 || n >= channelCount)
            raiseValue("channel " + std::to_string(n) + " is no channel number (0 ... 126)");
        if (!channelTable.channel[n].present())
            raiseValue("channel " + std::to_string(n) + " was not found on the supply SN " + serialText);
    }

    // None means every present channel. A given list is validated entry by entry and returned
    // unchanged, with its order and any repeats; an empty list gives an empty list.
    std::vector<int> channelList(const std::optional<std::vector<int>>& channels) const
    {
        check();
        if (!channels)
            return presentChannels();
        for (const int n : *channels)
            checkChannel(n);
        return *channels;
    }

    // True from construction, before the search. A failed open relies on close() seeing it set and
    // clearing it.
    bool isOpen = true;
    std::string serialText;

private:
    Supply() = default;
};

// The cast raises when the object is not a Supply, and check() raises when it is closed. Bindings
// call this before touching the core.
Supply& current(const py::object& owner)
{
    Supply& supply = owner.cast<Supply&>();
    supply.check();
    return supply;
}

// ---- fields

const ChannelField& fieldNamed(const std::string& name)
{
    // The name is looked up in the table first. When it is unknown, the error lists the short
    // names of only those fields that the current device type has.
    const ChannelField* field = findChannelField(name.c_str());
    if (!field) {
        std::string names;
        size_t count = 0;
        const ChannelField* fields = channelFields(count);
        for (size_t i = 0; i < count; ++i) {
            if (fieldOnDevice(fields[i], deviceType))
                names += (names.empty() ? "" : ", ") + channelFieldShortName(fields[i]);
        }
        raiseValue("unknown configuration field \"" + name + "\"; fields: " + names);
    }
    // The name is known but belongs to another device type; the message names this type's model.
    if (!fieldOnDevice(*field, deviceType))
        raiseValue(std::string("a ") + usbx::modelForType(static_cast<int>(deviceType)) +
                   " has no configuration field " + channelFieldShortName(*field));
    return *field;
}

// Scaled and Float32 fields become Python floats. Every other kind is truncated to an integer
// through long long.
py::object fieldValue(const YKR& channel, const ChannelField& field)
{
    const double value = channelFieldValue(channel, field);
    if (field.kind == FieldKind::Scaled || field.kind == FieldKind::Float32)
        return py::float_(value);
    return py::int_(static_cast<long long>(value));
}

// The text the field's reader takes for a Python number: integers as they are, reals in the
// shortest form that reads back the same.
std::string valueText(const ChannelField& field, const py::object& value)
{
    // The bool check must come first: Python's bool is a subclass of int and would otherwise pass
    // the integer check as 1 or 0.
    if (py::isinstance<py::bool_>(value))
        raiseValue(channelFieldShortName(field) + " takes a number, not " + std::string(py::repr(value)));
    // Python's own text keeps integers of any size; range checks are left to the field's reader.
    if (py::isinstance<py::int_>(value))
        return std::string(py::str(value));
    if (py::isinstance<py::float_>(value)) {
        const double number = value.cast<double>();
        if (!std::isfinite(number))
            raiseValue(channelFieldShortName(field) + ": " + std::string(py::repr(value)) + " is no finite number");
        // A float for an integral field must be whole: 5.0 becomes "5", while 5.5 raises. A float
        // for a Scaled or Float32 field is passed as numberText gives it.
        const bool integral = field.kind != FieldKind::Scaled && field.kind != FieldKind::Float32;
        if (integral && number != std::floor(number))
            raiseValue(channelFieldShortName(field) + " takes whole numbers, not " + std::string(py::repr(value)));
        return integral ? std::to_string(static_cast<long long>(number)) : numberText(number);
    }
    // Strings, None and any other type are refused here.
    raiseValue(channelFieldShortName(field) + " takes a number, not " + std::string(py::repr(value)));
}

// The raw value of a field's value on a channel with `exponent`, or ValueError naming the field,
// the value and the range.
uint32_t checkedRaw(const ChannelField& field, int exponent, const py::object& value)
{
    // The Python value is turned into the same text a dialog would read, then read with the given
    // exponent. A status other than Value means a refusal.
    const std::string text = valueText(field, value);
    const FieldTextValue read = readChannelFieldText(field, exponent, text.c_str());
    if (read.status != FieldTextStatus::Value) {
        const std::string name = channelFieldShortName(field);
        // The dialogs' words for a scaled value name neither the field nor the whole range.
        if (field.kind == FieldKind::Scaled && read.status != FieldTextStatus::NotANumber &&
            read.status != FieldTextStatus::Empty)
            raiseValue(name + ": " + text + " " + field.unit + " is out of range (" +
                       numberText(scaledMinimum(exponent)) + " ... " + numberText(scaledMaximum(exponent)) + " " +
                       field.unit + ")");
        raiseValue(fieldRefusalText(field, exponent, read, text.c_str(), name.c_str()));
    }
    return read.raw;
}

// A field without a setter, or one flagged as reference, can never be written. Any other field may
// still need the calibration flag on the command line for this device type.
void checkWritable(const ChannelField& field)
{
    if (!field.setter || (field.access & FIELD_REFERENCE))
        raiseValue(channelFieldShortName(field) + " is kept for reference and cannot be set");
    if (!fieldWritable(field, fCmdLine, deviceType))
        raiseValue(channelFieldShortName(field) +
                   " is changed only in calibration mode (Supply.open(..., calibration=True))");
}

// Reads the channel's configuration groups afresh (the exponents and the words whose parts are
// written come from the channel, not from the search's copy).
void readConfiguration(int n)
{
    // The user configuration is read only when the system read succeeded, since && stops at the
    // first failure. Either failure raises NoAnswer.
    YKR& channel = channelTable.channel[n];
    const bool read = coreCall([&] {
        return channel.MODULE_SYSTEM_CONFIG::read() == READ_OK && channel.MODULE_USER_CONFIG::read() == READ_OK;
    });
    if (!read)
        raise(exceptions().noAnswer, "the configuration of channel " + std::to_string(n) + " could not be read");
}

// Writes one field: checked against the field's range before anything is sent (with the
// exponent the search read), again with the exponent the channel holds now, then written.
void setField(int n, const std::string& name, const py::object& value)
{
    // The name and the writability are checked before any exchange. The first range check uses the
    // exponent the search read, so an obvious error costs nothing. Then the configuration is read
    // again, and the raw value is recomputed with the exponent the channel holds now; only that
    // second raw value is sent.
    YKR& channel = channelTable.channel[n];
    const ChannelField& field = fieldNamed(name);
    checkWritable(field);
    checkedRaw(field, channelFieldExponent(channel, field), value);
    readConfiguration(n);
    const uint32_t raw = checkedRaw(field, channelFieldExponent(channel, field), value);
    // Cleared so that a failure which sets no code shows up as 0, which is treated as no reply.
    setLastErrorCode(0);
    const bool taken = coreCall([&] { return setChannelField(channel, field, raw); });
    if (taken)
        return;
    const uint32_t code = lastErrorCode();
    const std::string what = "channel " + std::to_string(n) + " " + channelFieldShortName(field) + " = " +
                             channelFieldValueText(channel, field, raw);
    // Both ERROR_NO_REPLY and an unset code mean nothing is known of what the supply did, so
    // NoAnswer is raised instead of Refused.
    if (code == ERROR_NO_REPLY || code == 0)
        raise(exceptions().noAnswer, what + ": no reply from the supply");
    // Sixteen bytes hold "0x", up to eight hex digits of a 32-bit code and the terminator; code 26
    // prints as 0x1A.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", code);
    const std::string box = lastBox();
    // Refused carries the caller's own Python value, not the converted raw value, together with
    // the code as a Python int.
    raiseRefused(what + " refused with result code " + hex + (box.empty() ? "" : " (" + box + ")"),
                 channelFieldShortName(field), value, py::int_(code));
}

// The channel number is mapped to its module address. A refusal raises Refused with no code,
// because switching sends none. Every other result except Switched raises NoAnswer.
void switchChannel(int n, bool on)
{
    const SwitchResult result = coreCall([&] {
        return sendSwitchCommand(channelModule(static_cast<unsigned>(n)), on ? COMMAND_WORD_ON : COMMAND_WORD_OFF);
    });
    const std::string what = "channel " + std::to_string(n) + (on ? " on" : " off");
    if (result == SwitchResult::Refused)
        raiseRefused("the supply refused to switch " + what, "switch", py::str(on ? "on" : "off"), py::none());
    if (result != SwitchResult::Switched)
        raise(exceptions().noAnswer, "no reply from the supply: " + what + " was not switched");
}

// Same outcome rules as switchChannel, but with the address given directly: all channels at once,
// or a group number.
void switchModule(uint8_t module, bool on, const std::string& what)
{
    const SwitchResult result =
        coreCall([&] { return sendSwitchCommand(module, on ? COMMAND_WORD_ON : COMMAND_WORD_OFF); });
    if (result == SwitchResult::Refused)
        raiseRefused("the supply refused to switch " + what + (on ? " on" : " off"), "switch",
                     py::str(on ? "on" : "off"), py::none());
    if (result != SwitchResult::Switched)
        raise(exceptions().noAnswer, "no reply from the supply: " + what + " was not switched");
}

// ---- measurements

py::object utcTime(system_clock::time_point time)
{
    // Kept past the interpreter's end: never released at exit, after Python is gone.
    static py::object& datetime = *new py::object(py::module_::import("datetime"));
    // Seconds since the epoch as a double. fromtimestamp with timezone.utc gives an aware
    // datetime, independent of the machine's local zone.
    const double seconds = duration<double>(time.time_since_epoch()).count();
    const py::object utc = datetime.attr("timezone").attr("utc");
    return datetime.attr("datetime").attr("fromtimestamp")(seconds, utc);
}

// A record whose channel did not answer yields None instead of the field's content.
template <class T> py::object whenAnswered(const MeasurementRecord& r, T value)
{
    return r.answered ? py::cast(value) : py::none();
}

// Polls a single channel as a one-channel monitor round; empty only when that round produced no
// record.
std::optional<MeasurementRecord> measureOne(int n)
{
    std::vector<MeasurementRecord> records = pollRound({n});
    return records.empty() ? std::nullopt : std::optional<MeasurementRecord>(records.front());
}

// The failures of a status word that end a ramp: anything the supervision reports, inhibit, a
// failed self test, the channel's own communication time-out. A sense voltage below its minimum
// is one only once the voltage no longer rises.
bool statusFault(uint16_t status)
{
    // Any of these bits is a failure on its own. Below-minimum sense voltage counts only without
    // the ramp-up bit. Example: USENSE_MIN with UP is a channel still rising and is not a fault;
    // USENSE_MIN alone is a fault.
    const uint16_t failures = STATUS_INHIBIT | STATUS_SELFTEST_FAILED | STATUS_TIMEOUT | STATUS_POWER_MAX |
                              STATUS_USENSE_MAX | STATUS_UMODULE_MAX | STATUS_IMODULE_MAX | STATUS_TEMPERATURE_MAX;
    return (status & failures) || ((status & STATUS_USENSE_MIN) && !(status & STATUS_UP));
}

// ---- the monitor's iterator

class Monitor
{
public:
    // The schedule is started at construction. The owner reference keeps the Python Supply alive,
    // and checkable, for as long as the iterator exists.
    Monitor(py::object owner, const MonitorPlan& plan, std::vector<int> channels)
        : owner(std::move(owner)), schedule(plan, steady_clock::now()), channels(std::move(channels))
    {
    }

    // A round is polled only when the previous round's records have all been handed out. Each call
    // then returns one record in channel order.
    MeasurementRecord next()
    {
        if (buffer.empty()) {
            // The supply is checked before the wait and again after it, because the wait releases
            // the GIL and other Python threads may close the supply meanwhile.
            current(owner);
            // A plan bounded by count or duration ends the iteration here once the schedule says
            // it is done.
            if (schedule.finished())
                throw py::stop_iteration();
            const double wait = duration<double>(schedule.due() - steady_clock::now()).count();
            if (wait > 0)
                pause(wait);
            current(owner);
            // Bracketing the round with begin and end is what the schedule uses for its round
            // count and for overran.
            schedule.begin(steady_clock::now());
            std::vector<MeasurementRecord> round = pollRound(channels);
            schedule.end(steady_clock::now());
            buffer.assign(round.begin(), round.end());
            // A round that yielded no records ends the iteration instead of returning nothing.
            if (buffer.empty())
                throw py::stop_iteration();
        }
        MeasurementRecord record = buffer.front();
        buffer.pop_front();
        return record;
    }

    // Both are read from the schedule, so they count rounds the iterator began, including one
    // whose records are still buffered.
    uint64_t rounds() const { return schedule.rounds(); }
    bool overran() const { return schedule.overran(); }

private:
    py::object owner;
    RoundSchedule schedule;
    std::vector<int> channels;
    std::deque<MeasurementRecord> buffer;
};

MonitorPlan monitorPlan(double interval, const std::optional<long long>& count, const std::optional<double>& seconds)
{
    MonitorPlan plan;
    if (!std::isfinite(interval) || interval <= 0 || interval > 86400)
        raiseValue("interval takes seconds above 0 up to 86400, not " + numberText(interval));
    plan.interval = duration_cast<nanoseconds>(duration<double>(interval));
    // Only one bound may be given. When neither is given, the plan keeps its defaults.
    if (count && seconds)
        raiseValue("count and duration exclude each other");
    if (count) {
        if (*count < 1)
            raiseValue("count takes a number of rounds from 1, not " + std::to_string(*count));
        plan.count = static_cast<uint64_t>(*count);
    }
    if (seconds) {
        // Duration has the same checks as the interval, with an upper bound of 366 days in
        // seconds.
        if (!std::isfinite(*seconds) || *seconds <= 0 || *seconds > 366 * 86400.0)
            raiseValue("duration takes seconds above 0 up to a year, not " + numberText(*seconds));
        plan.duration = duration_cast<nanoseconds>(duration<double>(*seconds));
    }
    return plan;
}

// ---- channels as objects

struct Channel {
    // The Python Supply object, so that a Channel keeps its supply alive and sees it closed.
    py::object owner;
    int number;

    // Every use re-validates: a closed supply raises Error, and a number the search did not find
    // raises ValueError.
    Supply& supply() const
    {
        Supply& s = current(owner);
        s.checkChannel(number);
        return s;
    }
    // Indexes the program-wide table without checks; each binding calls supply() before it.
    YKR& record() const { return channelTable.channel[number]; }
};

// Python source executed in the module's namespace, so the exceptions are ordinary Python classes
// that can carry attributes. Refused keeps field, value and code; Fault keeps the measurement.
const char* const errorClasses = R"py(
class Error(RuntimeError):
    """A supply could not be opened or used (the base of the module's own exceptions)."""


class NoAnswer(Error):
    """The supply gave no valid reply: nothing is known of what it did."""


class Refused(Error):
    """The supply answered and refused: `field`, `value` and the supply's result `code`
    (None where the supply sends no code, as for switching)."""

    def __init__(self, message, field=None, value=None, code=None):
        super().__init__(message)
        self.field = field
        self.value = value
        self.code = code


class AlreadyOpen(Error):
    """A supply is open in this process already: one process holds one supply at a time."""


class Fault(Error):
    """A channel reported a failure (or switched itself off) while it was waited for;
    `measurement` is the reading that showed it."""

    def __init__(self, message, measurement=None):
        super().__init__(message)
        self.measurement = measurement
)py";

} // namespace

// The exception classes are created and stored first, because every later binding raises through
// them.
PYBIND11_MODULE(telocontrol, m)
{
    m.doc() = "Power supplies of VARNOK over USB (or their simulators): channels, configuration fields, "
              "measurements, configuration files.\n\n"
              "One process holds one open Supply at a time (the program's state is the supply's); drive "
              "several supplies from one process each. A Supply is used from one thread at a time.";

    // exec defines the classes directly in the module's __dict__, so they are found as
    // telocontrol.Error and so on, and can be fetched with m.attr.
    py::dict scope = m.attr("__dict__");
    py::exec(errorClasses, scope);
    exceptions().error = m.attr("Error");
    exceptions().noAnswer = m.attr("NoAnswer");
    exceptions().refused = m.attr("Refused");
    exceptions().alreadyOpen = m.attr("AlreadyOpen");
    exceptions().fault = m.attr("Fault");

    // A record that did not answer gives None for each value read through whenAnswered, while
    // channel, supply and time are always filled.
    py::class_<MeasurementRecord>(m, "Measurement",
                                  "One channel's measurement of one poll, as the monitor records it. A channel "
                                  "that did not answer has ok False and no values (None).")
        .def_property_readonly(
            "ok", [](const MeasurementRecord& r) { return r.answered; }, "True when the channel answered this poll")
        .def_property_readonly("channel", [](const MeasurementRecord& r) { return r.channel; })
        .def_property_readonly(
            "supply", [](const MeasurementRecord& r) { return r.supply; }, "the supply's USB serial number")
        .def_property_readonly(
            "time", [](const MeasurementRecord& r) { return utcTime(r.time); },
            "when the channel was polled (UTC, aware datetime)")
        .def_property_readonly(
            "sense_voltage", [](const MeasurementRecord& r) { return whenAnswered(r, r.senseVoltage); },
            "volts at the sense lines")
        .def_property_readonly(
            "terminal_voltage",
            [](const MeasurementRecord& r) {
                // Both branches are made py::object, so the conditional has one type; an absent
                // optional becomes None.
                return r.terminalVoltage ? py::cast(*r.terminalVoltage) : py::object(py::none());
            },
            "volts at the terminals; None where the type measures none or the channel sent only a state")
        .def_property_readonly(
            "terminal_state",
            [](const MeasurementRecord& r) {
                // An empty state becomes None rather than an empty value.
                return r.terminalState ? py::cast(r.terminalState) : py::object(py::none());
            },
            "'OK' or 'FAIL' when the channel reported the terminal voltage only as in order or failed")
        .def_property_readonly(
            "current", [](const MeasurementRecord& r) { return whenAnswered(r, r.current); }, "amperes")
        .def_property_readonly(
            "temperature",
            [](const MeasurementRecord& r) {
                return r.temperature ? py::cast(*r.temperature) : py::object(py::none());
            },
            "hot-spot temperature in degrees Celsius")
        .def_property_readonly(
            "temperature_state",
            [](const MeasurementRecord& r) {
                return r.temperatureState ? py::cast(r.temperatureState) : py::object(py::none());
            },
            "'OK' or 'FAIL' when the channel reported the temperature only as in order or failed")
        .def_property_readonly(
            "on", [](const MeasurementRecord& r) { return whenAnswered(r, (r.status & STATUS_ON) != 0); },
            "output on (status bit 0)")
        .def_property_readonly(
            "status", [](const MeasurementRecord& r) { return whenAnswered(r, r.status); }, "the status word")
        .def_property_readonly(
            "flags",
            [](const MeasurementRecord& r) {
                // None for an unanswered record; otherwise the words for the set bits, in
                // statusFlagWords' order.
                if (!r.answered)
                    return py::object(py::none());
                py::list words;
                for (const char* word : statusFlagWords(r.status))
                    words.append(word);
                return py::object(words);
            },
            "the meanings of the status word's set bits, lowest bit first ('output on', ...)")
        .def(
            "csv", [](const MeasurementRecord& r) { return csvLine(r); },
            "the record as a line of telocontrol-cli monitor's CSV (with its line feed)")
        .def(
            "json", [](const MeasurementRecord& r) { return jsonLine(r); },
            "the record as a line of telocontrol-cli monitor's JSON lines (with its line feed)")
        .def(
            "as_dict",
            [](const MeasurementRecord& r) {
                // Parsing the JSON line gives the dict the same keys and values as
                // telocontrol-cli's JSON lines. The loads function is fetched once and never
                // freed.
                static py::object& loads = *new py::object(py::module_::import("json").attr("loads"));
                return loads(jsonLine(r));
            },
            "the record with the names and values of telocontrol-cli monitor's JSON lines")
        .def_static("csv_header", &csvHeader, "the CSV header line of telocontrol-cli monitor")
        .def("__repr__", [](const MeasurementRecord& r) {
            // The trailing line feed of the JSON line is dropped, so the repr stays on one line.
            std::string line = jsonLine(r);
            line.pop_back();
            return "<Measurement " + line + ">";
        });

    // A Channel holds only its owner and number; every method reaches the live record through
    // them.
    py::class_<Channel>(m, "Channel", "A present channel of the open supply.")
        .def_property_readonly(
            "number", [](const Channel& c) { return c.number; }, "the channel number 0 ... 126")
        .def_property_readonly(
            "serial",
            [](const Channel& c) {
                // Called only for its checks; the result is not needed.
                c.supply();
                return c.record().slotSerial;
            },
            "the channel's serial number (-1 while it was not read)")
        .def_property_readonly(
            "firmware",
            [](const Channel& c) {
                c.supply();
                char text[64];
                // versionText fills a fixed 64-byte buffer from what the search read.
                c.record().versionText(text, sizeof text);
                return std::string(text);
            },
            "firmware name and version as read at the search")
        .def(
            "get",
            [](const Channel& c, const std::string& name) {
                // The name is resolved before the read, so an unknown field fails without an
                // exchange. The configuration is read fresh, so the value is the channel's current
                // one.
                c.supply();
                const ChannelField& field = fieldNamed(name);
                readConfiguration(c.number);
                return fieldValue(c.record(), field);
            },
            py::arg("name"),
            "One configuration field, read from the channel now, named as the configuration file names it "
            "('rampUp', 'unom', 'ErrorAction.power', 'Configuration.maxUSense', 'Calibration.calUSen.gain'; "
            "a name without its element is the User attribute). Volts, amperes, V/s, W, degrees Celsius.")
        .def(
            "config",
            [](const Channel& c) {
                // One read of both configuration groups serves every field. Only fields of the
                // current device type are included, keyed by the names get() and set() take.
                c.supply();
                readConfiguration(c.number);
                py::dict fields;
                size_t count = 0;
                const ChannelField* table = channelFields(count);
                for (size_t i = 0; i < count; ++i) {
                    if (fieldOnDevice(table[i], deviceType))
                        fields[py::str(channelFieldShortName(table[i]))] = fieldValue(c.record(), table[i]);
                }
                return fields;
            },
            "Every configuration field of the channel's type, read from the channel now, as a dict by the names "
            "get() and set() take.")
        .def(
            "set",
            [](const Channel& c, const std::string& name, const py::object& value) {
                // setField does its own range checks and re-read; this only checks the supply and
                // the channel first.
                c.supply();
                setField(c.number, name, value);
            },
            py::arg("name"), py::arg("value"),
            "Writes one configuration field (names and units as get()). A value beyond the field's range raises "
            "ValueError before anything is sent; the supply's refusal raises Refused, no reply NoAnswer. The "
            "factory fields (Configuration, Calibration) need calibration mode.")
        .def(
            "on",
            [](const Channel& c) {
                // Refused and NoAnswer come from switchChannel.
                c.supply();
                switchChannel(c.number, true);
            },
            "Switches the channel on.")
        .def(
            "off",
            [](const Channel& c) {
                // Same outcome rules as on().
                c.supply();
                switchChannel(c.number, false);
            },
            "Switches the channel off (with its ramp down unless its flags say otherwise).")
        .def(
            "measure",
            [](const Channel& c) {
                // A one-channel round.
                c.supply();
                std::optional<MeasurementRecord> record = measureOne(c.number);
                return *record;
            },
            "Polls the channel once. A channel that does not answer gives a Measurement with ok False and no "
            "values.")
        .def(
            "ramp_to",
            [](const Channel& c, double volts, std::optional<double> rate, double timeout,
               std::optional<double> tolerance, bool switchOn) {
                // All arguments are checked before anything is written. That covers timeout,
                // tolerance, whether unom can be written, unom's range with the exponent the
                // search read, and the rate's range with exponent 0. A bad value therefore leaves
                // the channel untouched.
                c.supply();
                if (!std::isfinite(timeout) || timeout <= 0)
                    raiseValue("timeout takes seconds above 0, not " + numberText(timeout));
                if (tolerance && (!std::isfinite(*tolerance) || *tolerance <= 0))
                    raiseValue("tolerance takes volts above 0, not " + numberText(*tolerance));
                const ChannelField& unom = fieldNamed("unom");
                checkWritable(unom);
                checkedRaw(unom, channelFieldExponent(c.record(), unom), py::float_(volts));
                if (rate)
                    checkedRaw(fieldNamed("rampUp"), 0, py::float_(*rate));
                // The default tolerance is 1 % of the target, at least 50 mV. For 1000 V the
                // result is 10 V; for 2 V, 1 % is 0.02, so 0.05 applies.
                const double within = tolerance ? *tolerance : std::max(0.05, std::fabs(volts) * 0.01);
                // Writes go in the order rampUp, rampDown, unom, then switching on. A failure
                // part-way leaves the writes before it on the channel.
                if (rate) {
                    setField(c.number, "rampUp", py::float_(*rate));
                    setField(c.number, "rampDown", py::float_(*rate));
                }
                setField(c.number, "unom", py::float_(volts));
                if (switchOn)
                    switchChannel(c.number, true);
                const auto deadline =
                    steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(timeout));
                std::optional<MeasurementRecord> last;
                // At least one measurement is taken before the deadline is checked, and
                // measurements come about 0.1 s apart plus the poll time.
                while (true) {
                    last = measureOne(c.number);
                    if (last && last->answered) {
                        const bool ramping = last->status & (STATUS_UP | STATUS_DOWN);
                        // With switch_on, an output found off counts as a failure. Without it,
                        // only the status failures count.
                        if (statusFault(last->status) || (switchOn && !(last->status & STATUS_ON))) {
                            std::string words;
                            for (const char* word : statusFlagWords(last->status)) {
                                // "output on" is left out of the failure words. An output that is
                                // off with no failure bits is therefore reported as "switched
                                // off".
                                if (std::strcmp(word, "output on") != 0)
                                    words += (words.empty() ? "" : ", ") + std::string(word);
                            }
                            std::string text = "channel " + std::to_string(c.number) + " failed while ramping to " +
                                               numberText(volts) + " V: " + (words.empty() ? "switched off" : words);
                            // Fault gets the failing Measurement as its measurement attribute.
                            py::object exception = exceptions().fault(text, py::cast(*last));
                            PyErr_SetObject(exceptions().fault.ptr(), exception.ptr());
                            throw py::error_already_set();
                        }
                        // Success needs both conditions: the ramp bits clear and the sense voltage
                        // within tolerance. A reading that passes through the window while still
                        // ramping does not end the wait.
                        if (!ramping && std::fabs(last->senseVoltage - volts) <= within)
                            return *last;
                    }
                    if (steady_clock::now() >= deadline)
                        break;
                    pause(0.1);
                }
                std::string text = "channel " + std::to_string(c.number) + " did not reach " + numberText(volts) +
                                   " V within " + numberText(timeout) + " s";
                // The timeout message ends with the last answered reading and all its status
                // words, or with a note that the channel never answered.
                if (last && last->answered) {
                    text += " (last reading " + numberText(last->senseVoltage) + " V";
                    for (const char* word : statusFlagWords(last->status))
                        text += std::string(", ") + word;
                    text += ")";
                } else
                    text += " (the channel did not answer)";
                PyErr_SetString(PyExc_TimeoutError, text.c_str());
                throw py::error_already_set();
            },
            py::arg("volts"), py::arg("rate") = py::none(), py::arg("timeout") = 30.0,
            py::arg("tolerance") = py::none(), py::arg("switch_on") = true,
            "Sets the nominal voltage (and with rate the ramp up and down speed in V/s), switches the channel on "
            "and waits until its sense voltage is within tolerance of the target (default 1 % of it, at least "
            "50 mV) and no longer ramps. Returns that Measurement. Raises Fault when the channel reports a "
            "failure or switches itself off, TimeoutError after timeout seconds; Ctrl-C ends the wait.")
        .def("__repr__", [](const Channel& c) { return "<telocontrol.Channel U" + std::to_string(c.number) + ">"; });

    // __iter__ returns the object itself, so a Monitor can be iterated only once; StopIteration
    // from next() ends a for loop.
    py::class_<Monitor>(m, "Monitor", "The records of a monitoring run, one per channel and round; iterate over it.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &Monitor::next)
        .def_property_readonly("rounds", &Monitor::rounds, "rounds begun so far")
        .def_property_readonly("overran", &Monitor::overran,
                               "True once a round took longer than the interval (rounds then follow without pause)");

    // open() returns a unique_ptr, which pybind11 takes as the Python object's holder; releasing
    // that object runs ~Supply.
    py::class_<Supply>(m, "Supply",
                       "An open power supply. Use Supply.open(); close() or a with block ends it. One Supply is "
                       "open per process at a time, used from one thread at a time.")
        .def_static("open", &Supply::open, py::arg("device") = py::none(), py::arg("serial") = py::none(),
                    py::arg("calibration") = false, py::arg("dialog_rounds") = 3,
                    "Opens a supply and searches its channels, as TELOcontrol does. device: a TELO_USB text "
                    "('sim:16:0-3', 'tty:/dev/pts/3', several separated by ';'); None: TELO_USB of the environment, "
                    "else the supplies attached to the machine. serial: the serial number (or index) to choose "
                    "when several are listed. calibration: calibration mode (-ac), which the factory fields need. "
                    "dialog_rounds: retries of a failing exchange once the silent ones are used up. Raises "
                    "AlreadyOpen while another supply is open in this process, Error when no supply opened, "
                    "NoAnswer when no channel answered.")
        .def("close", &Supply::close, "Closes the supply (the channels stay as they are).")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__",
             [](Supply& s, py::args) {
                 // Returning false lets an exception from the with block propagate after the
                 // supply is closed.
                 s.close();
                 return false;
             })
        .def_property_readonly("closed", [](const Supply& s) { return !s.isOpen; })
        .def_property_readonly(
            "serial",
            [](py::object self) {
                // The open check comes first, so a closed supply raises instead of returning its
                // serial.
                current(self);
                return self.cast<Supply&>().serialText;
            },
            "the USB serial number")
        .def_property_readonly(
            "type_name",
            [](py::object self) {
                current(self);
                return std::string(usbx::modelForType(static_cast<int>(deviceType)));
            },
            "KV740, VQZ, CRIX, BZN or DRO4")
        .def_property_readonly(
            "device_type",
            [](py::object self) {
                current(self);
                return deviceType;
            },
            "16 KV740, 17 VQZ, 18 CRIX, 21 BZN, 22 DRO4")
        .def_property_readonly(
            "calibration",
            [](py::object self) {
                current(self);
                // Read from the command line flags parsed at open().
                return (fCmdLine & CMD_CALIBRATION) != 0;
            },
            "True in calibration mode")
        .def_property_readonly(
            "channels",
            [](py::object self) {
                // Each Channel keeps a reference to this Supply object.
                std::vector<Channel> list;
                for (const int n : current(self).presentChannels())
                    list.push_back(Channel{self, n});
                return list;
            },
            "the channels the search found, by number")
        .def(
            "channel",
            [](py::object self, int n) {
                // An invalid or absent number raises before a Channel is built.
                current(self).checkChannel(n);
                return Channel{self, n};
            },
            py::arg("number"), "The present channel of this number; ValueError for one the search did not find.")
        .def(
            "measure",
            [](py::object self, std::optional<std::vector<int>> channels) {
                // channelList raises for any number that is not present, before polling.
                const std::vector<int> list = current(self).channelList(channels);
                return pollRound(list);
            },
            py::arg("channels") = py::none(),
            "Polls the channels (default every present one) once, as one round of the monitor: a list of "
            "Measurement in the channels' order.")
        .def(
            "monitor",
            [](py::object self, double interval, std::optional<long long> count, std::optional<double> duration,
               std::optional<std::vector<int>> channels) {
                // The plan is validated before the supply state; an empty channel list is refused,
                // since it would give rounds with no records.
                const MonitorPlan plan = monitorPlan(interval, count, duration);
                std::vector<int> list = current(self).channelList(channels);
                if (list.empty())
                    raiseValue("the supply has no channel to poll");
                return Monitor(self, plan, std::move(list));
            },
            py::arg("interval") = 1.0, py::arg("count") = py::none(), py::arg("duration") = py::none(),
            py::arg("channels") = py::none(),
            "Polls in rounds, as telocontrol-cli monitor does: a round every interval seconds (a late round "
            "starts the next at once), count rounds or for duration seconds (neither: until the loop ends or "
            "Ctrl-C). Yields one Measurement per channel and round.")
        .def(
            "switch_all",
            [](py::object self, bool on) {
                // One command to the module address for all channels.
                current(self);
                switchModule(MODULE_ALL_CHANNELS, on, "all channels");
            },
            py::arg("on"), "Switches every channel on or off with one command.")
        .def(
            "switch_group",
            [](py::object self, int group, bool on) {
                current(self);
                // Group 0 is refused, and so is anything that does not fit the 1 ... 127 range
                // before the cast to a byte.
                if (group < 1 || group > 127)
                    raiseValue("group takes 1 ... 127, not " + std::to_string(group));
                switchModule(static_cast<uint8_t>(group), on, "group " + std::to_string(group));
            },
            py::arg("group"), py::arg("on"), "Switches the channels of a group (User.idGroup) on or off.")
        .def(
            "save",
            [](py::object self, const std::string& path) {
                current(self);
                // When the file was not written, the error depends on the cause. Failed channels
                // mean a channel did not answer, which raises NoAnswer; otherwise the file itself
                // failed, which raises OSError.
                const TransferResult result = coreCall([&] { return saveSupplyConfiguration(path); });
                if (!result.fileOk) {
                    const std::string text = path + " not saved: " + result.error;
                    if (!result.failed.empty())
                        raise(exceptions().noAnswer, text);
                    PyErr_SetString(PyExc_OSError, text.c_str());
                    throw py::error_already_set();
                }
                return result.done;
            },
            py::arg("path"),
            "Writes every present channel's calibration, limits and user configuration to a configuration file "
            "(.pscfg), as telocontrol-cli save. Returns the channels saved. A channel that does not answer "
            "leaves the file as it was (NoAnswer).")
        .def(
            "restore",
            [](py::object self, const std::string& path, bool userOnly, bool user, bool configuration, bool calibration,
               std::optional<int> fromChannel, std::optional<std::vector<int>> to) {
                current(self);
                // user_only cannot be combined with the factory groups. from_channel must be a
                // channel number.
                if (userOnly && (configuration || calibration))
                    raiseValue("user_only excludes configuration and calibration");
                if (fromChannel && (*fromChannel < 0 || *fromChannel > 126))
                    raiseValue("from_channel takes 0 ... 126, not " + std::to_string(*fromChannel));
                RestoreRequest request;
                // user_only is folded into user. An absent from_channel is passed as -1, and an
                // absent `to` leaves toGiven false.
                request.user = user || userOnly;
                request.configuration = configuration;
                request.calibration = calibration;
                request.fromChannel = fromChannel ? *fromChannel : -1;
                if (to) {
                    request.toGiven = true;
                    request.to = *to;
                }
                std::vector<int> channels;
                std::string refusal;
                // prepareRestore checks the request against the open supply and fills in the
                // target channels; its refusal text becomes the ValueError.
                if (!prepareRestore(request, channels, refusal))
                    raiseValue(refusal);
                const TransferResult result = coreCall([&] { return readSupplyConfiguration(path, channels); });
                // A file that cannot be read or parsed raises OSError before any channel is
                // reported.
                if (!result.fileOk) {
                    const std::string text = "Error in configuration file \"" + path + "\": " + result.error;
                    PyErr_SetString(PyExc_OSError, text.c_str());
                    throw py::error_already_set();
                }
                py::list lines;
                for (const ChannelReport& report : result.reports)
                    for (const std::string& line : reportLines(report))
                        lines.append(line);
                // The report lines are gathered first, so that an incomplete restore raises Error
                // with every line. A complete restore returns the same lines.
                if (!result.complete()) {
                    std::string text = "not every channel was restored completely from " + path + ":";
                    for (const auto& line : lines)
                        text += "\n  " + std::string(py::str(line));
                    raise(exceptions().error, text);
                }
                return lines;
            },
            py::arg("path"), py::arg("user_only") = false, py::kw_only(), py::arg("user") = false,
            py::arg("configuration") = false, py::arg("calibration") = false, py::arg("from_channel") = py::none(),
            py::arg("to") = py::none(),
            "Copies groups of a configuration file onto the channels, as telocontrol-cli restore: the user data "
            "by default (user_only=True says so), configuration and calibration data in calibration mode; from "
            "file channel from_channel (default the same number) to the channels `to` (default every present "
            "one). Returns the report lines; raises Error with them when a channel was not copied completely.")
        .def("__repr__", [](const Supply& s) {
            // Shows the serial even after closing, marked " closed".
            return std::string("<telocontrol.Supply SN ") + s.serialText + (s.isOpen ? "" : " closed") + ">";
        });

    // A supply left open is closed when the interpreter ends, so that the link is let go.
    py::module_::import("atexit").attr("register")(py::cpp_function([] {
        // Registered with atexit, so a supply left open is closed while the interpreter is still
        // alive. close() needs that, since it releases the GIL and destroys no Python objects
        // after finalization.
        if (openSupply)
            openSupply->close();
    }));
}
