#pragma once
// The controller's network configuration dialog (DLG_SYSTEM_CONFIG, "Configuration"): IP address,
// subnet mask, gateway, ports, Ethernet options, MAC address and controller options of the
// controller's configuration block. The block is read when the dialog opens and written back
// whole on OK, only when something changed.

#include "dialogs/ControllerConfig.h"

#include <QDialog>

class NetworkConfigDialog : public QDialog
{
    Q_OBJECT
public:
    explicit NetworkConfigDialog(QWidget* mainWindow);
    ~NetworkConfigDialog() override;

    // A command by its control number (OK, CANCEL, the auto-negotiation box).
    void command(int id);

protected:
    void reject() override;

private:
    friend class DLG_SYSTEM_CONFIG;
    void build();
    // The network flags as the auto-negotiation box last showed them (speed and duplex follow).
    uint32_t autoNegotiationWord = 0;
};

class DLG_SYSTEM_CONFIG
{
public:
    // "&Configuration": closes the open dialog, or reads the block and opens the dialog over the
    // main window. A block that cannot be read is reported and no dialog opens.
    static void toggle(QWidget* mainWindow);
    static NetworkConfigDialog* dialog();

    static void showValues(QWidget* dialog);
    // Takes the fields the operator edited into the block; true when that changed it.
    static bool applyValues(QWidget* dialog);
    // Checks what was typed into the edited fields: the first text that is no value of its field
    // (an address that is not a dotted quad of 0 ... 255, a number beyond 16 bits) is refused
    // with the field's name and range, and the focus goes back to it. False then.
    static bool checkEdits(QWidget* dialog);

    // The block as read, with the operator's changes once applied.
    static CONTROLLER_CONFIG_DATA block;
    static bool changed;
};
