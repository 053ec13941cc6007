#pragma once
// The device selection dialog: the attached devices that can be opened in one list, those that
// another program holds in another; the operator picks one of the first.

#include <QDialog>

struct UsbDeviceEntry;
class QComboBox;
class QListWidget;
class QPushButton;

class UsbDeviceDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int ID_OK = 1;
    static constexpr int ID_CANCEL = 2;
    static constexpr int ID_AVAILABLE = 1137; // combo box "Available devices:"
    static constexpr int ID_IN_USE = 1138;    // list box "Devices already in use:"

    UsbDeviceDialog(const UsbDeviceEntry* entries, int count, QWidget* parent = nullptr);

    // The index of the chosen entry after OK (read back from its line), or -1.
    int chosenIndex() const { return chosen; }

public slots:
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QComboBox* available;
    QListWidget* inUse;
    QPushButton* okButton;
    int chosen = -1;
};
