// zaxcontrol-cli end to end against the simulated crate on loopback.

#include "../QtPrinters.h"
#include "../snmpcache/SnmpTestSupport.h"
#include "ZaxSimProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Outcome of one tool run. exitCode stays -1 when Qt reports that the process crashed rather than
// exited.
struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
    // Standard output split into lines with empty ones dropped, so the final newline adds no
    // entry.
    QStringList lines() const { return out.split('\n', Qt::SkipEmptyParts); }
};

class Cli : public ::testing::Test
{
protected:
    // The Net-SNMP configuration and state of the tool live in a private directory.
    CliRun cli(const QStringList& arguments, const QStringList& extraEnvironment = {})
    {
        // MIBDIRS, MIBS and the community variables are removed so that the caller's settings
        // cannot change a run; tests that need them pass them in extraEnvironment.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"MIBDIRS", "MIBS", "ZAXCONTROL_READ_COMMUNITY", "ZAXCONTROL_WRITE_COMMUNITY"})
            environment.remove(name);
        // Net-SNMP reads its configuration from, and keeps its persistent state in, the fixture's
        // temporary directory rather than the user's.
        environment.insert("SNMPCONFPATH", configuration.path());
        environment.insert("SNMP_PERSISTENT_DIR", configuration.path());
        // Each setting is NAME=value split at the first '='. For example, "MIBS=+VARNOK-CRATE-MIB"
        // sets MIBS to "+VARNOK-CRATE-MIB", and a value that itself holds '=' stays whole.
        for (const QString& setting : extraEnvironment)
            environment.insert(setting.section('=', 0, 0), setting.section('=', 1));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(ZAXCONTROL_CLI_PATH), arguments);
        // Up to 60 s per run. If the tool hangs, the expectation fails here, but whatever output
        // was read is still returned.
        EXPECT_TRUE(process.waitForFinished(60000));
        CliRun run;
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }
    QString crate() const { return QString::fromStdString(sim.address()); }
    // Asks the simulator itself over its command channel, which gives the value the tool's output
    // is compared with.
    std::string simGet(const std::string& name) { return sim.command("get " + name); }

    QTemporaryDir configuration;
    ZaxSimProcess sim;
};

} // namespace

TEST_F(Cli, ShowPrintsTheWholeCrate)
{
    const CliRun run = cli({crate(), "show"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList lines = run.lines();
    // 11 system and network objects, 8 outputs of 5, 8 sensors of 4, 2 commands, 6 fan
    // scalars, 6 fan speeds and the fan average.
    EXPECT_EQ(lines.size(), 11 + 40 + 32 + 2 + 6 + 6 + 1) << run.out.toStdString();
    // Values that change with the simulation (temperature, MAC and dynamic address, fan speed) are
    // read from the simulator at check time. The fan average is expected to equal fanSpeed.1 as
    // the simulator reports it.
    const QStringList expected = {
        "sysStatus.0 = ON",
        "outputStatus.u3 = ON",
        "outputMeasurementSenseVoltage.u1 = 3.30 V",
        "outputSupervisionBehavior.u0 = min Ignore, max Ignore",
        QStringLiteral("sensorTemperature.temp2 = %1 °C")
            .arg(QString::fromStdString(simGet("sensorTemperature.temp2"))),
        QStringLiteral("macAddress.0 = %1").arg(QString::fromStdString(simGet("macAddress.0"))),
        QStringLiteral("ipDynamicAddress.0 = %1").arg(QString::fromStdString(simGet("ipDynamicAddress.0"))),
        QStringLiteral("fanNumberOfFans.0 = 6"),
        QStringLiteral("fanAverageSpeed = %1 RPM").arg(QString::fromStdString(simGet("fanSpeed.1"))),
    };
    for (const QString& line : expected)
        EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n" << run.out.toStdString();
    // sysDescr.0 is the first line of the listing.
    EXPECT_TRUE(lines.first().startsWith("sysDescr.0 = ")) << lines.first().toStdString();
    // Without -v or the environment variable, a successful run writes nothing on standard error.
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
}

// Standard error carries the debug log only when asked for, by option or environment.
TEST_F(Cli, DebugLogOnStandardErrorOnlyWhenAsked)
{
    const CliRun quiet = cli({crate(), "get", "sysDescr.0"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err, QString());
    // Both ways of asking, -v and ZAXCONTROL_DEBUG_OUTPUT=stderr, must give the same standard
    // output as the quiet run, so the log never mixes into the results.
    for (const CliRun& asked : {cli({"-v", crate(), "get", "sysDescr.0"}),
                                cli({crate(), "get", "sysDescr.0"}, {"ZAXCONTROL_DEBUG_OUTPUT=stderr"})}) {
        EXPECT_EQ(asked.exitCode, 0);
        EXPECT_EQ(asked.out, quiet.out);
        EXPECT_TRUE(asked.err.contains("ZAXcontr D:") && asked.err.contains("*** Initialise SNMP ***"))
            << asked.err.left(500).toStdString();
    }
}

TEST_F(Cli, GetAndSetOneObject)
{
    struct Step {
        QStringList arguments;
        QString output;
    };
    // Steps run in order against one simulator. The third repeats the second and so reports
    // "(unchanged)". sysMainSwitch goes off last, after outputStatus.u3 has been read as ON.
    const Step steps[] = {
        {{"get", "outputStatus.u3"}, "outputStatus.u3 = ON"},
        {{"set", "fanNominalSpeed.0", "2000"}, "fanNominalSpeed.0 = 2000 RPM"},
        {{"set", "fanNominalSpeed.0", "2000"}, "fanNominalSpeed.0 = 2000 RPM (unchanged)"},
        {{"set", "ipStaticAddress.0", "10.1.2.3"}, "ipStaticAddress.0 = 10.1.2.3"},
        {{"set", "outputSupervisionMaxSenseVoltage.u1", "3.75"}, "outputSupervisionMaxSenseVoltage.u1 = 3.75 V"},
        {{"set", "outputSupervisionBehavior.u2", "0x1D"},
         "outputSupervisionBehavior.u2 = min Channel off, max All off"},
        {{"set", "sysMainSwitch.0", "off"}, "sysMainSwitch.0 = 0"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.arguments.join(' ').toStdString());
        const CliRun run = cli(QStringList{crate()} + step.arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.out, step.output + "\n");
    }
    // The simulator's own reads confirm that each write arrived; the hex input 0x1D is stored as
    // its decimal value, 29.
    EXPECT_EQ(simGet("fanNominalSpeed.0"), "2000");
    EXPECT_EQ(simGet("ipStaticAddress.0"), "10.1.2.3");
    EXPECT_EQ(simGet("outputSupervisionMaxSenseVoltage.u1"), "3.75");
    EXPECT_EQ(simGet("outputSupervisionBehavior.u2"), "29");
    EXPECT_EQ(simGet("sysMainSwitch.0"), "0");
    // With the main switch off, output u0 reads OFF.
    const CliRun off = cli({crate(), "get", "outputStatus.u0"});
    EXPECT_TRUE(off.out.startsWith("outputStatus.u0 = OFF")) << off.out.toStdString();
}

// Every value carries the unit its MIB object names, and as many decimals as it needs to be read
// back as the same number. Output u1 is 3.3 V into 10 ohm through leads of 2 x 10 milliohm.
TEST_F(Cli, ValuesCarryTheirOwnUnits)
{
    const QString temperature = QString::fromStdString(simGet("sensorTemperature.temp2"));
    const QString fan = QString::fromStdString(simGet("fanSpeed.1"));
    // Worked numbers for u1: 3.3 V over 10 ohm is 0.33 A. The leads add 0.33 A × 0.02 ohm = 0.0066
    // V, so the terminal reads 3.3066 V with the four decimals it needs, while the sense voltage
    // shows as 3.30.
    const struct {
        const char* name;
        QString line;
    } cases[] = {
        {"outputMeasurementCurrent.u1", "0.33 A"},
        {"outputMeasurementTerminalVoltage.u1", "3.3066 V"},
        {"outputMeasurementSenseVoltage.u1", "3.30 V"},
        {"outputVoltage.u6", "24.00 V"},
        {"sensorTemperature.temp2", temperature + " °C"},
        {"sensorFailureThreshold.temp2", QString::fromStdString(simGet("sensorFailureThreshold.temp2")) + " °C"},
        {"fanSpeed.1", fan + " RPM"},
        {"fanMaxSpeed.0", "5400 RPM"},
        {"fanNumberOfFans.0", "6"},
        {"outputSupervisionBehavior.u0", "min Ignore, max Ignore"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = cli({crate(), "get", c.name});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        // The whole output must be exactly one line: the name, the value and its unit.
        EXPECT_EQ(run.out, QStringLiteral("%1 = %2\n").arg(QString::fromLatin1(c.name), c.line));
    }
}

TEST_F(Cli, FailuresGiveAClearMessageAndAnExitStatus)
{
    // A loopback port on which nothing is expected to answer.
    const QString dead = QStringLiteral("127.0.0.1:%1").arg(unusedUdpPort());
    struct Case {
        QStringList arguments;
        int exitCode;
        QString message;
    };
    // Exit status 2 marks argument errors that need no answer from the crate. Status 1 marks
    // errors from the crate or the network: a refused value, a missing instance, a time-out. With
    // -r 0 the dead address gets exactly one try, and with community "public" the simulator does
    // not answer either.
    const Case cases[] = {
        {{"--bogus", crate(), "show"}, 2, "unknown option --bogus"},
        {{crate()}, 2, "a host and a command are needed"},
        {{crate(), "list"}, 2, "unknown command list"},
        {{"-n", "26", crate(), "show"}, 2, "-n: \"26\" is not a number from 1 to 25"},
        {{"-m", "NO-SUCH-CRATE-MIB", crate(), "show"}, 2, "Unable to load SNMP MIB file \"NO-SUCH-CRATE-MIB\""},
        {{crate(), "get", "noSuchObject.0"}, 2, "unknown object noSuchObject.0"},
        {{crate(), "set", "outputStatus.u0", "1"}, 2, "outputStatus.u0 is a measurement and cannot be written"},
        {{crate(), "set", "ipStaticAddress.0", "10.0.0.256"}, 2, "is not a dotted IPv4 address"},
        {{crate(), "set", "fanNominalSpeed.0", "50"}, 1, "snmpset error in packet: wrongValue"},
        {{crate(), "get", "outputStatus.u9"}, 1, "outputStatus.u9: no such instance"},
        {{"-t", "100", "-r", "0", dead, "show"}, 1, dead + " does not answer (time-out 100 ms, 1 tries)"},
        {{"-t", "100", "-r", "0", "-c", "public", crate(), "get", "sysStatus.0"}, 1, "does not answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const CliRun run = cli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        // No failure leaves a partial result on standard output.
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
}

TEST_F(Cli, CommunitiesFromTheEnvironmentAndTheDebugLog)
{
    // A simulator of its own with communities that differ from the defaults, so the run succeeds
    // only if the tool takes both communities from the environment.
    ZaxSimProcess::Options options;
    options.readCommunity = "r3ad";
    options.writeCommunity = "wr1te";
    ZaxSimProcess own(options);
    const QString address = QString::fromStdString(own.address());
    const QString log = configuration.filePath("debug.log");
    const CliRun run = cli({"--log", log, "-v", address, "set", "fanNominalSpeed.0", "2500"},
                           {"ZAXCONTROL_READ_COMMUNITY=r3ad", "ZAXCONTROL_WRITE_COMMUNITY=wr1te"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(own.command("get fanNominalSpeed.0"), "2500");
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromLocal8Bit(file.readAll());
    EXPECT_TRUE(text.contains("*** Initialise SNMP ***"));
    // The log file ends with the line written when it is closed.
    EXPECT_TRUE(text.trimmed().endsWith("Closing log file"));
    // The write community passed through the environment must not appear anywhere in the log file.
    EXPECT_FALSE(text.contains("wr1te")) << "communities are not logged";
    EXPECT_TRUE(run.err.contains("ZAXcontr D:")) << "-v prints the log";
}

TEST_F(Cli, MibDirectoriesAndModulesOfTheEnvironmentAreHonoured)
{
    // A module of our own in a directory of MIBDIRS; it defines the node "crate" elsewhere.
    QTemporaryDir mibs;
    // The module hangs "crate" under an identifier of its own, so loading it alone yields none of
    // the crate objects.
    QFile module(mibs.filePath("OTHER-CRATE-MIB.txt"));
    ASSERT_TRUE(module.open(QIODevice::WriteOnly));
    module.write("OTHER-CRATE-MIB DEFINITIONS ::= BEGIN\n"
                 "IMPORTS enterprises FROM SNMPv2-SMI;\n"
                 "otherMaker OBJECT IDENTIFIER ::= { enterprises 32473 9 }\n"
                 "crate OBJECT IDENTIFIER ::= { otherMaker 1 }\n"
                 "END\n");
    module.close();

    // Without MIBDIRS the module is not found, which is an argument error.
    EXPECT_EQ(cli({"-m", "OTHER-CRATE-MIB", crate(), "get", "sysDescr.0"}).exitCode, 2);
    // The leading '+' makes Net-SNMP add the directory to its default list instead of replacing
    // the list.
    const QString directories = "MIBDIRS=+" + mibs.path();
    const CliRun found = cli({"-m", "OTHER-CRATE-MIB", crate(), "get", "sysDescr.0"}, {directories});
    EXPECT_EQ(found.exitCode, 0) << found.err.toStdString();
    EXPECT_TRUE(found.out.startsWith("sysDescr.0 = ")) << found.out.toStdString();
    // The crate objects come from the modules MIBS names in addition.
    EXPECT_EQ(cli({"-m", "OTHER-CRATE-MIB", crate(), "get", "outputStatus.u3"}, {directories}).exitCode, 2);
    const CliRun loaded =
        cli({"-m", "OTHER-CRATE-MIB", crate(), "get", "outputStatus.u3"}, {directories, "MIBS=+VARNOK-CRATE-MIB"});
    EXPECT_EQ(loaded.out, "outputStatus.u3 = ON\n") << loaded.err.toStdString();
}

TEST_F(Cli, NumbersAreDecimalAndCrateTextIsEscaped)
{
    // A leading zero is no octal sign.
    const CliRun set = cli({crate(), "set", "sensorWarningThreshold.temp1", "055"});
    EXPECT_EQ(set.exitCode, 0) << set.err.toStdString();
    // "055" is stored as 55; read as octal it would have been 45.
    EXPECT_EQ(simGet("sensorWarningThreshold.temp1"), "55");

    // Control characters from the crate do not reach the terminal as they are.
    ASSERT_EQ(sim.command("set sysDescr.0 crate\x1b[31mred\x07"), "OK");
    const CliRun get = cli({crate(), "get", "sysDescr.0"});
    EXPECT_EQ(get.exitCode, 0) << get.err.toStdString();
    // The escape byte and the bell come out as the text \x1B and \x07, while every printable
    // character stays as it was.
    EXPECT_EQ(get.out, "sysDescr.0 = crate\\x1B[31mred\\x07\n");
}

TEST_F(Cli, EmptyArgumentsAndAnswersItCannotTakeAreErrors)
{
    struct Case {
        QStringList arguments;
        int exitCode;
        QString message;
    };
    const Case cases[] = {
        {{"", "show"}, 2, "the host is empty"},
        {{"-c", "", crate(), "show"}, 2, "the read community is empty"},
        {{"-w", "", crate(), "show"}, 2, "the write community is empty"},
        // a TimeTicks value is none of the kinds this program shows
        {{crate(), "get", "sysUpTime.0"}, 1, "sysUpTime.0: the answer has a type of value this object does not take"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const CliRun run = cli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
}

// Answers a well-behaved crate never gives, from a scripted peer: each is an error with its own
// message and a non-zero exit, never a value printed as if it were good.
TEST_F(Cli, ExceptionAndWrongTypedAnswersAreErrors)
{
    struct Case {
        const char* what;
        ScriptedSnmpPeer::Script script;
        QString message;
    };
    // Builds a script that echoes every requested variable back: as a Counter32 of 7 when type is
    // 0x41, otherwise as an SNMP exception with that tag.
    auto each = [](unsigned char type) {
        return ScriptedSnmpPeer::echo([type](const PeerVariable& v) {
            return type == 0x41 ? PeerVariable::counter(v.name, 7) : PeerVariable::exception(v.name, type);
        });
    };
    const Case cases[] = {
        {"noSuchObject", each(0x80), "sysDescr.0: no such object"},
        {"noSuchInstance", each(0x81), "sysDescr.0: no such instance"},
        {"endOfMibView", each(0x82), "sysDescr.0: end of MIB view"},
        {"Counter32 for a text", each(0x41), "sysDescr.0: the answer has a type of value this object does not take"},
        {"no variables", [](const PeerRequest&) { return PeerAnswer{}; },
         "sysDescr.0: the answer carried no value for it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSnmpPeer peer(c.script);
        // A 300 ms time-out with no retry keeps each case short.
        const CliRun run = cli({"-t", "300", "-r", "0", peer.address(), "get", "sysDescr.0"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        // The peer must have received requests, so the error comes from its answer and not from a
        // request that never went out.
        EXPECT_FALSE(peer.requests().empty());
    }
}
