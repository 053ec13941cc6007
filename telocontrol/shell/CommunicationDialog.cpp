/*
 * Builds a dialog with a text label above one centred CANCEL button. Pressing the button calls
 * reject, which does not close the dialog: it marks it cancelled, disables the button and emits
 * cancelRequested, leaving the owner to close it.
 */
#include "shell/CommunicationDialog.h"

#include "dialogs/QtDialogHelpers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CommunicationDialog::CommunicationDialog(const QString& title, const QString& text, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(title);
    auto* label = new QLabel(text, this);
    label->setObjectName(controlName(ID_TEXT));
    button = new QPushButton(QStringLiteral("CANCEL"), this);
    button->setObjectName(controlName(ID_CANCEL));
    button->setDefault(true);
    connect(button, &QPushButton::clicked, this, &CommunicationDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(button);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addLayout(buttons);
}

void CommunicationDialog::reject()
{
    // The dialog stays until the link closes it after the operation; it only records the wish.
    if (cancelled)
        return;
    // Later calls return at the check above, so cancelRequested is emitted at most once.
    cancelled = true;
    button->setEnabled(false);
    emit cancelRequested();
}
