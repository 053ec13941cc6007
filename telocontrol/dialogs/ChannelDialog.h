#pragma once
// What the output configuration and the output calibration dialog share: the channel they show
// (the main window's selection when they open and when it changes), the template for the device
// type, and how they open.

#include "base/Globals.h"
#include "base/MessageBoxes.h"
#include "base/UiHooks.h"
#include "link/ChannelAccess.h"

#include <QDialog>
#include <QPointer>

#include <new>

class YKR;

class ChannelDialog : public QDialog
{
    Q_OBJECT
public:
    // The channel shown (127 or more: none) and its record.
    int channel() const { return shownChannel; }
    YKR* record() const;
    bool standardTemplate() const { return standard; }

    // Takes the main window's selected channel and fills the dialog.
    virtual void followSelection() = 0;

protected:
    // The dialog goes when it is closed.
    ChannelDialog(QWidget* mainWindow, bool standardTemplate);

    int shownChannel = -1;
    const bool standard;
};

// The standard template serves device types 16 (KV740) and 18 (CRIX), the alternative one the
// others.
bool standardChannelTemplate();

// Opens a channel dialog for the selected channel (0 ... 126) over the main window and makes it
// `current`. Opening reads the channel: while a firmware job holds the link the operator is told
// and nothing opens.
template <typename Dialog> void openChannelDialog(QPointer<Dialog>& current, QWidget* mainWindow)
{
    if (selectedChannel < 0 || selectedChannel > 126)
        return;
    LinkClaim claim;
    if (!claim) {
        uiHooks().supplyBusy();
        return;
    }
    auto* dialog = new (std::nothrow) Dialog(mainWindow, standardChannelTemplate());
    if (!dialog) {
        showErrorBox("Fehler beim Öffnen des Dialogs");
        return;
    }
    current = dialog;
    dialog->followSelection();
    dialog->show();
}
