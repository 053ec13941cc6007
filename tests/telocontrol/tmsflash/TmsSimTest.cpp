// The firmware tool's whole path against the simulated controller: reset into the ROM boot
// loader, boot loading of the simulator's kernel file, packets, erase, program and verify, the
// flash compared afterwards, and reset into normal operation.

#include "../link/LinkTestSupport.h"
#include "TmsTestSupport.h"

#include "link/FrameProtocol.h"
#include "link/SnmpTunnel.h"
#include "link/TransportBinding.h"
#include "supply/Tms320Target.h"
#include "tmsflash/FlashImage.h"
#include "tmsflash/KernelFile.h"
#include "tmsflash/PrgState.h"
#include "tmsflash/TmsFirmware.h"

namespace
{

using telosim::Tms320Target;
using telosim::TmsMode;

// A firmware image: code in sectors J and D, a version block named `name` at 0x3F3FEE.
telosim::CoffImage firmwareImage(const std::string& name)
{
    telosim::CoffImage image;
    image.entryPoint = 0x3F7FF6;
    std::vector<uint16_t> block(16, 0);
    block[7] = 0x480E;
    for (size_t k = 0; k < name.size() && k < 16; ++k)
        block[8 + k / 2] |= static_cast<uint16_t>(static_cast<uint8_t>(name[k]) << (k % 2 ? 8 : 0));
    image.sections = {section(".text", 0x3D8000, ramp(400, 0x2000)), section(".econst", 0x3EC100, ramp(50, 0x5000)),
                      section("version", 0x3F3FEE, block), section(".ebss", 0x8000, ramp(10))};
    return image;
}

class TmsSimTest : public LinkFixture
{
protected:
    virtual const char* supplySpec() const { return "16:0-3"; }
    void SetUp() override
    {
        LinkFixture::SetUp();
        supply = connectSimulated(supplySpec());
        ASSERT_NE(supply, nullptr);
        initTmsFirmware();
        setTmsLog([this](const char* text) { log += text; });
        tmsState.kernelDir = TELO_TMS_KERNEL_DIR; // the tool's other choices as the program starts
    }
    void TearDown() override
    {
        setTmsLog(nullptr);
        flashImage.progress = nullptr;
        flashImage.message = nullptr;
        LinkFixture::TearDown(); // also the tool's state, the stop request and the poll's
    }
    Tms320Target& tms()
    {
        Tms320Target* target = nullptr;
        supply->withTms320([&](Tms320Target& t) { target = &t; });
        return *target;
    }
    bool contains(const std::string& text) const { return log.find(text) != std::string::npos; }

    telosim::SimulatedSupply* supply = nullptr;
    std::string log;
    TempDir dir;
};

TEST_F(TmsSimTest, ReadsTheVersionsAndResets)
{
    ASSERT_TRUE(ReadVersions()) << log;
    EXPECT_TRUE(contains("Target is executing ROM boot loader\r\n"));
    EXPECT_TRUE(contains("    Entry point 0x00008000\r\n"));
    EXPECT_TRUE(contains("Connected at 115200 baud\r\n"));
    EXPECT_TRUE(contains("Read silicon ID: Part F281x(1), Rev C/D\n"));
    EXPECT_TRUE(contains("  Device BOOT firmware: \"ZTV-BL 1.20 SIM\"\r\n"));
    EXPECT_EQ(tmsState.firmwareName, "ZTV-FW 3.10 SIM");
    EXPECT_EQ(tmsState.bootFirmwareName, "ZTV-BL 1.20 SIM");
    EXPECT_EQ(tms().mode, TmsMode::Kernel);
    EXPECT_EQ(pollingStopped, 1);
    ResetTarget();
    EXPECT_EQ(tms().mode, TmsMode::Normal);
    EXPECT_FALSE(tmsState.connected);
    // The supply answers module frames again, on the module link's settings.
    EXPECT_EQ(supply->portState().lineControl, 0x0810);
    uint8_t measurement[8] = {};
    EXPECT_EQ(readBlock(0x80, CMD_MEASURE_BLOCK0, measurement, sizeof measurement), 8);
}

TEST_F(TmsSimTest, VersionBlocksWithoutMarker)
{
    tms().revision = 4;
    // Old location without marker, new one without marker: not programmed.
    tms().flash[FIRMWARE_VERSION_INFO_ADDR + 7 - Tms320Target::flashBase] = 0xFFFF;
    ASSERT_TRUE(ReadVersions()) << log;
    EXPECT_TRUE(contains("Rev 0004\n"));
    EXPECT_TRUE(
        contains("  Device FIRMWARE: Not programmed with valid software (This is OK if no bootloader is used)\r\n"));
    EXPECT_EQ(tmsState.firmwareName, "Illegal Version!");
    ResetTarget();
}

TEST_F(TmsSimTest, ErasesProgramsAndVerifies)
{
    const std::string path = dir.write("new.out", firmwareImage("NEW-FW 4.00"));
    ASSERT_TRUE(ImportFirmwareFile(path)) << log;
    std::vector<uint32_t> progress;
    flashImage.progress = [&](uint32_t done, uint32_t total) {
        progress.push_back(done);
        EXPECT_EQ(total, flashImage.highest - flashImage.lowest + 1);
    };
    const uint64_t packetsBefore = tms().packets;
    ASSERT_TRUE(RunFlash()) << log;
    EXPECT_TRUE(contains("Erase the flash (mask 0x03FC)\n"));
    EXPECT_TRUE(contains("Flash erased sucessfully\n"));
    EXPECT_TRUE(contains("\nProgram OK\n"));
    EXPECT_TRUE(contains("\nVerify OK\n"));
    EXPECT_TRUE(contains("  Device FIRMWARE: \"NEW-FW 4.00\"\r\n"));
    EXPECT_EQ(tmsState.firmwareName, "NEW-FW 4.00");
    EXPECT_TRUE(tmsState.done);
    EXPECT_EQ(tms().mode, TmsMode::Normal);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), flashImage.highest - flashImage.lowest + 1);

    // The flash holds the stamped image in sectors C-J.
    const Tms320Target& target = tms();
    const std::vector<uint16_t> expected = stampedFlash(firmwareImage("NEW-FW 4.00"));
    const std::vector<uint16_t> flash(target.flash.begin(), target.flash.begin() + stampedWords);
    expectStamp(flash, 0x2AFB); // by hand, as in TmsPtyTest.cpp
    for (uint32_t k = 0; k < stampedWords; ++k)
        ASSERT_EQ(flash[k], expected[k]) << std::hex << flashBase + k;
    EXPECT_EQ(target.bootFirmwareName(), "ZTV-BL 1.20 SIM");
    // Blank blocks were not sent: far fewer packets than blocks in the range.
    const uint64_t blocks = (flashImage.highest - flashImage.lowest + 1 + 113) / 114;
    EXPECT_LT(target.packets - packetsBefore, blocks);

    // OK again does nothing after a verified run.
    log.clear();
    EXPECT_FALSE(RunFlash());
    EXPECT_TRUE(log.empty());
}

TEST_F(TmsSimTest, WithoutVerifyTheRunRepeats)
{
    ASSERT_TRUE(ImportFirmwareFile(dir.write("new.out", firmwareImage("FW 5"))));
    tmsState.verify = false;
    ASSERT_TRUE(RunFlash()) << log;
    EXPECT_FALSE(tmsState.done);
    log.clear();
    EXPECT_TRUE(RunFlash()) << log;
    EXPECT_TRUE(contains("\nProgram OK\n"));
    EXPECT_EQ(tms().firmwareName(), "FW 5");
}

TEST_F(TmsSimTest, ProgrammingWithoutEraseFails)
{
    ASSERT_TRUE(ImportFirmwareFile(dir.write("new.out", firmwareImage("FW 6"))));
    tmsState.eraseFirmware = false;
    EXPECT_FALSE(RunFlash());
    // The simulated flash only clears bits: the factory code left there spoils a later block.
    EXPECT_TRUE(contains("Write Failed, Address = 003d8")) << log;
    EXPECT_TRUE(contains(", Error = 3\r\n"));
    EXPECT_TRUE(contains("Failed flash programming!!!\n"));
    EXPECT_FALSE(contains("Verify the flash:"));
    EXPECT_EQ(tms().mode, TmsMode::Normal);
}

TEST_F(TmsSimTest, NothingInTheFlashToProgram)
{
    telosim::CoffImage image;
    image.sections = {section(".ram", 0x8000, ramp(100))};
    ASSERT_TRUE(ImportFirmwareFile(dir.write("ram.out", image)));
    EXPECT_TRUE(tmsState.fileValid);
    EXPECT_FALSE(RunFlash());
    EXPECT_TRUE(contains("Flash erased sucessfully\n"));
    EXPECT_TRUE(contains("Trying to program 0 words"));
    EXPECT_TRUE(contains("Failed flash programming!!!\n"));
}

TEST_F(TmsSimTest, MissingKernelFileStopsBeforeTheTargetIsTouched)
{
    tmsState.kernelDir = dir.path;
    kernelProgramDirectory = dir.path; // the test's own directory has none beside it (reset after each test)
    const ScopedEnv path("PATH", dir.path.c_str());
    ASSERT_TRUE(ImportFirmwareFile(dir.write("new.out", firmwareImage("FW"))));
    const telosim::PortState before = supply->portState();
    EXPECT_FALSE(RunFlash());
    EXPECT_TRUE(contains("Unnable to find boot loader file \"F2811SerialFlash.out\"\r\n")) << log;
    EXPECT_TRUE(contains(dir.path));
    const telosim::PortState after = supply->portState();
    EXPECT_EQ(after.rtsActive, before.rtsActive);
    EXPECT_EQ(after.dtrActive, before.dtrActive);
    EXPECT_EQ(after.lineControl, before.lineControl);
    EXPECT_EQ(tms().mode, TmsMode::Normal);
    EXPECT_EQ(pollingStopped, 0);
}

// The kernel file is looked up in the directory of the option (--kernel-dir) or, without it,
// TELO_TMS_KERNEL_DIR, then beside the program, in its data directory (../share/telocontrol/tms320
// beside it) and on PATH: a kernel in each place, each marked, and the first place that holds one
// wins.
TEST_F(TmsSimTest, TheKernelFileIsTakenFromTheFirstPlaceThatHoldsIt)
{
    if (!findKernelFile("F2811SerialFlash.out", {TELO_INSTALL_DATADIR "/telocontrol/tms320"}).empty())
        GTEST_SKIP() << "an installed kernel file in " TELO_INSTALL_DATADIR " would come before PATH";
    enum Place { Option, Environment, Program, Data, Path };
    const std::string places[] = {dir.file("option"), dir.file("environment"), dir.file("prefix/bin"),
                                  dir.file("prefix/share/telocontrol/tms320"), dir.file("path")};
    struct Case {
        const char* what;
        bool option, environment; // set the option / the variable to their directories
        std::vector<Place> holding;
        Place used;
        bool boot; // also boot it and ask the target which one it runs
    } cases[] = {
        {"the option first", true, true, {Option, Environment, Program, Data, Path}, Option, true},
        {"the variable without the option",
         false,
         true,
         {Option, Environment, Program, Data, Path},
         Environment,
         false},
        {"beside the program", true, true, {Program, Data, Path}, Program, false},
        {"the data directory", true, true, {Data, Path}, Data, false},
        {"PATH last", true, true, {Path}, Path, true},
    };
    kernelProgramDirectory = places[Program]; // reset after each test
    const ScopedEnv path("PATH", (places[Path] + ":/nonexistent").c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.file("option"));
        std::filesystem::remove_all(dir.file("environment"));
        std::filesystem::remove_all(dir.file("prefix"));
        std::filesystem::remove_all(dir.file("path"));
        for (const std::string& place : places)
            std::filesystem::create_directories(place);
        for (Place p : c.holding)
            ASSERT_TRUE(taggedKernel(static_cast<uint16_t>(0x7A00 + p)).write(places[p] + "/F2811SerialFlash.out"));
        tmsState.kernelDir = c.option ? places[Option] : std::string();
        const ScopedEnv variable(kernelDirVariable, c.environment ? places[Environment].c_str() : nullptr);
        const std::string expected = places[c.used] + "/F2811SerialFlash.out";
        EXPECT_EQ(findKernelFile(kernelFileName(DEVICE_KV740), kernelSearchPath(tmsState.kernelDir)),
                  std::filesystem::canonical(expected).string());
        if (!c.boot)
            continue;
        log.clear();
        ASSERT_TRUE(ReadVersions()) << log;
        EXPECT_TRUE(
            contains("Loading TMS320 access firmware \"" + std::filesystem::canonical(expected).string() + "\" to RAM"))
            << log;
        EXPECT_EQ(tms().ram[kTagAddress], 0x7A00 + c.used);
        ResetTarget();
    }
}

TEST_F(TmsSimTest, FaultsOfTheTarget)
{
    struct Case {
        const char* what;
        std::function<void(Tms320Target&)> inject;
        const char* text;
        bool flashKept; // a lost acknowledgement leaves a sector erased that the host counts as failed
    } cases[] = {
        {"wrong echo", [](Tms320Target& t) { t.faults.wrongEchoes = 1; }, "    Error writing boot header\r\n", true},
        {"refused packet", [](Tms320Target& t) { t.faults.refusePackets = 1; }, "ERROR -1\n", true},
        {"dropped acknowledgement", [](Tms320Target& t) { t.faults.dropAcks = 1; }, "ERROR -1\n", false},
    };
    ASSERT_TRUE(ImportFirmwareFile(dir.write("new.out", firmwareImage("FW"))));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        supply->withTms320(c.inject);
        tmsState.done = false;
        EXPECT_FALSE(RunFlash());
        EXPECT_TRUE(contains(c.text)) << log;
        EXPECT_FALSE(contains("Program OK"));
        EXPECT_EQ(tms().mode, TmsMode::Normal);
        if (c.flashKept) {
            EXPECT_EQ(tms().firmwareName(), "ZTV-FW 3.10 SIM");
        }
    }
}

TEST_F(TmsSimTest, StopRequestEndsBetweenPacketsAndStillResets)
{
    ASSERT_TRUE(ImportFirmwareFile(dir.write("new.out", firmwareImage("FW 7"))));
    int blocks = 0;
    flashImage.progress = [&](uint32_t, uint32_t) {
        if (++blocks == 2)
            prgStopRequested = true;
    };
    tmsState.eraseFirmware = true;
    const uint64_t before = tms().packets;
    EXPECT_FALSE(RunFlash());
    EXPECT_TRUE(contains("Failed flash programming!!!\n"));
    EXPECT_TRUE(contains("*** Resetting TMS320 ***"));
    EXPECT_EQ(tms().mode, TmsMode::Normal);
    // Eight erase packets and the first blocks only.
    EXPECT_LE(tms().packets - before, 8u + 2u);
}

} // namespace

// A CRIX whose channels answer only through the SNMP agent: reset into its ROM boot loader, the
// controller takes the raw bytes of the boot data stream and the kernel packets (the agent is
// part of the normal firmware and does not run then); back in normal operation the tunnel
// carries the module frames again.
class TmsTunnelTest : public TmsSimTest
{
protected:
    const char* supplySpec() const override { return "18:0-3:TUN1:snmp"; }
    // The first measurement block of channel 2, through the bound operations.
    bool channelAnswers()
    {
        uint8_t block[8];
        return readBlock(channelModule(2), CMD_MEASURE_BLOCK0, block, sizeof block) == int(sizeof block);
    }
};

TEST_F(TmsTunnelTest, ControllerFirmwareBetweenTunnelledFrames)
{
    deviceType = DEVICE_CRIX;
    bindChannelTransport();
    ASSERT_EQ(snmpTunnel, 1);
    ASSERT_TRUE(channelAnswers());

    ASSERT_TRUE(ReadVersions()) << log;
    EXPECT_TRUE(contains("Read silicon ID: Part F281x(2)")) << log;
    EXPECT_EQ(tmsState.firmwareName, "ZTV-FW 3.10 SIM");
    ResetTarget();
    EXPECT_EQ(tms().mode, TmsMode::Normal);
    EXPECT_TRUE(channelAnswers());

    const std::string path = dir.write("crix.out", firmwareImage("CRIX-FW 2.0"));
    ASSERT_TRUE(ImportFirmwareFile(path)) << log;
    ASSERT_TRUE(RunFlash()) << log;
    EXPECT_TRUE(contains("\nVerify OK\n"));
    EXPECT_EQ(tms().firmwareName(), "CRIX-FW 2.0");
    const std::vector<uint16_t> expected = stampedFlash(firmwareImage("CRIX-FW 2.0"));
    const std::vector<uint16_t> flash(tms().flash.begin(), tms().flash.begin() + stampedWords);
    expectStamp(flash, 0x19F2); // by hand, as in TmsPtyTest.cpp
    for (uint32_t k = 0; k < stampedWords; ++k)
        ASSERT_EQ(flash[k], expected[k]) << std::hex << flashBase + k;
    EXPECT_EQ(tms().mode, TmsMode::Normal);
    // The poll's frames go through the tunnel again, without a retry.
    const uint32_t retries = readRetries.load();
    EXPECT_TRUE(channelAnswers());
    EXPECT_EQ(readRetries.load(), retries);
}
