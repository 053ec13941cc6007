#include "dialogs/OutputConfigDialog.h"

#include "base/CommandLine.h"
#include "base/Globals.h"
#include "base/MessageBoxes.h"
#include "channels/ChannelRecords.h"
#include "dialogs/FieldText.h"
#include "dialogs/QtDialogHelpers.h"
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
#include <new>
#include <string>

namespace
{

// Raw values of the terminal voltage and the temperature that are no measurement: the channel
// reports a supervised value as in order or as failed.
constexpr int RAW_OK = -32768;
constexpr int RAW_FAIL = 32767;

// Sets a control's text only when it differs, so that a refresh after every poll does not reset
// a selection or the scroll position of a multi-line field.
void setStatusText(QWidget* dialog, int id, const char* format, ...) __attribute__((format(printf, 3, 4)));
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
void append(std::string& text, const char* format, ...)
{
    char piece[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    text += piece;
}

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
        const double fMax = 0.001 / (static_cast<double>(system.pwmMinPeriod) * 5e-8);
        if (!std::isnormal(fMax) || fMax <= 0) {
            text += "fMax, fMin, fNom INVALID\n";
        } else {
            const double offset = channel.toVolts(system.pwmOffset);
            const double maxUnom = channel.toVolts(system.maxUnom);
            const double unom = channel.toVolts(channel.userData().Unom);
            append(text, "fMax %5.2f kHz\n", fMax);
            append(text, "fMin %5.2f kHz\n", fMax * offset / (maxUnom + offset));
            append(text, "fNom %5.2f kHz\n", fMax * (unom + offset) / (maxUnom + offset));
        }
    }
    return text;
}

} // namespace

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
    if (m.uModule == RAW_OK)
        setStatusText(dialog, ID_TERMINAL_VOLTAGE, " OK ");
    else if (m.uModule == RAW_FAIL)
        setStatusText(dialog, ID_TERMINAL_VOLTAGE, "FAIL");
    else
        setStatusText(dialog, ID_TERMINAL_VOLTAGE, voltFormat, terminalVolts);
    setStatusText(dialog, ID_CURRENT, ampereFormat, amperes);

    const double loadPower = amperes * senseVolts;
    const double modulePower = amperes * terminalVolts;
    // A negative product (a zero current times a negative voltage included) shows as 0.
    setStatusText(dialog, ID_LOAD_POWER, "%.1f", loadPower > 0 ? loadPower : 0.0);
    setStatusText(dialog, ID_MODULE_POWER, "%.1f", modulePower > 0 ? modulePower : 0.0);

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

// Failure-action combos and the bits of errorAction each governs. Bits 12-13 have no control.
struct ActionCombo {
    int id;
    int shift;
};
constexpr ActionCombo actionCombos[] = {
    {1063, 0}, {1065, 2}, {1066, 4}, {1067, 6}, {1068, 8}, {1093, 10}, {1094, 14},
};

// Flag check boxes and their bits of the user flags word.
struct FlagBox {
    int id;
    int bit;
    const char* text;
};
constexpr FlagBox flagBoxes[] = {
    {1117, 0, "No Ramp at Switch Off"},
    {1118, 1, "Moderate Regulation (Cable length > 1m)"},
    {1119, 2, "Slow Regulation (Cable length > 50m)"},
    {1126, 3, "Internal Sense Connection"},
    {1129, 4, "Enable External Inhibit"},
    {1127, 5, "Disable Global Inhibit"},
    {1128, 6, "Auto Power ON"},
};
constexpr uint16_t FLAG_INTERNAL_SENSE = 1u << 3;

bool standardType()
{
    return deviceType == DEVICE_KV740 || deviceType == DEVICE_CRIX;
}

// A setter of the record as the readers' apply callback.
template <typename Group, typename T> IntApply setterOf(YKR* channel, bool (Group::*setter)(T))
{
    return [channel, setter](int value) { return (static_cast<Group*>(channel)->*setter)(static_cast<T>(value)); };
}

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
    : QDialog(mainWindow), standard(standardTemplate)
{
    setAttribute(Qt::WA_DeleteOnClose);
    build();
}

OutputConfigDialog::~OutputConfigDialog()
{
    if (current == this)
        current = nullptr;
}

YKR* OutputConfigDialog::record() const
{
    return shownChannel >= 0 && shownChannel < channelCount ? &channelTable.channel[shownChannel] : nullptr;
}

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
    const Row rows[] = {
        {"min. Sense Voltage [V]", 1069, 0, 1063, nullptr},
        {"max. Sense Voltage [V]", 1070, 1075, 1065, nullptr},
        {"max. Terminal Voltage [V]", 1071, 1077, 1066, "adjustable at VANTERO"},
        {"max. Current [A]", 1072, 1079, 1067, nullptr},
        {"max. Temperature [\u00B0C]", 1073, 1081, 1068, "fixed Threshold"},
        {"max. Power [W]", 1076, 1080, 1093, nullptr},
        {"Communication Timeout", 1078, 0, 1094, nullptr},
    };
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
        for (int id : {1117, 1118, 1119, 1126, 1129, 1127, 1128}) {
            for (const FlagBox& box : flagBoxes) {
                if (box.id != id)
                    continue;
                auto* check = new QCheckBox(QString::fromUtf8(box.text), this);
                check->setObjectName(controlName(box.id));
                // A click takes effect at once, together with every other edited field.
                connect(check, &QCheckBox::clicked, this, [this, id = box.id] { command(id); });
                flagLayout->addWidget(check);
            }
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
}

void OutputConfigDialog::command(int id)
{
    switch (id) {
    case IDC_CANCEL: reject(); return;
    case IDC_ON:
    case IDC_OFF:
        DLG_MODULE_USER_CONFIG::applyValues(this);
        DLG_MODULE_USER_CONFIG::showValues(this, true);
        if (record())
            sendCommandWord(channelModule(static_cast<unsigned>(shownChannel)),
                            id == IDC_ON ? COMMAND_WORD_ON : COMMAND_WORD_OFF);
        return;
    default:
        // OK and the flag check boxes.
        DLG_MODULE_USER_CONFIG::applyValues(this);
        DLG_MODULE_USER_CONFIG::showValues(this, true);
        return;
    }
}

void OutputConfigDialog::followSelection()
{
    if (!isEnabled())
        return;
    shownChannel = selectedChannel;
    DLG_MODULE_USER_CONFIG::showValues(this, true);
}

void OutputConfigDialog::refresh()
{
    if (!isEnabled())
        return;
    DLG_MODULE_USER_CONFIG::showStatus(this, shownChannel);
}

void OutputConfigDialog::reject()
{
    if (current == this)
        current = nullptr;
    QDialog::reject(); // with WA_DeleteOnClose the dialog goes
}

void DLG_MODULE_USER_CONFIG::toggle(QWidget* mainWindow)
{
    if (current) {
        OutputConfigDialog* open = current;
        current = nullptr;
        open->close();
        return;
    }
    if (selectedChannel < 0 || selectedChannel > 126)
        return;
    auto* dialog = new (std::nothrow) OutputConfigDialog(mainWindow, standardType());
    if (!dialog) {
        showErrorBox("Fehler beim Öffnen des Dialogs");
        return;
    }
    current = dialog;
    if (mainWindow) {
        // Notices, not calls: they arrive after the poll or the selection has finished.
        QObject::connect(mainWindow, SIGNAL(refreshed()), dialog, SLOT(refresh()), Qt::QueuedConnection);
        QObject::connect(mainWindow, SIGNAL(selectionChanged(int)), dialog, SLOT(followSelection()),
                         Qt::QueuedConnection);
    }
    dialog->followSelection();
    dialog->show();
}

void DLG_MODULE_USER_CONFIG::open(QWidget* mainWindow)
{
    if (!current)
        toggle(mainWindow);
}

OutputConfigDialog* DLG_MODULE_USER_CONFIG::dialog()
{
    return current;
}

void DLG_MODULE_USER_CONFIG::postSelectionChanged()
{
    if (current && current->isEnabled())
        QMetaObject::invokeMethod(current, "followSelection", Qt::QueuedConnection);
}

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
        for (const FlagBox& box : flagBoxes)
            enableItem(dialog, box.id, false);
        return;
    }
    setWindowTextF(dialog, "[SN %s] U%d Output Configuration", usbSerialText(), dialog->channel());
    if (reread) {
        ch->MODULE_SYSTEM_CONFIG::read();
        ch->MODULE_USER_CONFIG::read();
    }
    const MODULE_SYSTEM_CONFIG_DATA& s = ch->systemData();
    const MODULE_USER_CONFIG_DATA& u = ch->userData();
    char vf[10];
    char af[10];
    realFormat(vf, precisionDigits(s.voltageExponent) - 1);
    realFormat(af, precisionDigits(s.currentExponent) - 1);
    auto action = [&u](int shift) { return (u.errorAction >> shift) & 3; };

    setEditInt(dialog, 1021, u.idGroup, "%i");
    setEditReal(dialog, 1069, ch->toVolts(u.minUSense), vf);
    fillComboBox(dialog, 1063, failureActionTexts, action(0));
    setEditReal(dialog, 1070, ch->toVolts(u.maxUSense), vf);
    fillComboBox(dialog, 1065, failureActionTexts, action(2));
    fillComboBox(dialog, 1066, failureActionTexts, action(4));
    setEditReal(dialog, 1072, ch->toAmperes(u.maxCurrent), af);
    fillComboBox(dialog, 1067, failureActionTexts, action(6));
    fillComboBox(dialog, 1068, failureActionTexts, action(8));
    setEditInt(dialog, 1076, u.maxPower, "%i");
    fillComboBox(dialog, 1093, failureActionTexts, action(10));
    setEditInt(dialog, 1078, u.maxTimeout, "%i");
    fillComboBox(dialog, 1094, failureActionTexts, action(14));

    if (deviceType == DEVICE_VQZ) {
        setEditReal(dialog, 1031, ch->getUgain(), vf);
        setEditReal(dialog, 1032, ch->getIgain(), af);
    } else {
        setEditReal(dialog, 1007, ch->toVolts(u.Unom), vf);
        setEditReal(dialog, 1033, ch->toAmperes(u.Inom), af);
        setEditInt(dialog, 1029, u.rampUp, "%i");
        setEditInt(dialog, 1030, u.rampDown, "%i");
        setEditInt(dialog, 1073, u.maxTemperature, "%i");
        setEditReal(dialog, 1071, ch->toVolts(u.maxUModule), vf);
        for (int id : {1117, 1129, 1127, 1128, 1118, 1119, 1126})
            for (const FlagBox& box : flagBoxes)
                if (box.id == id)
                    setCheckBox(dialog, id, u.flags & (1u << box.bit));
        for (const FlagBox& box : flagBoxes)
            enableItem(dialog, box.id, true);
        // The regulation speed matters only while the channel senses at the load.
        const bool externalSense = !(u.flags & FLAG_INTERNAL_SENSE);
        enableItem(dialog, 1118, externalSense);
        enableItem(dialog, 1119, externalSense);
    }

    const bool standardDevice = standardType();
    if (standardDevice) {
        setEditReal(dialog, 1008, ch->toVolts(s.maxUnom), vf);
        setEditReal(dialog, 1034, ch->toAmperes(s.maxInom), af);
        setEditInt(dialog, 1081, s.maxTemperature, "%i");
        setEditReal(dialog, 1077, ch->toVolts(s.maxUTerminal), vf);
    }
    setEditReal(dialog, 1075, ch->toVolts(s.maxUSense), vf);
    setEditReal(dialog, 1079, ch->toAmperes(s.maxCurrent), af);
    setEditInt(dialog, 1080, s.maxPower, "%i");

    // The factory maxima are read-only except in calibration mode; a VQZ lets its operator set
    // the sense-voltage, current and power maxima.
    const bool calibration = fCmdLine & CMD_CALIBRATION;
    auto writable = [dialog](int id, bool flag) {
        if (auto* edit = qobject_cast<QLineEdit*>(dialogItem(dialog, id)))
            edit->setReadOnly(!flag);
    };
    for (int id : {1008, 1034, 1077, 1081})
        writable(id, calibration && standardDevice);
    for (int id : {1075, 1079, 1080})
        writable(id, calibration || deviceType == DEVICE_VQZ);

    showStatus(dialog, dialog->channel());
    if (auto* edit = qobject_cast<QLineEdit*>(dialog->focusWidget()))
        edit->selectAll();
}

bool DLG_MODULE_USER_CONFIG::applyValues(QWidget* widget)
{
    auto* dialog = qobject_cast<OutputConfigDialog*>(widget);
    if (!dialog || !dialog->record())
        return false;
    YKR* ch = dialog->record();
    MODULE_SYSTEM_CONFIG_DATA& s = ch->systemData();
    MODULE_USER_CONFIG_DATA& u = ch->userData();
    const int ve = s.voltageExponent;
    const int ie = s.currentExponent;
    char vf[10];
    char af[10];
    realFormat(vf, precisionDigits(ve) - 1);
    realFormat(af, precisionDigits(ie) - 1);
    const bool calibration = fCmdLine & CMD_CALIBRATION;
    const bool standardDevice = standardType();
    using SYS = MODULE_SYSTEM_CONFIG;
    using USR = MODULE_USER_CONFIG;
    bool changed = false;

    if (calibration && standardDevice) {
        changed |= getEditScaledShown(dialog, 1008, s.maxUnom, ve, vf, setterOf(ch, &SYS::maxUnom));
        changed |= getEditScaledShown(dialog, 1034, s.maxInom, ie, af, setterOf(ch, &SYS::maxInom));
        changed |= getEditScaledShown(dialog, 1077, s.maxUTerminal, ve, vf, setterOf(ch, &SYS::maxUTerminal));
        changed |= getEditInt16(dialog, 1081, s.maxTemperature, setterOf(ch, &SYS::maxTemperature));
    }
    if (calibration || deviceType == DEVICE_VQZ) {
        changed |= getEditScaledShown(dialog, 1075, s.maxUSense, ve, vf, setterOf(ch, &SYS::maxUSense));
        changed |= getEditScaledShown(dialog, 1079, s.maxCurrent, ie, af, setterOf(ch, &SYS::maxCurrent));
        changed |= getEditUInt16(dialog, 1080, s.maxPower, setterOf(ch, &SYS::maxPower));
    }

    changed |= getEditUInt16(dialog, 1021, u.idGroup, setterOf(ch, &USR::idGroup));
    changed |= getEditScaledShown(dialog, 1069, u.minUSense, ve, vf, setterOf(ch, &USR::minUSense));
    changed |= getEditScaledShown(dialog, 1070, u.maxUSense, ve, vf, setterOf(ch, &USR::maxUSense));
    changed |= getEditScaledShown(dialog, 1072, u.maxCurrent, ie, af, setterOf(ch, &USR::maxCurrent));
    changed |= getEditUInt16(dialog, 1076, u.maxPower, setterOf(ch, &USR::maxPower));
    changed |= getEditUInt16(dialog, 1078, u.maxTimeout, setterOf(ch, &USR::maxTimeout));

    if (deviceType == DEVICE_VQZ) {
        float ugain = ch->getUgain();
        float igain = ch->getIgain();
        changed |= getEditFloatShown(dialog, 1031, ugain, vf, [ch](float v) { return ch->ugain(v); });
        changed |= getEditFloatShown(dialog, 1032, igain, af, [ch](float v) { return ch->igain(v); });
    } else {
        changed |= getEditScaledShown(dialog, 1071, u.maxUModule, ve, vf, setterOf(ch, &USR::maxUModule));
        changed |= getEditInt16(dialog, 1073, u.maxTemperature, setterOf(ch, &USR::maxTemperature));
        changed |= getEditUInt16(dialog, 1029, u.rampUp, setterOf(ch, &USR::rampUp));
        changed |= getEditUInt16(dialog, 1030, u.rampDown, setterOf(ch, &USR::rampDown));

        uint32_t word = u.flags;
        getCheckBit(dialog, 1117, word, 0);
        getCheckBit(dialog, 1129, word, 4);
        getCheckBit(dialog, 1127, word, 5);
        getCheckBit(dialog, 1128, word, 6);
        if (getCheckBit(dialog, 1119, word, 2)) {
            if (word & (1u << 2))
                word |= 1u << 1; // slow regulation implies moderate regulation
        } else if (getCheckBit(dialog, 1118, word, 1)) {
            if (!(word & (1u << 1)))
                word &= ~(1u << 2);
        }
        getCheckBit(dialog, 1126, word, 3);
        if (word != u.flags)
            changed |= ch->USR::flags(static_cast<uint16_t>(word));
    }

    for (const ActionCombo& combo : actionCombos) {
        const int shift = combo.shift;
        int code = (u.errorAction >> shift) & 3;
        changed |= getComboIndex(dialog, combo.id, code, [ch, shift](int value) {
            // Only this combo's two bits change; the others, 12-13 included, stay as stored.
            const uint16_t stored = ch->userData().errorAction;
            const auto word = static_cast<uint16_t>((stored & ~(3u << shift)) | ((value & 3u) << shift));
            return ch->USR::errorAction(word);
        });
    }

    if (standardDevice) {
        changed |= getEditScaledShown(dialog, 1007, u.Unom, ve, vf, setterOf(ch, &USR::Unom));
        changed |= getEditScaledShown(dialog, 1033, u.Inom, ie, af, setterOf(ch, &USR::Inom));
    }
    return changed;
}
