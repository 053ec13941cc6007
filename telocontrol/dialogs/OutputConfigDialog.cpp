/*
 * Builds and drives the per-channel output configuration dialog in one of two layouts, standard or
 * alternative template, and moves values between the dialog's controls and the channel record.
 * showValues fills every table field the operator is not editing from the record, rereading it
 * from the device on request, and sets which controls may change. applyValues parses all edited
 * texts first and refuses the whole apply on the first bad one; it then writes the other values,
 * the flag word, the failure-action combos and the nominal values last. command runs that apply
 * under a LinkClaim before switching the output, and the file-scope pointer current holds the
 * single open dialog that toggle, open and dialog act on.
 */
#include "dialogs/OutputConfigDialog.h"

#include "base/CommandLine.h"
#include "base/Globals.h"
#include "base/MessageBoxes.h"
#include "base/UiHooks.h"
#include "channels/ChannelFields.h"
#include "channels/ChannelNotices.h"
#include "channels/ChannelRecords.h"
#include "channels/ChannelSwitch.h"
#include "dialogs/FieldText.h"
#include "dialogs/QtDialogHelpers.h"
#include "dialogs/QtWindowNotices.h"
#include "link/ChannelAccess.h"
#include "link/FrameProtocol.h"
#include "link/UsbLink.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

// Raw values of the terminal voltage and the temperature that are no measurement: the channel
// reports a supervised value as in order or as failed.
constexpr int RAW_OK = -32768;
constexpr int RAW_FAIL = 32767;

// Sets a control's text only when it differs, so that a refresh after every poll does not reset
// a selection or the scroll position of a multi-line field.
void setStatusText(QWidget* dialog, int id, const char* format, ...) __attribute__((format(printf, 3, 4)));
// A missing control is skipped silently. The text is formatted into 1024 bytes, and longer output
// is cut by vsnprintf. When the current text cannot be read (a negative result), the new text is
// set anyway rather than compared.
void setStatusText(QWidget* dialog, int id, const char* format, ...)
{
    if (!dialogItem(dialog, id))
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    char current[1024];
    if (getItemText(dialog, id, current, sizeof current) >= 0 && std::string(current) == text)
        return;
    setItemTextF(dialog, id, "%s", text);
}

void append(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Each piece is formatted into 256 bytes before it is appended, so a single piece longer than 255
// characters is cut short.
void append(std::string& text, const char* format, ...)
{
    char piece[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    text += piece;
}

// Picks the state word from two bits as index 2 * inhibit + on: on alone gives 1 "ON", inhibit
// alone gives 2 "INHIBIT", and both give 3 "ILLEGAL". It then appends the ramp and current-limit
// conditions in that fixed order.
std::string stateLine(uint16_t status)
{
    static const char* const states[] = {"OFF", "ON", "INHIBIT", "ILLEGAL"};
    std::string line = states[2 * ((status & STATUS_INHIBIT) ? 1 : 0) + ((status & STATUS_ON) ? 1 : 0)];
    if (status & STATUS_UP)
        line += ", Voltage rising";
    if (status & STATUS_DOWN)
        line += ", Voltage falling";
    if (status & STATUS_ILIMIT)
        line += ", Current Limit";
    return line;
}

// Adds one line per set status bit in the table's order, so several failures show together. With
// the calibration command-line flag it also shows the PWM frequencies derived from the system
// block.
std::string statusLines(const YKR& channel)
{
    static const struct {
        uint16_t bit;
        const char* line;
    } lines[] = {
        {STATUS_USENSE_MIN, "Sense Voltage too LOW\n"},      {STATUS_USENSE_MAX, "Sense Voltage too HIGH\n"},
        {STATUS_UMODULE_MAX, "Terminal Voltage too HIGH\n"}, {STATUS_IMODULE_MAX, "Current too HIGH\n"},
        {STATUS_TEMPERATURE_MAX, "Temperature too HIGH\n"},  {STATUS_POWER_MAX, "Power too HIGH\n"},
        {STATUS_RESERVED_ERROR, "Reserved Error Flag\n"},    {STATUS_TIMEOUT, "Communication Timeout\n"},
        {STATUS_SELFTEST_FAILED, "Self Test Failed!\n"},     {STATUS_SYNCHRONIZED, "Internal: Synchronized\n"},
        {STATUS_RESERVED, "Reserved Status Flag!\n"},
    };
    const uint16_t status = channel.measureData().status;
    std::string text;
    for (const auto& l : lines)
        if (status & l.bit)
            text += l.line;

    if (fCmdLine & CMD_CALIBRATION) {
        // One step of pwmMinPeriod is 50 ns; the frequencies are in kHz.
        const MODULE_SYSTEM_CONFIG_DATA& system = channel.systemData();
        // For example, pwmMinPeriod 200 gives 200 * 50 ns = 10 µs, and 0.001 / 1e-5 = 100 kHz. A
        // period of 0 divides to infinity, which isnormal rejects, so INVALID is shown instead of
        // numbers.
        const double fMax = 0.001 / (static_cast<double>(system.pwmMinPeriod) * 5e-8);
        if (!std::isnormal(fMax) || fMax <= 0) {
            text += "fMax, fMin, fNom INVALID\n";
        } else {
            const double offset = channel.toVolts(system.pwmOffset);
            const double maxUnom = channel.toVolts(system.maxUnom);
            const double unom = channel.toVolts(channel.userData().Unom);
            append(text, "fMax %5.2f kHz\n", fMax);
            // Frequencies scale with voltage plus offset over maxUnom plus offset. With fMax 100
            // kHz, an offset of 2 V and maxUnom 18 V, fMin is 100 * 2 / 20 = 10 kHz; with Unom 8
            // V, fNom is 100 * 10 / 20 = 50 kHz.
            append(text, "fMin %5.2f kHz\n", fMax * offset / (maxUnom + offset));
            append(text, "fNom %5.2f kHz\n", fMax * (unom + offset) / (maxUnom + offset));
        }
    }
    return text;
}

} // namespace

// Shows the last measurement already held in the channel table and reads nothing from the device.
// A null dialog or a channel number outside 0 ... channelCount - 1 leaves the fields unchanged.
void DLG_MODULE_USER_CONFIG::showStatus(QWidget* dialog, int channelNumber)
{
    if (!dialog || channelNumber < 0 || channelNumber >= channelCount)
        return;
    const YKR& channel = channelTable.channel[channelNumber];
    const MODULE_MEASURE_DATA& m = channel.measureData();

    // The measurement fields show one decimal fewer than a step of the channel's exponents needs.
    char voltFormat[10];
    char ampereFormat[10];
    realFormat(voltFormat, precisionDigits(channel.systemData().voltageExponent) - 1);
    realFormat(ampereFormat, precisionDigits(channel.systemData().currentExponent) - 1);

    setStatusText(dialog, ID_STATE_LINE, "%s", stateLine(m.status).c_str());
    setStatusText(dialog, ID_STATUS_LINES, "%s", statusLines(channel).c_str());

    const double senseVolts = channel.toVolts(m.uSense);
    const double terminalVolts = channel.toVolts(m.uModule);
    const double amperes = channel.toAmperes(m.iModule);

    setStatusText(dialog, ID_SENSE_VOLTAGE, voltFormat, senseVolts);
    // The markers are tested on the raw value, before conversion to volts, so an in-order or
    // failed supervised value shows as text instead of a number.
    if (m.uModule == RAW_OK)
        setStatusText(dialog, ID_TERMINAL_VOLTAGE, " OK ");
    else if (m.uModule == RAW_FAIL)
        setStatusText(dialog, ID_TERMINAL_VOLTAGE, "FAIL");
    else
        setStatusText(dialog, ID_TERMINAL_VOLTAGE, voltFormat, terminalVolts);
    setStatusText(dialog, ID_CURRENT, ampereFormat, amperes);

    // The load power uses the sense voltage, measured at the load, and the module power uses the
    // terminal voltage.
    const double loadPower = amperes * senseVolts;
    const double modulePower = amperes * terminalVolts;
    // A negative product (a zero current times a negative voltage included) shows as 0.
    setStatusText(dialog, ID_LOAD_POWER, "%.1f", loadPower > 0 ? loadPower : 0.0);
    setStatusText(dialog, ID_MODULE_POWER, "%.1f", modulePower > 0 ? modulePower : 0.0);

    // A real temperature is shown as the raw integer, with no scaling and no decimals.
    if (m.temperature == RAW_OK)
        setStatusText(dialog, ID_HOTSPOT_TEMPERATURE, " OK ");
    else if (m.temperature == RAW_FAIL)
        setStatusText(dialog, ID_HOTSPOT_TEMPERATURE, "FAIL");
    else
        setStatusText(dialog, ID_HOTSPOT_TEMPERATURE, "%d", m.temperature);
}

// ---- the dialog

namespace
{

// The one open dialog; cleared as soon as it is being closed.
QPointer<OutputConfigDialog> current;

// Control numbers of the regulation check boxes; each comment gives the bit of the user flags word
// that the box holds.
constexpr int FLAG_BOX_SLOW = 1119;     // bit 2
constexpr int FLAG_BOX_MODERATE = 1118; // bit 1
constexpr int FLAG_BOX_INTERNAL = 1126; // bit 3
// The same bit 3 as the internal box: when it is set the channel senses internally, and showValues
// disables the regulation-speed boxes.
constexpr uint16_t FLAG_INTERNAL_SENSE = 1u << 3;

// The fields this dialog shows on the connected device type, in the table's order.
template <typename Action> void forEachOutputField(Action action)
{
    // A field is passed on only when it belongs to this dialog, has a control and exists on the
    // connected deviceType. Controls built here without a matching table field are therefore never
    // filled or applied.
    size_t count = 0;
    const ChannelField* fields = channelFields(count);
    for (size_t i = 0; i < count; ++i) {
        const ChannelField& f = fields[i];
        if (f.dialog == FieldDialog::OutputConfiguration && f.control && fieldOnDevice(f, deviceType))
            action(f);
    }
}

// The text a field shows: one decimal fewer than a step of its exponent needs (V-1, I-1).
void shownFormat(const YKR& ch, const ChannelField& f, char (&format)[10])
{
    // Current-scaled fields take the current exponent, and every other scale takes the voltage
    // exponent.
    const int exponent =
        f.scale == FieldScale::Current ? ch.systemData().currentExponent : ch.systemData().voltageExponent;
    realFormat(format, precisionDigits(exponent) - 1);
}

// Scaled and float fields go into a line edit as real numbers. One-bit fields become a check box,
// and wider bit fields become a combo indexed by the raw code. Every other kind is written as a
// decimal integer.
void fillField(QWidget* dialog, const YKR& ch, const ChannelField& f)
{
    const uint32_t raw = channelFieldRaw(ch, f);
    char format[10];
    switch (f.kind) {
    case FieldKind::Scaled:
    case FieldKind::Float32:
        shownFormat(ch, f, format);
        setEditReal(dialog, f.control, channelFieldValue(ch, f), format);
        break;
    case FieldKind::Bits:
        if (f.width == 1)
            setCheckBox(dialog, f.control, static_cast<int>(raw));
        else
            fillComboBox(dialog, f.control, failureActionTexts, static_cast<int>(raw));
        break;
    default: setEditInt(dialog, f.control, static_cast<int>(channelFieldValue(ch, f)), "%i"); break;
    }
}

bool isTextField(const ChannelField& f)
{
    // Bit fields are shown as check boxes or combos; every other kind is shown in a line edit
    // whose text must be parsed.
    return f.kind != FieldKind::Bits;
}

// The nominal values go last, so that new limits and maxima are in place before them.
bool isNominalValue(const ChannelField& f)
{
    // 1007 and 1033 are the Sense Voltage and Current Limit edits of the standard nominal group.
    return f.group == FieldGroup::User && (f.control == 1007 || f.control == 1033);
}

// Every control here gets its object name from controlName of its number, and the item helpers
// reach it by that number. Read-only edits show maxima and measurements.
QLineEdit* addEdit(QWidget* parent, int id, bool readOnly = false)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(controlName(id));
    edit->setReadOnly(readOnly);
    edit->setMaximumWidth(110);
    return edit;
}

QComboBox* addCombo(QWidget* parent, int id)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(controlName(id));
    return combo;
}

QLabel* label(const char* text)
{
    return new QLabel(QString::fromUtf8(text));
}

} // namespace

OutputConfigDialog::OutputConfigDialog(QWidget* mainWindow, bool standardTemplate)
    : ChannelDialog(mainWindow, standardTemplate)
{
    build();
}

OutputConfigDialog::~OutputConfigDialog()
{
    if (current == this)
        current = nullptr;
}

// The standard template shows nominal values, the regulation and inhibit boxes, terminal voltage
// and module power. The alternative shows scaling factors, and fixed text for two supervision
// rows.
void OutputConfigDialog::build()
{
    auto* nominal =
        new QGroupBox(standard ? QStringLiteral("Nominal Values") : QStringLiteral("VANTERO Channel Configuration"));
    auto* nominalGrid = new QGridLayout(nominal);
    if (standard) {
        nominalGrid->addWidget(label("Sense Voltage [V]"), 0, 0);
        nominalGrid->addWidget(addEdit(this, 1007), 0, 1);
        nominalGrid->addWidget(label("maximum"), 0, 2);
        nominalGrid->addWidget(addEdit(this, 1008, true), 0, 3);
        nominalGrid->addWidget(label("Current Limit [A]"), 1, 0);
        nominalGrid->addWidget(addEdit(this, 1033), 1, 1);
        nominalGrid->addWidget(label("maximum"), 1, 2);
        nominalGrid->addWidget(addEdit(this, 1034, true), 1, 3);
        nominalGrid->addWidget(label("Ramp Up [V/s]"), 2, 0);
        nominalGrid->addWidget(addEdit(this, 1029), 2, 1);
        nominalGrid->addWidget(label("Ramp Down [V/s]"), 3, 0);
        nominalGrid->addWidget(addEdit(this, 1030), 3, 1);
    } else {
        nominalGrid->addWidget(label("Voltage Scaling"), 0, 0);
        nominalGrid->addWidget(addEdit(this, 1031), 0, 1);
        nominalGrid->addWidget(label("V/V"), 0, 2);
        nominalGrid->addWidget(label("Example: 7V, 8V: 1.2, 15V: 2.0, 25V: 3.0"), 1, 0, 1, 3);
        nominalGrid->addWidget(label("48V: 7.0"), 2, 0, 1, 3);
        nominalGrid->addWidget(label("Current Scaling"), 3, 0);
        nominalGrid->addWidget(addEdit(this, 1032), 3, 1);
        nominalGrid->addWidget(label("A/V"), 3, 2);
        nominalGrid->addWidget(label("Example: 6A: 1.5, 12A: 3.0, 25A: 6.0"), 4, 0, 1, 3);
        nominalGrid->addWidget(label("50A: 12.0, 100A: 24.0, 150A: 36.0"), 5, 0, 1, 3);
    }

    auto* supervision = new QGroupBox(QStringLiteral("Supervision"));
    auto* grid = new QGridLayout(supervision);
    grid->addWidget(label("maximum"), 0, 2);
    grid->addWidget(label("on failure:"), 0, 3);
    struct Row {
        const char* text;
        int value;   // 0: none
        int maximum; // 0: none
        int combo;
        const char* fixedText; // the alternative template's text instead of the fields
    };
    // A value or maximum of 0 means no such edit. In the alternative template, a row with
    // fixedText shows that text across both columns, but its failure combo is still added.
    const Row rows[] = {
        {"min. Sense Voltage [V]", 1069, 0, 1063, nullptr},
        {"max. Sense Voltage [V]", 1070, 1075, 1065, nullptr},
        {"max. Terminal Voltage [V]", 1071, 1077, 1066, "adjustable at VANTERO"},
        {"max. Current [A]", 1072, 1079, 1067, nullptr},
        {"max. Temperature [\u00B0C]", 1073, 1081, 1068, "fixed Threshold"},
        {"max. Power [W]", 1076, 1080, 1093, nullptr},
        {"Communication Timeout", 1078, 0, 1094, nullptr},
    };
    // Row 0 holds the column headings, so the supervision rows start at 1.
    int r = 1;
    for (const Row& row : rows) {
        grid->addWidget(label(row.text), r, 0);
        if (!standard && row.fixedText) {
            grid->addWidget(label(row.fixedText), r, 1, 1, 2);
        } else {
            grid->addWidget(addEdit(this, row.value), r, 1);
            if (row.maximum)
                grid->addWidget(addEdit(this, row.maximum, true), r, 2);
        }
        grid->addWidget(addCombo(this, row.combo), r, 3);
        ++r;
    }

    auto* identification = new QGroupBox(QStringLiteral("Identification"));
    auto* idGrid = new QGridLayout(identification);
    idGrid->addWidget(label("Group Number"), 0, 0);
    idGrid->addWidget(addEdit(this, 1021), 0, 1);
    idGrid->addWidget(label("1...127"), 0, 2);

    auto* measurement = new QGroupBox(QStringLiteral("Measurement"));
    auto* mGrid = new QGridLayout(measurement);
    struct Field {
        int id;
        const char* text;
        bool standardOnly;
    };
    const Field fields[] = {
        {ID_SENSE_VOLTAGE, "Sense Voltage [V]", false},
        {ID_TERMINAL_VOLTAGE, "Terminal Voltage [V]", true},
        {ID_CURRENT, "Current [A]", false},
        {ID_LOAD_POWER, "Power of the Load [W]", false},
        {ID_MODULE_POWER, "Power of the Module [W]", true},
        {ID_HOTSPOT_TEMPERATURE, standard ? "Hotspot Temperature [\u00B0C]" : "VANTERO Status", false},
    };
    // Rows marked standardOnly are left out of the alternative template, and the remaining rows
    // close up with no gaps.
    int m = 0;
    for (const Field& f : fields) {
        if (f.standardOnly && !standard)
            continue;
        mGrid->addWidget(label(f.text), m, 0);
        QLineEdit* edit = addEdit(this, f.id, true);
        edit->setAlignment(Qt::AlignRight);
        mGrid->addWidget(edit, m, 1);
        ++m;
    }
    // The state line and the status lines span both columns below the last measurement row.
    auto* state = new QLineEdit(this);
    state->setObjectName(controlName(ID_STATE_LINE));
    state->setReadOnly(true);
    mGrid->addWidget(state, m++, 0, 1, 2);
    auto* statusLines = new QPlainTextEdit(this);
    statusLines->setObjectName(controlName(ID_STATUS_LINES));
    statusLines->setReadOnly(true);
    statusLines->setMinimumHeight(90);
    mGrid->addWidget(statusLines, m++, 0, 1, 2);

    auto* left = new QVBoxLayout;
    left->addWidget(nominal);
    left->addWidget(supervision);
    left->addWidget(identification);
    left->addStretch();
    auto* right = new QVBoxLayout;
    if (standard) {
        auto* flags = new QGroupBox(QStringLiteral("Regulation and Inhibit"));
        auto* flagLayout = new QVBoxLayout(flags);
        // The boxes in the template's order; each is one bit of the user flags word.
        for (int id : {1117, 1118, 1119, 1126, 1129, 1127, 1128}) {
            forEachOutputField([&](const ChannelField& f) {
                if (f.control != id || f.kind != FieldKind::Bits || f.width != 1)
                    return;
                auto* check = new QCheckBox(QString::fromUtf8(f.label), this);
                check->setObjectName(controlName(id));
                // A click takes effect at once, together with every other edited field.
                connect(check, &QCheckBox::clicked, this, [this, id] {
                    // The box is marked edited before command runs, so that applyValues picks up
                    // its new state along with every other edited field.
                    markFieldEdited(this, id);
                    command(id);
                });
                flagLayout->addWidget(check);
            });
        }
        right->addWidget(flags);
    }
    right->addWidget(measurement);
    right->addStretch();

    auto* buttons = new QHBoxLayout;
    const struct {
        int id;
        const char* text;
    } buttonList[] = {{IDC_ON, "ON"}, {IDC_OFF, "OFF"}, {IDC_OK, "OK"}, {IDC_CANCEL, "CANCEL"}};
    buttons->addStretch();
    for (const auto& b : buttonList) {
        auto* button = new QPushButton(QString::fromUtf8(b.text), this);
        button->setObjectName(controlName(b.id));
        // Only OK is the default, so Enter in a line edit applies rather than pressing ON or OFF.
        button->setAutoDefault(false);
        if (b.id == IDC_OK)
            button->setDefault(true); // Enter in a field is OK
        connect(button, &QPushButton::clicked, this, [this, id = b.id] { command(id); });
        buttons->addWidget(button);
    }

    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addLayout(buttons);

    // Fields are named for screen readers and in messages as the table names them.
    forEachOutputField([this](const ChannelField& f) {
        if (QWidget* w = dialogItem(this, f.control))
            w->setAccessibleName(QString::fromUtf8(f.label));
    });
    trackFieldEdits(this);
    // A change of the shown channel from elsewhere refills what the operator is not editing.
    QtWindowNotices& notices = QtWindowNotices::instance();
    connect(&notices, &QtWindowNotices::channelChanged, this, [this](int channel) {
        // A channel below 0 stands for all channels. The refill uses the record as held (reread
        // false), and edited fields keep their text.
        if (isEnabled() && record() && (channel < 0 || channel == shownChannel))
            DLG_MODULE_USER_CONFIG::showValues(this, false);
    });
    // Notices, not calls: they arrive after the poll or the selection has finished.
    connect(&notices, &QtWindowNotices::refreshed, this, &OutputConfigDialog::refresh, Qt::QueuedConnection);
    connect(&notices, &QtWindowNotices::selectionChanged, this, &OutputConfigDialog::followSelection,
            Qt::QueuedConnection);
}

// CANCEL needs no link. Every other command first applies the edited fields, then reloads the
// dialog from the device, and only then switches the output, so ON runs with the values just
// written.
void OutputConfigDialog::command(int id)
{
    if (id == IDC_CANCEL) {
        reject();
        return;
    }
    // OK, ON, OFF and the flag check boxes need the supply; the window does not wait for it
    // while a firmware job holds the link.
    LinkClaim claim;
    // When the link is held elsewhere, the operator is told the supply is busy and nothing is
    // applied or switched.
    if (!claim) {
        uiHooks().supplyBusy();
        return;
    }
    // Reset before each apply; applyValues sets it when it refuses a text, and the refused field
    // keeps its edit mark.
    refusedInput = false;
    DLG_MODULE_USER_CONFIG::applyValues(this);
    if (refusedInput)
        return; // nothing was sent; the dialog waits on the refused field
    clearFieldEdits(this);
    // Edit marks are cleared first, so that the reread refills every field with what the device
    // now holds.
    DLG_MODULE_USER_CONFIG::showValues(this, true);
    if ((id == IDC_ON || id == IDC_OFF) && record()) {
        const bool on = id == IDC_ON;
        // A switch is tried only when the dialog has a record. A result other than Switched is
        // reported with a text such as "U3 on", titled with the serial and channel.
        const SwitchResult result = sendSwitchCommand(channelModule(static_cast<unsigned>(shownChannel)),
                                                      on ? COMMAND_WORD_ON : COMMAND_WORD_OFF);
        char what[32];
        std::snprintf(what, sizeof what, "U%d %s", shownChannel, on ? "on" : "off");
        if (result != SwitchResult::Switched)
            showErrorMessage(switchFailureText(result, what), "[SN %s] U%d Output Configuration", usbSerialText(),
                             shownChannel);
    }
}

// Follows the selected channel and discards any pending edits. The device is reread only when the
// claim succeeds; otherwise the record's values are shown.
void OutputConfigDialog::followSelection()
{
    if (!isEnabled())
        return;
    shownChannel = selectedChannel;
    clearFieldEdits(this);
    // Re-read unless a firmware job holds the link; then the record's values are shown.
    LinkClaim claim;
    DLG_MODULE_USER_CONFIG::showValues(this, claim.held());
}

// Only the status and measurement fields change, so a poll never disturbs the editable fields.
void OutputConfigDialog::refresh()
{
    if (!isEnabled())
        return;
    DLG_MODULE_USER_CONFIG::showStatus(this, shownChannel);
}

void OutputConfigDialog::reject()
{
    // Cleared first, so toggle and open treat the dialog as gone while it closes.
    if (current == this)
        current = nullptr;
    QDialog::reject(); // with WA_DeleteOnClose the dialog goes
}

// With a dialog open, toggle closes it; otherwise openChannelDialog opens one and stores it in
// current.
void DLG_MODULE_USER_CONFIG::toggle(QWidget* mainWindow)
{
    if (current) {
        OutputConfigDialog* open = current;
        current = nullptr;
        open->close();
        return;
    }
    openChannelDialog(current, mainWindow);
}

// Unlike toggle, open never closes a dialog that is already open.
void DLG_MODULE_USER_CONFIG::open(QWidget* mainWindow)
{
    if (!current)
        toggle(mainWindow);
}

OutputConfigDialog* DLG_MODULE_USER_CONFIG::dialog()
{
    return current;
}

// Works only on an OutputConfigDialog and ignores any other widget. Without a record it disables
// ON, OFF, OK and the one-bit boxes, titles the window "Ux", and leaves the field texts as they
// are.
void DLG_MODULE_USER_CONFIG::showValues(QWidget* widget, bool reread)
{
    auto* dialog = qobject_cast<OutputConfigDialog*>(widget);
    if (!dialog)
        return;
    YKR* ch = dialog->record();
    const bool present = ch != nullptr;
    for (int id : {IDC_ON, IDC_OFF, IDC_OK})
        enableItem(dialog, id, present);
    if (!present) {
        setWindowTextF(dialog, "[SN %s] Ux Output Configuration", usbSerialText());
        forEachOutputField([dialog](const ChannelField& f) {
            if (f.kind == FieldKind::Bits && f.width == 1)
                enableItem(dialog, f.control, false);
        });
        return;
    }
    setWindowTextF(dialog, "[SN %s] U%d Output Configuration", usbSerialText(), dialog->channel());
    if (reread) {
        // The system block is read before the user block, so limits and exponents are current when
        // the user values are filled.
        ch->MODULE_SYSTEM_CONFIG::read();
        ch->MODULE_USER_CONFIG::read();
    }
    // Every field the operator is not editing shows the record; an edited one keeps its text.
    forEachOutputField([dialog, ch](const ChannelField& f) {
        if (!fieldEdited(dialog, f.control))
            fillField(dialog, *ch, f);
        // A field that may not be written is disabled as a check box or made read-only as a text;
        // the two-bit combos are left as they are.
        const bool writable = fieldWritable(f, fCmdLine, deviceType);
        if (f.kind == FieldKind::Bits && f.width == 1)
            enableItem(dialog, f.control, writable);
        else if (isTextField(f))
            setItemReadOnly(dialog, f.control, !writable);
    });
    if (standardChannelTemplate()) {
        // The regulation speed matters only while the channel senses at the load.
        const bool externalSense = !(ch->userData().flags & FLAG_INTERNAL_SENSE);
        enableItem(dialog, FLAG_BOX_MODERATE, externalSense);
        enableItem(dialog, FLAG_BOX_SLOW, externalSense);
    }

    showStatus(dialog, dialog->channel());
    fitItemsToText(dialog);
    // Selecting the focused edit's text lets the operator overwrite it after each refill.
    if (auto* edit = qobject_cast<QLineEdit*>(dialog->focusWidget()))
        edit->selectAll();
}

// Returns whether any write reported a change. Without a dialog or a record it returns false and
// writes nothing.
bool DLG_MODULE_USER_CONFIG::applyValues(QWidget* widget)
{
    auto* dialog = qobject_cast<OutputConfigDialog*>(widget);
    if (!dialog || !dialog->record())
        return false;
    YKR* ch = dialog->record();
    // The fields the operator edited and may change, as text fields and check boxes or combos.
    std::vector<const ChannelField*> edited;
    forEachOutputField([&](const ChannelField& f) {
        if (fieldEdited(dialog, f.control) && fieldWritable(f, fCmdLine, deviceType))
            edited.push_back(&f);
    });

    // First every edited text: a text that is no value of its field is refused, and then
    // nothing at all is sent.
    struct Value {
        const ChannelField* field;
        uint32_t raw;
    };
    std::vector<Value> values;
    // Nothing is written inside this loop, so refusing the first bad text leaves the record and
    // the device untouched, even when other fields were valid.
    for (const ChannelField* f : edited) {
        if (!isTextField(*f))
            continue;
        char text[fieldTextSize];
        getItemText(dialog, f->control, text, sizeof text);
        const int exponent = channelFieldExponent(*ch, *f);
        const FieldTextValue read = readChannelFieldText(*f, exponent, text);
        if (read.status != FieldTextStatus::Value) {
            dialog->refusedInput = true;
            refuseField(dialog, f->control, fieldRefusalText(*f, exponent, read, text));
            return false;
        }
        // A text as the dialog put it there is no change, even where the display rounds.
        char format[10];
        shownFormat(*ch, *f, format);
        // A text that still shows the stored value in its display format is skipped. For example,
        // a stored 12.34 shown as "12.3" parses to the raw value of 12.3, which differs from the
        // stored raw, but since the field shows it unchanged nothing is written. Integer fields
        // are compared by raw value alone.
        const bool shownAsFilled = (f->kind == FieldKind::Scaled || f->kind == FieldKind::Float32)
                                       ? itemShows(dialog, f->control, format, channelFieldValue(*ch, *f))
                                       : false;
        if (!shownAsFilled && read.raw != channelFieldRaw(*ch, *f))
            values.push_back({f, read.raw});
    }

    bool changed = false;
    // Nominal values are held back here and written last.
    for (const Value& v : values)
        if (!isNominalValue(*v.field))
            changed |= setChannelField(*ch, *v.field, v.raw);

    // The flag word: the edited boxes over the stored word; slow regulation brings moderate
    // regulation with it, and clearing moderate regulation clears slow regulation.
    if (standardChannelTemplate()) {
        const uint16_t stored = ch->userData().flags;
        uint32_t word = stored;
        bool slowChanged = false;
        // Each box starts from its stored bit, and getCheckBox overwrites it only when the box can
        // be read. Setting slow also sets moderate (bit 1): stored 0b0000 with slow ticked becomes
        // 0b0110.
        for (const ChannelField* f : edited) {
            if (f->kind != FieldKind::Bits || f->width != 1 || f->group != FieldGroup::User)
                continue;
            if (f->control == FLAG_BOX_MODERATE)
                continue; // below, after the slow box
            bool set = (word >> f->shift) & 1u;
            if (getCheckBox(dialog, f->control, set)) {
                word = set ? word | (1u << f->shift) : word & ~(1u << f->shift);
                if (f->control == FLAG_BOX_SLOW) {
                    slowChanged = true;
                    if (set)
                        word |= 1u << 1;
                }
            }
        }
        // Moderate is applied only when slow did not change, so ticking slow always wins. Clearing
        // moderate also clears slow: stored 0b0110 with moderate cleared becomes 0b0000.
        if (!slowChanged && fieldEdited(dialog, FLAG_BOX_MODERATE)) {
            bool set = (word >> 1) & 1u;
            if (getCheckBox(dialog, FLAG_BOX_MODERATE, set)) {
                word = set ? word | (1u << 1) : word & ~(1u << 1);
                if (!set)
                    word &= ~(1u << 2);
            }
        }
        (void)FLAG_BOX_INTERNAL;
        // The word is sent only when it differs from the stored one, in a single write for all
        // boxes.
        if (word != stored)
            changed |= ch->MODULE_USER_CONFIG::flags(static_cast<uint16_t>(word));
    }

    // Each failure action changes only its two bits of the word; the others, 12-13 included,
    // stay as stored.
    for (const ChannelField* f : edited) {
        if (f->kind != FieldKind::Bits || f->width != 2)
            continue;
        // The code starts as the stored value, so if the combo yields no index the field is not
        // written.
        int code = static_cast<int>(channelFieldRaw(*ch, *f));
        const int stored = code;
        getComboIndex(dialog, f->control, code);
        if (code != stored)
            changed |= setChannelField(*ch, *f, static_cast<uint32_t>(code));
    }

    // The nominal values are written after every limit and maximum, so they are checked against
    // the new values.
    for (const Value& v : values)
        if (isNominalValue(*v.field))
            changed |= setChannelField(*ch, *v.field, v.raw);
    return changed;
}
