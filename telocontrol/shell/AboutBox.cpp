/*
 * Shows an information dialog with the program's version and the versions of the USB library and
 * the USB driver. Each version appears in a selectable label named after its control id.
 */
#include "shell/AboutBox.h"

#include "dialogs/QtDialogHelpers.h"
#include "link/UsbLink.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AboutBox::AboutBox(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Info"));
    auto* layout = new QVBoxLayout(this);
    // The labels are created and named first, so setItemTextF can reach them by id.
    for (int id : {ID_PROGRAM, ID_LIBRARY, ID_DRIVER}) {
        auto* label = new QLabel(this);
        label->setObjectName(controlName(id));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
    }
    // The empty middle argument leaves two spaces between the program name and "Version".
    setItemTextF(this, ID_PROGRAM, "%s %s Version %s", programName, "", programVersion);
    // Each version word holds two 16-bit parts, the higher first.
    auto part = [](uint32_t word, int shift) { return static_cast<int>((word >> shift) & 0xFFFF); };
    // Example: a first word of 0x00030002 gives 3 from the high half and 2 from the low half, so
    // the text starts "3.2.".
    setItemTextF(this, ID_LIBRARY, "SiUSBXp.dll Version %d.%d.%d.%d", part(usbDllVersion[0], 16),
                 part(usbDllVersion[0], 0), part(usbDllVersion[1], 16), part(usbDllVersion[1], 0));
    setItemTextF(this, ID_DRIVER, "USB Driver Version %d.%d.%d.%d", part(usbDriverVersion[0], 16),
                 part(usbDriverVersion[0], 0), part(usbDriverVersion[1], 16), part(usbDriverVersion[1], 0));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(controlName(ID_OK));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(controlName(ID_CANCEL));
    // OK and Cancel both simply close the dialog; nothing depends on which one is pressed.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}
