// The bootloader commands and jobs against the simulated channel controllers: identification,
// versions, starting, programming applications and bootloaders (protected rows, the unbroken
// run, parameters), failures halfway, backups restored onto a blank controller. The memory is
// compared through the simulator's own dump, with expectations built from the tests' own HEX
// encoder.

#include "../link/LinkTestSupport.h"
#include "HexTestSupport.h"

#include "bootload/Bootload.h"
#include "supply/SimBootloader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using namespace hextest;
namespace fs = std::filesystem;

namespace
{

// Collects notifications from any thread.
struct Collector : BootloadListener {
    // The lock guards both all and stored. changed is signalled after each stored notification so
    // that waitFor can recount.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<BootloadNotification> all;
    // Runs on the notifying thread once a notification is stored (a test may hold the job there).
    using Hook = std::function<void(const BootloadNotification&)>;
    Hook stored;
    void setStoredHook(Hook hook)
    {
        std::lock_guard guard(lock);
        stored = std::move(hook);
    }
    // The hook is copied under the lock but called outside it. A hook that blocks the notifying
    // thread therefore does not stop other threads from storing notifications or reading them.
    void notify(const BootloadNotification& n) override
    {
        Hook hook;
        {
            std::lock_guard guard(lock);
            all.push_back(n);
            hook = stored;
        }
        changed.notify_all();
        if (hook)
            hook(n);
    }
    // Joins the text of every NOTIFY_LOG notification, in arrival order.
    std::string log()
    {
        std::lock_guard guard(lock);
        std::string text;
        for (const auto& n : all)
            if (n.code == NOTIFY_LOG)
                text += n.text;
        return text;
    }
    int count(int code)
    {
        std::lock_guard guard(lock);
        int c = 0;
        for (const auto& n : all)
            c += n.code == code;
        return c;
    }
    std::vector<BootloadNotification> of(int code)
    {
        std::lock_guard guard(lock);
        std::vector<BootloadNotification> found;
        for (const auto& n : all)
            if (n.code == code)
                found.push_back(n);
        return found;
    }
    // Returns false if fewer than howMany notifications with this code have arrived when the limit
    // runs out.
    bool waitFor(int code, int howMany, std::chrono::seconds limit = std::chrono::seconds(120))
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, limit, [&] {
            int c = 0;
            for (const auto& n : all)
                c += n.code == code;
            return c >= howMany;
        });
    }
    void clear()
    {
        std::lock_guard guard(lock);
        all.clear();
    }
};

// Runs jobs on the test's thread, as the job thread does.
struct DirectBootload : CBootload {
    explicit DirectBootload(Collector& c) { setListener(&c); }
    // ProcessJob runs synchronously, so every notification has been stored by the time run
    // returns.
    bool run(const BootloadJob& job) { return ProcessJob(job); }
};

class BootloadSim : public LinkFixture
{
protected:
    void SetUp() override
    {
        LinkFixture::SetUp();
        // The directory name includes the pid and the test name, so separate test runs and
        // separate tests never share files.
        dir = fs::temp_directory_path() / ("bootload-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        telosim::SupplyOptions options = *telosim::SupplyOptions::parse("16:0-5");
        supply = connectSimulated(options);
        ASSERT_NE(supply, nullptr);
    }
    void TearDown() override
    {
        fs::remove_all(dir);
        LinkFixture::TearDown();
    }
    std::string file(const std::string& name) const { return (dir / name).string(); }
    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = file(name);
        EXPECT_TRUE(writeFile(path, text));
        return path;
    }

    // Returns the last device reported. If none was reported, it returns a default descriptor, so
    // callers never index an empty vector.
    DeviceDescriptor identify(DirectBootload& boot, int moduleId)
    {
        BootloadJob job;
        job.code = JOB_IDENTIFY;
        job.device.moduleId = moduleId;
        EXPECT_TRUE(boot.run(job));
        const auto found = collector.of(NOTIFY_DEVICE);
        EXPECT_FALSE(found.empty());
        return found.empty() ? DeviceDescriptor{} : found.back().device;
    }
    bool start(DirectBootload& boot, int moduleId, bool bootloader)
    {
        BootloadJob job;
        job.code = bootloader ? JOB_START_BOOTLOADER : JOB_START_APPLICATION;
        job.device.moduleId = moduleId;
        return boot.run(job);
    }
    // PM selects JOB_PROGRAM_PM, and any other memory type selects JOB_PROGRAM_EM.
    bool program(DirectBootload& boot, const DeviceDescriptor& d, const std::string& path, bool bootloaderFile = false,
                 bool overwrite = false, bool restore = false, int memoryType = PM)
    {
        BootloadJob job;
        job.code = memoryType == PM ? JOB_PROGRAM_PM : JOB_PROGRAM_EM;
        job.device = d;
        job.path = path;
        job.isBootloaderFile = bootloaderFile;
        job.allowConfigOverwrite = overwrite;
        job.restore = restore;
        return boot.run(job);
    }
    uint32_t param(int channel, int number) { return supply->bootloaderParameter(channel, number); }
    std::vector<uint8_t> pm(int channel) { return supply->dumpControllerMemory(channel, 'p'); }

    telosim::SimulatedSupply* supply = nullptr;
    Collector collector;
    fs::path dir;
};

} // namespace

TEST(BootloadCommands, BlocksChecksumsAndTexts)
{
    std::vector<uint8_t> data(96, 0x01);
    uint8_t block[8];
    // The address 0x000140 is stored low byte first, giving 0x40 then 0x01. The 96 data bytes of
    // 0x01 sum to 0x60, and 0x100 - 0x60 gives the checksum 0xA0 in block[7]. With no data, that
    // byte is 0.
    buildCommandBlock(block, BOOT_WRITE_PM, 0x000140, 96, data.data(), 96);
    EXPECT_EQ(block[0], 3);
    EXPECT_EQ(block[1], 0x40);
    EXPECT_EQ(block[2], 0x01);
    EXPECT_EQ(block[5], 96);
    EXPECT_EQ(block[7], 0xA0);
    buildCommandBlock(block, BOOT_READ_DEVICE_ID, 0, 0, nullptr, 0);
    EXPECT_EQ(block[7], 0);

    EXPECT_EQ(parameterTypeCode(1, 1), 2);
    EXPECT_EQ(parameterTypeCode(1, 4), 6);
    EXPECT_EQ(parameterTypeCode(2, 2), 3);
    EXPECT_EQ(parameterTypeCode(3, 8), 7);
    // The pair (2, 8) has no type code and gives 0. This matches the later refusal of an 8-byte
    // parameter before anything is sent.
    EXPECT_EQ(parameterTypeCode(2, 8), 0);

    VersionRecord r;
    // A default record prints "unknown". Once a year is set, the build time is appended as
    // hh:mm:ss dd.mm.yyyy.
    EXPECT_EQ(versionText(r), "unknown");
    r.major = 2;
    r.minor = 1;
    r.fourth = 5;
    EXPECT_EQ(versionText(r), "2.1.0.5");
    r.year = 2026;
    r.day = 3;
    r.month = 4;
    r.hour = 5;
    EXPECT_EQ(versionText(r), "2.1.0.5   Build time: 05:00:00 03.04.2026");
}

TEST(BootloadCommands, Summaries)
{
    // Runs of three or more silent ids collapse into an en-dash range (2–5, 0–2), while pairs such
    // as 9, 10 stay listed. A count or list of one takes the singular form.
    struct Case {
        int found;
        std::vector<int> silent;
        const char* text;
    } cases[] = {
        {12, {12, 13}, "Search finished: 12 controllers found; no answer from ids 12, 13"},
        {14, {}, "Search finished: 14 controllers found"},
        {1, {0, 2, 3, 4, 5, 7, 9, 10}, "Search finished: 1 controller found; no answer from ids 0, 2\u20135, 7, 9, 10"},
        {13, {4}, "Search finished: 13 controllers found; no answer from id 4"},
        {0, {0, 1, 2}, "Search finished: 0 controllers found; no answer from ids 0\u20132"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(searchSummary(c.found, c.silent), c.text);

    BackupContents contents;
    // Empty contents read "no program memory" with zero word counts and no "not available" part.
    EXPECT_EQ(backupSummary("/b/x.bex", contents),
              "Backup complete: /b/x.bex (no program memory, 0 EEPROM words, 0 configuration words)");
    contents.programRead = true;
    contents.programFrom = 0;
    contents.programTo = 0x7FFF;
    contents.eepromWords = 256;
    contents.configurationWords = 7;
    contents.notAvailable = {"EEPROM from 0x7FFE00", "configuration memory from 0xF8000E"};
    EXPECT_EQ(backupSummary("b.bex", contents),
              "Backup complete: b.bex (program memory 0x000000\u20130x007FFF, 256 EEPROM words, 7 configuration "
              "words; not available: EEPROM from 0x7FFE00, configuration memory from 0xF8000E)");
}

TEST(BootloadCommands, DeviceTable)
{
    int count = 0;
    // The second argument separates devices that share an id. 0x00C1 names different parts for 3
    // and for 1.
    deviceTable(count);
    EXPECT_EQ(count, 129);
    ASSERT_NE(findDevice(0x00C1, 3), nullptr);
    EXPECT_STREQ(findDevice(0x00C1, 3)->name, "dsPIC33FJ64GP206");
    EXPECT_STREQ(findDevice(0x00C1, 1)->name, "dsPIC30F3012");
    EXPECT_STREQ(findDevice(0x0101, 1)->name, "dsPIC30F4011");
    EXPECT_EQ(findDevice(0x7777, 1), nullptr);
    EXPECT_NE(findMemoryLayout(0, 0x0141), nullptr);
    EXPECT_EQ(findMemoryLayout(1, 0x0141), nullptr);
    EXPECT_STREQ(familyName(4), "-?-");
    EXPECT_STREQ(familyName(2), "PIC24H");
}

TEST_F(BootloadSim, ReplyChecksAndRefusedParameterTypes)
{
    DirectBootload boot(collector);
    const uint8_t wrongEcho[4] = {5, 0xFE, 1, 1};
    // The reply echoes command 5 where 9 was sent, so it is refused. The good reply differs from
    // badSum only in byte 1, so badSum's refusal comes from the checksum alone.
    EXPECT_FALSE(boot.CheckReply(9, wrongEcho, 4));
    EXPECT_NE(collector.log().find("Error: buffer holds unknown/invalid data (iCmd=9, iSize=4, pHeader->cmd=5, "
                                   "pHeader->checksum=0xFE, iSum=0)\r\n"),
              std::string::npos)
        << collector.log();
    const uint8_t good[4] = {9, 0xFE, 1, 1};
    EXPECT_TRUE(boot.CheckReply(9, good, 4));
    const uint8_t badSum[4] = {9, 0xFD, 1, 1};
    EXPECT_FALSE(boot.CheckReply(9, badSum, 4));

    const uint64_t before = supply->requestCount();
    uint16_t error = 0;
    const uint32_t value = 1;
    EXPECT_FALSE(boot.SetParameter(3, 1, 8, &value, &error));
    // An unchanged request count shows that the unsupported 8-byte type is rejected before any
    // command goes out.
    EXPECT_EQ(supply->requestCount(), before); // nothing sent
    EXPECT_NE(collector.log().find("  P1 [8] type unsupported\r\n"), std::string::npos);
    // A parameter number the module does not know: result 50.
    EXPECT_FALSE(boot.SetParameter(3, 9, 5, &value, &error));
    EXPECT_EQ(error, 50);
}

TEST_F(BootloadSim, IdentifyVersionsAndRunningType)
{
    DirectBootload boot(collector);
    const DeviceDescriptor d = identify(boot, 3);
    EXPECT_STREQ(d.name, "dsPIC30F4011");
    EXPECT_EQ(d.family, 0);
    EXPECT_EQ(d.deviceId, 0x0101);
    EXPECT_EQ(d.procId, 1);
    EXPECT_EQ(d.revision, 1);
    EXPECT_EQ(d.dot, 2);
    EXPECT_EQ(d.moduleId, 3);
    EXPECT_NE(collector.log().find("Device found: name='dsPIC30F4011' (iModuleId=3, family=0/'dsPIC30F')\r\n"),
              std::string::npos);

    BootloadJob job;
    job.device.moduleId = 3;
    job.code = JOB_READ_APPLICATION_VERSION;
    EXPECT_TRUE(boot.run(job));
    job.code = JOB_READ_BOOTLOADER_VERSION;
    EXPECT_TRUE(boot.run(job));
    job.code = JOB_READ_FIRMWARE_TYPE;
    EXPECT_TRUE(boot.run(job));
    ASSERT_EQ(collector.of(NOTIFY_APPLICATION_VERSION).size(), 1u);
    EXPECT_EQ(collector.of(NOTIFY_APPLICATION_VERSION)[0].text, "2.1.0.3   Build time: 10:20:30 15.01.2026");
    EXPECT_EQ(collector.of(NOTIFY_BOOTLOADER_VERSION)[0].text, "1.3.0.0   Build time: 08:00:00 02.06.2025");
    const auto known = collector.of(NOTIFY_VERSION_KNOWN);
    ASSERT_EQ(known.size(), 2u);
    EXPECT_EQ(known[0].value, 1);
    EXPECT_EQ(known[1].value, 0);
    // The test reads the application as the running firmware after identifying.
    // StartBootloaderAndApplication shows 1 for the bootloader and 2 for the application in
    // runningFirmware.
    EXPECT_EQ(collector.of(NOTIFY_RUNNING_TYPE).back().value, 2);

    // An empty slot: the job fails and says so.
    collector.clear();
    job.code = JOB_IDENTIFY;
    job.device.moduleId = 9;
    EXPECT_FALSE(boot.run(job));
    // The failed job logs its job code, and no device notification is sent for the empty slot.
    EXPECT_NE(collector.log().find("Error: Read of deviceId failed\r\nError: Job failed (cmd=0x09)\r\n"),
              std::string::npos)
        << collector.log();
    EXPECT_EQ(collector.count(NOTIFY_DEVICE), 0);
}

TEST_F(BootloadSim, StartBootloaderAndApplication)
{
    DirectBootload boot(collector);
    EXPECT_TRUE(start(boot, 1, true));
    EXPECT_EQ(supply->runningFirmware(1), 1);
    EXPECT_NE(collector.log().find("Bootloader started (iModuleId=0x001)\r\nInfo: Bootloader started\r\n"),
              std::string::npos);
    EXPECT_EQ(collector.count(NOTIFY_STARTED), 1);
    EXPECT_TRUE(start(boot, 1, false));
    EXPECT_EQ(supply->runningFirmware(1), 2);
}

TEST_F(BootloadSim, ProgramsAnApplicationEndToEnd)
{
    DirectBootload boot(collector);
    const DeviceDescriptor d = identify(boot, 2);
    // Programming is always preceded by starting the bootloader, because the program jobs talk to
    // the running bootloader.
    ASSERT_TRUE(start(boot, 2, true));
    const std::vector<uint8_t> before = pm(2);
    const Firmware fw = application();
    const std::string path = write("module_FW.HEX", fw.text());

    ASSERT_TRUE(program(boot, d, path)) << collector.log();
    EXPECT_EQ(collector.count(NOTIFY_PROGRAMMED), 1);
    const std::string log = collector.log();
    // Rows 2 and 3 belong to the bootloader; rows 32-35 hold the module configuration; row 48
    // lies after a gap and is not part of the firmware.
    std::vector<int> written = {0, 1};
    // A row spans 0x40 addresses: 32 instructions, each of 3 bytes at two addresses, which makes
    // 96 bytes. Row 2 is at 0x80, row 32 at 0x800 and row 48 at 0xC00. The rows written are 0, 1,
    // 4–31 and 36–39.
    for (int r = 4; r < 40; ++r)
        if (r < 32 || r > 35)
            written.push_back(r);
    EXPECT_EQ(pm(2), expectedMemory(before, fw, written, true));
    EXPECT_NE(log.find(" xM: 0x000080 (96 bytes) skipped (protected memory)\r\n"), std::string::npos);
    EXPECT_NE(log.find(" xM: 0x000800 (96 bytes) skipped (protected memory)\r\n"), std::string::npos);
    EXPECT_NE(log.find(" Start-address of application (detected): 0x000140\r\n"), std::string::npos);
    EXPECT_EQ(log.find(" PM: 0x000C00"), std::string::npos);

    // Standard parameters: start address, bytes of rows 5 on, checksum; then the device
    // parameters 1-7; then the application runs.
    EXPECT_EQ(param(2, 1), 0x140u);
    // Rows from 5 on are 5–31 (27 rows) and 36–39 (4 rows), which makes 31 rows of 96 bytes.
    EXPECT_EQ(param(2, 2), 31u * 96);
    const std::vector<uint8_t> after = pm(2);
    unsigned sum = 0;
    // The expected checksum sums the bytes of every written row as programmed, skipping row 0's
    // first 6 bytes (the two-word GOTO). It then takes the two's complement of the low byte.
    for (int r : written)
        for (int k = r == 0 ? 6 : 0; k < 96; ++k)
            sum += after[static_cast<size_t>(96 * r + k)];
    EXPECT_EQ(param(2, 3), (0x100 - (sum & 0xFF)) & 0xFF);
    EXPECT_EQ(param(2, 4), 0x1234u);
    EXPECT_EQ(param(2, 5), 0xFEu);
    EXPECT_EQ(supply->runningFirmware(2), 2);

    collector.clear();
    BootloadJob job;
    job.code = JOB_READ_APPLICATION_VERSION;
    job.device.moduleId = 2;
    ASSERT_TRUE(boot.run(job));
    // The version now read is the one from the new application file.
    EXPECT_EQ(collector.of(NOTIFY_APPLICATION_VERSION)[0].text, "3.0.1.7   Build time: 09:15:30 01.12.2026");
}

TEST_F(BootloadSim, UnbrokenRunAndConfigurationOverwrite)
{
    DirectBootload boot(collector);
    const DeviceDescriptor d = identify(boot, 0);
    ASSERT_TRUE(start(boot, 0, true));
    const std::vector<uint8_t> before = pm(0);
    Firmware fw;
    fw.gotoAt0(0x0140);
    // 0x100/0x40 = 4 and 0x280/0x40 = 10, so rows 4–9 are filled. Row 10 is empty, which ends the
    // unbroken run, so row 11 is never written.
    fw.fill(0x100, 0x280, 5); // rows 4-9
    fw.fill(0x2C0, 0x300, 6); // row 11 after the empty row 10
    fw.parameters = parameter(1005, 2, false, {0x02}) + rangeParameter(1001, 0x200, 0x23F);
    // Overwrite is allowed here, so row 8 (0x200–0x23F), which the range parameter marks, is
    // written with a warning instead of being skipped.
    ASSERT_TRUE(program(boot, d, write("run_FW.HEX", fw.text()), false, true)) << collector.log();
    EXPECT_EQ(pm(0), expectedMemory(before, fw, {0, 4, 5, 6, 7, 8, 9}, true));
    // Only rows 5–9 count: 5 rows of 96 bytes make 480.
    EXPECT_EQ(param(0, 2), 5u * 96); // rows 5-9
    EXPECT_NE(collector.log().find("Warning: system configuration of device maybe will be overwritten (reason: user "
                                   "input, range=0x000200 - 0x00023F)\r\n"),
              std::string::npos);
}

TEST_F(BootloadSim, RefusedFilesWriteNothing)
{
    DirectBootload boot(collector);
    const DeviceDescriptor d = identify(boot, 4);
    ASSERT_TRUE(start(boot, 4, true));
    const std::vector<uint8_t> before = pm(4);

    Firmware plain = application();
    plain.parameters.clear();
    EXPECT_FALSE(program(boot, d, write("plain_FW.HEX", plain.text())));
    EXPECT_NE(collector.log().find("Error: HEX-File not enriched or wrong firmware type\r\n"), std::string::npos);

    Firmware noGoto = application();
    noGoto.put(0, 0x123456);
    collector.clear();
    // Replacing word 0 removes the GOTO, so no start address can be found and no PM row line is
    // ever logged.
    EXPECT_FALSE(program(boot, d, write("nogoto_FW.HEX", noGoto.text())));
    EXPECT_NE(collector.log().find(" Error: Extraction of application start-address failed\r\n"), std::string::npos);
    EXPECT_EQ(collector.log().find(" PM: "), std::string::npos);

    Firmware otherDevice = application();
    // The prepended record comes first and wins, so the file claims 0x0141 against the device's
    // 0x0101.
    otherDevice.parameters = parameter(1003, 2, false, {0x01, 0x41}) + otherDevice.parameters; // the first stays
    collector.clear();
    EXPECT_FALSE(program(boot, d, write("other_FW.HEX", otherDevice.text())));
    EXPECT_NE(collector.log().find("Error: connected device is incompatible with HEX-file (deviceId=0x0101, "
                                   "deviceFamilyHex=0x0141)\r\n"),
              std::string::npos);

    collector.clear();
    // An application file offered as a bootloader file is refused. A missing file fails with the
    // system's error number 2.
    EXPECT_FALSE(program(boot, d, write("app_FW.HEX", application().text()), true)); // not a bootloader
    EXPECT_FALSE(program(boot, d, file("missing_FW.HEX")));
    EXPECT_NE(collector.log().find("Error: Error while opening file (error=2)\r\n"), std::string::npos);
    EXPECT_EQ(pm(4), before);
}

TEST_F(BootloadSim, ProgramsABootloader)
{
    DirectBootload boot(collector);
    const DeviceDescriptor d = identify(boot, 5);
    ASSERT_TRUE(start(boot, 5, true));
    const std::vector<uint8_t> before = pm(5);
    Firmware fw;
    // 0x7C00/0x40 = 496, so the bootloader fills rows 496–511. The row 0 and row 1 data are
    // written into the file but kept from the device.
    fw.gotoAt0(0x7C20);
    fw.fill(0x04, 0x80, 21); // row 0's vectors and row 1: the device keeps its own
    fw.versionRecord(0x7C00, versionBytes(1, 4, 2, 0, 1));
    fw.fill(0x7C0A, 0x8000, 22);
    fw.parameters = parameter(1005, 2, false, {0x01}) + parameter(1004, 1, false, {0x00}) +
                    rangeParameter(1002, 0x7C00, 0x7FFE) + parameter(3, 2, true, {0x07});
    ASSERT_TRUE(program(boot, d, write("boot_BL.HEX", fw.text()), true)) << collector.log();

    std::vector<int> rows = {};
    for (int r = 496; r < 512; ++r)
        rows.push_back(r);
    std::vector<uint8_t> expected = expectedMemory(before, fw, rows, false);
    // Row 0: the new bootloader's GOTO, the rest as on the device.
    setInstruction(expected, 0, fw.instructions.at(0));
    setInstruction(expected, 2, fw.instructions.at(2));
    EXPECT_EQ(pm(5), expected);
    EXPECT_NE(collector.log().find(" xM: 0x000040 (96 bytes) skipped (protected memory)\r\n"), std::string::npos);
    // A bootloader file writes no standard parameters, so parameter 3 stays 0. The new bootloader
    // is started again afterwards, which is why runningFirmware reads 1.
    EXPECT_EQ(collector.log().find("Writing standard parameters"), std::string::npos);
    EXPECT_EQ(param(5, 3), 0u);
    EXPECT_NE(collector.log().find("Start bootloader ..\r\n : done\r\n"), std::string::npos);
    EXPECT_EQ(supply->runningFirmware(5), 1);

    collector.clear();
    BootloadJob job;
    job.code = JOB_READ_BOOTLOADER_VERSION;
    job.device.moduleId = 5;
    ASSERT_TRUE(boot.run(job));
    EXPECT_EQ(collector.of(NOTIFY_BOOTLOADER_VERSION)[0].text, "1.4.2.0   Build time: 09:15:30 01.12.2026");
}

TEST_F(BootloadSim, WriteFailingHalfwayFailsTheJob)
{
    DirectBootload boot(collector);
    const DeviceDescriptor d = identify(boot, 1);
    ASSERT_TRUE(start(boot, 1, true));
    telosim::BootloaderFaults faults;
    // The eighth write fails. The job then fails and reports 0 in its end notification, and the
    // controller stays in the bootloader.
    faults.failWriteAt = 8;
    supply->setBootloaderFaults(1, faults);
    EXPECT_FALSE(program(boot, d, write("app_FW.HEX", application().text())));
    const std::string log = collector.log();
    EXPECT_NE(log.find(" : failed (iError=0, Adr=0x"), std::string::npos);
    EXPECT_NE(log.find("Error: Write of device-memory (FLASH) failed\r\nError: Job failed (cmd=0x03)\r\n"),
              std::string::npos);
    EXPECT_EQ(collector.count(NOTIFY_PROGRAMMED), 0);
    EXPECT_EQ(collector.of(NOTIFY_JOB_ENDED).back().value, 0);
    EXPECT_EQ(supply->runningFirmware(1), 1); // left in the bootloader
    // The controller still answers the next job.
    BootloadJob job;
    job.code = JOB_READ_FIRMWARE_TYPE;
    job.device.moduleId = 1;
    EXPECT_TRUE(boot.run(job));
}

TEST_F(BootloadSim, CommandThatTimesOutFailsTheJob)
{
    // With the controller silent and the fixture's hooks cancelling after one round, the read
    // fails with iError=9 and the running type is reported as 0.
    hooks.cancelAfterRounds = 1;
    DirectBootload boot(collector);
    telosim::BootloaderFaults faults;
    faults.silentCommands = -1;
    supply->setBootloaderFaults(3, faults);
    BootloadJob job;
    job.code = JOB_READ_FIRMWARE_TYPE;
    job.device.moduleId = 3;
    EXPECT_FALSE(boot.run(job));
    EXPECT_NE(collector.log().find("iError=9)"), std::string::npos) << collector.log();
    EXPECT_EQ(collector.of(NOTIFY_RUNNING_TYPE).back().value, 0);
}

TEST_F(BootloadSim, BackupRestoredOntoABlankControllerGivesTheSameMemory)
{
    DirectBootload boot(collector);
    const DeviceDescriptor source = identify(boot, 2);
    const std::string bex = file("backup.bex");
    BootloadJob job;
    job.code = JOB_READ_MEMORY;
    job.device = source;
    job.path = bex;
    ASSERT_TRUE(boot.run(job)) << collector.log();
    // The configuration region of the simulated controller ends after 7 words.
    EXPECT_NE(collector.log().find("Warn: memory not available (iAdr=0xF8000E)"), std::string::npos);
    // After the Part's lines, what the file holds: the whole program memory of a dsPIC30F4011
    // (512 rows of 32 instructions, two addresses each), its 1 KiB EEPROM, and 7 of the
    // configuration region's words before the module said "not available".
    EXPECT_NE(collector.log().find("\r\ndone\r\nBackup complete: " + bex +
                                   " (program memory 0x000000\u20130x007FFF, 512 EEPROM words, 7 configuration words;"
                                   " not available: configuration memory from 0xF8000E)\r\n"
                                   "Info: Read of device-memory done\r\n"),
              std::string::npos)
        << collector.log();
    // The HEX check runs only where srec_info is installed.
    if (run("command -v srec_info >/dev/null") == 0) {
        EXPECT_EQ(run("srec_info " + bex + " -Intel >/dev/null 2>&1"), 0);
    }

    // A backup carries no parameter records: a plain programming job refuses it.
    supply->eraseController(5);
    const DeviceDescriptor blank = identify(boot, 5);
    EXPECT_NE(pm(5), pm(2));
    collector.clear();
    EXPECT_FALSE(program(boot, blank, bex));
    EXPECT_NE(collector.log().find("Error: HEX-File not enriched or wrong firmware type\r\n"), std::string::npos);

    // A restore job accepts a file without parameter records. The PM job and then the EM job
    // together make program, EEPROM and configuration memory match the source.
    ASSERT_TRUE(program(boot, blank, bex, false, false, true, PM)) << collector.log();
    ASSERT_TRUE(program(boot, blank, bex, false, false, true, EM)) << collector.log();
    EXPECT_EQ(pm(5), pm(2));
    EXPECT_EQ(supply->dumpControllerMemory(5, 'e'), supply->dumpControllerMemory(2, 'e'));
    EXPECT_EQ(supply->dumpControllerMemory(5, 'c'), supply->dumpControllerMemory(2, 'c'));
    EXPECT_TRUE(start(boot, 5, false));
    EXPECT_EQ(supply->runningFirmware(5), 2);
}

TEST_F(BootloadSim, EepromJobOnAnApplicationFileSkipsEveryOtherRow)
{
    DirectBootload boot(collector);
    const DeviceDescriptor d = identify(boot, 0);
    ASSERT_TRUE(start(boot, 0, true));
    collector.clear();
    // A program-memory file given to the EEPROM job skips rows, but the job still succeeds and
    // reports programmed.
    EXPECT_TRUE(program(boot, d, write("app_FW.HEX", application().text()), false, false, false, EM));
    const std::string log = collector.log();
    size_t skipped = 0;
    for (size_t at = log.find("skipped (memory type="); at != std::string::npos;
         at = log.find("skipped (memory type=", at + 1))
        ++skipped;
    EXPECT_EQ(skipped, 1544u);
    EXPECT_EQ(collector.count(NOTIFY_PROGRAMMED), 1);
}

TEST_F(BootloadSim, JobThreadRunsPostedJobsInOrderAndSuspendsThePoll)
{
    // Constructing CBootload clears pollingEnabled, and destroying it at the end of the block sets
    // it back to 1.
    pollingEnabled = 1;
    {
        CBootload boot;
        EXPECT_EQ(pollingEnabled, 0);
        ASSERT_TRUE(boot.Start(&collector));
        ASSERT_TRUE(boot.PostSearch()); // 14 module ids; channels 0-5 answer
        ASSERT_TRUE(boot.PostReadFirmwareType(4));
        // Fifteen job ends are expected: 14 identify jobs from the search plus the firmware-type
        // read.
        ASSERT_TRUE(collector.waitFor(NOTIFY_JOB_ENDED, 15));
        const auto devices = collector.of(NOTIFY_DEVICE);
        ASSERT_EQ(devices.size(), 6u);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(devices[static_cast<size_t>(i)].device.moduleId, i);
        EXPECT_EQ(collector.of(NOTIFY_JOB_ENDED).back().job, JOB_READ_FIRMWARE_TYPE);
        // The bar counts the ids asked, and the log ends the search with what it found.
        std::vector<int> percents;
        for (const auto& n : collector.of(NOTIFY_PROGRESS))
            if (n.job == JOB_IDENTIFY)
                percents.push_back(n.value);
        ASSERT_EQ(percents.size(), 14u);
        // 1 of 14 is 7.1%, shown as 7, and 7 of 14 is exactly 50.
        EXPECT_EQ(percents.front(), 7); // 1 of 14
        EXPECT_EQ(percents[6], 50);     // 7 of 14
        EXPECT_EQ(percents.back(), 100);
        EXPECT_NE(collector.log().find("Error: Job failed (cmd=0x09)\r\n"
                                       "Search finished: 6 controllers found; no answer from ids 6\u201313\r\n"),
                  std::string::npos)
            << collector.log();
        // Stopping in the middle of a long job ends it at its next step. The job is held at its
        // third step of programming until the stop is asked for, so it is surely in the middle.
        struct Hold {
            std::atomic<bool> held{false};
            int programSteps = 0; // job thread only
        };
        // The hook holds a shared_ptr, so Hold lives as long as the hook is stored. programSteps
        // is touched only by the job thread.
        auto hold = std::make_shared<Hold>(); // outlives this block's locals if a check ends it
        collector.setStoredHook([hold, &boot](const BootloadNotification& n) {
            // At the third progress step of JOB_PROGRAM_PM, the hook blocks the job thread until a
            // stop is requested, so Stop always lands in the middle of programming.
            if (n.code != NOTIFY_PROGRESS || n.job != JOB_PROGRAM_PM || ++hold->programSteps != 3)
                return;
            hold->held = true;
            while (!boot.stopRequested())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        Firmware big = application();
        big.fill(0x10A, 0x6000, 3); // about 380 rows
        ASSERT_TRUE(boot.PostStart(0, true));
        ASSERT_TRUE(boot.PostProgram(devices[0].device, PM, write("big_FW.HEX", big.text()), false, false, false));
        ASSERT_TRUE(boot.PostReadFirmwareType(0)); // dropped by the stop
        // Waits up to about 120 s for the job thread to reach the hold.
        for (int i = 0; i < 120000 && !hold->held; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(hold->held);
        // Stop cancels the running job and drops the queued firmware-type read, so the last ended
        // job is the programming one and no jobs are left pending.
        boot.Stop();
        collector.setStoredHook(nullptr);
        EXPECT_NE(collector.log().find("Error: job cancelled\r\n"), std::string::npos);
        EXPECT_EQ(collector.count(NOTIFY_PROGRAMMED), 0);
        EXPECT_EQ(collector.of(NOTIFY_JOB_ENDED).back().job, JOB_PROGRAM_PM);
        EXPECT_EQ(boot.pendingJobs(), 0u);
    }
    EXPECT_EQ(pollingEnabled, 1);
}
