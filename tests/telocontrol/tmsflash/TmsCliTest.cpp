// telocontrol-cli's tms-import, tms-info and tms-flash as a script runs them, against the
// simulated supply inside the tool (the kernel files are found beside it, in the build tree).

#include "../cli/ProcessRunner.h"
#include "TmsTestSupport.h"

namespace
{

ProcessResult cli(std::vector<std::string> args, const std::string& devices = "")
{
    args.insert(args.begin(), TELOCONTROL_CLI);
    std::vector<std::string> settings;
    if (!devices.empty())
        settings.push_back("TELO_USB=" + devices);
    return process::run(std::move(args), settings, std::chrono::seconds(120));
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

telosim::CoffImage firmware()
{
    telosim::CoffImage image;
    std::vector<uint16_t> block(16, 0);
    block[7] = 0x480E;
    const std::string name = "CLI-FW 1.0";
    for (size_t k = 0; k < name.size(); ++k)
        block[8 + k / 2] |= static_cast<uint16_t>(static_cast<uint8_t>(name[k]) << (k % 2 ? 8 : 0));
    image.sections = {section(".text", 0x3E0000, ramp(500, 0x300)), section("version", 0x3F3FEE, block)};
    return image;
}

TEST(TmsCli, ImportPrintsTheTextsAndTheChecksumWithoutADevice)
{
    TempDir dir;
    const std::string path = dir.write("fw.out", firmware());
    auto r = cli({"tms-import", path, "--type=22"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Importing COFF File \"" + path + "\":\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "  Section Address = 0x3E0000, Number of words = 500 (0x1F4)\n"));
    EXPECT_TRUE(contains(r.out, "Inserted Firmware Size at 0x3F3FF0: 0x00000 -> 0x1C000\n"));
    EXPECT_TRUE(contains(r.out, "Inserted Checksum at 0x3F3FF2: 0xFFFF -> 0x"));
    EXPECT_TRUE(contains(r.out, "\nchecksum = 0x")) << r.out;

    r = cli({"tms-import", dir.file("missing.out")});
    EXPECT_EQ(r.status, 5);
    EXPECT_TRUE(contains(r.err, "\"" + dir.file("missing.out") +
                                    "\" could not be imported: the file cannot be opened: No such file or directory\n"))
        << r.err;
    // A file that is no COFF file: tms-flash says why before it touches the controller.
    const std::string text = dir.file("notes.out");
    std::FILE* f = std::fopen(text.c_str(), "w");
    std::fputs("firmware notes of the controller, version 3.10\n", f);
    std::fclose(f);
    r = cli({"tms-flash", text}, "sim:16:0-3");
    EXPECT_EQ(r.status, 5);
    EXPECT_TRUE(contains(r.out, "  Not imported: no TMS320 COFF file: it begins with 0x66 0x69")) << r.out;
    EXPECT_TRUE(contains(r.err, "could not be imported: no TMS320 COFF file")) << r.err;
    EXPECT_FALSE(contains(r.out, "ROM boot loader")) << r.out;
    r = cli({"tms-import"});
    EXPECT_EQ(r.status, 1);
    r = cli({"tms-flash", path, "--type=22"});
    EXPECT_EQ(r.status, 1);
}

TEST(TmsCli, InfoAndFlashOnTheSimulatedController)
{
    auto r = cli({"tms-info"}, "sim:18:0-3");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "F2812SerialFlash.out")) << r.out;
    EXPECT_TRUE(contains(r.out, "Read silicon ID: Part F281x(2), Rev C/D\n"));
    EXPECT_TRUE(contains(r.out, "\nfirmware = ZTV-FW 3.10 SIM\nboot firmware = ZTV-BL 1.20 SIM\n")) << r.out;

    TempDir dir;
    r = cli({"tms-flash", dir.write("fw.out", firmware())}, "sim:16:0-3");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Erase the flash (mask 0x03FC)\n"));
    EXPECT_TRUE(contains(r.out, "\nVerify OK\n"));
    EXPECT_TRUE(contains(r.out, "*** Resetting TMS320 ***"));
    EXPECT_TRUE(contains(r.out, "\nfirmware = CLI-FW 1.0\n")) << r.out;
}

} // namespace
