/*
 * Saves the power supply's channel configuration to a file the operator picks. The save dialog
 * comes through chooseConfigFile, then saveSupplyConfiguration runs behind a cancellable progress
 * dialog.
 */
#include "psconfig/SaveConfigDialog.h"

#include "base/MessageBoxes.h"
#include "link/UsbLink.h"
#include "psconfig/ConfigurationTransfer.h"
#include "psconfig/ReadConfigDialog.h"

#include <QProgressDialog>
#include <QString>
#include <QWidget>

#include <cstdio>

bool saveConfigurationToFile(QWidget* owner)
{
    char title[256];
    std::snprintf(title, sizeof title, "[SN %s] Save Configuration Data to File", usbSerialText());
    const QString path = chooseConfigFile(owner, QString::fromUtf8(title), true);
    if (path.isEmpty())
        return false;
    const std::string file = path.toStdString();

    // The progress range is the number of channels that presentOfferedChannels returns.
    const int total = static_cast<int>(presentOfferedChannels().size());
    QProgressDialog progress(QStringLiteral("Reading the channels' configuration..."), QStringLiteral("Cancel"), 0,
                             total, owner);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    const TransferResult result = saveSupplyConfiguration(file, [&progress](int done, int) {
        progress.setValue(done);
        return !progress.wasCanceled();
    });
    progress.reset();
    // A cancel returns false without any message to the operator.
    if (result.cancelled)
        return false;
    if (!result.fileOk) {
        showPrintBox("The configuration was not saved to \"%s\".\n\n%s", file.c_str(), result.error.c_str());
        return false;
    }
    return true;
}
