// telocontrol-cli's tms-info and tms-flash over a serial line: telo-sim serves the simulated
// supply on a pseudo terminal, and its control input resets the controller (a pseudo terminal
// has no modem lines) and dumps the flash, so the programmed words are checked apart from the
// program's own read-back.

#include "../cli/ProcessRunner.h"
#include "TmsTestSupport.h"

#include <fstream>
#include <iterator>

namespace
{

// telo-sim with its control input on a pipe, and the simulated controller's flash dumped.
class ControlledSim : public process::ControlledSim
{
public:
    explicit ControlledSim(std::vector<std::string> args) : process::ControlledSim(TELO_SIM, std::move(args)) {}
    // The flash as `tms dump` writes it: words low byte first.
    std::vector<uint16_t> flash(const std::string& file)
    {
        std::vector<uint16_t> words;
        const std::string answer = control("tms dump " + file);
        EXPECT_EQ(answer, "ok");
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        for (size_t k = 0; k + 1 < bytes.size(); k += 2)
            words.push_back(
                static_cast<uint16_t>(static_cast<uint8_t>(bytes[k]) | static_cast<uint8_t>(bytes[k + 1]) << 8));
        return words;
    }
};

ProcessResult cli(std::vector<std::string> args, const std::string& devices)
{
    args.insert(args.begin(), TELOCONTROL_CLI);
    return process::run(std::move(args), {"TELO_USB=" + devices}, std::chrono::seconds(180));
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Code in sectors E and C, a version block named "PTY-FW 2.5".
telosim::CoffImage firmware()
{
    telosim::CoffImage image;
    std::vector<uint16_t> block(16, 0);
    block[7] = 0x480E;
    const std::string name = "PTY-FW 2.5";
    for (size_t k = 0; k < name.size(); ++k)
        block[8 + k / 2] |= static_cast<uint16_t>(static_cast<uint8_t>(name[k]) << (k % 2 ? 8 : 0));
    image.sections = {section(".text", 0x3E8000, ramp(700, 0x4100)), section(".econst", 0x3F0000, ramp(64, 0x9000)),
                      section("version", 0x3F3FEE, block)};
    return image;
}

// The checksum of firmware() stamped, worked out by hand: the erased words of sectors J-C sum to
// 0x1C000 · 0xFFFF ≡ 0x4000 (mod 0x10000), each word written in place of an erased one adds its
// value + 1, and the checksum is 0x10000 minus that sum.
constexpr uint16_t firmwareChecksum = 0x74E4;

TEST(TmsPty, InfoAndFlashThroughTeloSim)
{
    ControlledSim sim({"--type", "16", "--channels", "0-3", "--line-timing"});
    ASSERT_EQ(sim.path.rfind("/dev/", 0), 0u) << sim.path;
    const std::string devices = "tty:" + sim.path + ":16";
    TempDir dir;
    const std::vector<uint16_t> before = sim.flash(dir.file("before.bin"));
    ASSERT_EQ(before.size(), 0x20000u);

    // Running its firmware the controller ignores the boot loader's autobaud: the tool fails.
    EXPECT_EQ(sim.control("tms state").rfind("normal ", 0), 0u);
    auto r = cli({"tms-info"}, devices);
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "Autobaud failed before loading application")) << r.out << r.err;

    // In its ROM boot loader it takes the kernel and answers.
    ASSERT_EQ(sim.control("tms boot"), "ok");
    r = cli({"tms-info"}, devices);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Read silicon ID: Part F281x(1), Rev C/D\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nfirmware = ZTV-FW 3.10 SIM\nboot firmware = ZTV-BL 1.20 SIM\n")) << r.out;
    EXPECT_EQ(sim.control("tms state").rfind("kernel ", 0), 0u);
    // Back in normal operation the supply answers module frames on the same line.
    ASSERT_EQ(sim.control("tms run"), "ok");
    r = cli({"list"}, devices);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "U3")) << r.out;

    // The kernel refuses the first packet, the erase of sector C: the tool fails and the flash
    // is untouched.
    const std::string path = dir.write("pty.out", firmware());
    ASSERT_EQ(sim.control("tms boot"), "ok");
    ASSERT_EQ(sim.control("tms refuse 1"), "ok");
    r = cli({"tms-flash", path}, devices);
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "Flash erasure failed!!!\n")) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "Program OK")) << r.out;
    EXPECT_EQ(sim.flash(dir.file("refused.bin")), before);

    // Erase, program and verify.
    ASSERT_EQ(sim.control("tms boot"), "ok");
    r = cli({"tms-flash", path}, devices);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Erase the flash (mask 0x03FC)\n"));
    EXPECT_TRUE(contains(r.out, "\nVerify OK\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nfirmware = PTY-FW 2.5\n")) << r.out;

    // The dump holds the stamped image in sectors C-J and the old words in A and B.
    const std::vector<uint16_t> expected = stampedFlash(firmware());
    const std::vector<uint16_t> after = sim.flash(dir.file("after.bin"));
    ASSERT_EQ(after.size(), 0x20000u);
    expectStamp(after, firmwareChecksum);
    for (uint32_t k = 0; k < after.size(); ++k) {
        const uint16_t want = k < stampedWords ? expected[k] : before[k];
        ASSERT_EQ(after[k], want) << "at 0x" << std::hex << flashBase + k;
    }
    const std::string state = sim.control("tms state");
    EXPECT_EQ(state.rfind("kernel firmware=\"PTY-FW 2.5\" boot=\"ZTV-BL 1.20 SIM\" ", 0), 0u) << state;

    // The new firmware is what tms-info reads next time.
    ASSERT_EQ(sim.control("tms boot"), "ok");
    r = cli({"tms-info"}, devices);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "\nfirmware = PTY-FW 2.5\nboot firmware = ZTV-BL 1.20 SIM\n")) << r.out;
}

// A CRIX that answers module frames only through its SNMP agent: in its ROM boot loader and flash
// kernel the controller takes the raw bytes; back in normal operation the tunnel works again.
TEST(TmsPty, InfoAndFlashOnACrixWithTheTunnel)
{
    ControlledSim sim({"--type", "18", "--channels", "0-3", "--snmp-tunnel", "--line-timing"});
    ASSERT_EQ(sim.path.rfind("/dev/", 0), 0u) << sim.path;
    const std::string devices = "tty:" + sim.path + ":18";
    TempDir dir;
    const std::vector<uint16_t> before = sim.flash(dir.file("before.bin"));
    ASSERT_EQ(before.size(), 0x20000u);

    auto r = cli({"list"}, devices);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "U3")) << r.out;

    ASSERT_EQ(sim.control("tms boot"), "ok");
    r = cli({"tms-info"}, devices);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Read silicon ID: Part F281x(2)")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nfirmware = ZTV-FW 3.10 SIM\nboot firmware = ZTV-BL 1.20 SIM\n")) << r.out;
    ASSERT_EQ(sim.control("tms run"), "ok");
    r = cli({"list"}, devices);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "U3")) << r.out;

    const std::string path = dir.write("crix.out", firmware());
    ASSERT_EQ(sim.control("tms boot"), "ok");
    r = cli({"tms-flash", path}, devices);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "\nVerify OK\n")) << r.out;

    const std::vector<uint16_t> expected = stampedFlash(firmware());
    const std::vector<uint16_t> after = sim.flash(dir.file("after.bin"));
    ASSERT_EQ(after.size(), 0x20000u);
    expectStamp(after, firmwareChecksum);
    for (uint32_t k = 0; k < after.size(); ++k) {
        const uint16_t want = k < stampedWords ? expected[k] : before[k];
        ASSERT_EQ(after[k], want) << "at 0x" << std::hex << flashBase + k;
    }

    ASSERT_EQ(sim.control("tms run"), "ok");
    r = cli({"list"}, devices);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "U3")) << r.out;
}

} // namespace
