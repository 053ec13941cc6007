/*
 * Implements the shared channel dialog base and picks the channel template from the device type.
 */
#include "dialogs/ChannelDialog.h"

#include "channels/ChannelRecords.h"

ChannelDialog::ChannelDialog(QWidget* mainWindow, bool standardTemplate)
    : QDialog(mainWindow), standard(standardTemplate)
{
    setAttribute(Qt::WA_DeleteOnClose);
}

YKR* ChannelDialog::record() const
{
    // Null both for the initial -1 and for any channel at or beyond channelCount.
    return shownChannel >= 0 && shownChannel < channelCount ? &channelTable.channel[shownChannel] : nullptr;
}

bool standardChannelTemplate()
{
    return deviceType == DEVICE_KV740 || deviceType == DEVICE_CRIX;
}
