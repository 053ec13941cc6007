#include "dialogs/CalibrationDialog.h"

#include "base/CommandLine.h"
#include "base/DebugLog.h"
#include "base/Globals.h"
#include "base/MessageBoxes.h"
#include "base/ProgramState.h"
#include "base/UiHooks.h"
#include "channels/ChannelFields.h"
#include "channels/ChannelMove.h"
#include "channels/ChannelRecords.h"
#include "dialogs/FieldText.h"
#include "dialogs/OutputConfigDialog.h"
#include "dialogs/QtDialogHelpers.h"
#include "dialogs/QtWindowNotices.h"
#include "link/ChannelAccess.h"
#include "link/UsbLink.h"

#include <QCheckBox>
#include <QCloseEvent>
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
#include <string>
#include <vector>

CalibrationWizard DLG_MODULE_SYSTEM_CONFIG::wizard;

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

// The rows are the quantities' own: rows[q] is quantity q's.
constexpr bool rowsInQuantityOrder()
{
    for (int q = 0; q < CAL_QUANTITY_COUNT; ++q)
        if (rows[q].quantity != q)
            return false;
    return std::size(rows) == CAL_QUANTITY_COUNT;
}
static_assert(rowsInQuantityOrder());

// The system flag boxes in the order they are read back.
constexpr int flagBoxIds[] = {1116, 1118, 1119, 1122, 1117, 1123, 1124, 0};
// The buttons that change the channel; outside calibration mode they are shown inactive.
constexpr int changeButtonIds[] = {1113,           1114,           1115,       1120,        1121,  1125,
                                   ID_CALIBRATE_U, ID_CALIBRATE_I, ID_ALL_LOW, ID_ALL_HIGH, IDC_OK};

CalibrationWizard& wizard = DLG_MODULE_SYSTEM_CONFIG::wizard;
using Told = CalibrationWizard::Told;

void resetWizard()
{
    wizard.clear();
}
const bool registered = addProgramStateReset(FLOOR_SUBSYSTEMS, resetWizard);

bool calibrationMode()
{
    return fCmdLine & CMD_CALIBRATION;
}

// The table's row of a control of this dialog, or null.
const ChannelField* calibrationFieldOf(int id)
{
    size_t count = 0;
    const ChannelField* fields = channelFields(count);
    for (size_t i = 0; i < count; ++i)
        if (fields[i].dialog == FieldDialog::Calibration && fields[i].control == id)
            return &fields[i];
    return nullptr;
}

// The fields the table gives this dialog that exist on the connected type and are changed
// through their setters (not the channel id and serial number, which have rules of their own).
template <typename Action> void forEachCalibrationField(Action action)
{
    size_t count = 0;
    const ChannelField* fields = channelFields(count);
    for (size_t i = 0; i < count; ++i) {
        const ChannelField& f = fields[i];
        if (f.dialog == FieldDialog::Calibration && f.control && fieldOnDevice(f, deviceType) &&
            !(f.access & FIELD_REFERENCE))
            action(f);
    }
}

// How this dialog shows a field: offsets with as many decimals as a step needs, the PWM offset
// with three.
void shownFormat(const YKR& ch, const ChannelField& f, char (&format)[10])
{
    if (f.control == ID_PWM_OFFSET) {
        std::strcpy(format, "%.3f");
        return;
    }
    realFormat(format, precisionDigits(channelFieldExponent(ch, f)));
}

void fillField(QWidget* dialog, const YKR& ch, const ChannelField& f)
{
    char format[10];
    switch (f.kind) {
    case FieldKind::Scaled:
        shownFormat(ch, f, format);
        setEditReal(dialog, f.control, channelFieldValue(ch, f), format);
        break;
    case FieldKind::Bits: setCheckBox(dialog, f.control, static_cast<int>(channelFieldRaw(ch, f))); break;
    default: setEditInt(dialog, f.control, static_cast<int>(channelFieldValue(ch, f)), "%i"); break;
    }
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

// A box with the dialog's title as its caption.
void tell(CalibrationDialog* dialog, const std::string& text, MsgIcon icon)
{
    char caption[256];
    std::snprintf(caption, sizeof caption, "[SN %s] U%d Output Calibration", usbSerialText(),
                  dialog ? dialog->channel() : selectedChannel);
    uiHooks().messageBox(text, caption, MsgButtons::Ok, icon);
}

// The field of a point's real value.
int realFieldOf(CalQuantity quantity, CalPoint end)
{
    return end == CalPoint::Low ? rows[quantity].realLowId : rows[quantity].realHighId;
}

// The real value the operator typed into a point's field, or a refusal that keeps the focus
// there.
bool readRealPoint(QWidget* dialog, CalQuantity quantity, CalPoint end, double& value)
{
    const int id = realFieldOf(quantity, end);
    char text[fieldTextSize];
    getItemText(dialog, id, text, sizeof text);
    std::string refusal;
    if (readCalibrationReading(quantity, end, text, value, refusal))
        return true;
    refuseField(dialog, id, refusal);
    return false;
}

// Tells the operator what a step of the wizard has to say.
void present(CalibrationDialog* dialog, const CalibrationWizard::Step& step)
{
    switch (step.told) {
    case Told::ReadingRefused:
        if (dialog)
            refuseField(dialog, realFieldOf(wizard.awaitedQuantity(), wizard.awaitedEnd()), step.text);
        break;
    case Told::PointRefused:
    case Told::ResultRefused:
        if (dialog)
            tell(dialog, step.text, MsgIcon::Warning);
        break;
    case Told::Stopped:
        // The output configuration takes the channel's nominal values again.
        QtWindowNotices::instance().tellSelectionChanged(selectedChannel, DLG_MODULE_SYSTEM_CONFIG::dialog());
        tell(DLG_MODULE_SYSTEM_CONFIG::dialog(), step.text, MsgIcon::Information);
        break;
    case Told::Finished:
        if (OutputConfigDialog* output = DLG_MODULE_USER_CONFIG::dialog())
            focusItem(output, wizard.kind() == CalibrationRunKind::Voltage ? 1007 : 1033);
        break;
    case Told::Nothing: break;
    }
}

} // namespace

CalibrationDialog::CalibrationDialog(QWidget* mainWindow, bool standardTemplate)
    : ChannelDialog(mainWindow, standardTemplate)
{
    build();
}

CalibrationDialog::~CalibrationDialog()
{
    if (current == this)
        current = nullptr;
}

void CalibrationDialog::build()
{
    auto* points = new QGroupBox(QStringLiteral("Calibration"));
    auto* grid = new QGridLayout(points);
    // A quantity's name, offset, gain and CAL button, on both templates.
    auto addPairRow = [this, grid](const QuantityRow& row, int r) {
        grid->addWidget(label(row.label), r, 0);
        grid->addWidget(addEdit(this, row.offsetId), r, 1);
        grid->addWidget(addEdit(this, row.gainId), r, 2);
        auto* cal = new QPushButton(QStringLiteral("CAL"), this);
        cal->setObjectName(controlName(row.calId));
        cal->setAutoDefault(false);
        connect(cal, &QPushButton::clicked, this, [this, id = row.calId] { command(id); });
        grid->addWidget(cal, r, 3);
    };
    if (standard) {
        const char* heads[] = {"", "Offset", "Gain", "", "Real low", "ADC / Nominal", "Real high", "ADC / Nominal"};
        for (int c = 0; c < 8; ++c)
            grid->addWidget(label(heads[c]), 0, c);
        int r = 1;
        for (const QuantityRow& row : rows) {
            addPairRow(row, r);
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
            addPairRow(row, r);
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
            edit->setMinimumWidth(160); // widened further to its text when filled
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
            const ChannelField* f = calibrationFieldOf(id);
            if (!f)
                continue;
            auto* check = new QCheckBox(QString::fromUtf8(f->label), this);
            check->setObjectName(controlName(id));
            connect(check, &QCheckBox::clicked, this, [this, id] {
                markFieldEdited(this, id);
                command(id);
            });
            flagLayout->addWidget(check);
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
        // The wizard's prompt names CANCEL: it stops a run; with no run it closes the dialog.
        addButton(IDC_CANCEL, "CANCEL");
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

    // Fields are named for screen readers and in messages as the table names them; what takes
    // no input looks so.
    for (QLineEdit* edit : findChildren<QLineEdit*>()) {
        const int id = edit->objectName().mid(2).toInt();
        if (const ChannelField* f = calibrationFieldOf(id))
            edit->setAccessibleName(QString::fromUtf8(f->label));
        if (edit->isReadOnly())
            setItemReadOnly(this, id, true);
    }
    trackFieldEdits(this);
    // A change of the shown channel from elsewhere refills what the operator is not editing.
    QtWindowNotices& notices = QtWindowNotices::instance();
    connect(&notices, &QtWindowNotices::channelChanged, this, [this](int channel) {
        if (isEnabled() && record() && (channel < 0 || channel == shownChannel))
            DLG_MODULE_SYSTEM_CONFIG::showValues(this, false);
    });
    // Notices, not calls: they arrive after the poll or the selection has finished. What this
    // dialog told the others itself it does not take.
    connect(&notices, &QtWindowNotices::refreshed, this, &CalibrationDialog::refresh, Qt::QueuedConnection);
    connect(
        &notices, &QtWindowNotices::selectionChanged, this,
        [this](int, QObject* origin) {
            if (origin != this)
                followSelection();
        },
        Qt::QueuedConnection);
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

void CalibrationDialog::closeEvent(QCloseEvent* event)
{
    if (closing) {
        event->accept();
        return;
    }
    // The window frame closes it: a run stops first and puts the channel back.
    event->ignore();
    DLG_MODULE_SYSTEM_CONFIG::close(this);
}

void CalibrationDialog::command(int id)
{
    DLG_MODULE_SYSTEM_CONFIG::DlgModuleSysConfigWM_COMAND(this, id);
}

bool CalibrationDialog::sampling() const
{
    return wizard.sampling();
}

void CalibrationDialog::followSelection()
{
    if (!isEnabled())
        return;
    if (wizard.sampling()) {
        selectionPending = true; // taken when the samples are in
        return;
    }
    selectionPending = false;
    if (wizard.running())
        DLG_MODULE_SYSTEM_CONFIG::stopWizard("another channel was selected");
    shownChannel = selectedChannel;
    if (!calibrationMode() && !presentReadOnly) {
        setDialogReadOnly(this, flagBoxIds);
        // Buttons that would change the channel show that they do nothing here.
        for (int button : changeButtonIds)
            enableItem(this, button, false);
        presentReadOnly = true;
    }
    clearFieldEdits(this);
    // Re-read unless a firmware job holds the link; then the record's values are shown.
    LinkClaim claim;
    DLG_MODULE_SYSTEM_CONFIG::showValues(this, claim.held());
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

bool CalibrationDialog::settle()
{
    QPointer<CalibrationDialog> self(this);
    setCursor(Qt::BusyCursor);
    setItemTextF(this, ID_PROMPT, "%s", wizard.prompt());
    QEventLoop wait;
    QTimer::singleShot(CalibrationWizard::settleMilliseconds, &wait, &QEventLoop::quit);
    // A run stopped meanwhile (CANCEL, Escape) ends the wait at once.
    QTimer stopCheck;
    connect(&stopCheck, &QTimer::timeout, &wait, [self, &wait] {
        if (!self || !wizard.sampling())
            wait.quit();
    });
    stopCheck.start(20);
    wait.exec();
    if (!self)
        return false;
    unsetCursor();
    return wizard.sampling();
}

void DLG_MODULE_SYSTEM_CONFIG::runWizard(CalibrationDialog* dialog,
                                         const std::function<CalibrationWizard::Step()>& step)
{
    QPointer<CalibrationDialog> self(dialog);
    CalibrationWizard::State before = wizard.state();
    present(dialog, step());
    while (self && wizard.running() && wizard.state() != before) {
        // The field of the point the wizard now waits for, or samples.
        focusItem(dialog, realFieldOf(wizard.awaitedQuantity(), wizard.awaitedEnd()));
        if (!wizard.sampling())
            break;
        before = wizard.state();
        if (!dialog->settle()) {
            if (!self && wizard.sampling())
                stopWizard("the dialog was closed");
            break;
        }
        present(dialog, wizard.takeFreshSamples(*dialog->record()));
    }
    if (self && self->closeAfterSampling) {
        self->closeAfterSampling = false;
        close(self);
        return;
    }
    if (self && self->selectionPending)
        QMetaObject::invokeMethod(
            self, [self] { self->followSelection(); }, Qt::QueuedConnection);
}

void DLG_MODULE_SYSTEM_CONFIG::toggle(QWidget* mainWindow)
{
    if (current) {
        close(current);
        return;
    }
    openChannelDialog(current, mainWindow);
}

CalibrationDialog* DLG_MODULE_SYSTEM_CONFIG::dialog()
{
    return current;
}

void DLG_MODULE_SYSTEM_CONFIG::setChannelSelector(std::function<bool(int)> selector)
{
    channelSelector = std::move(selector);
}

void DLG_MODULE_SYSTEM_CONFIG::close(CalibrationDialog* dialog)
{
    if (!dialog)
        return;
    if (wizard.sampling()) {
        // The run stops and puts the channel back; the dialog goes once the wizard's wait, which
        // runs inside it, is over.
        stopWizard("stopped by the operator while sampling (CANCEL or Escape)");
        dialog->closeAfterSampling = true;
        return;
    }
    if (wizard.running())
        stopWizard("the dialog was closed");
    if (current == dialog)
        current = nullptr;
    dialog->closing = true;
    dialog->QDialog::reject(); // with WA_DeleteOnClose the dialog goes
}

void DLG_MODULE_SYSTEM_CONFIG::stopWizard(const std::string& why)
{
    const std::string summary = wizard.stop(why);
    if (!summary.empty())
        present(current, {Told::Stopped, summary});
}

void DLG_MODULE_SYSTEM_CONFIG::DlgModuleSysConfigWM_COMAND(QWidget* widget, int id)
{
    auto* dialog = qobject_cast<CalibrationDialog*>(widget);
    if (!dialog)
        return;
    if (id == IDC_CANCEL) {
        if (wizard.sampling()) {
            // The run stops and puts the channel back now (the step that waits for the samples
            // holds the link); the wait then ends.
            stopWizard("stopped by the operator while sampling (CANCEL or Escape)");
            return;
        }
        if (wizard.running()) {
            // A run stops and the dialog stays, showing what the channel holds now.
            LinkClaim claim;
            if (!claim) {
                uiHooks().supplyBusy();
                return;
            }
            stopWizard("stopped by the operator (CANCEL or Escape)");
            showValues(dialog, true);
            return;
        }
        close(dialog);
        return;
    }
    if (!calibrationMode() || wizard.sampling())
        return;
    logMessage(LOG_DEBUG, "DLG_MODULE_SYSTEM_CONFIG::DlgModuleSysConfigWM_COMAND: wID 0x%X, wNotifyCode 0x%X",
               static_cast<unsigned>(id), 0u);
    // Every other command needs the supply; the window does not wait while a firmware job holds
    // the link.
    LinkClaim claim;
    if (!claim) {
        uiHooks().supplyBusy();
        return;
    }
    YKR* ch = dialog->record();
    const bool flagBox = std::find(std::begin(flagBoxIds), std::end(flagBoxIds) - 1, id) != std::end(flagBoxIds) - 1;

    // Fills both dialogs after a wizard step: a step changes the channel's nominal values.
    auto afterWizardStep = [dialog] {
        if (!current)
            return;
        showValues(dialog, false);
        DLG_MODULE_USER_CONFIG::showValues(DLG_MODULE_USER_CONFIG::dialog(), false);
    };
    // Applies the edited fields; false when a text was refused (nothing was sent).
    auto apply = [dialog] {
        dialog->refusedInput = false;
        applyValues(dialog);
        return !dialog->refusedInput;
    };

    if (id == IDC_OK || flagBox) {
        if (wizard.running()) {
            // A flag box is a step of the wizard here; its own click is not applied.
            if (flagBox)
                markFieldEdited(dialog, id, false);
            calibrationWizard();
            afterWizardStep();
        } else if (apply()) {
            clearFieldEdits(dialog);
            showValues(dialog, true);
        }
        return;
    }
    for (const QuantityRow& row : rows) {
        if (id != row.calId)
            continue;
        if (!apply())
            return;
        if ((ch = dialog->record())) {
            const CalibrationOutcome outcome = calibrateQuantity(*ch, row.quantity);
            if (!outcome.written())
                tell(dialog, outcome.message, MsgIcon::Warning);
        }
        clearFieldEdits(dialog);
        showValues(dialog, true);
        return;
    }
    if (id == ID_ALL_LOW || id == ID_ALL_HIGH) {
        if (!apply())
            return;
        if ((ch = dialog->record())) {
            // The real values typed for this end; the set values take the same real points.
            const CalPoint end = id == ID_ALL_LOW ? CalPoint::Low : CalPoint::High;
            takeCalibrationPoint(*ch, end, calibrationPointReal(CAL_USENSE, end), {CAL_USENSE, CAL_UNOMINAL});
            takeCalibrationPoint(*ch, end, calibrationPointReal(CAL_IMODUL, end), {CAL_IMODUL, CAL_INOMINAL});
            if (end == CalPoint::High) {
                for (CalQuantity q : {CAL_USENSE, CAL_IMODUL}) {
                    const CalibrationOutcome outcome = calibrateQuantity(*ch, q);
                    if (!outcome.written()) {
                        tell(dialog, outcome.message, MsgIcon::Warning);
                        break;
                    }
                }
            }
        }
        clearFieldEdits(dialog);
        showValues(dialog, true);
        return;
    }
    if (id == ID_CALIBRATE_U || id == ID_CALIBRATE_I) {
        if (wizard.running()) {
            stopWizard("stopped by the operator");
            showValues(dialog, true);
            return;
        }
        if ((ch = dialog->record())) {
            const CalibrationRunKind kind =
                id == ID_CALIBRATE_U ? CalibrationRunKind::Voltage : CalibrationRunKind::Current;
            runWizard(dialog, [ch, kind] { return wizard.start(*ch, kind); });
        }
        afterWizardStep();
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
        const bool standardDevice = standardChannelTemplate();
        // A field the operator edited since the last fill keeps its text.
        auto fill = [dialog](int id) { return !fieldEdited(dialog, id); };

        for (const QuantityRow& row : rows) {
            if (row.standardOnly && !standardDevice)
                continue;
            const CALIBRATION_POINTS& p = calibrationPointTable[row.quantity];
            const char* format = isCurrentQuantity(row.quantity) ? af : vf;
            if (fill(row.realLowId))
                setEditReal(dialog, row.realLowId, p.realLow, format);
            setEditReal(dialog, row.readLowId, p.readLow, format);
            if (fill(row.realHighId))
                setEditReal(dialog, row.realHighId, p.realHigh, format);
            setEditReal(dialog, row.readHighId, p.readHigh, format);
        }

        setWindowTextF(dialog, "[SN %s] U%d Output Calibration%s", usbSerialText(), selectedChannel,
                       calibrationMode() ? "" : " (read only)");
        if (fill(ID_CHANNEL_ID))
            setEditInt(dialog, ID_CHANNEL_ID, s.moduleId, "%i");
        if (fill(ID_SERIAL))
            setItemTextF(dialog, ID_SERIAL, "%u", s.serialNumber);
        if (fill(ID_MODULE_SERIAL))
            setItemTextF(dialog, ID_MODULE_SERIAL, "%u",
                         s.serialNumber > plainSerialLimit ? s.serialNumber >> 8 : s.serialNumber);
        char firmware[64];
        ch->versionText(firmware, sizeof firmware);
        setItemTextF(dialog, ID_FIRMWARE, "%s", firmware);
        if (!standardDevice) {
            // Shown for reference on the other types, where they are not the operator's.
            setEditInt(dialog, ID_VOLTAGE_EXPONENT, s.voltageExponent, "%i");
            setEditInt(dialog, ID_CURRENT_EXPONENT, s.currentExponent, "%i");
        }
        forEachCalibrationField([&](const ChannelField& f) {
            if (fill(f.control))
                fillField(dialog, *ch, f);
        });
    }
    const bool running = wizard.running();
    showItem(dialog, ID_PROMPT, running);
    setItemTextF(dialog, ID_PROMPT, "%s", wizard.prompt());
    for (const QuantityRow& row : rows)
        showItem(dialog, row.calId, !running);
    // No field cuts what it shows (the firmware's name and version above all).
    fitItemsToText(dialog);
    if (auto* edit = qobject_cast<QLineEdit*>(dialog->focusWidget()))
        edit->selectAll();
}

bool DLG_MODULE_SYSTEM_CONFIG::applyValues(QWidget* widget)
{
    auto* dialog = qobject_cast<CalibrationDialog*>(widget);
    if (!dialog || !dialog->record())
        return false;
    YKR* ch = dialog->record();
    const bool standardDevice = standardChannelTemplate();

    // First every edited text: one that is no value of its field is refused, and then nothing
    // at all is sent.
    auto refuse = [dialog](int id, const std::string& message) {
        dialog->refusedInput = true;
        refuseField(dialog, id, message);
        return false;
    };
    std::vector<std::pair<const ChannelField*, uint32_t>> values;
    bool refused = false;
    forEachCalibrationField([&](const ChannelField& f) {
        if (refused || !fieldEdited(dialog, f.control) || f.kind == FieldKind::Bits)
            return;
        char text[fieldTextSize];
        getItemText(dialog, f.control, text, sizeof text);
        const int exponent = channelFieldExponent(*ch, f);
        const FieldTextValue read = readChannelFieldText(f, exponent, text);
        if (read.status != FieldTextStatus::Value) {
            refused = !refuse(f.control, fieldRefusalText(f, exponent, read, text));
            return;
        }
        // A text as the dialog put it there is no change, even where the display rounds.
        char format[10];
        shownFormat(*ch, f, format);
        if (f.kind == FieldKind::Scaled && itemShows(dialog, f.control, format, channelFieldValue(*ch, f)))
            return;
        if (read.raw != channelFieldRaw(*ch, f))
            values.emplace_back(&f, read.raw);
    });
    if (refused)
        return false;
    // The real values typed into the point table, by quantity and end (USense, UModul, IModul,
    // UInternal: the set values' real points come from the measurement rows).
    struct TypedPoint {
        CalQuantity quantity;
        CalPoint end;
        double value;
    };
    std::vector<TypedPoint> typed;
    if (!wizard.running()) {
        for (const QuantityRow& row : rows) {
            for (CalPoint end : {CalPoint::Low, CalPoint::High}) {
                const int id = realFieldOf(row.quantity, end);
                if (row.realReadOnly || !dialogItem(dialog, id) || !fieldEdited(dialog, id))
                    continue;
                double value = 0;
                if (!readRealPoint(dialog, row.quantity, end, value)) {
                    dialog->refusedInput = true;
                    return false;
                }
                typed.push_back({row.quantity, end, value});
            }
        }
    }
    auto integerField = [&](int id, const char* label, const char* format, int64_t minimum, int64_t maximum,
                            int64_t& value) {
        if (!fieldEdited(dialog, id))
            return false;
        char text[fieldTextSize];
        getItemText(dialog, id, text, sizeof text);
        if (!scanInteger(text, format, &value)) {
            refuse(id, integerRefusalText(label, text, FieldTextStatus::NotANumber, minimum, maximum));
            return false;
        }
        if (value < minimum || value > maximum) {
            refuse(id, integerRefusalText(label, text, FieldTextStatus::OutOfRange, minimum, maximum));
            return false;
        }
        return true;
    };
    int64_t newId = 0, serial = 0, moduleSerial = 0;
    const bool idEdited = integerField(ID_CHANNEL_ID, "Channel ID", "%i", 0, 126, newId);
    const bool serialEdited =
        standardDevice && integerField(ID_SERIAL, "Channel/ZTV SN", "%u", 1, 0xFFFFFFFFll, serial);
    const bool moduleSerialEdited =
        standardDevice && integerField(ID_MODULE_SERIAL, "or Module SN", "%u", 1, 0xFFFFFF, moduleSerial);
    if (dialog->refusedInput)
        return false;

    bool changed = false;
    if (!wizard.running()) {
        // A point changed when its field was edited to another value than the table holds.
        auto typedPoint = [&](CalQuantity quantity, CalPoint end, double& real) {
            for (const TypedPoint& p : typed) {
                if (p.quantity != quantity || p.end != end || p.value == calibrationPointReal(quantity, end))
                    continue;
                real = p.value;
                return true;
            }
            return false;
        };
        for (CalPoint end : {CalPoint::Low, CalPoint::High}) {
            double real = 0;
            // The sense voltage's real point is the terminal voltage's and the set values' too
            // (almost no load); UModul's own field counts when the sense voltage's was not changed.
            if (typedPoint(CAL_USENSE, end, real)) {
                takeCalibrationPoint(*ch, end, real, {CAL_USENSE, CAL_UMODUL, CAL_UNOMINAL});
                takeCalibrationReading(*ch, end, {CAL_UINTERNAL});
                changed = true;
            } else if (standardDevice && typedPoint(CAL_UMODUL, end, real)) {
                calibrationPointReal(CAL_UMODUL, end) = real;
                changed = true;
            }
        }
        for (CalPoint end : {CalPoint::Low, CalPoint::High}) {
            double real = 0;
            if (typedPoint(CAL_IMODUL, end, real)) {
                takeCalibrationPoint(*ch, end, real, {CAL_IMODUL, CAL_INOMINAL});
                changed = true;
            }
        }
        for (CalPoint end : {CalPoint::Low, CalPoint::High}) {
            double real = 0;
            if (typedPoint(CAL_UINTERNAL, end, real)) {
                takeCalibrationPoint(*ch, end, real, {CAL_UINTERNAL});
                changed = true;
            }
        }
    }

    if (idEdited && newId != ch->systemData().moduleId && moveChannel(dialog->channel(), static_cast<int>(newId))) {
        // The moved channel is the selection, on its new line, and this dialog shows it there.
        selectedChannel = static_cast<int>(newId);
        if (channelSelector)
            channelSelector(selectedChannel);
        dialog->shownChannel = selectedChannel;
        ch = dialog->record();
        changed = true;
    }
    MODULE_SYSTEM_CONFIG_DATA& system = ch->systemData();

    bool exponentChanged = false;
    auto applyField = [&](const ChannelField& f) {
        for (const auto& [field, raw] : values) {
            if (field != &f)
                continue;
            const bool taken = setChannelField(*ch, f, raw);
            changed |= taken;
            exponentChanged |= taken && f.kind == FieldKind::Exponent;
        }
    };
    auto applyPair = [&](CalQuantity q) {
        const QuantityRow& row = rows[q];
        // The offset before the gain.
        if (const ChannelField* f = calibrationFieldOf(row.offsetId))
            applyField(*f);
        if (const ChannelField* f = calibrationFieldOf(row.gainId))
            applyField(*f);
    };

    if (standardDevice) {
        for (int id :
             {ID_VOLTAGE_EXPONENT, ID_CURRENT_EXPONENT, ID_PHASE, ID_PWM_OFFSET, ID_PWM_MAX_ON, ID_PWM_MIN_PERIOD})
            if (const ChannelField* f = calibrationFieldOf(id))
                applyField(*f);

        // A module serial number goes into the serial number with the module id in its low byte.
        uint32_t newSerial = system.serialNumber;
        if (moduleSerialEdited) {
            const uint32_t shown =
                system.serialNumber > plainSerialLimit ? system.serialNumber >> 8 : system.serialNumber;
            if (static_cast<uint32_t>(moduleSerial) != shown)
                newSerial = static_cast<uint32_t>(moduleSerial) * 256u + (system.moduleId & 0xFFu);
        }
        if (newSerial == system.serialNumber && serialEdited)
            newSerial = static_cast<uint32_t>(serial);
        if (newSerial != system.serialNumber)
            changed |= ch->MODULE_SYSTEM_CONFIG::serialNumber(newSerial);

        for (CalQuantity q : {CAL_UMODUL, CAL_UNOMINAL, CAL_UINTERNAL, CAL_INOMINAL})
            applyPair(q);
    }
    applyPair(CAL_USENSE);
    applyPair(CAL_IMODUL);

    if (standardDevice) {
        // Each changed box is sent at once as the whole word.
        for (int id : flagBoxIds) {
            const ChannelField* f = id ? calibrationFieldOf(id) : nullptr;
            if (!f || !fieldEdited(dialog, id))
                continue;
            uint32_t word = system.flags;
            if (getCheckBit(dialog, id, word, f->shift))
                changed |= ch->MODULE_SYSTEM_CONFIG::flags(word);
        }
    }
    // The output configuration takes the channel again, with its new formats.
    if (exponentChanged)
        QtWindowNotices::instance().tellSelectionChanged(selectedChannel, dialog);
    return changed;
}

void DLG_MODULE_SYSTEM_CONFIG::calibrationWizard()
{
    CalibrationDialog* dialog = current;
    YKR* ch = dialog ? dialog->record() : nullptr;
    if (!ch) {
        wizard.clear();
        return;
    }
    char text[fieldTextSize];
    getItemText(dialog, realFieldOf(wizard.awaitedQuantity(), wizard.awaitedEnd()), text, sizeof text);
    runWizard(dialog, [ch, &text] { return wizard.enterReading(*ch, text); });
}
