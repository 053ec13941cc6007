// The configuration file against the simulated supply: save and restore on every device type,
// the reader's partial updates and value rules, the parser's refusals and the atomic save.

#include "PsConfigTestSupport.h"

#include "base/CommandLine.h"

#include <xercesc/dom/DOM.hpp>

#include <clocale>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using Fixture = PsConfigFixture;

// Sets LC_NUMERIC for its lifetime and puts back the one before, however the test ends.
class NumericLocale
{
public:
    // before holds the current LC_NUMERIC name. active tells whether the requested locale exists
    // on this machine.
    explicit NumericLocale(const char* name) : before(std::setlocale(LC_NUMERIC, nullptr))
    {
        // When the locale is not installed, active stays false and the test runs in the current
        // locale.
        active = std::setlocale(LC_NUMERIC, name) != nullptr;
    }
    // The locale is put back in the destructor, so an ASSERT that returns early still restores it.
    ~NumericLocale() { std::setlocale(LC_NUMERIC, before.c_str()); }
    NumericLocale(const NumericLocale&) = delete;
    NumericLocale& operator=(const NumericLocale&) = delete;
    bool active = false;

private:
    std::string before; // copied: setlocale's own buffer changes with the next call
};

// Sets all three group flags, so readOutputConfiguration copies the User, Configuration and
// Calibration groups alike.
void readAll()
{
    moduleFileIo.readOutputUserData = true;
    moduleFileIo.readOutputConfigurationData = true;
    moduleFileIo.readOutputCalibrationData = true;
}

// Gives every field the file carries a value unlike the simulator's defaults, through the setters.
void changeChannel(YKR& c, uint32_t type)
{
    // The VQZ branch sets only the calibration pairs and limits a VQZ file carries, plus its
    // scaling factors. The other types get the full KV740/CRIX set, including the exponent word.
    if (type == DEVICE_VQZ) {
        EXPECT_TRUE(c.calIModGain(0x8123));
        // The int16 extremes -32768 and 32767 check that the limits survive the text form.
        EXPECT_TRUE(c.calIModOffset(-32768));
        EXPECT_TRUE(c.calUSenGain(1));
        EXPECT_TRUE(c.calUSenOffset(32767));
        EXPECT_TRUE(c.MODULE_SYSTEM_CONFIG::maxUSense(31000));
        EXPECT_TRUE(c.MODULE_SYSTEM_CONFIG::maxCurrent(31001));
        EXPECT_TRUE(c.MODULE_SYSTEM_CONFIG::maxPower(210));
        EXPECT_TRUE(c.ugain(1.7f)); // same binade as the default: the exponents stay
        EXPECT_TRUE(c.igain(0.6f));
    } else {
        // Packs voltage exponent -9 into the low byte (0xF7) and current exponent -13 into the
        // high byte (0xF3), giving 0xF3F7.
        EXPECT_TRUE(c.exponent(static_cast<uint16_t>(static_cast<uint8_t>(-9) | static_cast<uint8_t>(-13) << 8)));
        EXPECT_TRUE(c.calUModGain(0x7FF1));
        EXPECT_TRUE(c.calUModOffset(-123));
        EXPECT_TRUE(c.calIModGain(0x8123));
        EXPECT_TRUE(c.calIModOffset(32767));
        EXPECT_TRUE(c.calUSenGain(1));
        EXPECT_TRUE(c.calUSenOffset(-32768));
        EXPECT_TRUE(c.calUSetGain(0xFFFF));
        EXPECT_TRUE(c.calUSetOffset(77));
        EXPECT_TRUE(c.calISetGain(2));
        EXPECT_TRUE(c.calISetOffset(-5));
        EXPECT_TRUE(c.calUIntGain(3));
        EXPECT_TRUE(c.calUIntOffset(999));
        EXPECT_TRUE(c.phase(7));
        EXPECT_TRUE(c.maxUnom(30000));
        EXPECT_TRUE(c.maxInom(20000));
        EXPECT_TRUE(c.MODULE_SYSTEM_CONFIG::maxUSense(31000));
        EXPECT_TRUE(c.maxUTerminal(31500));
        EXPECT_TRUE(c.MODULE_SYSTEM_CONFIG::maxCurrent(31001));
        EXPECT_TRUE(c.MODULE_SYSTEM_CONFIG::maxTemperature(85));
        EXPECT_TRUE(c.MODULE_SYSTEM_CONFIG::maxPower(210));
        EXPECT_TRUE(c.pwmOffset(-1));
        EXPECT_TRUE(c.pwmMaxOnTime(401));
        EXPECT_TRUE(c.pwmMinPeriod(41));
        EXPECT_TRUE(c.MODULE_SYSTEM_CONFIG::flags(0x55));
        EXPECT_TRUE(c.Unom(10001));
        EXPECT_TRUE(c.Inom(3001));
        EXPECT_TRUE(c.rampUp(123));
        EXPECT_TRUE(c.rampDown(321));
        EXPECT_TRUE(c.MODULE_USER_CONFIG::maxUModule(30001));
        EXPECT_TRUE(c.MODULE_USER_CONFIG::maxTemperature(70));
        EXPECT_TRUE(c.MODULE_USER_CONFIG::flags(0x2A));
    }
    // These fields are carried by every device type.
    EXPECT_TRUE(c.idGroup(5));
    // 0x8B63 puts a nonzero value into several two-bit errorAction fields, so a lost field would
    // show.
    EXPECT_TRUE(c.errorAction(0x8B63));
    EXPECT_TRUE(c.minUSense(-100));
    EXPECT_TRUE(c.MODULE_USER_CONFIG::maxUSense(29999));
    EXPECT_TRUE(c.MODULE_USER_CONFIG::maxCurrent(30002));
    EXPECT_TRUE(c.MODULE_USER_CONFIG::maxPower(150));
    EXPECT_TRUE(c.maxTimeout(9));
}

// For each device type: change every field, save, restore into a fresh supply, and compare the
// records byte for byte with the saved copies.
TEST_F(Fixture, SaveAndRestoreGiveEveryChannelItsRecordsBitForBit)
{
    struct Case {
        const char* spec;
        std::vector<int> channels;
    } cases[] = {{"16:0,3,11", {0, 3, 11}}, {"17:1-2", {1, 2}}, {"18:0,64,126", {0, 64, 126}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        ASSERT_TRUE(freshSupply(c.spec));
        std::vector<YKR> saved;
        for (int n : c.channels) {
            changeChannel(channelTable.channel[n], deviceType);
            saved.push_back(channelTable.channel[n]);
        }
        // c.spec[1] is '6', '7' or '8', so each device type gets its own file name.
        const std::string path = file(std::string("supply-") + c.spec[1] + ".pscfg");
        ASSERT_TRUE(saveAll(path));

        // The fresh supply resets every channel to the simulator's defaults, so a match can only
        // come from the file.
        telosim::SimulatedSupply* supply = freshSupply(c.spec);
        ASSERT_TRUE(supply);
        ASSERT_TRUE(moduleFileIo.open(path.c_str())) << moduleFileIo.errorText;
        readAll();
        for (int n : c.channels) {
            EXPECT_TRUE(moduleFileIo.readOutputConfiguration(n, n));
            // Every field must be accepted as it is: no refused, bad or missing values.
            EXPECT_EQ(moduleFileIo.refusedValues + moduleFileIo.badValues + moduleFileIo.missingElements, 0);
        }
        moduleFileIo.close();
        EXPECT_TRUE(hooks.boxes.empty());
        for (size_t k = 0; k < c.channels.size(); ++k) {
            const int n = c.channels[k];
            SCOPED_TRACE(n);
            YKR& ch = channelTable.channel[n];
            // Both records are read back from the supply before comparing.
            ASSERT_EQ(ch.MODULE_SYSTEM_CONFIG::read(), READ_OK);
            ASSERT_EQ(ch.MODULE_USER_CONFIG::read(), READ_OK);
            EXPECT_EQ(std::memcmp(&ch.systemData(), &saved[k].systemData(), sizeof(MODULE_SYSTEM_CONFIG_DATA)), 0);
            EXPECT_EQ(std::memcmp(&ch.userData(), &saved[k].userData(), sizeof(MODULE_USER_CONFIG_DATA)), 0);
            const telosim::ChannelState state = supply->channelState(n);
            // The simulator's raw user block must equal the saved record, which shows that the
            // values reached the device and not only the table.
            EXPECT_EQ(std::memcmp(state.userConfig, &saved[k].userData(), 64), 0);
        }
    }
}

TEST_F(Fixture, TheFileHoldsPresentChannelsWithTheAttributesOfTheirType)
{
    ASSERT_TRUE(freshSupply("16:3,5"));
    ASSERT_TRUE(saveAll(file("kv.pscfg")));
    const std::string kv = readText(file("kv.pscfg"));
    EXPECT_NE(kv.find("<PsConfig>"), std::string::npos);
    // U3 carries the simulator's firmware text. No U0 element appears, because the spec has no
    // channel 0.
    EXPECT_NE(kv.find("<U3 firmwareVersion=\"YKR SimChannel 3.2.0.3\">"), std::string::npos);
    EXPECT_NE(kv.find("<U5 "), std::string::npos);
    EXPECT_EQ(kv.find("<U0 "), std::string::npos);
    for (const char* part : {"serialNumber=\"1003\"", "voltageExponent=\"-10\"", "<calUInt ", "<calISet ", "unom=\"8\"",
                             "inom=\"3\"", "isSlave=\"0\"", "autoPowerOn=\"0\"", "power=\"1\"", "timeout=\"1\""})
        EXPECT_NE(kv.find(part), std::string::npos) << part;
    // A KV740 file carries no scaling factors.
    EXPECT_EQ(kv.find("ugain"), std::string::npos);
    // Calibration, Configuration and User in this order; the calibration children in theirs.
    EXPECT_LT(kv.find("<Calibration"), kv.find("<Configuration"));
    EXPECT_LT(kv.find("<Configuration"), kv.find("<User"));
    EXPECT_LT(kv.find("<calIMod"), kv.find("<calUSen"));
    EXPECT_LT(kv.find("<calUSen"), kv.find("<calUMod"));
    EXPECT_LT(kv.find("<calUInt"), kv.find("<calISet"));

    ASSERT_TRUE(freshSupply("17:0"));
    ASSERT_TRUE(saveAll(file("vqz.pscfg")));
    const std::string vqz = readText(file("vqz.pscfg"));
    for (const char* part : {"ugain=\"1.25\"", "igain=\"0.75\"", "<calIMod ", "<calUSen ", "<ErrorAction "})
        EXPECT_NE(vqz.find(part), std::string::npos) << part;
    // None of the KV740-only names may appear in a VQZ file.
    for (const char* part : {"serialNumber", "idModule", "unom", "rampUp", "<calUMod", "<Flags", "phase"})
        EXPECT_EQ(vqz.find(part), std::string::npos) << part;
}

TEST_F(Fixture, AKv740FileIntoAVqzSupplyReadsOnlyWhatAVqzUses)
{
    ASSERT_TRUE(freshSupply("16:0"));
    YKR& source = channelTable.channel[0];
    EXPECT_TRUE(source.maxTimeout(17));
    // Marker values that differ from the VQZ defaults, used to check what does and does not cross
    // over.
    EXPECT_TRUE(source.calUSenGain(0x7000));
    ASSERT_TRUE(saveAll(file("kv.pscfg")));

    telosim::SimulatedSupply* supply = freshSupply("17:0");
    // The raw records are snapshotted before the read, to compare the fields the VQZ must not
    // take.
    const telosim::ChannelState before = supply->channelState(0);
    ASSERT_TRUE(moduleFileIo.open(file("kv.pscfg").c_str()));
    readAll();
    EXPECT_TRUE(moduleFileIo.readOutputConfiguration(0, 0));
    // A KV740 file carries no scaling factors; nothing of the KV740-only fields reaches the VQZ.
    EXPECT_EQ(moduleFileIo.refusedValues, 0);
    EXPECT_EQ(moduleFileIo.badValues, 0);
    EXPECT_TRUE(hooks.boxes.empty());
    const telosim::ChannelState after = supply->channelState(0);
    EXPECT_EQ(std::memcmp(after.userConfig + 2, before.userConfig + 2, 8), 0); // ugain, igain
    EXPECT_EQ(channelTable.channel[0].userData().maxTimeout, 17);
    EXPECT_EQ(channelTable.channel[0].systemData().calUSenGain, 0x7000);
    // Offsets 12 to 15 hold the calUMod gain and offset; offsets 24 to 31 hold calUSet and
    // calISet.
    EXPECT_EQ(std::memcmp(after.systemConfig + 12, before.systemConfig + 12, 4), 0); // calUMod
    EXPECT_EQ(std::memcmp(after.systemConfig + 24, before.systemConfig + 24, 8), 0); // calUSet, calISet
}

// fileHead and fileTail wrap the hand-written channel elements of the following tests.
const char* const fileHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PsConfig><Output>";
const char* const fileTail = "</Output></PsConfig>\n";

// Texts are scanned like %i: "0x20" is hex 32, "010" is octal 8, and surrounding spaces are
// accepted. Trailing junk, an empty text, 20 digits, 70000 or -1 each count one bad value and
// leave rampUp at the fresh supply's 10.
TEST_F(Fixture, IntegerTextsAreScannedAsPercentIAndBadOnesLeaveTheValue)
{
    struct Case {
        const char* text;
        int expected; // -1: the ramp stays at 10
        const char* warning;
    } cases[] = {
        {"0x20", 32, nullptr},
        {"010", 8, nullptr},
        {" 7 ", 7, nullptr},
        {"fast", -1, "Configuration File: Branch \"User\" Attribut \"rampUp\": bad integer value"},
        {"12abc", -1, "bad integer value"},
        {"", -1, "bad integer value"},
        {"70000", -1, "out of range"},
        {"-1", -1, "out of range"},
        {"99999999999999999999", -1, "bad integer value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(freshSupply("16:0"));
        // Clearing the log lets logged() see only this case's warning.
        logLines.clear();
        writeText("ramp.pscfg",
                  std::string(fileHead) + "<U0><User rampUp=\"" + c.text + "\" rampDown=\"33\"/></U0>" + fileTail);
        ASSERT_TRUE(moduleFileIo.open(file("ramp.pscfg").c_str())) << moduleFileIo.errorText;
        moduleFileIo.readOutputUserData = true;
        EXPECT_TRUE(moduleFileIo.readOutputConfiguration(0, 0));
        moduleFileIo.close();
        EXPECT_EQ(channelTable.channel[0].userData().rampUp, c.expected < 0 ? 10 : c.expected);
        EXPECT_EQ(channelTable.channel[0].userData().rampDown, 33); // the rest of the channel is read
        EXPECT_EQ(moduleFileIo.badValues, c.warning ? 1 : 0);
        if (c.warning) {
            EXPECT_TRUE(logged(c.warning));
        }
    }
}

TEST_F(Fixture, AMissingChannelElementFailsThatChannelAndTheOthersGoOn)
{
    ASSERT_TRUE(freshSupply("16:0-5"));
    std::string text = fileHead;
    for (int n = 0; n < 5; ++n)
        text += "<U" + std::to_string(n) + "><User maxTimeout=\"" + std::to_string(40 + n) + "\"/></U" +
                std::to_string(n) + ">";
    writeText("five.pscfg", text + fileTail);
    ASSERT_TRUE(moduleFileIo.open(file("five.pscfg").c_str()));
    moduleFileIo.readOutputUserData = true;
    for (int n = 0; n < 6; ++n)
        EXPECT_EQ(moduleFileIo.readOutputConfiguration(n, n), n != 5) << n;
    EXPECT_TRUE(logged("Configuration file: Missing Node \"Output.U5\""));
    for (int n = 0; n < 5; ++n)
        EXPECT_EQ(channelTable.channel[n].userData().maxTimeout, 40 + n);
    // 0 is the fresh supply's value, untouched by the failed read.
    EXPECT_EQ(channelTable.channel[5].userData().maxTimeout, 0);
    // An empty device slot is no copy either.
    EXPECT_FALSE(moduleFileIo.readOutputConfiguration(0, 7));
}

TEST_F(Fixture, PartialWordsChangeOnlyTheFieldsPresent)
{
    ASSERT_TRUE(freshSupply("16:0"));
    YKR& ch = channelTable.channel[0];
    // This precondition makes the masked results below traceable from a known word.
    ASSERT_EQ(ch.userData().errorAction, 0x4555);
    EXPECT_TRUE(ch.MODULE_USER_CONFIG::flags(0x41));
    EXPECT_TRUE(ch.MODULE_SYSTEM_CONFIG::flags(0x100)); // a bit the file does not name
    writeText("partial.pscfg",
              std::string(fileHead) +
                  "<U0><Calibration currentExponent=\"-11\"/><Configuration><Flags isPcbCx=\"1\"/></Configuration>"
                  "<User><ErrorAction power=\"2\"/><Flags autoPowerOn=\"0\" switchSlowReg=\"1\"/></User></U0>" +
                  fileTail);
    ASSERT_TRUE(moduleFileIo.open(file("partial.pscfg").c_str()));
    readAll();
    EXPECT_TRUE(moduleFileIo.readOutputConfiguration(0, 0));
    // power is bits 10-11. 0x4555 has 01 there; writing 2 clears 0x0C00 and sets 0x0800, giving
    // 0x4955.
    EXPECT_EQ(ch.userData().errorAction, 0x4955); // bits 10-11 only
    // 0x41 has bits 0 and 6. autoPowerOn=0 clears bit 6 and switchSlowReg=1 sets bit 2, giving
    // 0x05.
    EXPECT_EQ(ch.userData().flags, 0x05);
    // isPcbCx adds bit 5 (0x20) to the unnamed bit 8 set above, giving 0x120.
    EXPECT_EQ(ch.systemData().flags, 0x120u);
    // The file names only currentExponent, so the voltage exponent keeps its -10.
    EXPECT_EQ(ch.systemData().voltageExponent, -10);
    EXPECT_EQ(ch.systemData().currentExponent, -11);

    // "timeout" is bits 14-15; bits 0-13 stay.
    moduleFileIo.close();
    writeText("timeout.pscfg", std::string(fileHead) + "<U0><User><ErrorAction timeout=\"3\"/></User></U0>" + fileTail);
    ASSERT_TRUE(moduleFileIo.open(file("timeout.pscfg").c_str()));
    EXPECT_TRUE(moduleFileIo.readOutputConfiguration(0, 0));
    // 0x4955 & 0x3FFF is 0x0955; timeout 3 adds 0xC000.
    EXPECT_EQ(ch.userData().errorAction, 0xC955);
}

// The cases fit voltage = -10 + floor(log2 ugain) and current = -11 + floor(log2 igain). For
// example, 3.0 lies in [2, 4), giving -9, and 0.5 gives -12. A gain of 0 has no logarithm, so the
// record keeps its fresh -10 and -12.
TEST_F(Fixture, TheScalingFactorsOfAVqzSetTheRecordsExponents)
{
    struct Case {
        const char* ugain;
        const char* igain;
        int voltage, current;
    } cases[] = {
        {"1.0", "1.0", -10, -11},
        {"3.0", "0.5", -9, -12},
        {"0.25", "2", -12, -10},
        {"0", "0", -10, -12}, // no exponent to give: the record keeps its own
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ugain);
        ASSERT_TRUE(freshSupply("17:0"));
        writeText("gain.pscfg", std::string(fileHead) + "<U0><Configuration ugain=\"" + c.ugain + "\" igain=\"" +
                                    c.igain + "\"/></U0>" + fileTail);
        ASSERT_TRUE(moduleFileIo.open(file("gain.pscfg").c_str()));
        moduleFileIo.readOutputConfigurationData = true;
        EXPECT_TRUE(moduleFileIo.readOutputConfiguration(0, 0));
        moduleFileIo.close();
        const YKR& ch = channelTable.channel[0];
        EXPECT_EQ(ch.getUgain(), std::strtof(c.ugain, nullptr));
        EXPECT_EQ(ch.systemData().voltageExponent, c.voltage);
        EXPECT_EQ(ch.systemData().currentExponent, c.current);
        // The file has no User element, and the reader logs it as missing while still reading
        // Configuration.
        EXPECT_TRUE(logged("Configuration file: Missing Node \"Output.U0.User\""));
    }
}

TEST_F(Fixture, PhysicalValuesBeyondTheRangeLandOnTheLimit)
{
    telosim::SimulatedSupply* supply = freshSupply("16:0");
    writeText("range.pscfg", std::string(fileHead) +
                                 "<U0><Calibration><calUSen gain=\"1\" offset=\"100\"/>"
                                 "<calIMod gain=\"2\" offset=\"-1e300\"/><calUMod offset=\"inf\"/>"
                                 "<calUSet offset=\"nan\"/><calISet offset=\"0.5e-3\"/></Calibration></U0>" +
                                 fileTail);
    ASSERT_TRUE(moduleFileIo.open(file("range.pscfg").c_str()));
    moduleFileIo.readOutputCalibrationData = true;
    EXPECT_TRUE(moduleFileIo.readOutputConfiguration(0, 0));
    const MODULE_SYSTEM_CONFIG_DATA& s = channelTable.channel[0].systemData();
    // 100 V scaled to raw steps lies far beyond int16, so it lands on 32767. Likewise -1e300 gives
    // -32768 and "inf" gives 32767.
    EXPECT_EQ(s.calUSenOffset, 32767);
    EXPECT_EQ(s.calIModOffset, -32768);
    EXPECT_EQ(s.calUModOffset, 32767);
    EXPECT_EQ(s.calUSetOffset, 0); // not a number: reported, left as it was
    EXPECT_EQ(s.calISetOffset, 2); // 0.5 mA / 2^-12 A = 2.048, rounded
    EXPECT_EQ(moduleFileIo.badValues, 1);
    EXPECT_TRUE(logged("Configuration File: Branch \"calUSet\" Attribut \"offset\": bad double value"));
    // Bytes 22-23 of the simulator's system block hold calUSenOffset, showing that the clamped
    // value reached the supply.
    int16_t raw;
    std::memcpy(&raw, supply->channelState(0).systemConfig + 22, 2);
    EXPECT_EQ(raw, 32767);
}

TEST_F(Fixture, RealsKeepTheirExactValueThroughTheText)
{
    ASSERT_TRUE(moduleFileIo.open());
    // open() without a path gives an empty document to write attributes into.
    auto* element = getOrCreateElement(moduleFileIo.xmlDocument(), "Output.U0");
    ASSERT_NE(element, nullptr);
    // A window program runs in the operator's locale; the file's numbers do not follow it.
    const NumericLocale german("de_DE.UTF-8"); // where the machine has it
    // Every sample raw value at exponents -30 to 15 must come back as the identical double and
    // unscale to the same raw value.
    for (int exponent = -30; exponent <= 15; ++exponent) {
        for (int raw : {-32768, -32767, -12345, -1, 1, 3, 12345, 32766, 32767}) {
            const double value = scaleRaw(raw, exponent);
            MODULE_FILE_IO::setAttributeReal(element, "v", value);
            double back = 0;
            ASSERT_TRUE(moduleFileIo.getRealAttribute(element, "v", back));
            ASSERT_EQ(back, value) << raw << " " << exponent;
            ASSERT_EQ(unscaleValue(back, exponent), raw);
        }
    }
    // The floats include the smallest normal float and one near the float maximum; each must
    // return to the same float.
    for (float f : {1.7f, 0.6f, 1e-30f, 3.4e38f, 1.17549435e-38f}) {
        MODULE_FILE_IO::setAttributeReal(element, "f", static_cast<double>(f));
        double back = 0;
        ASSERT_TRUE(moduleFileIo.getRealAttribute(element, "f", back));
        EXPECT_EQ(static_cast<float>(back), f);
    }
    std::string text;
    // 1.5 must be written as the short text "1.5".
    MODULE_FILE_IO::setAttributeReal(element, "half", 1.5);
    EXPECT_TRUE(getAttributeText(element, "half", text));
    EXPECT_EQ(text, "1.5");
}

// Builds little-endian UTF-16 with the FF FE byte-order mark by following each char with a zero
// byte. This only holds for ASCII input.
std::string utf16(const std::string& ascii)
{
    std::string text = "\xFF\xFE";
    for (char c : ascii) {
        text.push_back(c);
        text.push_back('\0');
    }
    return text;
}

TEST_F(Fixture, FilesThatDoNotParseOrNameOutsideThingsAreRefused)
{
    // These files give an external entity, a DTD and a schema something real to reach, so a case
    // passes only if the reader refuses or ignores them.
    std::ofstream(file("secret.txt")) << "secret";
    std::ofstream(file("outside.dtd")) << "<!ENTITY leak SYSTEM \"secret.txt\">";
    std::ofstream(file("strict.xsd"))
        << "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"Other\"/></xs:schema>";
    struct Case {
        const char* name;
        std::string text;
        const char* reason; // in errorText; null: opens
    } cases[] = {
        {"entity.pscfg",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE PsConfig [<!ENTITY leak SYSTEM \"file://" + folder +
             "/secret.txt\">]>\n<PsConfig><Output><U0><User idGroup=\"&leak;\"/></U0></Output></PsConfig>",
         "DOCTYPE"},
        {"dtd.pscfg", "<?xml version=\"1.0\"?>\n<!DOCTYPE PsConfig SYSTEM \"outside.dtd\">\n<PsConfig/>", "DOCTYPE"},
        {"network.pscfg",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE PsConfig SYSTEM \"http://127.0.0.1:9/x.dtd\">\n<PsConfig/>", "DOCTYPE"},
        {"internal.pscfg",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE PsConfig [<!ENTITY a \"aaaaaaaaaa\">]>\n<PsConfig>&a;</PsConfig>",
         "DOCTYPE"},
        // In another encoding the parser itself refuses the DOCTYPE.
        {"utf16.pscfg",
         utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE PsConfig [<!ENTITY a \"b\">]><PsConfig/>"), ""},
        {"broken.pscfg", "<?xml version=\"1.0\"?>\n<PsConfig><Output>\n<U0></Output></PsConfig>", "Line 3"},
        {"other.pscfg", "<?xml version=\"1.0\"?><Other/>", "root element"},
        {"empty.pscfg", "", "Line"},
        // A schema that the document names is not loaded: with it, the document would be invalid.
        {"schema.pscfg",
         "<?xml version=\"1.0\"?><PsConfig xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:noNamespaceSchemaLocation=\"strict.xsd\"><Output/></PsConfig>",
         nullptr},
    };
    // A null reason means open must succeed. Otherwise errorText must contain the reason; the
    // empty reason of the UTF-16 case matches any text, so that case checks only the refusal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(c.name, c.text);
        EXPECT_EQ(moduleFileIo.open(file(c.name).c_str()), c.reason == nullptr);
        if (c.reason) {
            EXPECT_NE(moduleFileIo.errorText.find(c.reason), std::string::npos) << moduleFileIo.errorText;
        }
        moduleFileIo.close();
    }
    // The parse error is logged with the full path and the line number.
    EXPECT_TRUE(logged("Configuration File: \"" + folder + "/broken.pscfg\" Line 3"));

    EXPECT_FALSE(moduleFileIo.open(file("missing.pscfg").c_str()));
    EXPECT_NE(moduleFileIo.errorText.find("No such file"), std::string::npos);
    EXPECT_TRUE(logged("Configuration File: File '" + folder + "/missing.pscfg' does not exist"));
    // A folder given as the path fails to open as well.
    EXPECT_FALSE(moduleFileIo.open(folder.c_str()));
    moduleFileIo.close();
}

TEST_F(Fixture, SavingReplacesTheFileInOneStep)
{
    ASSERT_TRUE(freshSupply("16:0-11"));
    const std::string path = file("supply.pscfg");
    writeText("supply.pscfg", "old contents");
    // Mode 0640 is set before the save and must still be on the file afterwards.
    chmod(path.c_str(), 0640);
    ASSERT_TRUE(saveAll(path));
    const std::string complete = readText(path);
    EXPECT_NE(complete.find("<U11 "), std::string::npos);
    struct stat st {
    };
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A write that fails half-way (here the file-size limit; a full disk alike) leaves the old file.
    struct rlimit old {
    };
    getrlimit(RLIMIT_FSIZE, &old);
    // Ignoring SIGXFSZ makes a write past the size limit fail with an error instead of ending the
    // process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // The test expects a twelve-channel file to exceed 2000 bytes, so the write fails part-way.
    small.rlim_cur = 2000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    moduleFileIo.open();
    for (int n = 0; n < 12; ++n)
        moduleFileIo.writeOutputConfiguration(n);
    const bool saved = moduleFileIo.save(path.c_str());
    // The limit and handler are restored before any check, so later saves are not cut short.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(saved);
    EXPECT_NE(moduleFileIo.errorText.find("could not be written"), std::string::npos) << moduleFileIo.errorText;
    moduleFileIo.close();
    EXPECT_EQ(readText(path), complete);

    // Nothing is left behind beside it.
    int entries = 0;
    // Only supply.pscfg may remain as a regular file, so nothing written during the failed save is
    // left beside it.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        entries += entry.is_regular_file();
    EXPECT_EQ(entries, 1);

    // A folder that cannot be written to (root writes anyway) and one that does not exist.
    EXPECT_FALSE(saveAll(folder + "/none/supply.pscfg"));
    // Root writes into a read-only folder anyway, so this check runs only for other users.
    if (geteuid() != 0) {
        // With the folder at 0500, no new file can be created beside the target, so the save fails
        // and the old contents stay.
        chmod(folder.c_str(), 0500);
        EXPECT_FALSE(saveAll(path));
        chmod(folder.c_str(), 0700);
        EXPECT_EQ(readText(path), complete);
    }
}

} // namespace
