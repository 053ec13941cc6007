/*
 * Shows the controller's configuration block in a dialog of address fields, MAC words, ports and
 * check boxes for the network and option bits, and writes back what the operator edited.
 * DLG_SYSTEM_CONFIG::toggle opens or closes the single dialog: it reads the block over a claimed
 * link into the static block, and showValues fills the controls. On OK, checkEdits refuses the
 * first bad text. The block is then read again, applyValues lays only the edited controls onto
 * that fresh copy, and a changed block is normalized and written. The file-scope `current` pointer
 * tracks the open dialog; reject and the destructor clear it.
 */
#include "dialogs/NetworkConfigDialog.h"

#include "base/CommandLine.h"
#include "base/Globals.h"
#include "base/MessageBoxes.h"
#include "base/UiHooks.h"
#include "dialogs/FieldText.h"
#include "dialogs/OutputConfigDialog.h"
#include "dialogs/QtDialogHelpers.h"
#include "link/ChannelAccess.h"
#include "link/UsbLink.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>
#include <new>
#include <string>

// Shared by toggle, showValues, applyValues and the OK path; it holds the block that the dialog
// shows.
CONTROLLER_CONFIG_DATA DLG_SYSTEM_CONFIG::block{};
// Reset when the dialog opens, set from a byte comparison on OK, and cleared again after a write
// succeeds.
bool DLG_SYSTEM_CONFIG::changed = false;

namespace
{

// A QPointer, so it also becomes null once Qt deletes the closed dialog.
QPointer<NetworkConfigDialog> current;

// The ids become object names through controlName, and the helpers find controls by them. build
// relies on the three MAC ids being consecutive (first, middle, last).
constexpr int ID_IP = 1091;
constexpr int ID_MASK = 1093;
constexpr int ID_GATEWAY = 1092;
constexpr int ID_MAC_FIRST = 1049;
constexpr int ID_MAC_MIDDLE = 1050;
constexpr int ID_MAC_LAST = 1051;
constexpr int ID_HTTP_PORT = 1046;
constexpr int ID_SNMP_PORT = 1047;
constexpr int ID_FIRST_SLOT = 1048;
constexpr int ID_AUTO_NEGOTIATION = 1094;

// Pairs a check box id with the mask of its bit in the block word.
struct BitBox {
    int id;
    uint16_t bit;
    const char* text;
};
const BitBox networkBoxes[] = {
    {1095, NET_SPEED_100M, "Ethernet Speed 100M"},
    {1096, NET_FULL_DUPLEX, "Ethernet Full-Duplex"},
    {ID_AUTO_NEGOTIATION, NET_AUTO_NEGOTIATION, "Ethernet Auto-Negotiation Enabled"},
    {1103, NET_DHCP_DISABLE, "Ethernet DHCP disable"},
    {1097, NET_BOOTP_DISABLE, "Ethernet BOOTP disable"},
    {1104, NET_HTTP_DISABLE, "Ethernet HTTP disable"},
};
const BitBox optionBoxes[] = {
    {1090, OPT_IGNORE_INTERLOCKS, "Ignore Hardware Interlocks"},
    {1098, OPT_DISABLE_SYNC, "Disable Synchronisation"},
    {1099, OPT_SWITCH_ON_WITH_MAIN, "Channels Switch On with Main Switch"},
    {1100, OPT_INTERLOCK11_COMMON, "Interlock 11 is common, start input detection"},
    {1101, OPT_GLOBAL_INTERLOCK, "Use Global Interlock"},
    {1102, OPT_SNMP_INTEGER, "Replace SNMP BIT with INTEGER"},
    {1087, OPT_IGNORE_IO_PF, "Ignore I/O input for PF detection"},
    {1089, OPT_FAST_PF, "Fast PF detection (PCB A2 required)."},
    {1105, OPT_FAST_HV_CONNECTION, "Fast Connection to HV modules (CRIX Controller only)"},
};
// Option boxes that only calibration mode enables.
constexpr int calibrationOptionIds[] = {1098, 1100, 1101, 1087, 1089};

bool calibrationMode()
{
    return fCmdLine & CMD_CALIBRATION;
}

// Returns 0 when no box carries the bit; 0 names no control.
int idOf(uint16_t bit, const BitBox* boxes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (boxes[i].bit == bit)
            return boxes[i].id;
    return 0;
}

// Reads one check box into a bit of a 16-bit word of the block.
bool readBit(QWidget* dialog, int id, uint16_t& word, uint16_t bit)
{
    uint32_t value = word;
    int index = 0;
    // The lowest set bit gives the index that getCheckBit expects: OPT_FAST_PF (1 << 8) gives 8. A
    // zero `bit` would never end this loop, so it must be non-zero.
    while (!(bit >> index & 1))
        ++index;
    // `word` is written only when the box could be read.
    if (!getCheckBit(dialog, id, value, index))
        return false;
    word = static_cast<uint16_t>(value);
    return true;
}

// The edit fields, for the check of what was typed.
struct TextField {
    int id;
    const char* label;
    // Address fields go through parseAddressText; Hex16 fields are scanned with "%x" and Number16
    // fields with "%i", all within 0 ... 65535.
    enum Kind { Address, Hex16, Number16 } kind;
};
const TextField textFields[] = {
    {ID_IP, "IP Address", TextField::Address},
    {ID_MASK, "Subnet Mask", TextField::Address},
    {ID_GATEWAY, "Default Gateway", TextField::Address},
    {ID_MAC_FIRST, "MAC Address (hex), first word", TextField::Hex16},
    {ID_MAC_MIDDLE, "MAC Address (hex), middle word", TextField::Hex16},
    {ID_MAC_LAST, "MAC Address (hex), last word", TextField::Hex16},
    {ID_HTTP_PORT, "HTTP Port Number", TextField::Number16},
    {ID_SNMP_PORT, "SNMP Port Number", TextField::Number16},
    {ID_FIRST_SLOT, "CRIX: First LV Slot / KV7xx: PF Retries", TextField::Number16},
};

// A dotted quad of four numbers 0 ... 255, blanks around it aside.
bool parseAddressText(const char* text, uint32_t& address)
{
    std::string t = text;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
        t.pop_back();
    size_t start = t.find_first_not_of(" \t");
    if (start == std::string::npos)
        return false;
    t = t.substr(start);
    // Digits and dots only: no signs, blanks or letters inside.
    if (t.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    return parseIp(t.c_str(), address);
}

void enableSpeedAndDuplex(QWidget* dialog, bool enable)
{
    // 1095 and 1096 are the speed and duplex boxes of networkBoxes.
    enableItem(dialog, 1095, enable);
    enableItem(dialog, 1096, enable);
}

QLineEdit* addEdit(QWidget* parent, int id, int width = 120)
{
    auto* edit = new QLineEdit(parent);
    // The object name is how every id-based helper finds the edit again.
    edit->setObjectName(controlName(id));
    edit->setMaximumWidth(width);
    return edit;
}

} // namespace

NetworkConfigDialog::NetworkConfigDialog(QWidget* mainWindow) : QDialog(mainWindow)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // The controls exist before toggle fills them through showValues.
    build();
}

NetworkConfigDialog::~NetworkConfigDialog()
{
    // Clears `current` at once, so that toggle no longer routes to a dialog that is being
    // destroyed.
    if (current == this)
        current = nullptr;
}

void NetworkConfigDialog::build()
{
    auto* network = new QGroupBox(QStringLiteral("Network"));
    auto* grid = new QGridLayout(network);
    const struct {
        const char* text;
        int id;
    } addresses[] = {{"IP Address", ID_IP}, {"Subnet Mask", ID_MASK}, {"Default Gateway", ID_GATEWAY}};
    int r = 0;
    for (const auto& a : addresses) {
        grid->addWidget(new QLabel(QString::fromUtf8(a.text)), r, 0);
        grid->addWidget(addEdit(this, a.id), r, 1, 1, 3);
        ++r;
    }
    grid->addWidget(new QLabel(QStringLiteral("MAC Address (hex)")), r, 0);
    for (int i = 0; i < 3; ++i) {
        QLineEdit* mac = addEdit(this, ID_MAC_FIRST + i, 60);
        // Four characters hold one 16-bit MAC word in hexadecimal.
        mac->setMaxLength(4);
        grid->addWidget(mac, r, 1 + i);
    }
    ++r;
    grid->addWidget(new QLabel(QStringLiteral("HTTP Port Number")), r, 0);
    grid->addWidget(addEdit(this, ID_HTTP_PORT, 80), r++, 1);
    grid->addWidget(new QLabel(QStringLiteral("SNMP Port Number")), r, 0);
    grid->addWidget(addEdit(this, ID_SNMP_PORT, 80), r++, 1);
    for (const BitBox& box : networkBoxes) {
        auto* check = new QCheckBox(QString::fromUtf8(box.text), this);
        check->setObjectName(controlName(box.id));
        grid->addWidget(check, r++, 0, 1, 4);
        if (box.id == ID_AUTO_NEGOTIATION)
            connect(check, &QCheckBox::clicked, this, [this] { command(ID_AUTO_NEGOTIATION); });
    }

    auto* other = new QGroupBox(QStringLiteral("Other"));
    auto* otherLayout = new QVBoxLayout(other);
    for (const BitBox& box : optionBoxes) {
        auto* check = new QCheckBox(QString::fromUtf8(box.text), this);
        check->setObjectName(controlName(box.id));
        otherLayout->addWidget(check);
    }
    auto* slotRow = new QHBoxLayout;
    auto* slotLabels = new QVBoxLayout;
    slotLabels->addWidget(new QLabel(QStringLiteral("CRIX: First LV Slot")));
    slotLabels->addWidget(new QLabel(QStringLiteral("KV7xx: PF Retries")));
    slotRow->addLayout(slotLabels);
    slotRow->addWidget(addEdit(this, ID_FIRST_SLOT, 80));
    slotRow->addStretch();
    otherLayout->addLayout(slotRow);
    otherLayout->addStretch();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    const struct {
        int id;
        const char* text;
    } buttonList[] = {{IDC_OK, "OK"}, {IDC_CANCEL, "CANCEL"}};
    for (const auto& b : buttonList) {
        auto* button = new QPushButton(QString::fromUtf8(b.text), this);
        button->setObjectName(controlName(b.id));
        // With auto-default off on every button and OK as the default, Enter in an edit triggers
        // OK.
        button->setAutoDefault(false);
        if (b.id == IDC_OK)
            button->setDefault(true);
        connect(button, &QPushButton::clicked, this, [this, id = b.id] { command(id); });
        buttons->addWidget(button);
    }

    auto* columns = new QHBoxLayout;
    columns->addWidget(network);
    columns->addWidget(other);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addLayout(buttons);

    for (const TextField& f : textFields)
        if (QWidget* w = dialogItem(this, f.id))
            w->setAccessibleName(QString::fromUtf8(f.label));
    // Edit tracking starts only once every control exists; checkEdits and applyValues later ask it
    // which fields were edited.
    trackFieldEdits(this);
}

void NetworkConfigDialog::command(int id)
{
    using D = DLG_SYSTEM_CONFIG;
    switch (id) {
    case IDC_OK: {
        // What was typed is checked first: a text that is no value of its field keeps the
        // dialog open on that field, and nothing is written.
        if (!D::checkEdits(this))
            return;
        // The claim is held for both the fresh read and the write.
        LinkClaim claim;
        if (!claim) {
            uiHooks().supplyBusy();
            return;
        }
        // Only what the operator edited goes back, onto the block as the controller holds it
        // now: a change made elsewhere since the dialog opened is not undone.
        CONTROLLER_CONFIG_DATA fresh{};
        if (!readControllerConfig(fresh)) {
            setLastErrorCode(ERROR_NO_REPLY);
            showErrorBox("[SN %s] Configuration: the controller's configuration could not be read", usbSerialText());
            return;
        }
        // Kept so that a failed write can put the static block back to what the dialog shows.
        const CONTROLLER_CONFIG_DATA shown = D::block;
        D::block = fresh;
        // Its return value is not used here: `changed` comes from the byte comparison with the
        // fresh copy instead.
        D::applyValues(this);
        D::changed = std::memcmp(&D::block, &fresh, sizeof fresh) != 0;
        if (D::changed) {
            // Normalizing runs only on a changed block, so an unchanged one is never rewritten.
            normalizeControllerConfig(D::block);
            // A write that did not arrive is reported and the dialog stays, so that nothing the
            // operator entered is lost.
            if (!writeControllerConfig(D::block)) {
                D::block = shown;
                setLastErrorCode(ERROR_NO_REPLY);
                showErrorBox("[SN %s] Configuration: the controller did not take the configuration", usbSerialText());
                return;
            }
            D::changed = false;
        }
        // reject closes the dialog, and with WA_DeleteOnClose deletes it, after a successful write
        // or when there was nothing to write.
        reject();
        return;
    }
    case ID_AUTO_NEGOTIATION:
        // Speed and duplex follow the box at once; nothing is written yet.
        if (getCheckBit(this, ID_AUTO_NEGOTIATION, autoNegotiationWord, 2))
            enableSpeedAndDuplex(this, !(autoNegotiationWord & NET_AUTO_NEGOTIATION));
        return;
    case IDC_CANCEL: reject(); return;
    default: return;
    }
}

void NetworkConfigDialog::reject()
{
    // `current` is cleared before the close, so a toggle during the close opens a new dialog
    // instead of reaching this one.
    if (current == this)
        current = nullptr;
    QDialog::reject();
}

void DLG_SYSTEM_CONFIG::toggle(QWidget* mainWindow)
{
    // A second toggle while the dialog is open cancels it without writing.
    if (current) {
        current->command(IDC_CANCEL);
        return;
    }
    LinkClaim claim;
    if (!claim) {
        uiHooks().supplyBusy();
        return;
    }
    CONTROLLER_CONFIG_DATA read{};
    if (!readControllerConfig(read)) {
        // Zeros are no configuration: nothing is shown, so nothing wrong can be written back.
        setLastErrorCode(ERROR_NO_REPLY);
        showErrorBox("[SN %s] Configuration: the controller's configuration could not be read", usbSerialText());
        return;
    }
    // The dialog is created only after a successful read, so the static block is never shown in
    // place of a read that failed.
    auto* dialog = new (std::nothrow) NetworkConfigDialog(mainWindow);
    if (!dialog) {
        showErrorBox("Fehler beim Öffnen des Dialogs");
        return;
    }
    current = dialog;
    // The block is set before showValues, which reads it.
    block = read;
    changed = false;
    setWindowTextF(dialog, "[SN %s] Configuration", usbSerialText());
    showValues(dialog);
    dialog->show();
}

NetworkConfigDialog* DLG_SYSTEM_CONFIG::dialog()
{
    // Null while no dialog is open.
    return current;
}

void DLG_SYSTEM_CONFIG::showValues(QWidget* dialog)
{
    // Edit marks are cleared before filling, so that only later input by the operator counts as
    // edited.
    clearFieldEdits(dialog);
    setIpAddress(dialog, ID_IP, block.ipAddress);
    setIpAddress(dialog, ID_MASK, block.subnetMask);
    setIpAddress(dialog, ID_GATEWAY, block.defaultGateway);
    // Each MAC word shows as four uppercase hex digits: 0x0A1B gives "0A1B".
    setItemTextF(dialog, ID_MAC_LAST, "%4.4X", block.macLast);
    setItemTextF(dialog, ID_MAC_MIDDLE, "%4.4X", block.macMiddle);
    setItemTextF(dialog, ID_MAC_FIRST, "%4.4X", block.macFirst);
    setEditInt(dialog, ID_HTTP_PORT, block.httpPort, "%i");
    setEditInt(dialog, ID_SNMP_PORT, block.snmpPort, "%i");
    const bool autoNegotiation = block.networkFlags & NET_AUTO_NEGOTIATION;
    for (const BitBox& box : networkBoxes)
        setCheckBox(dialog, box.id, block.networkFlags & box.bit);
    // Speed and duplex are negotiated while auto-negotiation is on.
    enableSpeedAndDuplex(dialog, !autoNegotiation);
    if (auto* d = qobject_cast<NetworkConfigDialog*>(dialog))
        d->autoNegotiationWord = block.networkFlags;
    for (const BitBox& box : optionBoxes)
        setCheckBox(dialog, box.id, block.controllerOptions & box.bit);
    // The fast HV connection box is enabled only for CRIX devices.
    enableItem(dialog, 1105, deviceType == DEVICE_CRIX);
    setEditInt(dialog, ID_FIRST_SLOT, block.firstLvSlot, "%i");
    const bool calibration = calibrationMode();
    for (int id : {ID_MAC_FIRST, ID_MAC_MIDDLE, ID_MAC_LAST})
        enableItem(dialog, id, calibration);
    for (int id : calibrationOptionIds)
        enableItem(dialog, id, calibration);
}

bool DLG_SYSTEM_CONFIG::checkEdits(QWidget* dialog)
{
    for (const TextField& f : textFields) {
        // Unedited fields are not checked, so a value shown from the block is never refused.
        if (!fieldEdited(dialog, f.id))
            continue;
        char text[fieldTextSize];
        getItemText(dialog, f.id, text, sizeof text);
        if (f.kind == TextField::Address) {
            uint32_t address = 0;
            if (!parseAddressText(text, address)) {
                refuseField(dialog, f.id,
                            std::string(f.label) + ": \"" + text +
                                "\" is no address (four numbers 0 ... 255 separated by dots, such as 192.168.0.50)");
                return false;
            }
            continue;
        }
        int64_t value = 0;
        const bool hexadecimal = f.kind == TextField::Hex16;
        // Example: "70000" in the HTTP port scans but fails the range below. "G1" in a MAC word
        // does not scan with "%x" and is refused as no number.
        if (!scanInteger(text, hexadecimal ? "%x" : "%i", &value)) {
            refuseField(dialog, f.id,
                        integerRefusalText(f.label, text,
                                           text[0] ? FieldTextStatus::NotANumber : FieldTextStatus::Empty, 0, 65535, "",
                                           hexadecimal));
            return false;
        }
        if (value < 0 || value > 65535) {
            refuseField(dialog, f.id,
                        integerRefusalText(f.label, text, FieldTextStatus::OutOfRange, 0, 65535, "", hexadecimal));
            return false;
        }
    }
    return true;
}

bool DLG_SYSTEM_CONFIG::applyValues(QWidget* dialog)
{
    // Only the operator's edits: each control compared with the block, a difference taken.
    bool result = false;
    auto edited = [dialog](int id) { return fieldEdited(dialog, id); };
    auto address = [&](int id, uint32_t& field) {
        char text[fieldTextSize];
        getItemText(dialog, id, text, sizeof text);
        uint32_t value = 0;
        // An unedited or unparseable field, or an address equal to the block's, leaves the field
        // alone and adds nothing to the result.
        if (!edited(id) || !parseAddressText(text, value) || value == field)
            return false;
        field = value;
        return true;
    };
    result |= address(ID_IP, block.ipAddress);
    result |= address(ID_MASK, block.subnetMask);
    result |= address(ID_GATEWAY, block.defaultGateway);
    auto word = [&](int id, uint16_t& field, const char* format) {
        return edited(id) && getEditUInt16(dialog, id, field, {}, format);
    };
    // Only enabled boxes are the operator's: a disabled one shows the block and reads as such.
    result |= word(ID_MAC_FIRST, block.macFirst, "%x");
    result |= word(ID_MAC_MIDDLE, block.macMiddle, "%x");
    result |= word(ID_MAC_LAST, block.macLast, "%x");
    result |= word(ID_HTTP_PORT, block.httpPort, "%i");
    result |= word(ID_SNMP_PORT, block.snmpPort, "%i");
    result |= word(ID_FIRST_SLOT, block.firstLvSlot, "%i");

    // `result` becomes true whenever a step reports success, which for a box means it was edited
    // and read, even when its bit did not change.
    auto bit = [&](int id, uint16_t& field, uint16_t mask) { return edited(id) && readBit(dialog, id, field, mask); };
    uint16_t& options = block.controllerOptions;
    // Every option bit but the fast HV connection is read here, then the fast-PF rule clears the
    // I/O bit. The fast HV box (1105) is read last by its id.
    for (uint16_t b : {OPT_IGNORE_INTERLOCKS, OPT_DISABLE_SYNC, OPT_INTERLOCK11_COMMON, OPT_GLOBAL_INTERLOCK,
                       OPT_SWITCH_ON_WITH_MAIN, OPT_SNMP_INTEGER, OPT_IGNORE_IO_PF, OPT_FAST_PF})
        result |= bit(idOf(b, optionBoxes, std::size(optionBoxes)), options, b);
    if (options & OPT_FAST_PF)
        options &= static_cast<uint16_t>(~OPT_IGNORE_IO_PF);
    result |= bit(1105, options, OPT_FAST_HV_CONNECTION);

    uint16_t& flags = block.networkFlags;
    // As with the options, a box that was not edited leaves its bit as the fresh block holds it.
    for (uint16_t b :
         {NET_SPEED_100M, NET_FULL_DUPLEX, NET_AUTO_NEGOTIATION, NET_BOOTP_DISABLE, NET_DHCP_DISABLE, NET_HTTP_DISABLE})
        result |= bit(idOf(b, networkBoxes, std::size(networkBoxes)), flags, b);
    return result;
}
