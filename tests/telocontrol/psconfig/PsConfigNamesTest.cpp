// The names of the configuration file, pinned: one file written by hand in the documented layout
// (AllNames.pscfg) and one table of every element and attribute in it. Reading the file must
// reach each field of the simulated channel the name stands for; saving a supply must write each
// name where the layout puts it. A name changed in the program would still pass a round trip
// through its own writer and reader, but it would break files exchanged with other installations.

#include "PsConfigTestSupport.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

#include <map>
#include <set>

namespace
{

enum class Types { All, Kv740Crix, Vqz }; // the device types that write and read the name
enum class Block { None, System, User };  // where the value lands in the channel

struct Name {
    const char* element;   // below the channel element "U<n>", dotted; "" for the channel element
    const char* attribute; // its name
    const char* text;      // its text in AllNames.pscfg
    Types types;
    Block block; // None: written only, never read back
    int offset, size;
    uint32_t mask;
    // The value under `mask` that channel 1 of a KV740 (voltage exponent -11, current exponent
    // -13 from the file) and of a VQZ (-10 and -12) holds after reading the file; for a name
    // written only, what the channel had.
    uint32_t kv740, vqz;
};

constexpr uint32_t w16 = 0xFFFF;
constexpr auto Sys = Block::System;
constexpr auto Usr = Block::User;
constexpr auto All = Types::All;
constexpr auto KC = Types::Kv740Crix;
constexpr auto Vqz = Types::Vqz;

// Raw values by hand: volts × 2^11 (KV740) or × 2^10 (VQZ), amperes × 2^13 or × 2^12.
const Name names[] = {
    {"", "firmwareVersion", "HAND-WRITTEN 1.2.3.4", All, Block::None, 0, 0, 0, 0, 0},
    {"Calibration", "serialNumber", "4242", KC, Sys, 0, 4, 0xFFFFFFFF, 1001, 0},
    {"Calibration", "voltageExponent", "-11", KC, Sys, 10, 1, 0xFF, 0xF5, 0},
    {"Calibration", "currentExponent", "-13", KC, Sys, 11, 1, 0xFF, 0xF3, 0},
    {"Calibration", "pwmOffset", "0.5", KC, Sys, 48, 2, w16, 1024, 0},
    {"Calibration", "pwmMaxOnTime", "401", KC, Sys, 54, 2, w16, 401, 0},
    {"Calibration", "pwmMinPeriod", "41", KC, Sys, 56, 2, w16, 41, 0},
    {"Calibration.calIMod", "gain", "32769", All, Sys, 16, 2, w16, 32769, 32769},
    {"Calibration.calIMod", "offset", "0.0009765625", All, Sys, 18, 2, w16, 8, 4},
    {"Calibration.calUSen", "gain", "32770", All, Sys, 20, 2, w16, 32770, 32770},
    {"Calibration.calUSen", "offset", "0.001953125", All, Sys, 22, 2, w16, 4, 2},
    {"Calibration.calUMod", "gain", "32771", KC, Sys, 12, 2, w16, 32771, 0},
    {"Calibration.calUMod", "offset", "0.0029296875", KC, Sys, 14, 2, w16, 6, 0},
    {"Calibration.calUSet", "gain", "32772", KC, Sys, 24, 2, w16, 32772, 0},
    {"Calibration.calUSet", "offset", "-0.00048828125", KC, Sys, 26, 2, w16, 0xFFFF, 0},
    {"Calibration.calUInt", "gain", "32773", KC, Sys, 50, 2, w16, 32773, 0},
    {"Calibration.calUInt", "offset", "0.00390625", KC, Sys, 52, 2, w16, 8, 0},
    {"Calibration.calISet", "gain", "32774", KC, Sys, 28, 2, w16, 32774, 0},
    {"Calibration.calISet", "offset", "-0.0001220703125", KC, Sys, 30, 2, w16, 0xFFFF, 0},
    {"Configuration", "idModule", "9", KC, Sys, 8, 2, w16, 1, 0},
    {"Configuration", "phase", "3", KC, Sys, 32, 2, w16, 3, 0},
    {"Configuration", "maxUnom", "15", KC, Sys, 34, 2, w16, 30720, 0},
    {"Configuration", "maxInom", "3.5", KC, Sys, 36, 2, w16, 28672, 0},
    {"Configuration", "maxUModule", "15.5", KC, Sys, 40, 2, w16, 31744, 0},
    {"Configuration", "maxTemperature", "85", KC, Sys, 44, 2, w16, 85, 0},
    {"Configuration", "maxUSense", "15.25", All, Sys, 38, 2, w16, 31232, 15616},
    {"Configuration", "maxCurrent", "3.75", All, Sys, 42, 2, w16, 30720, 15360},
    {"Configuration", "maxPower", "200", All, Sys, 46, 2, w16, 200, 200},
    {"Configuration", "ugain", "1.5", Vqz, Usr, 2, 4, 0xFFFFFFFF, 0, 0x3FC00000},  // float 1.5
    {"Configuration", "igain", "0.75", Vqz, Usr, 6, 4, 0xFFFFFFFF, 0, 0x3F400000}, // float 0.75
    {"Configuration.Flags", "inputStageBias", "1", KC, Sys, 4, 4, 1u << 0, 1u << 0, 0},
    {"Configuration.Flags", "switchCurrentGain", "1", KC, Sys, 4, 4, 1u << 1, 1u << 1, 0},
    {"Configuration.Flags", "isMaster", "1", KC, Sys, 4, 4, 1u << 2, 1u << 2, 0},
    {"Configuration.Flags", "isSlave", "1", KC, Sys, 4, 4, 1u << 3, 1u << 3, 0},
    {"Configuration.Flags", "clockDisable", "1", KC, Sys, 4, 4, 1u << 4, 1u << 4, 0},
    {"Configuration.Flags", "isPcbCx", "1", KC, Sys, 4, 4, 1u << 5, 1u << 5, 0},
    {"Configuration.Flags", "pwmAdjustUmod", "1", KC, Sys, 4, 4, 1u << 6, 1u << 6, 0},
    {"User", "idGroup", "7", All, Usr, 0, 2, w16, 7, 7},
    {"User", "minUSense", "0.5", All, Usr, 12, 2, w16, 1024, 512},
    {"User", "maxUSense", "14", All, Usr, 14, 2, w16, 28672, 14336},
    {"User", "maxCurrent", "3", All, Usr, 18, 2, w16, 24576, 12288},
    {"User", "maxPower", "150", All, Usr, 22, 2, w16, 150, 150},
    {"User", "maxTimeout", "33", All, Usr, 26, 2, w16, 33, 33},
    {"User", "maxUModule", "14.5", KC, Usr, 16, 2, w16, 29696, 0},
    {"User", "maxTemperature", "80", KC, Usr, 20, 2, w16, 80, 0},
    {"User", "unom", "12", KC, Usr, 2, 2, w16, 24576, 0},
    {"User", "inom", "2.5", KC, Usr, 4, 2, w16, 20480, 0},
    {"User", "rampUp", "250", KC, Usr, 6, 2, w16, 250, 0},
    {"User", "rampDown", "125", KC, Usr, 8, 2, w16, 125, 0},
    {"User.ErrorAction", "minUSense", "1", All, Usr, 10, 2, 3u << 0, 1u << 0, 1u << 0},
    {"User.ErrorAction", "maxUSense", "2", All, Usr, 10, 2, 3u << 2, 2u << 2, 2u << 2},
    {"User.ErrorAction", "maxUModule", "3", All, Usr, 10, 2, 3u << 4, 3u << 4, 3u << 4},
    {"User.ErrorAction", "maxCurrent", "1", All, Usr, 10, 2, 3u << 6, 1u << 6, 1u << 6},
    {"User.ErrorAction", "temperature", "2", All, Usr, 10, 2, 3u << 8, 2u << 8, 2u << 8},
    {"User.ErrorAction", "power", "3", All, Usr, 10, 2, 3u << 10, 3u << 10, 3u << 10},
    {"User.ErrorAction", "timeout", "1", All, Usr, 10, 2, 3u << 14, 1u << 14, 1u << 14},
    {"User.Flags", "switchOffNoRamp", "1", KC, Usr, 28, 2, 1u << 0, 1u << 0, 0},
    {"User.Flags", "switchModuleReg", "1", KC, Usr, 28, 2, 1u << 1, 1u << 1, 0},
    {"User.Flags", "switchSlowReg", "1", KC, Usr, 28, 2, 1u << 2, 1u << 2, 0},
    {"User.Flags", "switchInternalSense", "1", KC, Usr, 28, 2, 1u << 3, 1u << 3, 0},
    {"User.Flags", "enableExternalInhibit", "1", KC, Usr, 28, 2, 1u << 4, 1u << 4, 0},
    {"User.Flags", "disableGlobalInhibit", "1", KC, Usr, 28, 2, 1u << 5, 1u << 5, 0},
    {"User.Flags", "autoPowerOn", "1", KC, Usr, 28, 2, 1u << 6, 1u << 6, 0},
};

bool usedBy(Types types, uint32_t deviceType)
{
    return types == Types::All || (types == Types::Vqz) == (deviceType == DEVICE_VQZ);
}

// An XML file as a tree of names, parsed here with the library itself, not with the program's
// reader.
struct XmlNode {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::vector<XmlNode> children;

    const XmlNode* child(const std::string& childName) const
    {
        for (const XmlNode& c : children)
            if (c.name == childName)
                return &c;
        return nullptr;
    }
    // The element at a dotted path below this one ("" is this one).
    const XmlNode* at(const std::string& path) const
    {
        const XmlNode* node = this;
        size_t start = 0;
        while (node && start < path.size()) {
            const size_t dot = path.find('.', start);
            node = node->child(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
            start = dot == std::string::npos ? path.size() : dot + 1;
        }
        return node;
    }
    std::vector<std::string> childNames() const
    {
        std::vector<std::string> names;
        for (const XmlNode& c : children)
            names.push_back(c.name);
        return names;
    }
};

std::string text(const XMLCh* chars)
{
    char* local = xercesc::XMLString::transcode(chars);
    std::string result(local);
    xercesc::XMLString::release(&local);
    return result;
}

XmlNode treeOf(const xercesc::DOMElement* element)
{
    XmlNode node;
    node.name = text(element->getTagName());
    const xercesc::DOMNamedNodeMap* attributes = element->getAttributes();
    for (XMLSize_t i = 0; i < attributes->getLength(); ++i)
        node.attributes[text(attributes->item(i)->getNodeName())] = text(attributes->item(i)->getNodeValue());
    for (const xercesc::DOMElement* c = element->getFirstElementChild(); c; c = c->getNextElementSibling())
        node.children.push_back(treeOf(c));
    return node;
}

// The document element of a file; empty name when it does not parse.
XmlNode parseXml(const std::string& path)
{
    xercesc::XMLPlatformUtils::Initialize();
    XmlNode root;
    {
        xercesc::XercesDOMParser parser;
        parser.setDoNamespaces(false);
        parser.setLoadExternalDTD(false);
        parser.parse(path.c_str());
        if (parser.getErrorCount() == 0 && parser.getDocument() && parser.getDocument()->getDocumentElement())
            root = treeOf(parser.getDocument()->getDocumentElement());
    }
    xercesc::XMLPlatformUtils::Terminate();
    return root;
}

uint32_t fieldValue(const telosim::ChannelState& state, const Name& n)
{
    const uint8_t* bytes = (n.block == Block::System ? state.systemConfig : state.userConfig) + n.offset;
    uint32_t value = 0;
    for (int k = 0; k < n.size; ++k)
        value |= uint32_t(bytes[k]) << (8 * k);
    return value & n.mask;
}

using PsConfigNames = PsConfigFixture;

// The hand-written file holds exactly the names of the table, with the texts the table's values
// were worked out from, in the layout: PsConfig, one Output, the channel element U5.
TEST_F(PsConfigNames, TheFixtureHoldsExactlyTheTable)
{
    const XmlNode root = parseXml(ALL_NAMES_PSCFG);
    ASSERT_EQ(root.name, "PsConfig");
    ASSERT_EQ(root.childNames(), std::vector<std::string>{"Output"});
    ASSERT_EQ(root.children[0].childNames(), std::vector<std::string>{"U5"});
    std::map<std::pair<std::string, std::string>, std::string> inFile;
    std::function<void(const XmlNode&, const std::string&)> collect = [&](const XmlNode& node,
                                                                          const std::string& path) {
        for (const auto& [attribute, value] : node.attributes)
            inFile[{path, attribute}] = value;
        for (const XmlNode& c : node.children)
            collect(c, path.empty() ? c.name : path + "." + c.name);
    };
    collect(root.children[0].children[0], "");
    std::map<std::pair<std::string, std::string>, std::string> inTable;
    for (const Name& n : names)
        inTable[{n.element, n.attribute}] = n.text;
    EXPECT_EQ(inFile, inTable);
}

// File channel U5 read into channel 1 of a KV740 and of a VQZ: every name the device type reads
// reaches its field (exponents first, so that the physical values are scaled by the file's);
// the names it does not read, and those written only, leave the channel as it was.
TEST_F(PsConfigNames, ReadingTheFixtureReachesEveryField)
{
    for (const char* spec : {"16:0-3", "17:0-3"}) {
        SCOPED_TRACE(spec);
        telosim::SimulatedSupply* supply = freshSupply(spec);
        ASSERT_TRUE(supply);
        const telosim::ChannelState before = supply->channelState(1);
        moduleFileIo.readOutputUserData = true;
        moduleFileIo.readOutputConfigurationData = true;
        moduleFileIo.readOutputCalibrationData = true;
        ASSERT_TRUE(moduleFileIo.open(ALL_NAMES_PSCFG));
        ASSERT_TRUE(moduleFileIo.readOutputConfiguration(5, 1));
        EXPECT_EQ(moduleFileIo.refusedValues, 0);
        EXPECT_EQ(moduleFileIo.badValues, 0);
        EXPECT_EQ(moduleFileIo.missingElements, 0);
        moduleFileIo.close();
        EXPECT_TRUE(hooks.boxes.empty()) << hooks.boxes[0].caption;

        const bool vqz = deviceType == DEVICE_VQZ;
        const telosim::ChannelState after = supply->channelState(1);
        for (const Name& n : names) {
            if (n.block == Block::None)
                continue;
            // Bytes 2-9 of the user block are Unom, Inom and the ramps, or a VQZ's scaling factors.
            const bool overlaid = n.block == Block::User && n.offset >= 2 && n.offset < 10;
            if (usedBy(n.types, deviceType)) {
                EXPECT_EQ(fieldValue(after, n), vqz ? n.vqz : n.kv740) << n.element << " " << n.attribute;
            } else if (!overlaid) {
                EXPECT_EQ(fieldValue(after, n), fieldValue(before, n)) << n.element << " " << n.attribute;
            }
        }
    }
}

// A saved supply has every name of its device type where the layout says, and none of the other
// type's: the channel element with firmwareVersion and the children Calibration, Configuration
// and User in this order, the calibration children in the order calIMod, calUSen, calUMod,
// calUSet, calUInt, calISet.
TEST_F(PsConfigNames, SavingWritesEveryNameWhereTheLayoutSays)
{
    for (const char* spec : {"16:0,3", "17:0,3"}) {
        SCOPED_TRACE(spec);
        ASSERT_TRUE(freshSupply(spec));
        const std::string path = file(std::string("saved-") + spec[1] + ".pscfg");
        ASSERT_TRUE(saveAll(path));
        const bool vqz = deviceType == DEVICE_VQZ;
        const XmlNode root = parseXml(path);
        ASSERT_EQ(root.name, "PsConfig");
        ASSERT_EQ(root.childNames(), std::vector<std::string>{"Output"});
        const XmlNode& output = root.children[0];
        ASSERT_EQ(output.childNames(), (std::vector<std::string>{"U0", "U3"}));
        for (const XmlNode& channel : output.children) {
            SCOPED_TRACE(channel.name);
            EXPECT_EQ(channel.childNames(), (std::vector<std::string>{"Calibration", "Configuration", "User"}));
            const XmlNode* calibration = channel.child("Calibration");
            ASSERT_TRUE(calibration);
            const std::vector<std::string> calibrationChildren =
                vqz ? std::vector<std::string>{"calIMod", "calUSen"}
                    : std::vector<std::string>{"calIMod", "calUSen", "calUMod", "calUSet", "calUInt", "calISet"};
            EXPECT_EQ(calibration->childNames(), calibrationChildren);
            for (const Name& n : names) {
                const XmlNode* element = channel.at(n.element);
                const bool written = element && element->attributes.count(n.attribute);
                EXPECT_EQ(written, usedBy(n.types, deviceType)) << n.element << " " << n.attribute;
            }
            // No other names.
            std::set<std::pair<std::string, std::string>> table;
            for (const Name& n : names)
                table.insert({n.element, n.attribute});
            std::function<void(const XmlNode&, const std::string&)> check = [&](const XmlNode& node,
                                                                                const std::string& at) {
                for (const auto& [attribute, value] : node.attributes)
                    EXPECT_TRUE(table.count({at, attribute})) << "unknown name " << at << " " << attribute;
                for (const XmlNode& c : node.children)
                    check(c, at.empty() ? c.name : at + "." + c.name);
            };
            check(channel, "");
        }
    }
}

} // namespace
