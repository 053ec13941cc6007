#pragma once
// File -> "Log Measurements to File…": while it is checked, every poll of the main window adds
// the polled channel's record to a CSV file (the columns of telocontrol-cli monitor), flushed as
// written; the window polls as ever, and its status bar says that it logs and where.

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdio>
#include <functional>

class MainWindow;
class QLabel;

class QtMeasurementLog : public QObject
{
    Q_OBJECT
public:
    explicit QtMeasurementLog(MainWindow& window);
    ~QtMeasurementLog() override;

    // Starts logging to `path` (records are appended; a new file gets the header). False, with
    // a message box, when the file cannot be opened.
    bool start(const QString& path);
    void stop();
    bool logging() const { return file != nullptr; }
    QString path() const { return filePath; }
    // The status bar's text while logging.
    QString statusText() const;

    // Asks the operator for the file; a test may replace it. An empty name cancels.
    std::function<QString()> chooseFile;

private:
    void polled();
    void showState();
    void failed(const QString& reason);

    MainWindow& window;
    QPointer<QLabel> label;
    std::FILE* file = nullptr;
    QString filePath;
};

// Adds the logger to the window and registers its menu command.
void registerMeasurementLog(MainWindow& window);
