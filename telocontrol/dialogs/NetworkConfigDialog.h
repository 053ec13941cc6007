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
    void build();
};

class DLG_SYSTEM_CONFIG
{
public:
    // "&Configuration": closes the open dialog, or reads the block and opens the dialog over the
    // main window. A block that cannot be read is reported and no dialog opens.
    static void toggle(QWidget* mainWindow);
    static NetworkConfigDialog* dialog();

    static void showValues(QWidget* dialog);
    static bool applyValues(QWidget* dialog);

    // The block as read, with the operator's changes once applied.
    static CONTROLLER_CONFIG_DATA block;
    static bool changed;
};
