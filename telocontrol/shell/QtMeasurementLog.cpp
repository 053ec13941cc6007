/*
 * Appends one CSV record per main-window poll to a file the operator picks through the Log
 * Measurements command, and mirrors that state in the menu's check mark and a permanent status-bar
 * label. registerMeasurementLog creates the logger as a child of the window and binds the command
 * to a toggle: stop when logging, otherwise chooseFile() and then start(). The refreshed notice
 * drives polled(), which writes and flushes each record; any write or flush error goes through
 * failed(), which closes the file and warns. logging() is simply whether the FILE pointer is open,
 * so stop() alone ends it.
 */
#include "shell/QtMeasurementLog.h"

#include "base/Globals.h"
#include "channels/ChannelRecords.h"
#include "dialogs/QtWindowNotices.h"
#include "display/MeasurementLog.h"
#include "link/UsbLink.h"
#include "shell/MainWindow.h"
#include "shell/MenuCommands.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

QtMeasurementLog::QtMeasurementLog(MainWindow& window) : QObject(&window), window(window)
{
    chooseFile = [this] {
        // Records are appended, so an existing file is not replaced and needs no question.
        return QFileDialog::getSaveFileName(&this->window, QStringLiteral("Log Measurements to File"),
                                            QDir::home().filePath(QStringLiteral("measurements.csv")),
                                            QStringLiteral("CSV files (*.csv);;All files (*)"), nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    };
    // At once, while the polled channel's record holds what that poll got.
    connect(&QtWindowNotices::instance(), &QtWindowNotices::refreshed, this, &QtMeasurementLog::polled);
}

QtMeasurementLog::~QtMeasurementLog()
{
    // The window is going: only the file is closed.
    if (file)
        std::fclose(file);
}

QString QtMeasurementLog::statusText() const
{
    return logging() ? QStringLiteral("Logging measurements to %1").arg(QDir::toNativeSeparators(filePath)) : QString();
}

bool QtMeasurementLog::start(const QString& path)
{
    // Any log already open is closed first, so a failed start leaves nothing logging rather than
    // the old file.
    stop();
    std::FILE* opened = std::fopen(QFile::encodeName(path).constData(), "a");
    if (!opened) {
        QMessageBox::warning(
            &window, QStringLiteral("Log Measurements to File"),
            QStringLiteral("Cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        // Triggering the checkable entry has already toggled it; showState() puts its check mark
        // back to match logging().
        showState();
        return false;
    }
    file = opened;
    filePath = path;
    struct stat info {
    };
    // A header is written only to an empty file, or when fstat cannot tell the size; appending to
    // an existing log adds records under its old header.
    if (fstat(fileno(file), &info) != 0 || info.st_size == 0) {
        const std::string header = csvHeader();
        if (std::fwrite(header.data(), 1, header.size(), file) != header.size() || std::fflush(file) != 0) {
            // failed() closes the file just opened and reports errno, so start returns false with
            // logging() off.
            failed(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    showState();
    return true;
}

void QtMeasurementLog::stop()
{
    if (file)
        std::fclose(file);
    file = nullptr;
    showState();
}

void QtMeasurementLog::failed(const QString& reason)
{
    const QString path = filePath;
    stop();
    QMessageBox::warning(&window, QStringLiteral("Log Measurements to File"),
                         QStringLiteral("The measurement log %1 was stopped: it cannot be written (%2).")
                             .arg(QDir::toNativeSeparators(path), reason));
}

void QtMeasurementLog::polled()
{
    // Each tick polls one channel, the one after the last: its record holds what that poll got.
    if (!file || !pollingEnabled || lastPolled < 0 || lastPolled >= channelCount)
        return;
    const YKR& channel = channelTable.channel[lastPolled];
    if (!channel.present())
        return;
    const bool terminal = deviceType == DEVICE_KV740 || deviceType == DEVICE_CRIX;
    const std::string line = csvLine(
        measurementRecord(channel, channel.answering(), usbSerialText(), terminal, std::chrono::system_clock::now()));
    // Each record is flushed at once, so a reader of the file sees every poll written so far; a
    // short write or a flush error stops the log.
    if (std::fwrite(line.data(), 1, line.size(), file) != line.size() || std::fflush(file) != 0)
        failed(QString::fromLocal8Bit(std::strerror(errno)));
    else
        showState(); // the window hides its status bar when the supply answers again
}

void QtMeasurementLog::showState()
{
    if (QAction* action = window.commandAction(ID_LOG_MEASUREMENTS)) {
        action->setCheckable(true);
        action->setChecked(logging());
    }
    // The label is created lazily at the first start; until logging has begun once, nothing is
    // added to the status bar.
    if (!logging() && !label)
        return;
    QStatusBar* bar = window.statusBar();
    if (!label) {
        label = new QLabel(bar);
        bar->addPermanentWidget(label);
    }
    label->setText(statusText());
    // After stop the label stays in the bar, hidden and with empty text, and the bar itself is not
    // hidden here.
    label->setVisible(logging());
    if (logging())
        bar->show();
}

void registerMeasurementLog(MainWindow& window)
{
    auto* log = new QtMeasurementLog(window);
    log->setObjectName(QStringLiteral("measurementLog"));
    window.setCommandHandler(ID_LOG_MEASUREMENTS, [log] {
        if (log->logging()) {
            log->stop();
            return;
        }
        const QString path = log->chooseFile();
        if (!path.isEmpty())
            log->start(path);
        else
            log->stop(); // the entry shows the state again
    });
}
