#include "dialogs/CalibrationDialog.h"

#include "base/CommandLine.h"
#include "base/DebugLog.h"
#include "base/Globals.h"
#include "base/MessageBoxes.h"
#include "channels/ChannelRecords.h"
#include "dialogs/FieldText.h"
#include "dialogs/OutputConfigDialog.h"
#include "dialogs/QtDialogHelpers.h"
#include "link/ChannelAccess.h"
#include "link/FrameProtocol.h"
#include "link/UsbLink.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

int DLG_MODULE_SYSTEM_CONFIG::wizardState = 0;

namespace
{

QPointer<CalibrationDialog> current;
std::function<bool(int)> channelSelector;

constexpr int ID_CALIBRATE_U = 1133;
constexpr int ID_CALIBRATE_I = 1134;
constexpr int ID_ALL_LOW = 1128;
constexpr int ID_ALL_HIGH = 1065;
constexpr int ID_PROMPT = 1135;
constexpr int ID_CHANNEL_ID = 1082;
constexpr int ID_SERIAL = 1077;
constexpr int ID_MODULE_SERIAL = 1085;
constexpr int ID_FIRMWARE = 1083;
constexpr int ID_VOLTAGE_EXPONENT = 1080;
constexpr int ID_CURRENT_EXPONENT = 1081;
constexpr int ID_PHASE = 1084;
constexpr int ID_PWM_OFFSET = 1097;
constexpr int ID_PWM_MAX_ON = 1100;
constexpr int ID_PWM_MIN_PERIOD = 1101;

// Serial numbers above this carry the module id in their low byte.
constexpr uint32_t plainSerialLimit = 5299999;
constexpr uint16_t FLAG_INTERNAL_SENSE = 1u << 3;

// One row of the point table: its controls and CAL button.
struct QuantityRow {
    CalQuantity quantity;
    const char* label;
    int offsetId, gainId, calId;
    int realLowId, realHighId, readLowId, readHighId;
    bool realReadOnly; // the set values' real points come from the measurement rows
    bool standardOnly;
};
constexpr QuantityRow rows[] = {
    {CAL_USENSE, "USense", 1053, 1074, 1113, 1054, 1056, 1086, 1087, false, false},
    {CAL_UMODUL, "UModul", 1052, 1075, 1114, 1059, 1061, 1088, 1089, false, true},
    {CAL_IMODUL, "IModul", 1055, 1076, 1115, 1062, 1063, 1090, 1091, false, false},
    {CAL_UNOMINAL, "UNominal", 1058, 1079, 1120, 1060, 1066, 1092, 1093, true, true},
    {CAL_UINTERNAL, "UInternal", 1064, 1096, 1125, 1070, 1069, 1098, 1099, false, true},
    {CAL_INOMINAL, "INominal", 1057, 1078, 1121, 1067, 1068, 1094, 1095, true, true},
};

// System flag check boxes, in the order they are read back.
struct FlagBox {
    int id;
    int bit;
    const char* text;
};
constexpr FlagBox flagBoxes[] = {
    {1116, 0, "Input Stage Bias"},
    {1118, 2, "Master (Slave existing)"},
    {1119, 3, "Slave"},
    {1122, 4, "Power disable (only for test)"},
    {1117, 1, "Low Current Gain"},
    {1123, 5, "PCB Revision Cx"},
    {1124, 6, "PWM Adjustment from UModul"},
};
constexpr int flagBoxIds[] = {1116, 1117, 1118, 1119, 1122, 1123, 1124, 0};

const char* const prompts[] = {
    "",
    "Measure Sense Voltage low\r\nThis shold be done with almost zero load (Then\r\nSense Voltage and Terminal Voltage "
    "are identical)",
    "Measure Sense Voltage high\r\nThis shold be done with almost zero load (Then\r\nSense Voltage and Terminal "
    "Voltage are identical)",
    "Measure Current low\r\nThis shold be done with a short circuit at the\r\nload, e.g. with the ampere meter.",
    "Measure Current high\r\nThis shold be done with a short circuit at the\r\nload, e.g. with the ampere meter.",
};
const char* prompt = "";

bool standardType()
{
    return deviceType == DEVICE_KV740 || deviceType == DEVICE_CRIX;
}

bool calibrationMode()
{
    return fCmdLine & CMD_CALIBRATION;
}

template <typename Group, typename T> IntApply setterOf(YKR* channel, bool (Group::*setter)(T))
{
    return [channel, setter](int value) { return (static_cast<Group*>(channel)->*setter)(static_cast<T>(value)); };
}

// A real number of the point table: text that still shows the stored value is no change.
bool readPoint(QWidget* dialog, int id, double& field, const char* shownFormat)
{
    if (!dialogItem(dialog, id) || itemShows(dialog, id, shownFormat, field))
        return false;
    return getEditDouble(dialog, id, field);
}

QLineEdit* addEdit(QWidget* parent, int id, bool readOnly = false)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(controlName(id));
    edit->setReadOnly(readOnly);
    edit->setMaximumWidth(100);
    return edit;
}

QLabel* label(const char* text)
{
    return new QLabel(QString::fromUtf8(text));
}

double meanVolts(const YKR& ch, int raw)
{
    return ch.toVolts(raw);
}

// Sets Unom (or Inom) to a fraction of its factory maximum and tells the output configuration.
void setNominalFraction(YKR& ch, bool current, double fraction)
{
    const MODULE_SYSTEM_CONFIG_DATA& s = ch.systemData();
    const auto raw = static_cast<int16_t>(static_cast<int>((current ? s.maxInom : s.maxUnom) * fraction));
    const bool ok = current ? ch.MODULE_USER_CONFIG::Inom(raw) : ch.MODULE_USER_CONFIG::Unom(raw);
    if (ok)
        DLG_MODULE_USER_CONFIG::postSelectionChanged();
}

void setInternalSense(YKR& ch, bool internal)
{
    const uint16_t flags = ch.userData().flags;
    ch.MODULE_USER_CONFIG::flags(
        static_cast<uint16_t>(internal ? flags | FLAG_INTERNAL_SENSE : flags & ~FLAG_INTERNAL_SENSE));
}

// Moves a channel to another module id: the channel first, then its record in the table. The
// module-id assignment has no answer of its own, so the channel is asked at its new id before
// the record moves.
void moveChannel(CalibrationDialog* dialog, YKR& ch, int32_t newId)
{
    if (newId < 0 || newId >= channelCount) {
        showPrintBox("Module ID %d is not a channel number (0 ... 126)", newId);
        return;
    }
    const YKR& target = channelTable.channel[newId];
    if (target.present()) {
        showPrintBox("Module ID %d is already used by module with serial number %d", newId, target.slotSerial);
        return;
    }
    const uint32_t serial = ch.systemData().serialNumber;
    assignModuleId(serial, static_cast<uint16_t>(newId), ch.userData().idGroup);
    MODULE_SYSTEM_CONFIG_DATA answer{};
    if (readBytes(channelModule(static_cast<unsigned>(newId)), SYSTEM_CONFIG_ADDRESS, 0,
                  reinterpret_cast<uint8_t*>(&answer), sizeof answer) != static_cast<int>(sizeof answer) ||
        answer.serialNumber != serial) {
        setLastErrorCode(ERROR_NO_REPLY);
        showErrorBox("Module ID %d could not be given to the module with serial number %u", newId, serial);
        return;
    }
    const int oldId = dialog->channel();
    YKR& moved = channelTable.channel[newId];
    moved = ch;
    moved.idModule = static_cast<uint16_t>(newId);
    moved.systemData().moduleId = static_cast<uint16_t>(newId);
    YKR& old = channelTable.channel[oldId];
    old.slotSerial = 0;
    old.idModule = 255;
    logMessage(LOG_INFO, "Module with serial number %u moved from U%d to U%d", serial, oldId, newId);
    selectedChannel = newId;
    if (channelSelector)
        channelSelector(newId);
}

} // namespace

CalibrationDialog::CalibrationDialog(QWidget* mainWindow, bool standardTemplate)
    : QDialog(mainWindow), standard(standardTemplate)
{
    setAttribute(Qt::WA_DeleteOnClose);
    build();
}

CalibrationDialog::~CalibrationDialog()
{
    if (current == this)
        current = nullptr;
}

YKR* CalibrationDialog::record() const
{
    return shownChannel >= 0 && shownChannel < channelCount ? &channelTable.channel[shownChannel] : nullptr;
}

void CalibrationDialog::build()
{
    auto* points = new QGroupBox(QStringLiteral("Calibration"));
    auto* grid = new QGridLayout(points);
    if (standard) {
        const char* heads[] = {"", "Offset", "Gain", "", "Real low", "ADC / Nominal", "Real high", "ADC / Nominal"};
        for (int c = 0; c < 8; ++c)
            grid->addWidget(label(heads[c]), 0, c);
        int r = 1;
        for (const QuantityRow& row : rows) {
            grid->addWidget(label(row.label), r, 0);
            grid->addWidget(addEdit(this, row.offsetId), r, 1);
            grid->addWidget(addEdit(this, row.gainId), r, 2);
            auto* cal = new QPushButton(QStringLiteral("CAL"), this);
            cal->setObjectName(controlName(row.calId));
            cal->setAutoDefault(false);
            connect(cal, &QPushButton::clicked, this, [this, id = row.calId] { command(id); });
            grid->addWidget(cal, r, 3);
            grid->addWidget(addEdit(this, row.realLowId, row.realReadOnly), r, 4);
            grid->addWidget(addEdit(this, row.readLowId, true), r, 5);
            grid->addWidget(addEdit(this, row.realHighId, row.realReadOnly), r, 6);
            grid->addWidget(addEdit(this, row.readHighId, true), r, 7);
            ++r;
        }
        grid->setRowStretch(r, 1);
    } else {
        grid->addWidget(label("Offset"), 0, 1);
        grid->addWidget(label("Gain"), 0, 2);
        int r = 1;
        for (const QuantityRow& row : rows) {
            if (row.standardOnly)
                continue;
            grid->addWidget(label(row.label), r, 0);
            grid->addWidget(addEdit(this, row.offsetId), r, 1);
            grid->addWidget(addEdit(this, row.gainId), r, 2);
            auto* cal = new QPushButton(QStringLiteral("CAL"), this);
            cal->setObjectName(controlName(row.calId));
            cal->setAutoDefault(false);
            connect(cal, &QPushButton::clicked, this, [this, id = row.calId] { command(id); });
            grid->addWidget(cal, r, 3);
            ++r;
        }
        grid->addWidget(label("Real"), r, 1);
        grid->addWidget(label("ADC"), r, 2);
        ++r;
        const struct {
            const char* text;
            int real, read;
        } wizardRows[] = {
            {"Sense Voltage (low)", 1054, 1086},
            {"Sense Voltage (high)", 1056, 1087},
            {"Current (low)", 1062, 1090},
            {"Current (high)", 1063, 1091},
        };
        for (const auto& w : wizardRows) {
            grid->addWidget(label(w.text), r, 0);
            grid->addWidget(addEdit(this, w.real), r, 1);
            grid->addWidget(addEdit(this, w.read, true), r, 2);
            ++r;
        }
        grid->setRowStretch(r, 1);
    }

    auto* identity = new QGroupBox(QStringLiteral("Identification"));
    auto* idGrid = new QGridLayout(identity);
    const bool vqz = !standard;
    const struct {
        const char* text;
        int id;
        bool readOnly;
    } idRows[] = {
        {vqz ? "Modul ID" : "Channel/ZTV ID", ID_CHANNEL_ID, vqz},
        {vqz ? "Serial Number" : "Channel/ZTV SN", ID_SERIAL, vqz},
        {"or Module SN", ID_MODULE_SERIAL, vqz},
        {"Firmware", ID_FIRMWARE, true},
        {"Voltage Exponent", ID_VOLTAGE_EXPONENT, vqz},
        {"Current Exponent", ID_CURRENT_EXPONENT, vqz},
    };
    int r = 0;
    for (const auto& row : idRows) {
        idGrid->addWidget(label(row.text), r, 0);
        QLineEdit* edit = addEdit(this, row.id, row.readOnly);
        if (row.id == ID_FIRMWARE)
            edit->setMaximumWidth(220);
        idGrid->addWidget(edit, r, 1);
        ++r;
    }

    auto* right = new QVBoxLayout;
    right->addWidget(identity);
    if (standard) {
        auto* pwm = new QGroupBox(QStringLiteral("PWM"));
        auto* pwmGrid = new QGridLayout(pwm);
        const struct {
            const char* text;
            int id;
        } pwmRows[] = {
            {"PWM Phase Delay", ID_PHASE},
            {"PWM Offset [V]", ID_PWM_OFFSET},
            {"PWM Max On Time", ID_PWM_MAX_ON},
            {"PWM Min Period", ID_PWM_MIN_PERIOD},
        };
        int p = 0;
        for (const auto& row : pwmRows) {
            pwmGrid->addWidget(label(row.text), p, 0);
            pwmGrid->addWidget(addEdit(this, row.id), p, 1);
            ++p;
        }
        right->addWidget(pwm);

        auto* flags = new QGroupBox(QStringLiteral("Hardware"));
        auto* flagLayout = new QVBoxLayout(flags);
        for (int id : {1116, 1117, 1118, 1119, 1122, 1123, 1124}) {
            for (const FlagBox& box : flagBoxes) {
                if (box.id != id)
                    continue;
                auto* check = new QCheckBox(QString::fromUtf8(box.text), this);
                check->setObjectName(controlName(id));
                connect(check, &QCheckBox::clicked, this, [this, id] { command(id); });
                flagLayout->addWidget(check);
            }
        }
        right->addWidget(flags);
    }
    right->addStretch();

    auto* promptEdit = new QPlainTextEdit(this);
    promptEdit->setObjectName(controlName(ID_PROMPT));
    promptEdit->setReadOnly(true);
    promptEdit->setMaximumHeight(70);
    promptEdit->setFocusPolicy(Qt::NoFocus);

    auto* buttons = new QHBoxLayout;
    auto addButton = [&](int id, const char* text) {
        auto* button = new QPushButton(QString::fromUtf8(text), this);
        button->setObjectName(controlName(id));
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, id] { command(id); });
        buttons->addWidget(button);
    };
    if (standard) {
        addButton(ID_CALIBRATE_U, "Calibrate U");
        addButton(ID_CALIBRATE_I, "Calibrate I");
        buttons->addStretch();
    } else {
        addButton(ID_ALL_LOW, "All Low");
        addButton(ID_ALL_HIGH, "All High");
        buttons->addStretch();
        addButton(IDC_OK, "OK");
        addButton(IDC_CANCEL, "CANCEL");
    }

    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(points);
    left->addWidget(promptEdit);
    columns->addLayout(left);
    columns->addLayout(right);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addLayout(buttons);
}

void CalibrationDialog::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: command(IDC_OK); return;
    case Qt::Key_Escape: command(IDC_CANCEL); return;
    default: QDialog::keyPressEvent(event);
    }
}

void CalibrationDialog::reject()
{
    command(IDC_CANCEL);
}

void CalibrationDialog::command(int id)
{
    DLG_MODULE_SYSTEM_CONFIG::DlgModuleSysConfigWM_COMAND(this, id);
}

void CalibrationDialog::followSelection()
{
    if (!isEnabled())
        return;
    if (samplingNow) {
        selectionPending = true; // taken when the samples are in
        return;
    }
    selectionPending = false;
    DLG_MODULE_SYSTEM_CONFIG::wizardState = 0;
    prompt = prompts[0];
    shownChannel = selectedChannel;
    if (!calibrationMode() && !presentReadOnly) {
        setDialogReadOnly(this, flagBoxIds);
        presentReadOnly = true;
    }
    DLG_MODULE_SYSTEM_CONFIG::showValues(this, true);
}

void CalibrationDialog::refresh()
{
    if (!isEnabled())
        return;
    if (const YKR* ch = record()) {
        const MODULE_MEASURE_DATA& m = ch->measureData();
        averagedReadings.add(m.uSense, m.uModule, m.iModule);
    }
}

bool CalibrationDialog::takeFreshSamples()
{
    YKR* ch = record();
    if (!ch)
        return false;
    // The window stays alive while the output settles: it repaints, the poll goes on, and
    // CANCEL or Escape stop the run.
    QPointer<CalibrationDialog> self(this);
    samplingNow = true;
    stopSampling = false;
    setCursor(Qt::BusyCursor);
    setItemTextF(this, ID_PROMPT, "Sampling the channel, please wait ...\r\n(CANCEL or Escape stops the calibration)");
    QEventLoop wait;
    QTimer::singleShot(1000, &wait, &QEventLoop::quit);
    QTimer stopCheck;
    connect(&stopCheck, &QTimer::timeout, &wait, [this, self, &wait] {
        if (!self || stopSampling)
            wait.quit();
    });
    stopCheck.start(20);
    wait.exec();
    if (!self)
        return false;
    unsetCursor();
    samplingNow = false;
    if (stopSampling)
        return false;
    auto* measure = reinterpret_cast<uint8_t*>(&ch->measureData());
    for (int i = 0; i < AVERAGED_READINGS::sampleCount; ++i) {
        readMeasurementBlock(0, ch->idModule & 0xFF, measure, 8);
        refresh();
    }
    return true;
}

void DLG_MODULE_SYSTEM_CONFIG::toggle(QWidget* mainWindow)
{
    if (current) {
        current->command(IDC_CANCEL);
        current = nullptr;
        return;
    }
    if (selectedChannel < 0 || selectedChannel > 126)
        return;
    auto* dialog = new (std::nothrow) CalibrationDialog(mainWindow, standardType());
    if (!dialog) {
        showErrorBox("Fehler beim Öffnen des Dialogs");
        return;
    }
    current = dialog;
    if (mainWindow) {
        QObject::connect(mainWindow, SIGNAL(refreshed()), dialog, SLOT(refresh()), Qt::QueuedConnection);
        QObject::connect(mainWindow, SIGNAL(selectionChanged(int)), dialog, SLOT(followSelection()),
                         Qt::QueuedConnection);
    }
    dialog->followSelection();
    dialog->show();
}

CalibrationDialog* DLG_MODULE_SYSTEM_CONFIG::dialog()
{
    return current;
}

void DLG_MODULE_SYSTEM_CONFIG::setChannelSelector(std::function<bool(int)> selector)
{
    channelSelector = std::move(selector);
}

void DLG_MODULE_SYSTEM_CONFIG::DlgModuleSysConfigWM_COMAND(QWidget* widget, int id)
{
    auto* dialog = qobject_cast<CalibrationDialog*>(widget);
    if (!dialog)
        return;
    if (id == IDC_CANCEL) {
        if (dialog->samplingNow) {
            // Stops the wizard's wait; the dialog goes once the wait is over.
            dialog->stopSampling = true;
            dialog->closeAfterSampling = true;
            return;
        }
        if (current == dialog)
            current = nullptr;
        wizardState = 0;
        dialog->QDialog::reject(); // with WA_DeleteOnClose the dialog goes
        return;
    }
    if (!calibrationMode() || dialog->samplingNow)
        return;
    logMessage(LOG_DEBUG, "DLG_MODULE_SYSTEM_CONFIG::DlgModuleSysConfigWM_COMAND: wID 0x%X, wNotifyCode 0x%X",
               static_cast<unsigned>(id), 0u);
    YKR* ch = dialog->record();
    const bool flagBox = std::find(std::begin(flagBoxIds), std::end(flagBoxIds) - 1, id) != std::end(flagBoxIds) - 1;

    if (id == IDC_OK || flagBox) {
        if (wizardState != 0) {
            calibrationWizard();
            if (!current)
                return;
            showValues(dialog, false);
            DLG_MODULE_USER_CONFIG::showValues(DLG_MODULE_USER_CONFIG::dialog(), false);
        } else {
            applyValues(dialog);
            showValues(dialog, true);
        }
        return;
    }
    for (const QuantityRow& row : rows) {
        if (id != row.calId)
            continue;
        applyValues(dialog);
        if ((ch = dialog->record()))
            calibrateQuantity(*ch, row.quantity);
        showValues(dialog, true);
        return;
    }
    if (id == ID_ALL_LOW || id == ID_ALL_HIGH) {
        applyValues(dialog);
        if ((ch = dialog->record())) {
            const bool low = id == ID_ALL_LOW;
            CALIBRATION_POINTS& uSense = calibrationPointTable[CAL_USENSE];
            CALIBRATION_POINTS& uNominal = calibrationPointTable[CAL_UNOMINAL];
            CALIBRATION_POINTS& iModul = calibrationPointTable[CAL_IMODUL];
            CALIBRATION_POINTS& iNominal = calibrationPointTable[CAL_INOMINAL];
            const double sense = ch->toVolts(averagedReadings.meanUSense);
            const double current = ch->toAmperes(averagedReadings.meanIModule);
            const double unom = ch->toVolts(ch->userData().Unom);
            const double inom = ch->toAmperes(ch->userData().Inom);
            if (low) {
                uSense.readLow = sense;
                uNominal.realLow = uSense.realLow;
                uNominal.readLow = unom;
                iModul.readLow = current;
                iNominal.realLow = iModul.realLow;
                iNominal.readLow = inom;
            } else {
                uSense.readHigh = sense;
                uNominal.realHigh = uSense.realHigh;
                uNominal.readHigh = unom;
                iModul.readHigh = current;
                iNominal.realHigh = iModul.realHigh;
                iNominal.readHigh = inom;
                calibrateQuantity(*ch, CAL_USENSE);
                calibrateQuantity(*ch, CAL_IMODUL);
            }
        }
        showValues(dialog, true);
        return;
    }
    if (id == ID_CALIBRATE_U || id == ID_CALIBRATE_I) {
        wizardState = wizardState == 0 ? (id == ID_CALIBRATE_U ? 1 : 7) : 0;
        calibrationWizard();
        if (!current)
            return;
        showValues(dialog, false);
        DLG_MODULE_USER_CONFIG::showValues(DLG_MODULE_USER_CONFIG::dialog(), false);
    }
}

void DLG_MODULE_SYSTEM_CONFIG::showValues(QWidget* widget, bool reread)
{
    auto* dialog = qobject_cast<CalibrationDialog*>(widget);
    if (!dialog)
        return;
    setWindowTextF(dialog, "[SN %s] Ux Output Calibration", usbSerialText());
    if (YKR* ch = dialog->record()) {
        if (reread) {
            ch->MODULE_SYSTEM_CONFIG::read();
            ch->MODULE_USER_CONFIG::read();
        }
        const MODULE_SYSTEM_CONFIG_DATA& s = ch->systemData();
        char vf[10];
        char af[10];
        realFormat(vf, precisionDigits(s.voltageExponent));
        realFormat(af, precisionDigits(s.currentExponent));
        const bool standardDevice = standardType();

        for (const QuantityRow& row : rows) {
            if (row.standardOnly && !standardDevice)
                continue;
            const CALIBRATION_POINTS& p = calibrationPointTable[row.quantity];
            const char* format = isCurrentQuantity(row.quantity) ? af : vf;
            setEditReal(dialog, row.realLowId, p.realLow, format);
            setEditReal(dialog, row.readLowId, p.readLow, format);
            setEditReal(dialog, row.realHighId, p.realHigh, format);
            setEditReal(dialog, row.readHighId, p.readHigh, format);
        }

        setWindowTextF(dialog, "[SN %s] U%d Output Calibration%s", usbSerialText(), selectedChannel,
                       calibrationMode() ? "" : " (read only)");
        setEditInt(dialog, ID_CHANNEL_ID, s.moduleId, "%i");
        setItemTextF(dialog, ID_SERIAL, "%u", s.serialNumber);
        setItemTextF(dialog, ID_MODULE_SERIAL, "%u",
                     s.serialNumber > plainSerialLimit ? s.serialNumber >> 8 : s.serialNumber);
        char firmware[64];
        ch->versionText(firmware, sizeof firmware);
        setItemTextF(dialog, ID_FIRMWARE, "%s", firmware);
        setEditInt(dialog, ID_VOLTAGE_EXPONENT, s.voltageExponent, "%i");
        setEditInt(dialog, ID_CURRENT_EXPONENT, s.currentExponent, "%i");
        if (standardDevice) {
            setEditInt(dialog, ID_PHASE, s.phase, "%i");
            setEditReal(dialog, ID_PWM_OFFSET, ch->toVolts(s.pwmOffset), "%.3f");
            setEditInt(dialog, ID_PWM_MAX_ON, s.pwmMaxOnTime, "%i");
            setEditInt(dialog, ID_PWM_MIN_PERIOD, s.pwmMinPeriod, "%i");
            for (const FlagBox& box : flagBoxes)
                setCheckBox(dialog, box.id, (s.flags >> box.bit) & 1u);
        }
        for (CalQuantity q : {CAL_USENSE, CAL_UMODUL, CAL_IMODUL, CAL_UNOMINAL, CAL_UINTERNAL, CAL_INOMINAL}) {
            const QuantityRow& row = rows[q];
            if (row.standardOnly && !standardDevice)
                continue;
            setEditReal(dialog, row.offsetId, calibrationOffset(*ch, q), isCurrentQuantity(q) ? af : vf);
            setEditInt(dialog, row.gainId, calibrationGain(*ch, q), "%i");
        }
    }
    const bool running = wizardState != 0 || dialog->sampling();
    showItem(dialog, ID_PROMPT, running);
    if (!dialog->sampling())
        setItemTextF(dialog, ID_PROMPT, "%s", prompt);
    for (const QuantityRow& row : rows)
        showItem(dialog, row.calId, !running);
    if (auto* edit = qobject_cast<QLineEdit*>(dialog->focusWidget()))
        edit->selectAll();
}

bool DLG_MODULE_SYSTEM_CONFIG::applyValues(QWidget* widget)
{
    auto* dialog = qobject_cast<CalibrationDialog*>(widget);
    if (!dialog || !dialog->record())
        return false;
    YKR* ch = dialog->record();
    MODULE_SYSTEM_CONFIG_DATA& s = ch->systemData();
    // The fields were shown with these exponents; a new exponent read below does not make the
    // other fields' unchanged texts look like new values.
    const int ve = s.voltageExponent;
    const int ie = s.currentExponent;
    char vf[10];
    char af[10];
    realFormat(vf, precisionDigits(ve));
    realFormat(af, precisionDigits(ie));
    const bool standardDevice = standardType();
    bool changed = false;

    if (wizardState == 0) {
        CALIBRATION_POINTS& uSense = calibrationPointTable[CAL_USENSE];
        CALIBRATION_POINTS& uModul = calibrationPointTable[CAL_UMODUL];
        CALIBRATION_POINTS& iModul = calibrationPointTable[CAL_IMODUL];
        CALIBRATION_POINTS& uNominal = calibrationPointTable[CAL_UNOMINAL];
        CALIBRATION_POINTS& uInternal = calibrationPointTable[CAL_UINTERNAL];
        CALIBRATION_POINTS& iNominal = calibrationPointTable[CAL_INOMINAL];
        const double unom = ch->toVolts(ch->userData().Unom);
        const double inom = ch->toAmperes(ch->userData().Inom);
        const double sense = meanVolts(*ch, averagedReadings.meanUSense);
        const double terminal = meanVolts(*ch, averagedReadings.meanUModule);
        const double amperes = ch->toAmperes(averagedReadings.meanIModule);

        if (readPoint(dialog, 1054, uSense.realLow, vf)) {
            changed = true;
            uModul.realLow = uSense.realLow;
            uSense.readLow = sense;
            uNominal.realLow = uSense.realLow;
            uNominal.readLow = unom;
            uModul.readLow = terminal;
            uInternal.readLow = unom;
        } else if (standardDevice) {
            changed |= readPoint(dialog, 1059, uModul.realLow, vf);
        }
        if (readPoint(dialog, 1056, uSense.realHigh, vf)) {
            changed = true;
            uModul.realHigh = uSense.realHigh;
            uSense.readHigh = sense;
            uNominal.realHigh = uSense.realHigh;
            uNominal.readHigh = unom;
            uModul.readHigh = terminal;
            uInternal.readHigh = unom;
        } else if (standardDevice) {
            changed |= readPoint(dialog, 1061, uModul.realHigh, vf);
        }
        if (readPoint(dialog, 1062, iModul.realLow, af)) {
            changed = true;
            iModul.readLow = amperes;
            iNominal.realLow = iModul.realLow;
            iNominal.readLow = inom;
        }
        if (readPoint(dialog, 1063, iModul.realHigh, af)) {
            changed = true;
            iModul.readHigh = amperes;
            iNominal.realHigh = iModul.realHigh;
            iNominal.readHigh = inom;
        }
        if (readPoint(dialog, 1070, uInternal.realLow, vf)) {
            changed = true;
            uInternal.readLow = unom;
        }
        if (readPoint(dialog, 1069, uInternal.realHigh, vf)) {
            changed = true;
            uInternal.readHigh = unom;
        }
    }

    int32_t moduleId = s.moduleId;
    if (getEditInt32(dialog, ID_CHANNEL_ID, moduleId)) {
        moveChannel(dialog, *ch, moduleId);
        if (channelTable.channel[dialog->channel()].slotSerial == 0 && selectedChannel == moduleId) {
            dialog->shownChannel = moduleId;
            ch = dialog->record();
            changed = true;
        }
    }
    MODULE_SYSTEM_CONFIG_DATA& system = ch->systemData();

    using SYS = MODULE_SYSTEM_CONFIG;
    bool exponentChanged = false;
    auto offsetGain = [&](CalQuantity q) {
        const QuantityRow& row = rows[q];
        const bool current = isCurrentQuantity(q);
        int16_t offset = calibrationOffsetRaw(*ch, q);
        uint16_t gain = calibrationGain(*ch, q);
        const QuantityRow& r = row;
        auto setOffset = [ch, q](int value) {
            auto& g = static_cast<MODULE_SYSTEM_CONFIG&>(*ch);
            const auto raw = static_cast<int16_t>(value);
            switch (q) {
            case CAL_USENSE: return g.calUSenOffset(raw);
            case CAL_UMODUL: return g.calUModOffset(raw);
            case CAL_IMODUL: return g.calIModOffset(raw);
            case CAL_UNOMINAL: return g.calUSetOffset(raw);
            case CAL_UINTERNAL: return g.calUIntOffset(raw);
            default: return g.calISetOffset(raw);
            }
        };
        auto setGain = [ch, q](int value) {
            auto& g = static_cast<MODULE_SYSTEM_CONFIG&>(*ch);
            const auto raw = static_cast<uint16_t>(value);
            switch (q) {
            case CAL_USENSE: return g.calUSenGain(raw);
            case CAL_UMODUL: return g.calUModGain(raw);
            case CAL_IMODUL: return g.calIModGain(raw);
            case CAL_UNOMINAL: return g.calUSetGain(raw);
            case CAL_UINTERNAL: return g.calUIntGain(raw);
            default: return g.calISetGain(raw);
            }
        };
        changed |= getEditScaledShown(dialog, r.offsetId, offset, current ? ie : ve, current ? af : vf, setOffset);
        changed |= getEditUInt16(dialog, r.gainId, gain, setGain);
    };

    if (standardDevice) {
        int8_t exponent = system.voltageExponent;
        if (getEditInt8(dialog, ID_VOLTAGE_EXPONENT, exponent,
                        [ch](int v) { return ch->setVoltageExponent(static_cast<int8_t>(v)); })) {
            changed = exponentChanged = true;
        }
        exponent = system.currentExponent;
        if (getEditInt8(dialog, ID_CURRENT_EXPONENT, exponent,
                        [ch](int v) { return ch->setCurrentExponent(static_cast<int8_t>(v)); })) {
            changed = exponentChanged = true;
        }
        changed |= getEditUInt16(dialog, ID_PHASE, system.phase, setterOf(ch, &SYS::phase));
        changed |=
            getEditScaledShown(dialog, ID_PWM_OFFSET, system.pwmOffset, ve, "%.3f", setterOf(ch, &SYS::pwmOffset));
        changed |= getEditUInt16(dialog, ID_PWM_MAX_ON, system.pwmMaxOnTime, setterOf(ch, &SYS::pwmMaxOnTime));
        changed |= getEditUInt16(dialog, ID_PWM_MIN_PERIOD, system.pwmMinPeriod, setterOf(ch, &SYS::pwmMinPeriod));

        uint32_t serial = system.serialNumber;
        getEditInt32(dialog, ID_SERIAL, serial, {}, "%u");
        uint32_t moduleSerial = system.serialNumber > plainSerialLimit ? system.serialNumber >> 8 : system.serialNumber;
        if (getEditInt32(dialog, ID_MODULE_SERIAL, moduleSerial, {}, "%u"))
            serial = moduleSerial * 256u + (system.moduleId & 0xFFu);
        if (serial != system.serialNumber)
            changed |= ch->SYS::serialNumber(serial);

        for (CalQuantity q : {CAL_UMODUL, CAL_UNOMINAL, CAL_UINTERNAL, CAL_INOMINAL})
            offsetGain(q);
    }
    offsetGain(CAL_USENSE);
    offsetGain(CAL_IMODUL);

    if (standardDevice) {
        for (const FlagBox& box : flagBoxes) {
            uint32_t word = system.flags;
            if (getCheckBit(dialog, box.id, word, box.bit))
                changed |= ch->SYS::flags(word);
        }
    }
    if (exponentChanged)
        DLG_MODULE_USER_CONFIG::postSelectionChanged();
    return changed;
}

void DLG_MODULE_SYSTEM_CONFIG::calibrationWizard()
{
    CalibrationDialog* dialog = current;
    YKR* ch = dialog ? dialog->record() : nullptr;
    const int before = wizardState;
    if (!ch) {
        wizardState = 0;
        prompt = prompts[0];
        return;
    }
    CALIBRATION_POINTS& uSense = calibrationPointTable[CAL_USENSE];
    CALIBRATION_POINTS& uModul = calibrationPointTable[CAL_UMODUL];
    CALIBRATION_POINTS& iModul = calibrationPointTable[CAL_IMODUL];
    CALIBRATION_POINTS& uNominal = calibrationPointTable[CAL_UNOMINAL];
    CALIBRATION_POINTS& uInternal = calibrationPointTable[CAL_UINTERNAL];
    CALIBRATION_POINTS& iNominal = calibrationPointTable[CAL_INOMINAL];
    auto unom = [ch] { return ch->toVolts(ch->userData().Unom); };
    auto inom = [ch] { return ch->toAmperes(ch->userData().Inom); };
    auto sense = [ch] { return ch->toVolts(averagedReadings.meanUSense); };
    auto terminal = [ch] { return ch->toVolts(averagedReadings.meanUModule); };
    auto amperes = [ch] { return ch->toAmperes(averagedReadings.meanIModule); };
    QPointer<CalibrationDialog> self(dialog);

    int next = wizardState;
    const char* nextPrompt = prompts[0];
    switch (wizardState) {
    case 1:
        setInternalSense(*ch, false);
        setNominalFraction(*ch, false, 0.25);
        focusItem(dialog, 1054);
        next = 2;
        nextPrompt = prompts[1];
        break;
    case 2:
        getEditDouble(dialog, 1054, uSense.realLow);
        uSense.readLow = sense();
        uModul.realLow = uSense.realLow;
        uModul.readLow = terminal();
        uNominal.realLow = uSense.realLow;
        uNominal.readLow = unom();
        setNominalFraction(*ch, false, 0.75);
        focusItem(dialog, 1056);
        next = 3;
        nextPrompt = prompts[2];
        break;
    case 3: {
        getEditDouble(dialog, 1056, uSense.realHigh);
        uSense.readHigh = sense();
        uModul.realHigh = uSense.realHigh;
        uModul.readHigh = terminal();
        uNominal.realHigh = uSense.realHigh;
        uNominal.readHigh = unom();
        calibrateQuantity(*ch, CAL_UMODUL);
        calibrateQuantity(*ch, CAL_USENSE);
        calibrateQuantity(*ch, CAL_UNOMINAL);
        // The internal set value is measured with the terminal voltage just calibrated.
        setInternalSense(*ch, true);
        focusItem(dialog, 1069);
        bool sampled = dialog->takeFreshSamples();
        if (sampled) {
            uInternal.realHigh = terminal();
            uInternal.readHigh = unom();
            setNominalFraction(*ch, false, 0.25);
            focusItem(dialog, 1070);
            sampled = self && dialog->takeFreshSamples();
        }
        if (sampled) {
            uInternal.realLow = terminal();
            uInternal.readLow = unom();
            calibrateQuantity(*ch, CAL_UINTERNAL);
            setNominalFraction(*ch, false, 1.0);
            if (OutputConfigDialog* output = DLG_MODULE_USER_CONFIG::dialog())
                focusItem(output, 1007);
        } else {
            logMessage(LOG_WARNING, "DLG_MODULE_SYSTEM_CONFIG::calibrationWizard: stopped while sampling");
        }
        next = 0;
        break;
    }
    case 7:
        setNominalFraction(*ch, true, 0.25);
        setNominalFraction(*ch, false, 1.0);
        focusItem(dialog, 1062);
        next = 8;
        nextPrompt = prompts[3];
        break;
    case 8:
        getEditDouble(dialog, 1062, iModul.realLow);
        iModul.readLow = amperes();
        iNominal.realLow = iModul.realLow;
        iNominal.readLow = inom();
        setNominalFraction(*ch, true, 0.75);
        focusItem(dialog, 1063);
        next = 9;
        nextPrompt = prompts[4];
        break;
    case 9:
        getEditDouble(dialog, 1063, iModul.realHigh);
        iModul.readHigh = amperes();
        iNominal.realHigh = iModul.realHigh;
        iNominal.readHigh = inom();
        calibrateQuantity(*ch, CAL_IMODUL);
        calibrateQuantity(*ch, CAL_INOMINAL);
        setNominalFraction(*ch, true, 1.0);
        if (OutputConfigDialog* output = DLG_MODULE_USER_CONFIG::dialog())
            focusItem(output, 1033);
        next = 0;
        break;
    default: break;
    }
    wizardState = next;
    prompt = nextPrompt;
    logMessage(LOG_DEBUG, "DLG_MODULE_SYSTEM_CONFIG::calibrationWizard: State %d -> %d", before, next);
    if (self && self->closeAfterSampling) {
        self->closeAfterSampling = false;
        self->command(IDC_CANCEL);
        return;
    }
    if (self && self->selectionPending)
        QMetaObject::invokeMethod(self, "followSelection", Qt::QueuedConnection);
}
