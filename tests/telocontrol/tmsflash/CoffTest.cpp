// The COFF reader and the import into the flash image with its stamping.

#include "TmsTestSupport.h"

#include "base/Globals.h"
#include "base/ProgramState.h"
#include "tmsflash/Coff.h"
#include "tmsflash/FlashImage.h"

#include <cstring>

namespace
{

using telosim::CoffImage;

// Two sections, each filled by ramp from a start value. ".text" holds 300 units (word i is
// 0x1000+i) and "ramfuncs" holds 5. For target 0x009D a unit is two bytes, so these are 600 and 10
// bytes.
CoffImage twoSections(int version, bool bigEndian)
{
    CoffImage image;
    image.version = version;
    image.bigEndian = bigEndian;
    image.entryPoint = 0x3F4000;
    image.sections = {section(".text", 0x3E8000, ramp(300, 0x1000)), section("ramfuncs", 0x3F0010, ramp(5, 0x2000))};
    return image;
}

// Both byte orders must give the same parsed fields and the same data bytes; only the swapped flag
// differs.
TEST(CoffReader, ReadsEveryHeaderVersionInBothByteOrders)
{
    for (int version : {0, 1, 2}) {
        for (bool big : {false, true}) {
            SCOPED_TRACE("version " + std::to_string(version) + (big ? " big-endian" : " little-endian"));
            const std::vector<uint8_t> bytes = twoSections(version, big).bytes();
            CoffFile* file = nullptr;
            ASSERT_EQ(CoffOpenBytes(bytes.data(), bytes.size(), file), 0);
            EXPECT_EQ(file->swapped, big);
            // The header's version field holds 0x00C0 plus the version number 0-2.
            EXPECT_EQ(file->version, 0x00C0 + version);
            EXPECT_EQ(file->targetId, 0x009D);
            EXPECT_EQ(file->entryPoint, 0x3F4000u);
            ASSERT_EQ(file->sectionCount, 2);
            // The sections array counts from 0, but CoffReadSection and CoffIsLoadable count from
            // 1, so section 1 below is ".text".
            EXPECT_EQ(std::string(file->sections[1].name, 8).c_str(), std::string("ramfuncs"));
            EXPECT_EQ(file->sections[0].virtualAddress, 0x3E8000u);
            EXPECT_EQ(file->sections[0].size, 300u);
            // The larger section is .text: 300 units times 2 bytes for target 0x009D gives 600.
            EXPECT_EQ(file->largestLoadableBytes, 600u);
            uint8_t data[600] = {};
            uint64_t n = 0;
            ASSERT_EQ(CoffReadSection(file, 1, data, 0, sizeof data, &n), 0);
            EXPECT_EQ(n, 600u);
            // The data comes back in little-endian word order even for the big-endian file.
            EXPECT_EQ(data[2], 0x01); // word 1 = 0x1001, low byte first
            EXPECT_EQ(data[3], 0x10);
            // Reading on from an offset, and past the end.
            ASSERT_EQ(CoffReadSection(file, 2, data, 8, 100, &n), 0);
            // ramfuncs has 10 bytes, so reading from offset 8 yields only the last 2; starting at
            // 10 is past the end and fails.
            EXPECT_EQ(n, 2u);
            EXPECT_EQ(CoffReadSection(file, 2, data, 10, 100, &n), COFF_ERR_SHORT);
            EXPECT_EQ(CoffReadSection(file, 3, data, 0, 100, &n), COFF_ERR_SECTION);
            CoffClose(file);
        }
    }
}

// The first two bytes are the version magic written in the file's byte order.
TEST(CoffReader, VersionTwoMagicStoredBothWays)
{
    // 0xC2 0x00 is 0x00C2 as stored; 0x00 0xC2 only byte-swapped.
    const auto little = twoSections(2, false).bytes();
    const auto big = twoSections(2, true).bytes();
    EXPECT_EQ(little[0], 0xC2);
    EXPECT_EQ(little[1], 0x00);
    EXPECT_EQ(big[0], 0x00);
    EXPECT_EQ(big[1], 0xC2);
}

// Only section 1 is loadable. The .bss section (flag 0x80, no raw data) and the sections with
// flags 0x10, 0x02 and 0x01 are refused. Index 6 is past the five sections.
TEST(CoffReader, LoadableSections)
{
    CoffImage image;
    telosim::CoffSection bss = section(".bss", 0x3F0000, {}, 0x80);
    bss.sizeUnits = 100;
    bss.withRawData = false;
    image.sections = {section(".text", 0x3E8000, ramp(4)), bss, section("copy", 0x3E9000, ramp(4), 0x10),
                      section("noload", 0x3E9000, ramp(4), 0x02), section("dsect", 0x3E9000, ramp(4), 0x01)};
    const auto bytes = image.bytes();
    CoffFile* file = nullptr;
    ASSERT_EQ(CoffOpenBytes(bytes.data(), bytes.size(), file), 0);
    EXPECT_EQ(CoffIsLoadable(file, 1), 0);
    for (int i = 2; i <= 5; ++i)
        EXPECT_EQ(CoffIsLoadable(file, i), COFF_ERR_NOT_LOADABLE) << i;
    EXPECT_EQ(CoffIsLoadable(file, 6), COFF_ERR_SECTION);
    CoffClose(file);
}

// Units convert per target ID: 0x0090 divides by 8 (80 to 10), 0x0091 keeps the count, 0x009D
// doubles it and 0x0093 quadruples it. 0x009A gives 0. The 64-bit result keeps 0xFFFFFFFF times 4
// from wrapping.
TEST(CoffReader, SizeUnitsByTarget)
{
    EXPECT_EQ(coffUnitsToBytes(0x0090, 80), 10u);
    EXPECT_EQ(coffUnitsToBytes(0x0091, 80), 80u);
    EXPECT_EQ(coffUnitsToBytes(0x009D, 80), 160u);
    EXPECT_EQ(coffUnitsToBytes(0x0093, 80), 320u);
    EXPECT_EQ(coffUnitsToBytes(0x009A, 80), 0u);
    EXPECT_EQ(coffUnitsToBytes(0x0093, 0xFFFFFFFFu), 4 * uint64_t(0xFFFFFFFFu));
}

// Malformed files give the reader's codes and never a read outside the file.
TEST(CoffReader, MalformedFiles)
{
    const std::vector<uint8_t> good = twoSections(2, false).bytes();
    // Returns a copy of the good file with the given bytes written over it at the given offset.
    auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> copy = good;
        std::copy(bytes.begin(), bytes.end(), copy.begin() + static_cast<long>(at));
        return copy;
    };
    // The first section header follows the 22-byte file header and the 28-byte optional header.
    // Within a section header, the size lies at +16 and the raw-data offset at +20.
    const size_t section1 = 22 + 28;
    // Each failure also says what is wrong with the file, in the operator's terms.
    struct Case {
        const char* what;
        // Offsets patched below: 0 is the magic, 2 the section count, 16 the optional header size
        // and 20 the target ID.
        std::vector<uint8_t> bytes;
        int result;
        // Expected prefix of the reason text. Some cases stop at "offset" because the offset
        // printed depends on the layout.
        const char* reason;
    } cases[] = {
        {"empty", {}, COFF_ERR_FORMAT, "the file (0 bytes) is shorter than a COFF file header (20 bytes)"},
        {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 21), COFF_ERR_FORMAT,
         "the file ends before the target ID of its header"},
        {"unknown magic", patched(0, {0x50, 0x00}), COFF_ERR_FORMAT,
         "no TMS320 COFF file: it begins with 0x50 0x00, neither a COFF version (0x00C0-0x00C2) nor a TMS320 "
         "target ID (0x0090-0x009D)"},
        {"target ID outside", patched(20, {0x9E, 0x00}), COFF_ERR_FORMAT,
         "the target ID 0x009E is no TMS320 target (0x0090-0x009D): the file is for another processor"},
        {"optional header cut", std::vector<uint8_t>(good.begin(), good.begin() + 40), COFF_ERR_READ,
         "the file ends within its optional header"},
        {"section count too large", patched(2, {0xFF, 0xFF}), COFF_ERR_READ,
         "its 65535 section headers (with an optional header of 28 bytes) reach past the end of the file"},
        {"optional header size too large", patched(16, {0xFF, 0xFF}), COFF_ERR_READ,
         "its 2 section headers (with an optional header of 65535 bytes) reach past the end of the file"},
        {"raw data past the end", patched(section1 + 20, {0xF0, 0xFF, 0xFF, 0xFF}), COFF_ERR_READ,
         "section 1 \".text\": its raw data (600 bytes from offset 4294967280) reach past the end of the file"},
        {"size past the end", patched(section1 + 16, {0xFF, 0xFF, 0xFF, 0xFF}), COFF_ERR_READ,
         "section 1 \".text\": its raw data (8589934590 bytes from offset"},
        {"size wraps the offset", patched(section1 + 16, {0x00, 0x00, 0x00, 0x80}), COFF_ERR_READ,
         "section 1 \".text\": its raw data (4294967296 bytes from offset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The output is preset to a non-null value, so the null check below proves that a failed
        // open clears it.
        CoffFile* file = reinterpret_cast<CoffFile*>(1);
        std::string reason;
        EXPECT_EQ(CoffOpenBytes(c.bytes.data(), c.bytes.size(), file, &reason), c.result);
        EXPECT_EQ(file, nullptr);
        // rfind at position 0 is a prefix test. In the size cases, 0xFFFFFFFF units give
        // 8589934590 bytes and 0x80000000 units give 4294967296, both beyond 32 bits.
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
    }
    CoffFile* file = nullptr;
    std::string reason;
    EXPECT_EQ(CoffOpen("/nonexistent/file.out", file, &reason), COFF_ERR_OPEN);
    EXPECT_EQ(reason, "the file cannot be opened: No such file or directory");
}

class FlashImageTest : public ::testing::Test
{
protected:
    // Every test begins and ends from a reset program state. Import messages collect in texts so
    // whole transcripts can be compared.
    void SetUp() override
    {
        resetProgramState(); // deviceType 0 among the rest
        flashImage.message = [this](const char* text) { texts += text; };
    }
    void TearDown() override
    {
        // The callback captures this fixture, so it is dropped before the fixture goes away.
        flashImage.message = nullptr;
        resetProgramState();
    }
    TempDir dir;
    std::string texts;
};

// The .text section gives 300 words and .cinit gives 16, so 316 are imported. The .ram section at
// 0x8000 lies outside the flash: its 100 words are ignored with one warning. .bss has no raw data
// and appears nowhere in the transcript.
TEST_F(FlashImageTest, ImportsSectionsIntoTheFlashAndIgnoresOthers)
{
    CoffImage image;
    telosim::CoffSection bss = section(".bss", 0x3F0000, {}, 0x80);
    bss.sizeUnits = 50;
    bss.withRawData = false;
    image.sections = {section(".text", 0x3E8000, ramp(300, 0x1000)), section(".ram", 0x8000, ramp(100)), bss,
                      section(".cinit", 0x3F3000, ramp(16, 0x4000))};
    const std::string path = dir.write("app.out", image);
    ASSERT_EQ(flashImage.ImportCoff(path.c_str()), 0);
    EXPECT_EQ(flashImage.importedWords, 316u);
    EXPECT_EQ(flashImage.ignoredWords, 100u);
    EXPECT_EQ(flashImage.warnings, 1);
    EXPECT_EQ(flashImage.lowest, 0x3E8000u);
    // The highest word is 0x3F3000 + 16 - 1.
    EXPECT_EQ(flashImage.highest, 0x3F300Fu);
    EXPECT_EQ(flashImage.word(0x3E8001), 0x1001);
    // The word just past .text (0x3E8000 + 300) was never written and reads as 0xFFFF.
    EXPECT_EQ(flashImage.word(0x3E812C), 0xFFFF);
    EXPECT_EQ(texts, "Importing COFF File \"" + path +
                         "\":\n"
                         "  Section Address = 0x3E8000, Number of words = 300 (0x12C)\n"
                         "  IGNORED: Section Address = 0x008000, Number of words = 100 (0x64)\n"
                         "  Section Address = 0x3F3000, Number of words = 16 (0x10)\n"
                         "COFF File \"" +
                         path +
                         "\" imported 316 words: 0x3E8000-0x3F300F, (100 words ignored, 1 warnings, 0 errors)\n");
}

// Each section crosses an edge of the flash by part of its 32 words and is dropped whole rather
// than clipped. The image stays empty with two warnings, and both programming and verifying then
// refuse.
TEST_F(FlashImageTest, SectionsOutsideTheFlashLeaveNothingToProgram)
{
    CoffImage image;
    // One below the flash, one reaching past its end.
    image.sections = {section("low", 0x3D7FF0, ramp(32)), section("high", 0x3F7FF0, ramp(32))};
    ASSERT_EQ(flashImage.ImportCoff(dir.write("outside.out", image).c_str()), 0);
    EXPECT_TRUE(flashImage.empty());
    EXPECT_EQ(flashImage.warnings, 2);
    texts.clear();
    LogCapture log;
    EXPECT_FALSE(flashImage.ProgramImage());
    EXPECT_FALSE(flashImage.VerifyImage());
    // Programming and verifying each log one line about the zero words.
    EXPECT_EQ(log.count("Trying to program 0 words"), 2);
}

TEST_F(FlashImageTest, PathsAndReaderErrors)
{
    // A null path and an empty path give their own codes (-1 and 1) before the reader runs.
    EXPECT_EQ(flashImage.ImportCoff(nullptr), -1);
    EXPECT_EQ(flashImage.ImportCoff(""), 1);
    texts.clear();
    EXPECT_EQ(flashImage.ImportCoff(dir.file("missing.out").c_str()), COFF_ERR_OPEN);
    // After the Part's line, the reader's reason.
    EXPECT_EQ(texts, "Importing COFF File \"" + dir.file("missing.out") +
                         "\":\n  Not imported: the file cannot be opened: No such file or directory (code -101)\n");
    EXPECT_EQ(flashImage.importError, "the file cannot be opened: No such file or directory");
    std::vector<uint8_t> bytes = twoSections(2, false).bytes();
    // Removing the final byte leaves section 2's raw data one byte short, so the open fails with
    // COFF_ERR_READ.
    bytes.resize(bytes.size() - 1); // the last section's data cut short
    FILE* f = std::fopen(dir.file("cut.out").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    texts.clear();
    EXPECT_EQ(flashImage.ImportCoff(dir.file("cut.out").c_str()), COFF_ERR_READ);
    EXPECT_NE(texts.find("\n  Not imported: section 2 "), std::string::npos) << texts;
    EXPECT_NE(texts.find("reach past the end of the file"), std::string::npos) << texts;
    // A good import clears the reason.
    ASSERT_EQ(flashImage.ImportCoff(dir.write("good.out", twoSections(2, false)).c_str()), 0);
    // importError keeps the last failure's reason until a later import succeeds.
    EXPECT_TRUE(flashImage.importError.empty());
}

// The checksum is the two's complement of the sum taken with 0xFFFF in its place, so the stamped
// range sums to 1.
uint16_t sumOfChecksumRange()
{
    uint16_t sum = 0;
    // Sums the words in [base, base + checksumWords) modulo 65536.
    for (uint32_t a = FlashImage::base; a < FlashImage::base + FlashImage::checksumWords; ++a)
        sum = static_cast<uint16_t>(sum + flashImage.word(a));
    return sum;
}

TEST_F(FlashImageTest, StampingPerDeviceType)
{
    CoffImage image;
    image.sections = {section(".text", 0x3D8000, ramp(64, 0x100))};
    const std::string path = dir.write("fw.out", image);

    // Other types: the end-address record and the checksum at 0x3F3FEE.
    ASSERT_EQ(flashImage.ImportCoff(path.c_str()), 0);
    texts.clear();
    // StampImage returns the checksum it wrote, so the test can compare it with the stored word
    // and the logged text.
    const uint16_t checksum = flashImage.StampImage(DEVICE_KV740);
    // The end-address record 0x003F3FFE is stored high word first over 0x3F3FF1-0x3F3FF2. The
    // checksum goes at 0x3F3FEE, and 0x3F3FEF stays erased.
    EXPECT_EQ(flashImage.word(0x3F3FF1), 0x003F);
    EXPECT_EQ(flashImage.word(0x3F3FF2), 0x3FFE);
    EXPECT_EQ(flashImage.word(0x3F3FF3), 0x0000);
    EXPECT_EQ(flashImage.word(0x3F3FEE), checksum);
    EXPECT_EQ(flashImage.word(0x3F3FEF), 0xFFFF);
    EXPECT_EQ(sumOfChecksumRange(), 1);
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "Inserted data at 0x3F3FF1: 0xFFFFFFFF -> 0x003F3FFE\n"
                  "Inserted Checksum at 0x3F3FEE: 0xFFFF -> 0x%04X\n",
                  checksum);
    EXPECT_EQ(texts, expected);

    // BZN and DRO4: the firmware size and the checksum at 0x3F3FF2.
    for (uint32_t type : {DEVICE_BZN, DEVICE_DRO4}) {
        // The image is imported again for each type, so the stamps always start from an unstamped
        // image.
        ASSERT_EQ(flashImage.ImportCoff(path.c_str()), 0);
        texts.clear();
        const uint16_t sum = flashImage.StampImage(type);
        // The firmware size 0x1C000 is stored low word first (0xC000, then 0x0001), the checksum
        // follows at 0x3F3FF2 and 0x3F3FF3 stays erased.
        EXPECT_EQ(flashImage.word(0x3F3FF0), 0xC000);
        EXPECT_EQ(flashImage.word(0x3F3FF1), 0x0001);
        EXPECT_EQ(flashImage.word(0x3F3FF2), sum);
        EXPECT_EQ(flashImage.word(0x3F3FF3), 0xFFFF);
        EXPECT_EQ(sumOfChecksumRange(), 1);
        EXPECT_NE(texts.find("Inserted Firmware Size at 0x3F3FF0: 0xFFFFFFFF -> 0x1C000\n"), std::string::npos)
            << texts;
    }
}

// When the size words already sit at 0x3F3FF0, StampImage keeps them and only reports them. The
// checksum is still written and the range still sums to 1.
TEST_F(FlashImageTest, AlreadyStampedSizeIsKept)
{
    CoffImage image;
    // A DRO4 image that already carries its size 0x1C000 (0xC000, 0x0001) at 0x3F3FF0.
    image.sections = {section(".text", 0x3D8000, ramp(8)), section("size", 0x3F3FF0, {0xC000, 0x0001})};
    ASSERT_EQ(flashImage.ImportCoff(dir.write("stamped.out", image).c_str()), 0);
    texts.clear();
    const uint16_t sum = flashImage.StampImage(DEVICE_DRO4);
    EXPECT_EQ(texts.find("Inserted Firmware Size"), std::string::npos);
    EXPECT_EQ(texts.substr(0, texts.find('\n') + 1), "Firmware Size at 0x3F3FF0: 0x1C000\n");
    EXPECT_EQ(flashImage.word(0x3F3FF0), 0xC000);
    EXPECT_EQ(flashImage.word(0x3F3FF1), 0x0001);
    EXPECT_EQ(flashImage.word(0x3F3FF2), sum);
    EXPECT_EQ(sumOfChecksumRange(), 1);
}

} // namespace
