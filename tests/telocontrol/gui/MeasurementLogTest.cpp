// File -> "Log Measurements to File…" against the in-process simulated supply: the records of
// the window's own poll in the monitor's columns, the menu entry and the status bar, a failed
// poll, a file that cannot be opened.

#include "GuiTestSupport.h"

#include "shell/MenuCommands.h"
#include "shell/QtMeasurementLog.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <QTemporaryDir>

namespace
{

QStringList fileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// The permanent text of the status bar, when it is shown.
QString statusBarText(MainWindow* window)
{
    QStatusBar* bar = window->statusBar();
    if (!bar->isVisibleTo(window))
        return QString();
    for (QLabel* label : bar->findChildren<QLabel*>())
        if (label->isVisibleTo(bar) && !label->text().isEmpty())
            return label->text();
    return QString();
}

} // namespace

class MeasurementLogTest : public QObject
{
    Q_OBJECT
private slots:
    void logsEveryPollWhileTheWindowWorksAsEver()
    {
        Session s("16:0-3:LOG1");
        QVERIFY(s.started && s.exposed);
        auto* log = s.window()->findChild<QtMeasurementLog*>(QStringLiteral("measurementLog"));
        QVERIFY(log);
        QAction* entry = s.window()->commandAction(ID_LOG_MEASUREMENTS);
        QVERIFY(entry && entry->isEnabled() && !entry->isChecked());
        QCOMPARE(entry->text(), QStringLiteral("&Log Measurements to File…"));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.csv"));
        log->chooseFile = [&] { return path; };
        toggleChannel(1);
        s.window()->runCommand(ID_LOG_MEASUREMENTS);
        QVERIFY(log->logging());
        QVERIFY(entry->isChecked());
        QCOMPARE(statusBarText(s.window()), QStringLiteral("Logging measurements to ") + path);

        // Two rounds of the window's poll: one record per tick, the polled channel's.
        for (int tick = 0; tick < 8; ++tick)
            QVERIFY(s.window()->pollTick());
        QStringList lines = fileLines(path);
        QCOMPARE(lines.size(), 1 + 8);
        QCOMPARE(lines[0], QStringLiteral("time,supply,channel,state,sense_voltage_V,terminal_voltage_V,current_A,"
                                          "temperature_C,on,status,flags"));
        for (int i = 1; i < lines.size(); ++i) {
            const QStringList f = lines[i].split(',');
            QCOMPARE(f.size(), 11);
            QCOMPARE(f[1], QStringLiteral("LOG1"));
            QCOMPARE(f[2], QString::number((i - 1) % 4));
            QCOMPARE(f[3], QStringLiteral("ok"));
            QCOMPARE(f[8], f[2] == "1" ? QStringLiteral("1") : QStringLiteral("0"));
        }
        // The status bar stays while the supply answers (the window hides it otherwise).
        QCOMPARE(statusBarText(s.window()), QStringLiteral("Logging measurements to ") + path);

        // A refused poll is written as such, without the old values.
        telosim::Faults refuse;
        refuse.errorStatus = 1;
        s.supply()->setFaults(refuse);
        QVERIFY(s.window()->pollTick());
        lines = fileLines(path);
        QCOMPARE(lines.size(), 1 + 9);
        QVERIFY2(lines.last().endsWith(QStringLiteral(",LOG1,0,no answer,,,,,,,")), qPrintable(lines.last()));

        // The entry again stops the log; later polls add nothing.
        s.window()->runCommand(ID_LOG_MEASUREMENTS);
        QVERIFY(!log->logging());
        QVERIFY(!entry->isChecked());
        QVERIFY(statusBarText(s.window()).isEmpty());
        QVERIFY(s.window()->pollTick());
        QCOMPARE(fileLines(path).size(), 1 + 9);

        // Logging to the same file again appends, under the one header; a cancelled choice does not log.
        s.window()->runCommand(ID_LOG_MEASUREMENTS);
        QVERIFY(s.window()->pollTick());
        s.window()->runCommand(ID_LOG_MEASUREMENTS);
        lines = fileLines(path);
        QCOMPARE(lines.size(), 1 + 10);
        QCOMPARE(lines.filter(QStringLiteral("time,")).size(), 1);
        log->chooseFile = [] { return QString(); };
        s.window()->runCommand(ID_LOG_MEASUREMENTS);
        QVERIFY(!log->logging());
        QVERIFY(!entry->isChecked());
    }

    void aFileThatCannotBeOpenedIsReported()
    {
        Session s("16:0-1");
        QVERIFY(s.started && s.exposed);
        auto* log = s.window()->findChild<QtMeasurementLog*>(QStringLiteral("measurementLog"));
        QVERIFY(log);
        log->chooseFile = [] { return QStringLiteral("/nonexistent-directory/log.csv"); };
        QString shown;
        ModalDriver driver([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                shown = box->text();
                box->accept();
            }
        });
        s.window()->runCommand(ID_LOG_MEASUREMENTS);
        QVERIFY2(shown.startsWith(QStringLiteral("Cannot open /nonexistent-directory/log.csv")), qPrintable(shown));
        QVERIFY(!log->logging());
        QVERIFY(!s.window()->commandAction(ID_LOG_MEASUREMENTS)->isChecked());
        QVERIFY(statusBarText(s.window()).isEmpty());
    }
};

QTEST_MAIN(MeasurementLogTest)
#include "MeasurementLogTest.moc"
