/*
 * Builds a dialog of six read-only value fields and a Cancel button, then listens to the window
 * notices through queued connections. followSelection copies selectedChannel into shownChannel and
 * calls refresh. refresh sets the title from the USB serial text and the channel, passes the
 * window and channel to DLG_MODULE_USER_CONFIG::showStatus, then recolours the text of every line
 * edit to show whether the values are stale. showsStaleValues reads that colour back. Both slots
 * do nothing while the window is disabled.
 */
#include "shell/MeasurementWindow.h"

#include "channels/ChannelRecords.h"
#include "dialogs/OutputConfigDialog.h"
#include "dialogs/QtDialogHelpers.h"
#include "dialogs/QtWindowNotices.h"
#include "link/UsbLink.h"
#include "shell/ChannelList.h"
#include "shell/MainWindow.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

MeasurementWindow::MeasurementWindow(MainWindow* mainWindow) : QDialog(mainWindow)
{
    // The dialog deletes itself when closed, so the main window's QPointer to it reads null
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    static const struct {
        int id;
        const char* label;
    } fields[] = {
        {ID_SENSE_VOLTAGE, "Sense Voltage [V]"},
        {ID_TERMINAL_VOLTAGE, "Terminal Voltage [V]"},
        {ID_CURRENT, "Current [A]"},
        {ID_LOAD_POWER, "Power of the Load [W]"},
        {ID_MODULE_POWER, "Power of the Module [W]"},
        {ID_HOTSPOT_TEMPERATURE, "Hotspot Temperature [\u00B0C]"},
    };
    auto* form = new QFormLayout;
    QFont large = font();
    large.setPointSizeF(large.pointSizeF() * 1.6);
    for (const auto& f : fields) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(controlName(f.id));
        edit->setReadOnly(true);
        edit->setAlignment(Qt::AlignRight);
        edit->setFont(large);
        // Wide enough for ten zero digits in the enlarged font.
        edit->setMinimumWidth(QFontMetrics(large).horizontalAdvance(QLatin1Char('0')) * 10);
        form->addRow(QString::fromUtf8(f.label), edit);
    }
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(controlName(ID_CANCEL));
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    // Notices, not calls: they arrive after the poll or the selection has finished.
    QtWindowNotices& notices = QtWindowNotices::instance();
    connect(&notices, &QtWindowNotices::selectionChanged, this, &MeasurementWindow::followSelection,
            Qt::QueuedConnection);
    connect(&notices, &QtWindowNotices::refreshed, this, &MeasurementWindow::refresh, Qt::QueuedConnection);
    // Fills the window at once, because notices only arrive after later polls or selection
    // changes.
    followSelection();
}

void MeasurementWindow::followSelection()
{
    if (!isEnabled())
        return;
    shownChannel = selectedChannel;
    refresh();
}

void MeasurementWindow::refresh()
{
    if (!isEnabled())
        return;
    // Only 0 to 126 count as channels: the initial -1, for example, gives the title "Ux Output".
    if (shownChannel < 0 || shownChannel > 126)
        setWindowTextF(this, "[SN %s] Ux Output", usbSerialText());
    else
        setWindowTextF(this, "[SN %s] U%d Output", usbSerialText(), shownChannel);
    DLG_MODULE_USER_CONFIG::showStatus(this, shownChannel);
    // Values that did not come with the channel's last poll are shown greyed, as in the list.
    const bool stale = shownChannel < 0 || shownChannel > 126 || communicationLost() ||
                       !channelTable.channel[shownChannel].answering();
    for (auto* edit : findChildren<QLineEdit*>()) {
        QPalette colours = edit->palette();
        // Each field keeps its enabled state and only takes the dialog's disabled or active text
        // colour.
        colours.setColor(QPalette::Text,
                         palette().color(stale ? QPalette::Disabled : QPalette::Active, QPalette::Text));
        edit->setPalette(colours);
    }
}

bool MeasurementWindow::showsStaleValues() const
{
    const auto* edit = findChild<QLineEdit*>();
    // False when the window has no line edit; otherwise only the first one found is compared.
    return edit && edit->palette().color(QPalette::Text) == palette().color(QPalette::Disabled, QPalette::Text);
}
