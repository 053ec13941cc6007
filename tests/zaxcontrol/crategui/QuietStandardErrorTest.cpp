// ZAXcontrol as a desktop session runs it: what it writes on standard error while it polls a
// crate that answers and one that does not, with and without being asked for its debug log.

#include "ZaxSimProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

class QuietStandardErrorTest : public QObject
{
    Q_OBJECT

    ZaxSimProcess sim;

private slots:
    // A desktop session collects standard error: the program writes nothing there unless asked,
    // polling or not, answered or not; the debug log file gets every line.
    void standardErrorStaysQuietUnlessAsked()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString logFile = home.filePath("zax.log");
        QDir().mkpath(home.filePath("config/V-AR-NO-K"));
        QFile settings(home.filePath("config/V-AR-NO-K/ZAXcontrol.conf"));
        QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Text));
        // short time-outs: a silent crate shows its time-outs within a second
        settings.write(QString("[General]\ndebugLogEnable=true\ndebugLogFileName=%1\nsnmpTimeout=50\n"
                               "snmpRetries=0\n")
                           .arg(logFile)
                           .toUtf8());
        settings.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"MIBS", "MIBDIRS", "ZAXCONTROL_DEBUG_OUTPUT", "QT_LOGGING_RULES"})
            environment.remove(name);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("SNMPCONFPATH", home.path());
        environment.insert("SNMP_PERSISTENT_DIR", home.path());
        // How often the log says `text` so far.
        auto logged = [&](const char* text) {
            QFile log(logFile);
            return log.open(QIODevice::ReadOnly) ? static_cast<int>(log.readAll().count(text)) : 0;
        };
        // Waits for `count` more polls (each logs the GET it sends), answered or not.
        auto letPollsPass = [&](int count) {
            const int target = logged("StartTransmissions") + count;
            return QTest::qWaitFor([&] { return logged("StartTransmissions") >= target; }, 15000);
        };

        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(ZAXCONTROL_PATH, {QString::fromStdString(sim.address())});
        QVERIFY(program.waitForStarted());
        QVERIFY(letPollsPass(20)); // polling
        QCOMPARE(sim.command("drop on"), std::string("OK"));
        QTRY_VERIFY_WITH_TIMEOUT(logged("SNMP read TIMEOUT") >= 5, 10000); // time-outs
        QCOMPARE(sim.command("drop off"), std::string("OK"));
        QVERIFY(letPollsPass(5));
        QCOMPARE(program.state(), QProcess::Running);
        program.terminate();
        QVERIFY(program.waitForFinished(10000));
        const QByteArray quiet = program.readAllStandardError();
        QVERIFY2(quiet.isEmpty(), quiet.left(2000).constData());
        QFile log(logFile);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().count('\n') > 100);

        // Asked for: the same lines on standard error.
        environment.insert("ZAXCONTROL_DEBUG_OUTPUT", "stderr");
        QProcess verbose;
        verbose.setProcessEnvironment(environment);
        verbose.start(ZAXCONTROL_PATH, {QString::fromStdString(sim.address())});
        QVERIFY(verbose.waitForStarted());
        QByteArray told;
        QTRY_VERIFY_WITH_TIMEOUT((told += verbose.readAllStandardError()).contains("StartTransmissions"), 15000);
        verbose.terminate();
        QVERIFY(verbose.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(QuietStandardErrorTest)
#include "QuietStandardErrorTest.moc"
