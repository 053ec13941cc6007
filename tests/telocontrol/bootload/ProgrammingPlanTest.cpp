// The programming plan without a device: which files are taken, the start address, what becomes
// of each row, and the byte count, checksum and parameters a run tells the module. The images
// are built by hand, row by row, and every expectation is worked out by hand from the rows.

#include "bootload/ProgrammingPlan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// A dsPIC30F4011: 32 instructions (96 packed bytes) a program memory row.
const DeviceDescriptor dsPIC30F4011 = [] {
    DeviceDescriptor d;
    d.family = 0;
    d.deviceId = 0x0101;
    d.procId = 1;
    d.moduleId = 2;
    return d;
}();
const MemoryLayout& layout()
{
    return *findMemoryLayout(dsPIC30F4011);
}

// Program memory row `index` filled with one byte value; row 0 begins with a GOTO to `start`.
void fillRow(DeviceImage& image, int index, uint8_t value)
{
    MemoryRow& row = image.rows[static_cast<size_t>(index)];
    row.empty = false;
    std::fill(row.packed.begin(), row.packed.begin() + row.PackedSize(), value);
}
void gotoInRow0(DeviceImage& image, uint32_t start, uint8_t rest)
{
    fillRow(image, 0, rest);
    uint8_t* b = image.rows[0].packed.data();
    // GOTO: low 16 bits of the target in the first instruction, its upper bits in the second.
    b[0] = static_cast<uint8_t>(start), b[1] = static_cast<uint8_t>(start >> 8), b[2] = 0x04;
    b[3] = static_cast<uint8_t>(start >> 16), b[4] = 0x00, b[5] = 0x00;
}

HexParameter fileParameter(int number, int dataType, uint64_t value, uint64_t second = 0, int valueSize = 2)
{
    HexParameter p;
    p.number = number;
    p.dataType = dataType;
    p.value = value;
    p.second = second;
    p.valueSize = valueSize;
    return p;
}
HexParameter deviceParameter(int number, int dataType, uint64_t value, int valueSize)
{
    HexParameter p = fileParameter(number, dataType, value, 0, valueSize);
    p.device = true;
    return p;
}

HexParameterMap applicationParameters()
{
    return {{1005, fileParameter(1005, 2, 2)}};
}

ProgrammingOptions application()
{
    return ProgrammingOptions{};
}

std::string lastLine(const ProgrammingPlan& plan)
{
    return plan.log.empty() ? std::string() : plan.log.back();
}

std::vector<int> rowsWith(const ProgrammingPlan& plan, RowAction action)
{
    std::vector<int> rows;
    for (size_t i = 0; i < plan.rows.size(); ++i)
        if (plan.rows[i] == action)
            rows.push_back(static_cast<int>(i));
    return rows;
}

} // namespace

// Files the run refuses, each with the line that says why; nothing is planned for them.
TEST(ProgrammingPlan, RefusedFilesSayWhy)
{
    DeviceImage image(0);
    gotoInRow0(image, 0x140, 0x11);
    DeviceImage noGoto(0);
    fillRow(noGoto, 0, 0x11);
    const std::string notEnriched = "Error: HEX-File not enriched or wrong firmware type\r\n";

    ProgrammingOptions bootloaderFile;
    bootloaderFile.isBootloaderFile = true;
    struct Case {
        const char* what;
        const DeviceImage& image;
        HexParameterMap parameters;
        bool usable;
        ProgrammingOptions options;
        std::string why;
    } cases[] = {
        {"no parameter records", image, {}, true, application(), notEnriched},
        {"no data records", image, applicationParameters(), false, application(), notEnriched},
        {"no firmware type", image, {{1003, fileParameter(1003, 2, 0x0101)}}, true, application(), notEnriched},
        {"an application as bootloader", image, applicationParameters(), true, bootloaderFile, notEnriched},
        {"a bootloader as application", image, {{1005, fileParameter(1005, 2, 1)}}, true, application(), notEnriched},
        {"another device family",
         image,
         {{1003, fileParameter(1003, 2, 0x0141)}, {1005, fileParameter(1005, 2, 2)}},
         true,
         application(),
         "Error: connected device is incompatible with HEX-file (deviceId=0x0101, deviceFamilyHex=0x0141)\r\n"},
        {"detection off without a firmware range",
         image,
         {{1004, fileParameter(1004, 1, 0)}, {1005, fileParameter(1005, 2, 2)}},
         true,
         application(),
         "Error: program-memory location-detection is set to OFF and no firmware location is given\r\n"},
        {"row 0 without a GOTO", noGoto, applicationParameters(), true, application(),
         " Error: Extraction of application start-address failed\r\n"},
    };
    for (const Case& c : cases) {
        const ProgrammingPlan plan =
            planProgramming(c.image, c.parameters, c.usable, dsPIC30F4011, layout(), c.options);
        EXPECT_FALSE(plan.accepted) << c.what;
        EXPECT_EQ(lastLine(plan), c.why) << c.what;
        EXPECT_TRUE(plan.rows.empty()) << c.what;
    }
}

// An application: the GOTO in row 0 gives the start address; rows 2 and 3 (0x80, 0xC0) stay the
// bootloader's; the firmware is the first unbroken run of rows from row 5 (rows 5-9: row 10 is
// empty, so row 11 is not written); P2 counts rows 5-9, P3 makes the bytes written sum to 0.
TEST(ProgrammingPlan, ApplicationRunRowsCountAndChecksum)
{
    DeviceImage image(0);
    gotoInRow0(image, 0x140, 0x11);
    fillRow(image, 1, 0x01);
    fillRow(image, 2, 0x02);
    for (int r = 5; r <= 9; ++r)
        fillRow(image, r, 0x05);
    fillRow(image, 11, 0x0B);
    HexParameterMap parameters = applicationParameters();
    parameters[4] = deviceParameter(4, 2, 0x1234, 2); // unsigned, 2 bytes: type code 3
    parameters[5] = deviceParameter(5, 1, 0xFE, 1);   // signed, 1 byte: type code 2
    parameters[6] = deviceParameter(6, 5, 1, 4);      // a range: not a device parameter
    parameters[9] = deviceParameter(9, 2, 7, 1);      // beyond P7

    ProgrammingPlan plan = planProgramming(image, parameters, true, dsPIC30F4011, layout(), application());
    ASSERT_TRUE(plan.accepted) << lastLine(plan);
    EXPECT_EQ(plan.startAddress, 0x140u);
    EXPECT_EQ(plan.log.back(), " Start-address of application (detected): 0x000140\r\n");
    planRows(plan, image, application());

    ASSERT_EQ(plan.rows.size(), static_cast<size_t>(DeviceImage::rowCount));
    EXPECT_EQ(rowsWith(plan, RowAction::Write), (std::vector<int>{0, 1, 5, 6, 7, 8, 9}));
    EXPECT_EQ(rowsWith(plan, RowAction::Protected), (std::vector<int>{2}));
    EXPECT_EQ(rowsWith(plan, RowAction::Pass), (std::vector<int>{11}));
    EXPECT_EQ(rowsWith(plan, RowAction::OtherType).size(),
              static_cast<size_t>(DeviceImage::emRows + DeviceImage::cmRows));
    EXPECT_EQ(plan.byteCount, 5u * 96);
    // Row 0 from byte 6: 90 x 0x11 = 1530; row 1: 96 x 1; rows 5-9: 480 x 5 = 2400.
    // 4026 = 0xFBA; 0x100 - 0xBA = 0x46.
    EXPECT_EQ(plan.checksum, 0x46);
    ASSERT_EQ(plan.standardParameters.size(), 3u);
    EXPECT_EQ(plan.standardParameters[0].number, 1);
    EXPECT_EQ(plan.standardParameters[0].typeCode, 7);
    EXPECT_EQ(plan.standardParameters[0].value, 0x140u);
    EXPECT_EQ(plan.standardParameters[1].typeCode, 5);
    EXPECT_EQ(plan.standardParameters[1].value, 480u);
    EXPECT_EQ(plan.standardParameters[2].typeCode, 5);
    EXPECT_EQ(plan.standardParameters[2].value, 0x46u);
    ASSERT_EQ(plan.deviceParameters.size(), 2u);
    EXPECT_EQ(plan.deviceParameters[0].number, 4);
    EXPECT_EQ(plan.deviceParameters[0].typeCode, 3);
    EXPECT_EQ(plan.deviceParameters[0].value, 0x1234u);
    EXPECT_EQ(plan.deviceParameters[1].number, 5);
    EXPECT_EQ(plan.deviceParameters[1].typeCode, 2);
    EXPECT_EQ(plan.deviceParameters[1].value, 0xFEu);
}

// "Preserve system configuration" with the module configuration at 0x2000-0x2FFF: every row
// based there (rows 128-191 of 0x40 addresses) is protected, and protected rows do not break the
// firmware's run; overwriting allowed, they are written but not counted.
TEST(ProgrammingPlan, ModuleConfigurationRowsArePreservedOrOverwritten)
{
    DeviceImage image(0);
    gotoInRow0(image, 0x140, 0x00);
    for (int r = 5; r < 200; ++r)
        fillRow(image, r, 0x01);
    HexParameterMap parameters = applicationParameters();
    parameters[1001] = fileParameter(1001, 5, 0x2000, 0x2FFF, 8);

    ProgrammingPlan preserved = planProgramming(image, parameters, true, dsPIC30F4011, layout(), application());
    ASSERT_TRUE(preserved.accepted);
    planRows(preserved, image, application());
    std::vector<int> configuration;
    for (int r = 128; r <= 191; ++r)
        configuration.push_back(r);
    EXPECT_EQ(rowsWith(preserved, RowAction::Protected), configuration);
    EXPECT_EQ(preserved.byteCount, (195u - 64u) * 96u); // rows 5-199 but the 64 protected ones
    EXPECT_EQ(preserved.rows[192], RowAction::Write);

    ProgrammingOptions overwrite = application();
    overwrite.allowConfigOverwrite = true;
    ProgrammingPlan overwritten = planProgramming(image, parameters, true, dsPIC30F4011, layout(), overwrite);
    ASSERT_TRUE(overwritten.accepted);
    EXPECT_EQ(overwritten.log.at(overwritten.log.size() - 4),
              "Warning: system configuration of device maybe will be overwritten (reason: user input, "
              "range=0x002000 - 0x002FFF)\r\n");
    planRows(overwritten, image, overwrite);
    EXPECT_TRUE(rowsWith(overwritten, RowAction::Protected).empty());
    EXPECT_EQ(overwritten.byteCount, 195u * 96u);
}

// Detection off: the rows within the firmware range are written and counted, the rest passed
// over; a start address outside the range's first row is warned about.
TEST(ProgrammingPlan, FirmwareRangeWithDetectionOff)
{
    DeviceImage image(0);
    gotoInRow0(image, 0x200, 0x00);
    for (int r = 5; r <= 12; ++r)
        fillRow(image, r, 0x02);
    HexParameterMap parameters = applicationParameters();
    parameters[1002] = fileParameter(1002, 5, 0x180, 0x27F, 8); // rows 6-9 (bases 0x180 ... 0x240)
    parameters[1004] = fileParameter(1004, 2, 0);

    ProgrammingPlan plan = planProgramming(image, parameters, true, dsPIC30F4011, layout(), application());
    ASSERT_TRUE(plan.accepted);
    EXPECT_FALSE(plan.detection);
    // 0x200 is not below 0x180 + 3 x 32 = 0x1E0.
    EXPECT_EQ(plan.log.at(plan.log.size() - 2),
              " Warning: Start-address of application (mismatch with HEX-parameter=0x000180)\r\n");
    planRows(plan, image, application());
    EXPECT_EQ(rowsWith(plan, RowAction::Write), (std::vector<int>{0, 6, 7, 8, 9}));
    EXPECT_EQ(rowsWith(plan, RowAction::Pass), (std::vector<int>{5, 10, 11, 12}));
    EXPECT_EQ(plan.byteCount, 4u * 96);
}

// A bootloader file: row 1 (0x40) is never written, rows 2 and 3 are; no start address is
// looked for and no parameters follow (the run ends by starting the bootloader).
TEST(ProgrammingPlan, BootloaderFileKeepsRowOneAndWritesNoParameters)
{
    DeviceImage image(0);
    for (int r = 0; r <= 3; ++r)
        fillRow(image, r, static_cast<uint8_t>(0x20 + r));
    ProgrammingOptions bootloader;
    bootloader.isBootloaderFile = true;
    ProgrammingPlan plan =
        planProgramming(image, {{1005, fileParameter(1005, 2, 1)}}, true, dsPIC30F4011, layout(), bootloader);
    ASSERT_TRUE(plan.accepted) << lastLine(plan);
    for (const std::string& line : plan.log)
        EXPECT_EQ(line.find("start-address"), std::string::npos) << line;
    planRows(plan, image, bootloader);
    EXPECT_EQ(rowsWith(plan, RowAction::Write), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(rowsWith(plan, RowAction::Protected), (std::vector<int>{1}));
    EXPECT_TRUE(plan.standardParameters.empty());
    EXPECT_TRUE(plan.deviceParameters.empty());
}

// An EEPROM job visits every row: the 1536 program memory and 8 configuration rows are skipped
// by type (1544 lines in the log), its own non-empty rows are written.
TEST(ProgrammingPlan, EepromJobSkipsTheOtherMemoryTypes)
{
    DeviceImage image(0);
    gotoInRow0(image, 0x140, 0x00);
    MemoryRow& ee = image.rows[DeviceImage::pmRows + 3];
    ee.empty = false;
    ProgrammingOptions eeprom;
    eeprom.memoryType = EM;
    ProgrammingPlan plan = planProgramming(image, applicationParameters(), true, dsPIC30F4011, layout(), eeprom);
    ASSERT_TRUE(plan.accepted);
    planRows(plan, image, eeprom);
    EXPECT_EQ(rowsWith(plan, RowAction::OtherType).size(), 1544u);
    EXPECT_EQ(rowsWith(plan, RowAction::Write), (std::vector<int>{DeviceImage::pmRows + 3}));
    EXPECT_TRUE(plan.standardParameters.empty());
}

// A backup restored: no parameter records needed, every non-empty program memory row of the
// device's memory written as it stands, and nothing told to the module afterwards.
TEST(ProgrammingPlan, BackupRestoredAsItStands)
{
    DeviceImage image(0);
    fillRow(image, 0, 0x33); // no GOTO needed
    fillRow(image, 7, 0x44);
    fillRow(image, 511, 0x55);
    ProgrammingOptions restore;
    restore.restore = true;
    ProgrammingPlan plan = planProgramming(image, {}, true, dsPIC30F4011, layout(), restore);
    ASSERT_TRUE(plan.accepted) << lastLine(plan);
    EXPECT_TRUE(plan.plain);
    EXPECT_TRUE(plan.log.empty());
    // The whole program memory: 512 rows of 32 instructions, two addresses each.
    EXPECT_EQ(plan.firmwareEnd, 0x7FFFu);
    planRows(plan, image, restore);
    EXPECT_EQ(rowsWith(plan, RowAction::Write), (std::vector<int>{0, 7, 511}));
    EXPECT_TRUE(plan.standardParameters.empty());

    EXPECT_FALSE(planProgramming(image, {}, false, dsPIC30F4011, layout(), restore).accepted);
}

// Row 0 as written: an application keeps the device's reset GOTO into its bootloader (6 bytes);
// a bootloader brings its GOTO and keeps the rest of the device's row.
TEST(ProgrammingPlan, ResetRowTakesWhatTheDeviceKeeps)
{
    std::vector<uint8_t> device(96);
    for (size_t i = 0; i < device.size(); ++i)
        device[i] = static_cast<uint8_t>(0x80 + i);
    for (bool bootloaderFile : {false, true}) {
        DeviceImage image(0);
        fillRow(image, 0, 0x11);
        const auto log = adoptDeviceResetRow(image.rows[0], device.data(), 96, bootloaderFile);
        const uint8_t* row = image.rows[0].packed.data();
        for (int k = 0; k < 96; ++k) {
            const bool fromDevice = bootloaderFile ? k >= 6 : k < 6;
            EXPECT_EQ(row[k], fromDevice ? device[static_cast<size_t>(k)] : 0x11) << bootloaderFile << " " << k;
        }
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front(), bootloaderFile ? " row 0 BL:    " + std::string(192, '1') + "\r\n"
                                              : std::string(" reset goto/target (HEX):   memory = 111111111111\r\n"));
    }
}
