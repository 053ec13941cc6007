// telocontrol-cli end to end: against the in-process simulated supply (sim:) and through a
// pseudo terminal to telo-sim (tty:), with the capture checked byte for byte.

#include "ProcessRunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace
{

using Bytes = std::vector<uint8_t>;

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
    EXPECT_TRUE(contains(r.err, "Syntax: telocontrol-cli"));
}

TEST(Cli, ListForEveryDeviceType)
{
    struct Case {
        const char* devices;
        size_t lines;
        bool terminalVoltage;
    } cases[] = {
        {"sim:16:0-2", 3, true},  {"sim:17:0,5", 2, false}, {"sim:18:0,40,126", 3, true},
        {"sim:21:0-2", 0, false}, {"sim:22:0-2", 0, false},
    };
    for (const auto& c : cases) {
        const auto r = cli({"list"}, c.devices);
        EXPECT_EQ(r.status, 0) << c.devices << r.err;
        const auto out = lines(r.out);
        ASSERT_EQ(out.size(), c.lines) << c.devices << r.out;
        for (const auto& line : out) {
            EXPECT_EQ(line.rfind("U", 0), 0u) << line;
            EXPECT_TRUE(contains(line, "Status: ")) << line;
            EXPECT_EQ(contains(line, "  Umodule:"), c.terminalVoltage) << line;
            EXPECT_LT(line.size(), 255u);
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
    for (const char* part : {"[MODULE_MEASURE]\nstatus = 0x",
                             "[MODULE_USER_CONFIG]\nidGroup = ", "[MODULE_SYSTEM_CONFIG]\nserialNumber = 1001\n",
                             "voltageExponent = -10\n", "[MODULE_FIRMWARE]\nname = ", "\nversion = "})
        EXPECT_TRUE(contains(r.out, part)) << part;
    for (const auto& line : lines(r.out))
        EXPECT_TRUE(line[0] == '[' || contains(line, " = ")) << line;
    EXPECT_EQ(cli({"show", "9"}, "sim:16:0-3").status, 1);
}

TEST(Cli, SetAcceptedRefusedAndRejected)
{
    auto r = cli({"set", "1", "Unom", "12.5"}, "sim:16:0-3");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Unom = 12.50000 V (raw 12800)\n");

    r = cli({"set", "1", "rampUp", "0x20"}, "sim:16:0-3");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "rampUp = 32\n");

    // Above the channel's maximum: the supply refuses, the setter reports.
    r = cli({"set", "1", "Unom", "31"}, "sim:16:0-3");
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(contains(r.err, "[MODULE_USER_CONFIG::Unom: Error Code 0x")) << r.err;

    // Outside what the field can hold: rejected before anything is sent.
    r = cli({"set", "1", "Unom", "40"}, "sim:16:0-3");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Value 40.000000 is too large (maximum is 31.999023)")) << r.err;
    EXPECT_EQ(cli({"set", "1", "rampUp", "70000"}, "sim:16:0-3").status, 1);
    EXPECT_EQ(cli({"set", "1", "noSuchField", "1"}, "sim:16:0-3").status, 1);
}

TEST(Cli, SwitchChannelsGroupsAndAll)
{
    for (const char* target : {"all", "group1", "group2", "2"}) {
        for (const char* verb : {"on", "off"}) {
            const auto r = cli({verb, target}, "sim:16:0-3");
            EXPECT_EQ(r.status, 0) << verb << " " << target << r.err;
            EXPECT_EQ(r.out, std::string(verb) + " " + target + "\n");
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

// The pcap records of a capture file: direction byte and bytes.
std::vector<std::pair<int, Bytes>> pcapRecords(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::pair<int, Bytes>> records;
    if (file.size() < 24 || file[20] != 147)
        return records;
    for (size_t at = 24; at + 16 <= file.size();) {
        const uint32_t length = file[at + 8] | (file[at + 9] << 8) | (file[at + 10] << 16) | (file[at + 11] << 24);
        if (length == 0 || at + 16 + length > file.size())
            break;
        records.emplace_back(file[at + 16], Bytes(file.begin() + static_cast<long>(at) + 17,
                                                  file.begin() + static_cast<long>(at + 16 + length)));
        at += 16 + length;
    }
    return records;
}

Bytes withCheck(Bytes frame)
{
    uint8_t check = 0x5A;
    for (uint8_t b : frame)
        check ^= b;
    frame.push_back(check);
    return frame;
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

} // namespace
