// telocontrol-cli's firmware commands end to end: against the in-process simulated supply and
// through a pseudo terminal to telo-sim, whose control input dumps the controller memory so that
// it is compared with the HEX file independently of the program.

#include "../bootload/HexTestSupport.h"
#include "ProcessRunner.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{

namespace fs = std::filesystem;
using namespace hextest;

ProcessResult cli(std::vector<std::string> args, const std::string& devices)
{
    args.insert(args.begin(), TELOCONTROL_CLI);
    return process::run(std::move(args), {"TELO_USB=" + devices}, std::chrono::seconds(240));
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// telo-sim with its control input on a pipe, and its controller memory dumped to a file.
class ControlledSim : public process::ControlledSim
{
public:
    explicit ControlledSim(std::vector<std::string> args) : process::ControlledSim(TELO_SIM, std::move(args)) {}
    std::vector<uint8_t> dump(int channel, const std::string& region, const std::string& file)
    {
        const std::string answer = control("dump " + std::to_string(channel) + " " + region + " " + file);
        EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
        const std::string bytes = readFile(file);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
};

// The standard parameters of a programmed application, computed from the image as the
// programming algorithm defines them: P1 the start address of row 0's GOTO, P2 the bytes of the
// rows written from row 5 on, P3 the two's complement of the 8-bit sum of row 0 from byte 6 on and
// of every other row written (3 bytes an instruction, 0xFF where the file has none).
struct StandardParameters {
    uint32_t start = 0, bytes = 0, checksum = 0;
};
StandardParameters standardParameters(const Firmware& fw, uint32_t start, const std::vector<int>& written)
{
    StandardParameters p;
    p.start = start;
    unsigned sum = 0;
    for (int row : written) {
        std::vector<uint8_t> packed;
        for (uint32_t a = 0x40u * static_cast<uint32_t>(row); a < 0x40u * static_cast<uint32_t>(row + 1); a += 2) {
            const auto it = fw.instructions.find(a);
            const uint32_t v = it == fw.instructions.end() ? 0xFFFFFF : it->second;
            packed.insert(packed.end(),
                          {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)});
        }
        for (size_t i = row == 0 ? 6 : 0; i < packed.size(); ++i)
            sum += packed[i];
        if (row >= 5)
            p.bytes += static_cast<uint32_t>(packed.size());
    }
    p.checksum = (0x100 - (sum & 0xFF)) & 0xFF;
    return p;
}

std::string formatted(const char* format, uint32_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

class FirmwareCli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("fwcli-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string file(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

TEST_F(FirmwareCli, ArgumentsAreCheckedBeforeTheSupplyIsTouched)
{
    ASSERT_TRUE(writeFile(file("app_FW.HEX"), application().text()));
    const std::vector<std::vector<std::string>> bad = {
        {"fw-info"},
        {"fw-info", "127"},
        {"fw-info", "2", "3"},
        {"fw-program", "2", file("missing_FW.HEX")},
        {"fw-program", "2", file("app_FW.HEX"), "--bogus"},
        {"fw-backup", "2", file("no/such/dir/x.bex")},
        {"fw-start", "2", "--overwrite-config"},
        {"fw-search", "2"},
    };
    for (const auto& args : bad) {
        const auto r = cli(args, "sim:16:0-3");
        EXPECT_EQ(r.status, 1) << args[0] << " " << (args.size() > 1 ? args[1] : "") << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

TEST_F(FirmwareCli, SearchAndInfoInProcess)
{
    auto r = cli({"fw-search"}, "sim:16:0-2,5");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\n    0  -  dsPIC30F4011\n    1  -  dsPIC30F4011\n    2  -  dsPIC30F4011\n    5  -  "
                                "dsPIC30F4011\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "Device found: name='dsPIC30F4011' (iModuleId=5, family=0/'dsPIC30F')\n"));

    r = cli({"fw-info", "2"}, "sim:16:0-2");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Bootloader: 1.3.0.0   Build time: 08:00:00 02.06.2025\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Device Firmware: 2.1.0.2   Build time: 10:20:30 15.01.2026\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Type running: Application\n")) << r.out;

    r = cli({"fw-info", "7"}, "sim:16:0-2");
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(contains(r.err, "the controller of channel 7 was not identified")) << r.err;
}

TEST_F(FirmwareCli, ProgramBackupAndRestoreThroughTeloSim)
{
    ControlledSim sim({"--type", "16", "--channels", "0-3", "--line-timing"});
    ASSERT_EQ(sim.path.rfind("/dev/", 0), 0u) << sim.path;
    const std::string devices = "tty:" + sim.path + ":16";
    const Firmware fw = application();
    const std::string hex = file("module_FW.HEX");
    ASSERT_TRUE(writeFile(hex, fw.text()));
    const std::vector<uint8_t> before = sim.dump(1, "pm", file("before.bin"));
    ASSERT_EQ(before.size(), 3u * 16384);

    // The application runs: programming waits for the bootloader.
    auto r = cli({"fw-program", "1", hex}, devices);
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(contains(r.err, "channel 1 runs the Application; programming needs the Bootloader")) << r.err;
    r = cli({"fw-start", "1", "--bootloader"}, devices);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(sim.control("fw-running 1"), "1");

    r = cli({"fw-program", "1", hex}, devices);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Start application ..\n : done\n")) << r.out;
    std::vector<int> written = {0, 1};
    for (int row = 4; row < 40; ++row)
        if (row < 32 || row > 35)
            written.push_back(row);
    EXPECT_EQ(sim.dump(1, "pm", file("after.bin")), expectedMemory(before, fw, written, true));
    // What the run left in the controller: P1-P3 (type codes 7, 5, 5), the file's device parameters
    // 4 (unsigned, 2 bytes: code 3) and 5 (signed, 1 byte: code 2), and the start at P1.
    const StandardParameters p = standardParameters(fw, 0x140, written);
    EXPECT_EQ(p.bytes, 31u * 96);
    EXPECT_EQ(sim.control("fw-param 1"), formatted("P1=0x%08X(7) ", p.start) + formatted("P2=0x%08X(5) ", p.bytes) +
                                             formatted("P3=0x%08X(5) ", p.checksum) +
                                             "P4=0x00001234(3) P5=0x000000FE(2) P6=- P7=- " +
                                             formatted("start=0x%06X(10)", p.start));
    r = cli({"fw-info", "1"}, devices);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Device Firmware: 3.0.1.7   Build time: 09:15:30 01.12.2026\n")) << r.out;

    // A backup of the programmed controller restored onto a blank one.
    const std::string bex = file("backup.bex");
    r = cli({"fw-backup", "1", bex}, devices);
    ASSERT_EQ(r.status, 0) << r.err;
    if (run("command -v srec_info >/dev/null") == 0) {
        EXPECT_EQ(run("srec_info " + bex + " -Intel >/dev/null 2>&1"), 0);
    }
    EXPECT_EQ(sim.control("fw-erase 3"), "ok");
    r = cli({"fw-restore", "3", bex}, devices);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(sim.dump(3, "pm", file("3.bin")), sim.dump(1, "pm", file("1.bin")));
    EXPECT_EQ(sim.dump(3, "ee", file("3e.bin")), sim.dump(1, "ee", file("1e.bin")));
    r = cli({"fw-start", "3"}, devices);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sim.control("fw-running 3"), "2");

    // A write that fails halfway: the command fails.
    cli({"fw-start", "2", "--bootloader"}, devices);
    EXPECT_EQ(sim.control("fw-fail 2 5"), "ok");
    r = cli({"fw-program", "2", hex}, devices);
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(contains(r.out, "Error: Write of device-memory (FLASH) failed\n")) << r.out;
}

// A backup whose memory was read in full but whose file cannot be written (here the file-size
// limit of the process; a full disk alike) is a file error, 5; an earlier file of that name stays
// as it was.
TEST_F(FirmwareCli, BackupThatCannotWriteItsFileExitsFiveAndKeepsTheEarlierFile)
{
    const std::string bex = file("backup.bex");
    const std::string earlier = ":020000040000FA\r\n:00000001FF\r\n";
    ASSERT_TRUE(writeFile(bex, earlier));
    const auto r = process::run(
        {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" fw-backup 1 \"$1\"", TELOCONTROL_CLI, bex},
        {"TELO_USB=sim:16:0-3"}, std::chrono::seconds(240));
    EXPECT_EQ(r.status, 5) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "(IOsError=27)")) << r.out;
    EXPECT_TRUE(contains(r.out, "Error: write HEX-file failed (strFilePath='" + bex + "')\n")) << r.out;
    EXPECT_EQ(readFile(bex), earlier);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // Without the limit the same backup is written over it.
    EXPECT_EQ(cli({"fw-backup", "1", bex}, "sim:16:0-3").status, 0);
    EXPECT_NE(readFile(bex), earlier);
}

// Each refusal of fw-program names the command that gets the controller where programming can
// start, from the firmware it runs; following the hints gets there.
TEST_F(FirmwareCli, WrongFirmwareHintsLeadToTheRightOne)
{
    ControlledSim sim({"--type", "16", "--channels", "0-1"});
    const std::string devices = "tty:" + sim.path + ":16";
    const std::string app = file("module_FW.HEX"), update = file("update_FBU.HEX"), boot = file("boot_BL.HEX");
    Firmware upd = application();
    upd.versionRecord(0x100, versionBytes(1, 0, 0, 1, 3));
    upd.parameters = parameter(1005, 2, false, {0x03}) + upd.parameters; // the first one counts
    ASSERT_TRUE(writeFile(app, application().text()));
    ASSERT_TRUE(writeFile(update, upd.text()));
    ASSERT_TRUE(writeFile(boot, application().text()));
    ASSERT_EQ(sim.control("fw-running 1"), "2");

    struct Case {
        std::vector<std::string> args;
        std::string running, message;
    };
    const std::vector<Case> cases = {
        {{"fw-program", "1", app},
         "2",
         "channel 1 runs the Application; programming needs the Bootloader (fw-start 1 --bootloader starts it)"},
        {{"fw-restore", "1", app},
         "2",
         "channel 1 runs the Application; a restore needs the Bootloader (fw-start 1 --bootloader starts it)"},
        {{"fw-program", "1", boot, "--bootloader"},
         "2",
         "channel 1 runs the Application; programming a bootloader needs the Update Application (fw-start 1 "
         "--bootloader, then fw-program 1 FILE_FBU.HEX programs and starts it)"},
    };
    for (const Case& c : cases) {
        const auto r = cli(c.args, devices);
        EXPECT_EQ(r.status, 4) << c.args[0];
        EXPECT_TRUE(contains(r.err, "telocontrol-cli: " + c.message + "\n")) << r.err;
        EXPECT_EQ(sim.control("fw-running 1"), c.running);
    }

    // The first hint.
    ASSERT_EQ(cli({"fw-start", "1", "--bootloader"}, devices).status, 0);
    auto r = cli({"fw-program", "1", boot, "--bootloader"}, devices);
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(contains(r.err, "telocontrol-cli: channel 1 runs the Bootloader; programming a bootloader needs the "
                                "Update Application (fw-program 1 FILE_FBU.HEX programs and starts one; fw-start 1 "
                                "starts one already programmed)\n"))
        << r.err;
    // The second: programming the update application ends with it running.
    r = cli({"fw-program", "1", update}, devices);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(sim.control("fw-running 1"), "3");
    r = cli({"fw-program", "1", app}, devices);
    EXPECT_TRUE(contains(r.err, "channel 1 runs the Update Application; programming needs the Bootloader (fw-start 1 "
                                "--bootloader starts it)\n"))
        << r.err;
}

} // namespace
