// The HEX file side of the firmware update: reading (records, parameters, malformed input),
// packing, the backup writer, file names; srec_cat and srec_info check our files.

#include "HexTestSupport.h"

#include "bootload/HexFile.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

using namespace hextest;
namespace fs = std::filesystem;

namespace
{

struct Loaded {
    DeviceImage image{0};
    HexParameterMap parameters;
    bool usable = false;
    std::vector<std::string> log;
    // Scans every posted line for the fragment, so a test can match part of a message such as
    // "adr=0x1F00020)" without the whole text; with an empty log the result is false.
    bool logged(const std::string& text) const
    {
        for (const auto& line : log)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
};

Loaded load(const std::string& text, int32_t family = 0)
{
    Loaded l;
    // The member starts as family 0, so the image is rebuilt here to let the requested family set
    // the row sizes; family 1, for example, gives PM rows 0x400 apart that pack 1536 bytes.
    l.image = DeviceImage(family);
    // The lambda holds l by reference and appends each reported line in order, so tests can count
    // messages and check their order.
    l.usable = loadHexText(text.data(), text.size(), l.image, l.parameters,
                           [&](const char* line) { l.log.emplace_back(line); });
    return l;
}

// Each test gets a scratch directory named from the process id and the test name, so concurrent
// runs and different tests never share files; TearDown removes the directory with everything in
// it.
class TempDir : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("hexfile-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string file(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

} // namespace

// Family 0 layout traced by index: 1536 PM rows 0x40 device units apart, then 128 EM rows 0x20
// apart from 0x7FF000, then 8 CM rows ending at 0xF8000E, which gives 1536 + 128 + 8 = 1672 rows.
TEST(HexReader, ImageHasTheDesignedRows)
{
    DeviceImage image(0);
    ASSERT_EQ(image.rows.size(), 1672u);
    EXPECT_EQ(image.rows[1].base, 0x40u);
    EXPECT_EQ(image.rows[1535].base, 0x40u * 1535);
    EXPECT_EQ(image.rows[1536].type, EM);
    EXPECT_EQ(image.rows[1536].base, 0x7FF000u);
    EXPECT_EQ(image.rows[1663].base, 0x7FF000u + 0x20 * 127);
    EXPECT_EQ(image.rows[1664].type, CM);
    EXPECT_EQ(image.rows[1671].base, 0xF8000Eu);
    EXPECT_EQ(image.rows[0].PackedSize(), 96);
    EXPECT_EQ(image.rows[1536].PackedSize(), 16);
    EXPECT_EQ(image.rows[1664].PackedSize(), 2);
    DeviceImage wide(1);
    EXPECT_EQ(wide.rows[1].base, 0x400u);
    EXPECT_EQ(wide.rows[0].PackedSize(), 1536);
}

TEST(HexReader, PackingExampleFillsRowZero)
{
    // Eight HEX bytes form two 4-byte groups; packing keeps the first three bytes of each group
    // and drops the fourth, so 00 01 04 | 12 34 00 packs to the six bytes checked, and the rest of
    // the row stays 0xFF.
    Loaded l = load(record(0, 0, {0x00, 0x01, 0x04, 0x00, 0x12, 0x34, 0x00, 0x00}) + ":00000001FF\r\n");
    EXPECT_TRUE(l.usable);
    MemoryRow& row = l.image.rows[0];
    EXPECT_FALSE(row.empty);
    row.Pack();
    const std::vector<uint8_t> packed(row.packed.begin(), row.packed.begin() + 6);
    EXPECT_EQ(packed, (std::vector<uint8_t>{0x00, 0x01, 0x04, 0x12, 0x34, 0x00}));
    EXPECT_EQ(row.packed[6], 0xFF); // units no record filled
    EXPECT_TRUE(l.image.rows[1].empty);
}

TEST(HexReader, EndOfFileInTheMiddleDoesNotEndReading)
{
    // End-of-file records appear both before and after the data, and the data between them still
    // lands in row 1.
    Loaded l = load(":00000001FF\r\n" + record(0, 0x80, {1, 2, 3, 0}) + ":00000001FF\r\n");
    EXPECT_TRUE(l.usable);
    EXPECT_FALSE(l.image.rows[1].empty); // HEX 0x80 = device 0x40 = row 1
    EXPECT_EQ(l.image.rows[1].raw[0], 1);
}

TEST(HexReader, ExtendedSegmentAndLinearAddresses)
{
    // Segment 0x1000 -> base 0x10000: HEX 0x10000 is device 0x8000, PM row 512.
    Loaded seg = load(record(2, 0, {0x10, 0x00}) + record(0, 0, {0xAA, 0xBB, 0xCC, 0}));
    EXPECT_FALSE(seg.image.rows[512].empty);
    EXPECT_EQ(seg.image.rows[512].raw[0], 0xAA);
    // Linear 0x00FF, offset 0xF800 -> HEX 0xFFF800 = EEPROM 0x7FFC00, EM row 96.
    Loaded lin = load(record(4, 0, {0x00, 0xFF}) + record(0, 0xF800, {0x34, 0x12, 0, 0}));
    // HEX 0xFFF800 halves to device 0x7FFC00, and (0x7FFC00 - 0x7FF000) / 0x20 = 96, so this is EM
    // row 96 after the 1536 PM rows.
    MemoryRow& em = lin.image.rows[1536 + 96];
    ASSERT_EQ(em.base, 0x7FFC00u);
    EXPECT_FALSE(em.empty);
    // For an EM row the packed bytes keep both bytes of the word in HEX order (0x34 then 0x12),
    // and the pad bytes are dropped.
    em.Pack();
    EXPECT_EQ(em.packed[0], 0x34);
    EXPECT_EQ(em.packed[1], 0x12);
}

TEST(HexReader, AddressOutOfRangeLoggedPerGroupAndLaterGroupsStored)
{
    // HEX 0x1FEFFFC: device 0xFF7FFE lies beyond every row; the next group (0xFF7FFF... no) -
    // use a record straddling the end of the configuration rows: device 0xF8000E is the last
    // CM unit, 0xF80010 lies outside.
    Loaded l = load(record(4, 0, {0x01, 0xF0}) + record(0, 0x001C, {1, 2, 3, 4, 5, 6, 7, 8}));
    // HEX 0x1F0001C = device 0xF8000E (row 1671), then 0xF8000F is covered? units are 2 HEX
    // bytes: groups at device 0xF8000E, 0xF8000F, 0xF80010, 0xF80011.
    EXPECT_FALSE(l.image.rows[1671].empty);
    // Each group is 2 HEX bytes, so the 8 bytes at HEX 0x1F0001C fall on device 0xF8000E,
    // 0xF8000F, 0xF80010 and 0xF80011. The first two are stored in row 1671; the last two lie past
    // every row and each logs its own error. rfind(prefix, 0) == 0 counts only the lines that
    // start with the prefix.
    int errors = 0;
    for (const auto& line : l.log)
        errors += line.rfind("Error: Address out of range (iLine=2, adr=0x", 0) == 0;
    EXPECT_EQ(errors, 2);
    EXPECT_TRUE(l.logged("adr=0x1F00020)"));
    EXPECT_TRUE(l.logged("adr=0x1F00022)"));
}

TEST(HexReader, MalformedLinesAreLoggedAndSkipped)
{
    struct Case {
        const char* name;
        std::string line;
    };
    const Case cases[] = {
        {"bad checksum", ":0400000001020304F1"},
        {"even length", ":0400000001020304F"},
        {"no colon", "04000000010203040F2"},
        {"too short", ":00001"},
        {"not hex", ":04000000010G0304F2"},
        {"count larger than line", ":1000000001020304E8"},
        {"count smaller than line", ":02000000010203040F1"},
        {"overlong line", ":" + std::string(5000, '0') + "0"},
        {"extended address of wrong size", ":0100000410EB"},
    };
    // A valid record at HEX 0x80 follows each malformed line. Row 0 staying empty shows the bad
    // line stored nothing, and row 1 being filled shows that reading went on after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l = load(c.line + "\r\n" + record(0, 0x80, {9, 9, 9, 0}));
        // On failure the first log line is printed, so the message that actually came out is
        // visible.
        EXPECT_TRUE(l.logged("No valid HEX-record line (iLine=1, line='")) << (l.log.empty() ? "" : l.log[0]);
        EXPECT_TRUE(l.image.rows[0].empty);
        EXPECT_FALSE(l.image.rows[1].empty); // the next line is still read
    }
}

TEST(HexReader, RecordTypesAndUsableFlag)
{
    // Type 3 data 12 34 00 56 is logged as segment 0x1234 = 4660 and offset 0x56; type 5 is
    // rejected. With no data record the result is unusable, as it is for empty text. A single data
    // record with no end-of-file record is enough to make the text usable.
    Loaded info = load(record(3, 0, {0x12, 0x34, 0x00, 0x56}) + record(5, 0, {0, 0, 1, 0}));
    EXPECT_TRUE(info.logged("Info: start segment address record (iSegment=4660, iOffset=0x000056)\r\n"));
    EXPECT_TRUE(info.logged("Error: Unsupported HEX-record type (iLine=2, recordType=5)\r\n"));
    EXPECT_FALSE(info.usable); // no data record
    EXPECT_FALSE(load("").usable);
    Loaded crlf = load(record(0, 0, {1, 2, 3, 0}));
    EXPECT_TRUE(crlf.usable);
}

TEST(HexReader, ParameterRecords)
{
    // Seven parameter-style records, but only 1003, 1002 and 4 survive. Record 7 has no value
    // bytes, 1001 splits into 3-byte halves, 1005 is text, and the second 1003 only triggers a
    // warning, because the first value is kept.
    Loaded l = load(parameter(1003, 2, false, {0x01, 0x01}) +             // unsigned 0x0101
                    record(0xD1, 7, {0, 2, 0, 1}) +                       // byte count 4: invalid
                    parameter(1001, 5, false, {1, 2, 3, 4, 5, 6}) +       // halves of 3 bytes: invalid
                    parameter(1002, 5, false, {0x01, 0x40, 0x0F, 0xFE}) + // range 0x0140 - 0x0FFE
                    parameter(4, 1, true, {0xFF, 0xFE}) +                 // signed, zero-extended
                    parameter(1005, 4, false, {'A'}) +                    // text: unsupported
                    parameter(1003, 2, false, {0x02, 0x02}) +             // duplicate
                    record(0, 0, {0, 0, 4, 0}));
    ASSERT_TRUE(l.parameters.count(1003));
    EXPECT_EQ(l.parameters[1003].value, 0x0101u);
    EXPECT_EQ(l.parameters[1003].valueSize, 2);
    EXPECT_FALSE(l.parameters[1003].device);
    EXPECT_TRUE(l.logged("Warning: HEX-parameter already defined (nr=1003)\r\n"));
    EXPECT_TRUE(l.logged("Error: HEX-parameter invalid/unsupported (iLine=2)\r\n"));
    EXPECT_TRUE(l.logged("Error: HEX-parameter invalid/unsupported (iLine=3)\r\n"));
    EXPECT_TRUE(l.logged("Error: HEX-parameter invalid/unsupported (iLine=6)\r\n"));
    EXPECT_FALSE(l.parameters.count(7));
    EXPECT_FALSE(l.parameters.count(1001));
    EXPECT_EQ(l.parameters[1002].value, 0x0140u);
    EXPECT_EQ(l.parameters[1002].second, 0x0FFEu);
    EXPECT_TRUE(l.parameters[4].device);
    EXPECT_EQ(l.parameters[4].value, 0xFFFEu);
    EXPECT_EQ(l.parameters.size(), 3u);
}

TEST(HexReader, RowAcceptAndCopyPacked)
{
    // The row's base is 0x40, so Accept takes device addresses 0x40 to 0x7F only. Rejected
    // addresses leave the row empty. Hex text is stored two bytes per device unit at raw[2 *
    // (address - base)].
    MemoryRow row(PM, 0x40, 32, 1, 0);
    EXPECT_FALSE(row.Accept(0x3F, "1234"));
    EXPECT_FALSE(row.Accept(0x80, "1234"));
    EXPECT_TRUE(row.empty);
    EXPECT_TRUE(row.Accept(0x7F, "ABCD"));
    EXPECT_EQ(row.raw[2 * (0x7F - 0x40)], 0xAB);
    EXPECT_EQ(row.raw[2 * (0x7F - 0x40) + 1], 0xCD);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    // The packed buffer holds 96 bytes: 92 + 4 fits exactly, while 93 + 4 would overrun it and is
    // refused.
    EXPECT_TRUE(row.CopyPacked(92, bytes, 4));
    EXPECT_FALSE(row.CopyPacked(93, bytes, 4));
    EXPECT_EQ(row.packed[95], 4);
    // A single-unit CM row covers its base and base + 1, but not base + 2.
    MemoryRow cm(CM, 0xF80000, 1, 0, 0);
    EXPECT_TRUE(cm.covers(0xF80001));
    EXPECT_FALSE(cm.covers(0xF80002));
}

TEST(HexNames, FirmwareTypeFromName)
{
    struct Case {
        const char* name;
        int type;
    };
    // The cases fix the suffix rule. A lower-case suffix still matches, a name made of nothing but
    // the suffix gives 0, and with two suffixes the last one decides.
    const Case cases[] = {
        {"C:\\FW\\MODULE_FBU.HEX", 3}, {"_BL.HEX", 0},         {"x_bl.hex", 1},
        {"/fw/ykr_fw.hex", 2},         {"a_BL.HEX_FW.HEX", 2}, {"module.hex", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(firmwareTypeFromName(c.name), c.type) << c.name;
    EXPECT_STREQ(firmwareTypeText(3), "Update Application");
    EXPECT_STREQ(firmwareTypeText(0), "unsupported");
}

TEST(HexNames, BackupFileName)
{
    // The time is built as local time through mktime with tm_isdst = -1, so the expected stamp
    // holds in any time zone if backupFileName formats in local time.
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 14;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    t.tm_isdst = -1;
    const std::time_t when = std::mktime(&t);
    // The number is zero-padded to six digits. Family 0 names dsPIC30F, an unknown family gives
    // "-?-", and an empty directory yields a bare file name.
    EXPECT_EQ(backupFileName("/tmp/", 5, 0, when), "/tmp/000005_dsPIC30F_20261214-090507.bex");
    EXPECT_EQ(backupFileName("", 12, 7, when), "000012_-?-_20261214-090507.bex");
}

TEST_F(TempDir, WriterGivesTheThreeRecordExample)
{
    CHexFile hex(0x0FFFFFFF);
    const uint8_t block[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Mode 1 reads 3-byte instructions: 12 bytes make 4 instructions, each padded to 4 HEX bytes.
    // Because the data sits at HEX 0x10000, the writer first emits extended linear address 0001
    // and then a record at offset 0000.
    ASSERT_TRUE(hex.Insert(0x10000, block, 12, 1)); // 4 instructions -> 16 HEX bytes
    ASSERT_TRUE(hex.Write(file("three.hex"), false));
    EXPECT_EQ(readFile(file("three.hex")), ":020000040001F9\r\n"
                                           ":10000000010203000405060007080900"
                                           "0A0B0C00A2\r\n"
                                           ":00000001FF\r\n");
}

TEST_F(TempDir, WriterLeavesOutBlankAndUnfilledRecordsAndSplitsAtSegments)
{
    CHexFile hex(0x0FFFFFFF);
    std::vector<uint8_t> blank(48, 0xFF);
    // The block is filled but all 0xFF, so no record carries it; the written text starts at the
    // record for 0x0040.
    ASSERT_TRUE(hex.Insert(0, blank.data(), 48, 0)); // filled but all 0xFF: left out
    std::vector<uint8_t> erased(3, 0xFF);
    ASSERT_TRUE(hex.Insert(0x40, erased.data(), 3, 1)); // an erased instruction keeps its pad 0
    std::vector<uint8_t> data(24);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i + 1);
    // In mode 2 each word takes 4 HEX bytes: 12 words cover HEX 0xFFF8 to 0x10027. The output
    // therefore has a record at 0xFFF0 padded with 0xFF, a new extended linear record 0001, and a
    // record at 0x0000.
    ASSERT_TRUE(hex.Insert(0xFFF8, data.data(), 24, 2)); // 12 words over the 64 KiB boundary
    ASSERT_TRUE(hex.Write(file("split.hex"), false));
    const std::string text = readFile(file("split.hex"));
    EXPECT_EQ(text.find(":020000040000FA\r\n:10004000FFFFFF00FFFFFFFFFFFFFFFFFFFFFFFFBF\r\n:10FFF000FFFF"), 0u) << text;
    EXPECT_NE(text.find(":020000040001F9\r\n:10000000"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 13), ":00000001FF\r\n");

    Loaded back = load(text);
    ASSERT_FALSE(back.image.rows[0].empty);
    // The instruction at HEX 0x40 occupies raw[0x40..0x43] of row 0, and index 0x43 is its pad
    // byte, which was written as 00.
    EXPECT_EQ(back.image.rows[0].raw[0x43], 0x00); // the erased instruction's pad arrived
    // The blank block did not: the first data record is the one at 0x0040.
}

TEST_F(TempDir, InsertAndWriteReportFailures)
{
    CHexFile hex(0x100);
    const uint8_t block[6] = {1, 2, 3, 4, 5, 6};
    // Capacity is 0x100 HEX bytes: two instructions take 8 HEX bytes, so starting at 0xFC ends at
    // 0x104, and three words from 0xF8 also end at 0x104.
    EXPECT_FALSE(hex.Insert(0xFC, block, 6, 1)); // 8 HEX bytes, 4 beyond the capacity
    EXPECT_FALSE(hex.Insert(0xF8, block, 6, 2)); // 3 words, 12 HEX bytes
    EXPECT_FALSE(hex.Insert(0, block, 5, 1));    // not whole instructions
    EXPECT_TRUE(hex.Insert(0xF8, block, 6, 1));  // up to the last byte
    // After the last accepted insert, end() is 0xF8 + 8.
    EXPECT_EQ(hex.end(), 0x100u);
}

TEST_F(TempDir, WriteToAnUnwritablePlaceFails)
{
    CHexFile hex(0x0FFFFFFF);
    const uint8_t block[3] = {1, 2, 3};
    ASSERT_TRUE(hex.Insert(0, block, 3, 1));
    std::vector<std::string> posted;
    hex.setNotification([&](const char* text) { posted.emplace_back(text); });
    // Opening fails because the subdirectory does not exist; exactly one notification is posted,
    // and nothing is written.
    EXPECT_FALSE(hex.Write(file("missing/dir/x.bex"), false));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].rfind("Error: Unable to open file (szFilename='", 0), 0u);
    // A full device: every record fails, and so does the whole write.
    if (fs::exists("/dev/full")) {
        posted.clear();
        EXPECT_FALSE(hex.Write("/dev/full", false));
        ASSERT_FALSE(posted.empty());
        EXPECT_NE(posted[0].find("(IOsError=28)"), std::string::npos) << posted[0];
    }
}

// A backup whose writing fails halfway (here the file-size limit; a full disk alike) leaves an
// earlier file of that name byte for byte, and nothing beside it; a complete one replaces it.
TEST_F(TempDir, AFailedBackupLeavesTheEarlierFile)
{
    CHexFile hex(0x0FFFFFFF);
    std::vector<uint8_t> block(96);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i);
    // 96 bytes are 32 instructions, or 128 HEX bytes, so the blocks tile HEX 0 to 0x10000 with no
    // gaps. That makes 4096 full records of 45 characters each, about 184 KB, far beyond the
    // 8192-byte limit below.
    for (uint64_t position = 0; position < 0x10000; position += 128)
        ASSERT_TRUE(hex.Insert(position, block.data(), 96, 1));
    std::vector<std::string> posted;
    hex.setNotification([&](const char* text) { posted.emplace_back(text); });
    const std::string path = file("000002_dsPIC30F_20260302-081500.bex");
    const std::string earlier = ":020000040000FA\r\n:0400000000010400F7\r\n:00000001FF\r\n";
    ASSERT_TRUE(writeFile(path, earlier));

    struct rlimit old {
    };
    getrlimit(RLIMIT_FSIZE, &old);
    // With SIGXFSZ ignored, crossing the size limit makes the write fail with errno 27 (EFBIG on
    // Linux) instead of ending the process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 8192;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = hex.Write(path, false);
    // The limit and the handler are restored right after Write and before any assertion, because
    // an ASSERT that returned early would leave them in force for later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(written);
    ASSERT_FALSE(posted.empty());
    EXPECT_NE(posted[0].find("(IOsError=27)"), std::string::npos) << posted[0];
    EXPECT_EQ(readFile(path), earlier);
    // Exactly one directory entry means no temporary or partial file was left beside the earlier
    // one.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    posted.clear();
    // With the limit lifted, the same path is replaced, and the first record shows each
    // instruction followed by its pad byte 00.
    ASSERT_TRUE(hex.Write(path, false));
    EXPECT_TRUE(posted.empty());
    const std::string text = readFile(path);
    EXPECT_EQ(text.rfind(":020000040000FA\r\n:10000000000102000304050006070800090A0B00", 0), 0u) << text.substr(0, 80);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// ---- third-party cross-checks

class SrecordCheck : public TempDir
{
protected:
    void SetUp() override
    {
        // The base SetUp runs first so the directory exists and TearDown can remove it even when
        // the test is skipped.
        TempDir::SetUp();
        if (run("command -v srec_cat >/dev/null && command -v srec_info >/dev/null") != 0)
            GTEST_SKIP() << "srecord (srec_cat, srec_info) is not installed";
    }
};

TEST_F(SrecordCheck, OurBackupFilesAreAcceptedAndHoldOurBytes)
{
    // A backup-shaped image: program memory, EEPROM and configuration blocks far apart.
    CHexFile hex(0x0FFFFFFF);
    // 480 bytes make 160 instructions (640 HEX bytes), 32 bytes make 16 EEPROM words, and 21 bytes
    // make 7 configuration instructions. The insert positions 2 * 0x7FFC00 = 0xFFF800 and 2 *
    // 0xF80000 = 0x1F00000 are the ranges checked below.
    std::vector<uint8_t> pm(96 * 5), ee(32), cm(21);
    for (size_t i = 0; i < pm.size(); ++i)
        pm[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t i = 0; i < ee.size(); ++i)
        ee[i] = static_cast<uint8_t>(0x80 + i);
    for (size_t i = 0; i < cm.size(); ++i)
        cm[i] = static_cast<uint8_t>(0x40 + i);
    ASSERT_TRUE(hex.Insert(0x200, pm.data(), static_cast<int>(pm.size()), 1));
    ASSERT_TRUE(hex.Insert(2 * 0x7FFC00ull, ee.data(), 32, 2));
    ASSERT_TRUE(hex.Insert(2 * 0xF80000ull, cm.data(), 21, 1));
    const std::string bex = file("backup.bex");
    ASSERT_TRUE(hex.Write(bex, false));

    // An exit status of 0 means srec_info parsed the whole file as Intel HEX.
    EXPECT_EQ(run("srec_info " + bex + " -Intel >/dev/null 2>&1"), 0);
    // Converted to binary over each filled range, srec_cat gives the inserted bytes, each
    // instruction (3 bytes) or word (2 bytes) padded with zeros to a group of four.
    const auto grouped = [](const std::vector<uint8_t>& data, size_t group) {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < data.size(); i += group) {
            out.insert(out.end(), data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + group));
            out.resize(out.size() + 4 - group, 0);
        }
        return out;
    };
    struct Range {
        uint64_t from;
        std::vector<uint8_t> expected;
    };
    for (const Range& r :
         {Range{0x200, grouped(pm, 3)}, Range{0xFFF800, grouped(ee, 2)}, Range{0x1F00000, grouped(cm, 3)}}) {
        SCOPED_TRACE(r.from);
        const uint64_t to = r.from + r.expected.size();
        const std::string bin = file("range.bin");
        char cmd[512];
        // The range is cropped to [from, to) and shifted down by from, so the binary starts at
        // file offset 0 and its bytes line up with the expected ones.
        std::snprintf(cmd, sizeof cmd, "srec_cat %s -Intel -crop 0x%llX 0x%llX -offset -0x%llX -o %s -Binary 2>&1",
                      bex.c_str(), static_cast<unsigned long long>(r.from), static_cast<unsigned long long>(to),
                      static_cast<unsigned long long>(r.from), bin.c_str());
        ASSERT_EQ(run(cmd), 0) << cmd;
        const std::string bytes = readFile(bin);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), r.expected);
    }
}

TEST_F(SrecordCheck, FileWrittenBySrecCatLoadsIntoTheSameRows)
{
    // A binary of 3 KiB of instructions (4 HEX bytes each, pad 0) at HEX 0x10000 (device 0x8000,
    // row 512) and 64 bytes of EEPROM words at HEX 0xFFF800.
    std::string pm, ee;
    // 768 instructions fill 3072 HEX bytes, which is 0x600 device units from 0x8000, or 24 PM rows
    // from row 512. The 32 EEPROM words fill 0x40 device units, which is two EM rows from 96.
    for (int i = 0; i < 768; ++i) {
        pm.push_back(static_cast<char>(i));
        pm.push_back(static_cast<char>(i >> 8));
        pm.push_back(static_cast<char>(0x5A));
        pm.push_back(0);
    }
    for (int i = 0; i < 32; ++i) {
        ee.push_back(static_cast<char>(0xC0 + i));
        ee.push_back(static_cast<char>(i));
        ee.push_back(0);
        ee.push_back(0);
    }
    ASSERT_TRUE(writeFile(file("pm.bin"), pm));
    ASSERT_TRUE(writeFile(file("ee.bin"), ee));
    const std::string hexPath = file("srec.hex");
    ASSERT_EQ(run("srec_cat " + file("pm.bin") + " -Binary -offset 0x10000 " + file("ee.bin") +
                  " -Binary -offset 0xFFF800 -o " + hexPath + " -Intel 2>&1"),
              0);

    const std::string text = readFile(hexPath);
    Loaded theirs = load(text);
    EXPECT_TRUE(theirs.usable);
    // Text written by srec_cat must load without a single log line; every line it does log fails
    // the test.
    for (const auto& line : theirs.log)
        ADD_FAILURE() << line;
    // Ours, from the same bytes.
    std::map<uint32_t, uint8_t> bytes;
    for (size_t i = 0; i < pm.size(); ++i)
        bytes[0x10000 + static_cast<uint32_t>(i)] = static_cast<uint8_t>(pm[i]);
    for (size_t i = 0; i < ee.size(); ++i)
        bytes[0xFFF800 + static_cast<uint32_t>(i)] = static_cast<uint8_t>(ee[i]);
    Loaded ours = load(dataRecords(bytes));
    // Both images use family 0, so the row counts match and every row is compared for its empty
    // flag and its raw bytes.
    for (size_t r = 0; r < ours.image.rows.size(); ++r) {
        EXPECT_EQ(theirs.image.rows[r].empty, ours.image.rows[r].empty) << r;
        EXPECT_EQ(theirs.image.rows[r].raw, ours.image.rows[r].raw) << r;
    }
    EXPECT_FALSE(ours.image.rows[512].empty);
    EXPECT_FALSE(ours.image.rows[1536 + 96].empty);
}
