// telocontrol-cli end to end: against the in-process simulated supply (sim:) and through a
// pseudo terminal to telo-sim (tty:), with the capture checked byte for byte.

#include "CaptureFile.h"
#include "ProcessRunner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace
{

using capture::Bytes;
using capture::pcapRecords;
using capture::withCheck;

ProcessResult cli(std::vector<std::string> args, const std::string& devices, std::vector<std::string> settings = {})
{
    args.insert(args.begin(), TELOCONTROL_CLI);
    settings.push_back("TELO_USB=" + devices);
    return process::run(std::move(args), settings);
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(Cli, UnknownOptionsAndBadCommandsPrintTheUsage)
{
    for (const auto& args : std::vector<std::vector<std::string>>{{"-q", "list"},
                                                                  {"-", "list"},
                                                                  {"--bogus", "list"},
                                                                  {},
                                                                  {"list", "extra"},
                                                                  {"toggle", "1"},
                                                                  {"show", "x"}}) {
        const auto r = cli(args, "sim:16:0");
        EXPECT_EQ(r.status, 1) << (args.empty() ? "" : args[0]);
        EXPECT_TRUE(r.out.empty());
    }
    const auto r = cli({"-x", "-q", "list"}, "sim:16:0");
    EXPECT_TRUE(contains(r.err, "Syntax: TELOcontrol [options] [COMport] [OptNum]"));
    EXPECT_TRUE(contains(r.err, "Usage: telocontrol-cli"));
}

// --help prints on standard output, and its exit statuses are those of the README, with one
// status for a file that could not be written.
TEST(Cli, HelpTellsTheExitStatusesOfTheReadme)
{
    const auto r = cli({"--help"}, "sim:16:0");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string text = r.out;
    const size_t at = text.find("Exit status: ");
    ASSERT_NE(at, std::string::npos) << text;
    std::string statuses = text.substr(at, text.find("\n\n", at) - at);
    std::replace(statuses.begin(), statuses.end(), '\n', ' ');
    const char* const expected[] = {"0 done",
                                    "1 usage",
                                    "2 no device opened",
                                    "3 search aborted",
                                    "4 the supply refused",
                                    "5 a file could not be read, parsed, imported or written",
                                    "6 `restore`",
                                    "255 the program ended itself"};
    for (const char* status : expected) {
        std::string plain = status;
        plain.erase(std::remove(plain.begin(), plain.end(), '`'), plain.end());
        EXPECT_TRUE(contains(statuses, plain)) << plain << " not in: " << statuses;
    }
    std::ifstream in(TELO_README);
    std::stringstream readme;
    readme << in.rdbuf();
    std::string joined = readme.str();
    std::replace(joined.begin(), joined.end(), '\n', ' ');
    const size_t section = joined.find("Exit status (the same in `--help`");
    ASSERT_NE(section, std::string::npos);
    const std::string readmeStatuses = joined.substr(section, 600);
    for (const char* status : expected)
        EXPECT_TRUE(contains(readmeStatuses, status)) << status << " not in: " << readmeStatuses;
}

// A CRIX without the tunnel is probed 11 times (gets of the system description) before the
// channels are searched and polled over the direct link.
TEST(Cli, ListForEveryDeviceType)
{
    struct Case {
        const char* devices;
        size_t lines;
        bool terminalVoltage;
        size_t probes;
    } cases[] = {
        {"sim:16:0-2", 3, true, 0},  {"sim:17:0,5", 2, false, 0}, {"sim:18:0,40,126", 3, true, 11},
        {"sim:21:0-2", 0, false, 0}, {"sim:22:0-2", 0, false, 0},
    };
    for (const auto& c : cases) {
        capture::TempCapture traffic;
        const auto r = cli({"--verbose", "list"}, c.devices, {traffic.setting()});
        EXPECT_EQ(r.status, 0) << c.devices << r.err;
        const auto out = lines(r.out);
        ASSERT_EQ(out.size(), c.lines) << c.devices << r.out;
        for (const auto& line : out) {
            EXPECT_EQ(line.rfind("U", 0), 0u) << line;
            EXPECT_TRUE(contains(line, "Status: ")) << line;
            EXPECT_EQ(contains(line, "  Umodule:"), c.terminalVoltage) << line;
            EXPECT_LT(line.size(), 255u);
        }

        // The probes come first; every request after them is a module frame on the direct link.
        const auto records = pcapRecords(traffic.path);
        size_t probes = 0, frames = 0;
        for (const auto& [direction, bytes] : records) {
            if (direction != 0)
                continue;
            if (const auto request = capture::snmpRequest(bytes)) {
                EXPECT_EQ(frames, 0u) << c.devices << ": an SNMP request after the direct frames began";
                EXPECT_EQ(request->pdu, 0xA0) << c.devices;
                EXPECT_EQ(request->oid, capture::sysDescrOid) << c.devices;
                EXPECT_EQ(request->valueTag, 0x05) << c.devices;
                ++probes;
            } else {
                EXPECT_TRUE(!bytes.empty() && withCheck(Bytes(bytes.begin(), bytes.end() - 1)) == bytes) << c.devices;
                ++frames;
            }
        }
        EXPECT_EQ(probes, c.probes) << c.devices;
        EXPECT_EQ(frames > 0, c.lines > 0) << c.devices; // BZN and DRO4 have no channels to search
        if (c.probes) {
            EXPECT_TRUE(contains(r.err, "TELOcontrol --> CRIX(USB)(SIM0001)") && !contains(r.err, "CRIX(SNMP)"))
                << r.err;
        }
    }
}

TEST(Cli, ListInCalibrationModeShowsTheCounters)
{
    const auto r = cli({"-ac", "list"}, "sim:16:0-1");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].rfind("Measurement 2, Read Retrys: 0, Write Errors: 0", 0), 0u);
    EXPECT_EQ(out[1], "Module Read Errors: 0, Module Write Errors: 0");
}

TEST(Cli, ShowPrintsTheFourGroups)
{
    const auto r = cli({"show", "1"}, "sim:16:0-3");
    ASSERT_EQ(r.status, 0) << r.err;
    // The configuration fields named as the configuration file names them (`set` takes the same).
    for (const char* part :
         {"[MODULE_MEASURE]\nstatus = 0x", "[MODULE_USER_CONFIG]\nidGroup = ",
          "[MODULE_SYSTEM_CONFIG]\nCalibration.serialNumber = 1001\n", "\nCalibration.voltageExponent = -10\n",
          "\nCalibration.calUSen.gain = 32768\n", "\nConfiguration.maxUnom = 30.00000 V (raw 30720)\n",
          "\nUser.Flags.autoPowerOn = 0\n", "[MODULE_FIRMWARE]\nname = ", "\nversion = "})
        EXPECT_TRUE(contains(r.out, part)) << part;
    for (const auto& line : lines(r.out))
        EXPECT_TRUE(line[0] == '[' || contains(line, " = ")) << line;
    EXPECT_EQ(cli({"show", "9"}, "sim:16:0-3").status, 1);
}

TEST(Cli, SetAcceptedRefusedAndRejected)
{
    // Names as the file spells them, case aside: "Unom" is the attribute "unom".
    auto r = cli({"set", "1", "Unom", "12.5"}, "sim:16:0-3");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "unom = 12.50000 V (raw 12800)\n");

    r = cli({"set", "1", "rampUp", "0x20"}, "sim:16:0-3");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "rampUp = 32\n");

    // Above the channel's maximum: the supply refuses, the setter reports.
    r = cli({"set", "1", "Unom", "31"}, "sim:16:0-3");
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(contains(r.err, "[MODULE_USER_CONFIG::Unom: Error Code 0x3] The supply refused Sense Voltage 31 V "
                                "(result code 3). The channel's maximum is 30 V."))
        << r.err;

    // Outside what the field can hold: rejected before anything is sent.
    r = cli({"set", "1", "Unom", "40"}, "sim:16:0-3");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Value 40.000000 is too large (maximum is 31.999023)")) << r.err;
    EXPECT_EQ(cli({"set", "1", "rampUp", "70000"}, "sim:16:0-3").status, 1);
    EXPECT_EQ(cli({"set", "1", "noSuchField", "1"}, "sim:16:0-3").status, 1);
}

// The command word goes to the module byte the target names: 0 all channels, the group number
// for a group, 0x80 | n for channel n; word 1 switches on, 2 off (sendCommand: command byte 0x31,
// the word low byte first). It is the only command frame of the run.
TEST(Cli, SwitchChannelsGroupsAndAll)
{
    const struct {
        const char* target;
        uint8_t module;
    } targets[] = {{"all", 0x00}, {"group1", 0x01}, {"group2", 0x02}, {"2", 0x82}};
    const struct {
        const char* verb;
        uint8_t word;
    } verbs[] = {{"on", 1}, {"off", 2}};
    for (const auto& t : targets) {
        for (const auto& v : verbs) {
            capture::TempCapture traffic;
            const auto r = cli({v.verb, t.target}, "sim:16:0-3", {traffic.setting()});
            EXPECT_EQ(r.status, 0) << v.verb << " " << t.target << r.err;
            EXPECT_EQ(r.out, std::string(v.verb) + " " + t.target + "\n");
            std::vector<Bytes> commands;
            for (const auto& [direction, frame] : pcapRecords(traffic.path))
                if (direction == 0 && frame.size() > 1 && frame[1] == 0x31)
                    commands.push_back(frame);
            EXPECT_EQ(commands, std::vector<Bytes>{withCheck({t.module, 0x31, v.word, 0x00})})
                << v.verb << " " << t.target;
        }
    }
    EXPECT_EQ(cli({"on", "127"}, "sim:16:0-3").status, 1);
}

TEST(Cli, DeviceChoiceAmongSeveral)
{
    const std::string devices = "sim:16:0:AAA;sim:17:0-1:BBB";
    auto r = cli({"list"}, devices);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines(r.out).size(), 1u);
    r = cli({"--device=BBB", "list"}, devices);
    EXPECT_EQ(lines(r.out).size(), 2u);
    r = cli({"--device=1", "list"}, devices);
    EXPECT_EQ(lines(r.out).size(), 2u);
    r = cli({"--device=CCC", "list"}, devices);
    EXPECT_EQ(r.status, 255); // cancelled selection ends the program with -1
}

// A device that was available when listed but cannot be opened once chosen: exit status 2. The
// tool is held in its first write to standard error (the device list, after every device was
// listed and before the chosen one is opened) by a full pipe; meanwhile the test takes the
// terminal's lock, as another program would.
TEST(Cli, ADeviceThatCannotBeOpenedEndsWithStatusTwo)
{
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::close(slave);
    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    ::fcntl(err[1], F_SETFL, O_NONBLOCK);
    const std::string fill(4096, 'x');
    size_t filled = 0;
    while (::write(err[1], fill.data(), fill.size()) > 0)
        filled += fill.size();
    ::fcntl(err[1], F_SETFL, 0);
    // Everything the child needs is made before the fork: it only redirects and executes.
    std::vector<std::string> settings = {std::string("TELO_USB=sim:16:0-1:AAA;tty:") + name + ":16:BBB"};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TELO_USB=", 9) != 0)
            settings.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& setting : settings)
        envp.push_back(setting.data());
    envp.push_back(nullptr);
    char program[] = TELOCONTROL_CLI, device[] = "--device=BBB", list[] = "list";
    char* argv[] = {program, device, list, nullptr};
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(err[1], 2);
        ::dup2(null, 1);
        ::execve(program, argv, envp.data());
        ::_exit(127);
    }
    ::close(null);
    ::close(err[1]);
    // Blocked in the write: the kernel names the pipe's write in the task's wait channel.
    const std::string wchan = "/proc/" + std::to_string(child) + "/wchan";
    std::string waiting;
    for (int k = 0; k < 3000 && waiting.find("pipe_write") == std::string::npos; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream(wchan) >> waiting;
    }
    const bool blocked = waiting.find("pipe_write") != std::string::npos;
    const int held = ::open(name, O_RDWR | O_NOCTTY);
    const bool locked = held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0;
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(err[0]);
    if (held >= 0)
        ::close(held);
    ::close(master);
    if (!blocked)
        GTEST_SKIP() << "the wait channel does not show the blocked write here: '" << waiting << "'";
    ASSERT_TRUE(locked);
    text.erase(0, filled);
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 2) << text;
    EXPECT_TRUE(contains(text, "USB open error status")) << text;
    EXPECT_TRUE(contains(text, "in use by another program")) << text;
}

TEST(Cli, QuestionsTakeTheirDefaultsOrTheOptionsAnswers)
{
    auto r = cli({"list"}, "");
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(contains(r.err, "[USB communication interrupted] No USB devices found or available -> Cancel"));

    r = cli({"--usb-retries=2", "list"}, "");
    EXPECT_EQ(r.status, 255);
    size_t boxes = 0;
    for (const auto& line : lines(r.err))
        boxes += contains(line, "No USB devices found or available");
    EXPECT_EQ(boxes, 3u);

    r = cli({"list"}, "sim:16:none");
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(contains(r.err, "No Modules found. This is OK if you want to program new firmware. Click IGNORE in "
                                "this situation. -> Abort"));
    r = cli({"--search-retries=1", "--no-modules=ignore", "list"}, "sim:16:none");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.err, "-> Retry"));
    EXPECT_TRUE(contains(r.err, "-> Ignore"));
}

TEST(Cli, OptionsOfTheProgramApply)
{
    // -s8 on 12 slots: channels 8-11 are not searched.
    auto r = cli({"-s8", "list"}, "sim:16:0-11");
    EXPECT_EQ(lines(r.out).size(), 8u);
    // OptNum replaces the option word: 0x2000 | 0x0800 searches 8 slots as well.
    r = cli({"--optnum=0x2800", "list"}, "sim:16:0-11");
    EXPECT_EQ(lines(r.out).size(), 8u);
    // -g3 adds the block-3 counters.
    r = cli({"-g3", "list"}, "sim:16:0");
    EXPECT_TRUE(contains(r.out, ", idle: ")) << r.out;
    EXPECT_TRUE(contains(r.out, ", mainCounter: ")) << r.out;
}

TEST(Cli, CaptureShowsTheFramesByteForByte)
{
    char path[] = "/tmp/telo_cli_capture_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const auto r = cli({"on", "1"}, "sim:16:1", {std::string("TELO_CAPTURE=") + path});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto records = pcapRecords(path);
    std::remove(path);
    ASSERT_GE(records.size(), 4u);
    ASSERT_EQ(records.size() % 2, 0u);
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].first, static_cast<int>(i % 2)) << i;
        const Bytes& frame = records[i].second;
        EXPECT_EQ(withCheck(Bytes(frame.begin(), frame.end() - 1)), frame) << i;
    }
    // The search starts with the cached serial number of slot 0: 4 bytes at word 0x9022.
    EXPECT_EQ(records[0].second, withCheck({0xFF, 0xAA, 0x22, 0x90, 0x00}));
    EXPECT_EQ(records[1].second.size(), 10u);
    // The last exchange is the command word "on" to channel 1, acknowledged.
    EXPECT_EQ(records[records.size() - 2].second, withCheck({0x81, 0x31, 0x01, 0x00}));
    const Bytes& ack = records.back().second;
    ASSERT_EQ(ack.size(), 3u);
    EXPECT_EQ(ack[0], 0x81);
    EXPECT_EQ(ack[1] & 7, 6);
}

// Through a pseudo terminal to telo-sim, as with a real USB serial bridge.
class ThroughTeloSim : public ::testing::Test
{
protected:
    std::unique_ptr<process::Background> startSim(std::vector<std::string> args)
    {
        args.insert(args.begin(), TELO_SIM);
        auto sim = std::make_unique<process::Background>(std::move(args));
        EXPECT_GT(sim->pid, 0);
        EXPECT_EQ(sim->firstLine.rfind("/dev/", 0), 0u) << sim->firstLine;
        return sim;
    }
};

TEST_F(ThroughTeloSim, SwitchSetAndShowPersistAcrossRuns)
{
    auto sim = startSim({"--type", "16", "--channels", "0-3", "--serial", "PTY16"});
    const std::string devices = "tty:" + sim->firstLine + ":16:PTY16";

    auto r = cli({"set", "2", "rampUp", "500"}, devices);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "rampUp = 500\n");
    r = cli({"on", "2"}, devices);
    EXPECT_EQ(r.status, 0) << r.err;

    r = cli({"show", "2"}, devices);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\nrampUp = 500\n")) << r.out;

    r = cli({"list"}, devices);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 4u);
    // Channel 2 is ramping up or already on; the others are off.
    EXPECT_TRUE(contains(out[2], "Status: UP ") || contains(out[2], "Status: ON ")) << out[2];
    EXPECT_TRUE(contains(out[0], "Status: OFF ")) << out[0];
}

TEST_F(ThroughTeloSim, EveryDeviceType)
{
    struct Case {
        const char* type;
        size_t lines;
    } cases[] = {{"16", 2}, {"17", 2}, {"18", 2}, {"21", 0}, {"22", 0}};
    for (const auto& c : cases) {
        auto sim = startSim({"--type", c.type, "--channels", "1,7"});
        const std::string devices = "tty:" + sim->firstLine + ":" + c.type;
        auto r = cli({"list"}, devices);
        EXPECT_EQ(r.status, 0) << c.type << r.err;
        EXPECT_EQ(lines(r.out).size(), c.lines) << c.type << r.out;
        r = cli({"off", "all"}, devices);
        EXPECT_EQ(r.status, 0) << c.type << r.err;
    }
}

TEST_F(ThroughTeloSim, ASilentLineIsGivenUpAfterTheDialogRounds)
{
    auto sim = startSim({"--type", "16", "--channels", "0-1", "--drop", "1000"});
    const std::string devices = "tty:" + sim->firstLine + ":16";
    // Each failed attempt waits for the read time-out, shortened here.
    const auto r = cli({"--dialog-rounds=2", "list"}, devices, {"TELO_USB_TIMEOUT=20"});
    EXPECT_EQ(r.status, 3) << r.err; // nothing found, and Abort by default
    EXPECT_TRUE(contains(r.err, "Communication Problem] No communication between the computer and the power supply."))
        << r.err;
    EXPECT_TRUE(contains(r.err, "CANCEL after 2 retries")) << r.err;
}

TEST(Cli, ArgumentsAreCheckedBeforeTheSupplyIsTouched)
{
    // No device is listed: a command that got as far as the connect would end with 255.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"on", "127"}, "\"127\" is no channel number"},
        {{"off", "group3"}, "\"group3\" is no channel number"},
        {{"set", "2", "bogus", "1"}, "unknown configuration field \"bogus\""},
        {{"set", "2", "rampUp", "abc"}, "rampUp: \"abc\" is no number (0 ... 65535 V/s)"},
        {{"set", "2", "rampUp", "70000"}, "rampUp: 70000 is out of range (0 ... 65535 V/s)"},
        {{"set", "2", "idGroup", "0"}, "idGroup: 0 is out of range (1 ... 127)"},
        {{"set", "2", "Unom", "nan"}, "unom: \"nan\" is no number (volts)"},
        {{"set", "2", "igain", "1e300"}, "Configuration.igain: 1e300 is out of range"},
        {{"set", "2", "Calibration.calUSen.gain", "30000"}, "is changed only in calibration mode (-ac)"},
        {{"set", "2", "Calibration.serialNumber", "5"}, "unknown configuration field"},
        {{"show", "-1"}, "is no channel number"},
        {{"-l", "list"}, "option -l needs a file name"},
        {{"-l"}, "option -l needs a file name"},
        {{"--optnum=garbage", "list"}, "unknown or incomplete option \"--optnum=garbage\""},
        {{"--optnum=0x1FFFFFFFF", "list"}, "unknown or incomplete option \"--optnum=0x1FFFFFFFF\""},
        {{"--optnum=-1", "list"}, "unknown or incomplete option"},
    };
    for (const auto& c : cases) {
        const auto r = cli(c.args, "");
        EXPECT_EQ(r.status, 1) << c.args[0] << " " << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_FALSE(contains(r.err, "[USB communication interrupted]")) << r.err;
    }
    // A log file name that is no command word is taken.
    char path[] = "/tmp/telo_cli_log_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(cli({"-l", path, "list"}, "sim:16:0").status, 0);
    std::remove(path);
}

TEST(Cli, FieldsThatTheDeviceTypeLacksAreRefusedBeforeAnyWrite)
{
    struct Case {
        const char* devices;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"sim:16:0-5", {"set", "5", "ugain", "1.5"}, 1},  {"sim:18:0-5", {"set", "5", "igain", "1.5"}, 1},
        {"sim:17:0-3", {"set", "2", "rampUp", "500"}, 1}, {"sim:17:0-3", {"set", "2", "Unom", "5"}, 1},
        {"sim:17:0-3", {"set", "2", "ugain", "1.5"}, 0},  {"sim:16:0-5", {"set", "5", "rampUp", "500"}, 0},
    };
    for (const auto& c : cases) {
        char path[] = "/tmp/telo_cli_capture_XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        const auto r = cli(c.args, c.devices, {std::string("TELO_CAPTURE=") + path});
        EXPECT_EQ(r.status, c.status) << c.devices << " " << c.args[2] << r.err;
        // Writes are the requests to the device without the read bit (the SLIP-framed tunnel
        // probes of a type-18 connect are no frames).
        int writes = 0;
        for (const auto& [direction, frame] : pcapRecords(path))
            writes +=
                direction == 0 && frame.size() > 1 && !(frame[1] & 0x80) && !(frame[0] == 0x45 && frame.back() == 0xC0);
        std::remove(path);
        EXPECT_EQ(writes, c.status == 0 ? 1 : 0) << c.devices << " " << c.args[2];
    }
}

TEST(Cli, OpenErrorsOfASerialLineSayWhy)
{
    char path[] = "/tmp/telo_cli_plain_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    struct Case {
        std::string device, why;
    } cases[] = {
        {"tty:/nonexistent/ttyUSB9", "tty:/nonexistent/ttyUSB9: No such file or directory"},
        {std::string("tty:") + path, std::string("tty:") + path + ": not a terminal"},
    };
    for (const auto& c : cases) {
        const auto r = cli({"list"}, c.device);
        EXPECT_EQ(r.status, 255);
        EXPECT_TRUE(contains(r.err, "No USB devices found or available")) << r.err;
        EXPECT_TRUE(contains(r.err, c.why)) << r.err;
    }
    std::remove(path);
}

TEST(Cli, UsbTimeoutOutsideItsRangeIsRefusedWithAMessage)
{
    for (const char* value : {"-1", "0", "60001", "fast", "20ms"}) {
        const auto r = cli({"list"}, "sim:16:0", {std::string("TELO_USB_TIMEOUT=") + value});
        EXPECT_EQ(r.status, 0) << value;
        EXPECT_TRUE(
            contains(r.err, "TELO_USB_TIMEOUT: \"" + std::string(value) + "\" is no time-out of 1 ... 60000 ms"))
            << r.err;
    }
    EXPECT_FALSE(contains(cli({"list"}, "sim:16:0", {"TELO_USB_TIMEOUT=60000"}).err, "TELO_USB_TIMEOUT"));
}

// Every example of the README that runs telocontrol-cli does what it says (exit status 0). An
// example on a serial line gets a telo-sim of its device type in place of the example's path.
TEST(Cli, ReadmeExamplesAreTrue)
{
    std::ifstream readme(TELO_README);
    ASSERT_TRUE(readme.good());
    int examples = 0;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("    ", 0) != 0 || !contains(line, "build/bin/telocontrol-cli"))
            continue;
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::vector<std::string> settings, args;
        std::unique_ptr<process::Background> sim;
        bool program = false;
        for (std::string word; words >> word;) {
            if (program) {
                args.push_back(word);
            } else if (word == "build/bin/telocontrol-cli") {
                program = true;
            } else if (word.rfind("TELO_USB=tty:", 0) == 0) {
                // tty:PATH:TYPE
                const std::string rest = word.substr(13);
                const auto colon = rest.find(':');
                const std::string type = colon == std::string::npos ? "16" : rest.substr(colon + 1, 2);
                sim = std::make_unique<process::Background>(
                    std::vector<std::string>{TELO_SIM, "--type", type, "--channels", "0-3"});
                ASSERT_EQ(sim->firstLine.rfind("/dev/", 0), 0u) << sim->firstLine;
                settings.push_back("TELO_USB=tty:" + sim->firstLine + ":" + type);
            } else if (word.find('=') != std::string::npos) {
                settings.push_back(word);
            }
        }
        std::string devices;
        for (auto it = settings.begin(); it != settings.end();) {
            if (it->rfind("TELO_USB=", 0) == 0) {
                devices = it->substr(9);
                it = settings.erase(it);
            } else {
                ++it;
            }
        }
        const auto r = cli(args, devices, settings);
        EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
        EXPECT_FALSE(r.out.empty()) << line;
        ++examples;
    }
    EXPECT_GE(examples, 4);
}

TEST_F(ThroughTeloSim, AChannelWhosePollFailsIsMarkedAndTheExitSaysSo)
{
    // The search of 4 channels takes 88 exchanges; every poll after it is refused.
    auto sim = startSim({"--type", "16", "--channels", "0-3", "--faults-after", "88", "--error", "1000"});
    const auto r = cli({"list"}, "tty:" + sim->firstLine + ":16");
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(lines(r.out),
              (std::vector<std::string>{"U0   no answer", "U1   no answer", "U2   no answer", "U3   no answer"}));
}

TEST_F(ThroughTeloSim, ALateReplyNeverBecomesAValue)
{
    // A late reply in the search (which must not invent a channel) and one in the poll of
    // channel 2, which is on (which must not shift the values of the channels after it).
    struct Case {
        const char* after;
        bool switchOn;
    } cases[] = {{"3", false}, {"183", true}};
    for (const auto& c : cases) {
        auto sim = startSim(
            {"--type", "16", "--channels", "0-3", "--faults-after", c.after, "--late", "1", "--late-ms", "400"});
        const std::string devices = "tty:" + sim->firstLine + ":16";
        if (c.switchOn) {
            // 89 exchanges; the list's poll of U2 begins at 183.
            ASSERT_EQ(cli({"on", "2"}, devices).status, 0);
        }
        const auto r = cli({"list"}, devices);
        EXPECT_EQ(r.status, 0) << r.err;
        const auto out = lines(r.out);
        ASSERT_EQ(out.size(), 4u) << r.out;
        for (int n : {0, 1, 3})
            EXPECT_TRUE(contains(out[n], "Usense:  0.00000V  I:  0.00000A  Umodule:  0.00000V  Status: OFF")) << out[n];
        EXPECT_EQ(out[2].rfind("U2 ", 0), 0u);
        EXPECT_EQ(contains(out[2], "OFF"), !c.switchOn) << out[2];
    }
}

} // namespace
