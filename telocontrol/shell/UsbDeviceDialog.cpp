#include "shell/UsbDeviceDialog.h"

#include "dialogs/QtDialogHelpers.h"
#include "link/UsbDeviceList.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

UsbDeviceDialog::UsbDeviceDialog(const UsbDeviceEntry* entries, int count, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Select a USB device, please"));

    available = new QComboBox(this);
    available->setObjectName(controlName(ID_AVAILABLE));
    // The edit part only shows the choice; the lines end in a wide index field, so the box is
    // sized by a useful part of them, not by their whole length.
    available->setEditable(true);
    available->lineEdit()->setReadOnly(true);
    available->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    available->setMinimumContentsLength(48);

    inUse = new QListWidget(this);
    inUse->setObjectName(controlName(ID_IN_USE));
    QPalette colours = inUse->palette();
    colours.setColor(QPalette::Text, colours.color(QPalette::WindowText));
    colours.setColor(QPalette::Base, colours.color(QPalette::Button));
    inUse->setPalette(colours);

    for (int i = 0; i < count; ++i) {
        const QString line = QString::fromLocal8Bit(formatUsbDeviceLine(entries[i], i).c_str());
        if (entries[i].available)
            available->addItem(line);
        else
            inUse->addItem(line);
    }
    // Nothing is chosen until the operator picks a line.
    available->setCurrentIndex(-1);

    okButton = new QPushButton(QStringLiteral("OK"), this);
    okButton->setObjectName(controlName(ID_OK));
    okButton->setEnabled(false);
    okButton->setDefault(true);
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(controlName(ID_CANCEL));
    connect(okButton, &QPushButton::clicked, this, &UsbDeviceDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &UsbDeviceDialog::reject);
    connect(available, &QComboBox::currentIndexChanged, this, [this](int index) {
        okButton->setEnabled(index >= 0);
        // The field shows the start of the chosen line (serial number and type), not the end of
        // its wide index field.
        available->lineEdit()->setCursorPosition(0);
    });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Available devices:"), this));
    layout->addWidget(available);
    layout->addWidget(new QLabel(QStringLiteral("Devices already in use:"), this));
    layout->addWidget(inUse);
    layout->addLayout(buttons);
}

void UsbDeviceDialog::accept()
{
    // The line ends with the entry's index, right-aligned; its last three characters give it back.
    char line[1001];
    getItemText(this, ID_AVAILABLE, line, sizeof line);
    chosen = usbDeviceIndexFromLine(line);
    if (chosen < 0)
        return;
    QDialog::accept();
}

void UsbDeviceDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    centerOverParent(this);
}
