// telocontrol-cli save and restore: a supply saved to a file and restored onto a fresh one shows
// the same configuration; the choices are checked before the supply is touched; the exit status
// says whether every selected channel was copied.

#include "ProcessRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace
{

ProcessResult cli(std::vector<std::string> args, const std::string& devices)
{
    args.insert(args.begin(), TELOCONTROL_CLI);
    return process::run(std::move(args), {"TELO_USB=" + devices});
}

std::string configurationPart(const std::string& show)
{
    const size_t start = show.find("[MODULE_USER_CONFIG]");
    return start == std::string::npos ? std::string() : show.substr(start);
}

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The part of a saved file between "<U<n>" and the end of that channel's element.
std::pair<size_t, size_t> channelSpan(const std::string& xml, int channel)
{
    const std::string open = "<U" + std::to_string(channel) + " ", close = "</U" + std::to_string(channel) + ">";
    const size_t start = xml.find(open);
    const size_t end = xml.find(close, start);
    return {start, end == std::string::npos ? end : end + close.size()};
}

// Replaces the value of `attribute` in the first `element` of channel `channel`.
std::string withAttribute(std::string xml, int channel, const std::string& element, const std::string& attribute,
                          const std::string& value)
{
    const auto [start, end] = channelSpan(xml, channel);
    const size_t tag = xml.find("<" + element + " ", start);
    const size_t at = xml.find(" " + attribute + "=\"", tag);
    EXPECT_LT(at, std::min(end, xml.find('>', tag))) << element << " " << attribute;
    const size_t from = at + attribute.size() + 3;
    return xml.replace(from, xml.find('"', from) - from, value);
}

// Takes out channel `channel`'s element, or the first `element` inside it.
std::string without(std::string xml, int channel, const std::string& element = "")
{
    auto [start, end] = channelSpan(xml, channel);
    if (!element.empty()) {
        start = xml.find("<" + element + " ", start);
        const std::string close = "</" + element + ">";
        end = xml.find(close, start) + close.size();
    }
    return xml.erase(start, end - start);
}

// The lines of `text` that do not start with `prefix`.
std::string linesWithout(const std::string& text, char prefix)
{
    std::istringstream in(text);
    std::string line, kept;
    while (std::getline(in, line))
        if (line.empty() || line[0] != prefix)
            kept += line + "\n";
    return kept;
}

class ConfigFileCli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/pscfg-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::unique_ptr<process::Background> startSim(const std::string& type, const std::string& channels)
    {
        auto sim = std::make_unique<process::Background>(
            std::vector<std::string>{TELO_SIM, "--type", type, "--channels", channels});
        EXPECT_EQ(sim->firstLine.rfind("/dev/", 0), 0u) << sim->firstLine;
        return sim;
    }
    std::string folder;
};

TEST_F(ConfigFileCli, SaveThenRestoreOntoAFreshSupplyShowsTheSameChannels)
{
    struct Case {
        const char* type;
        std::vector<std::vector<std::string>> sets;
    } cases[] = {
        {"16", {{"rampUp", "500"}, {"Unom", "12.5"}, {"maxTimeout", "7"}, {"errorAction", "0x8234"}, {"flags", "5"}}},
        {"17", {{"ugain", "1.5"}, {"maxTimeout", "7"}, {"maxUSense", "12.25"}, {"errorAction", "0x8003"}}},
        {"18", {{"rampDown", "77"}, {"Inom", "2.5"}, {"idGroup", "9"}, {"maxPower", "99"}}},
    };
    const std::vector<std::string> channels = {"0", "2", "5"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto source = startSim(c.type, "0,2,5");
        const std::string sourceDevice = "tty:" + source->firstLine + ":" + c.type;
        for (const auto& channel : channels)
            for (const auto& set : c.sets) {
                const auto r = cli({"set", channel, set[0], set[1]}, sourceDevice);
                ASSERT_EQ(r.status, 0) << set[0] << r.err;
            }
        const std::string path = folder + "/supply" + c.type + ".pscfg";
        auto r = cli({"save", path}, sourceDevice);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "saved 3 channels to " + path + ": 0, 2, 5\n");

        auto target = startSim(c.type, "0,2,5");
        const std::string targetDevice = "tty:" + target->firstLine + ":" + c.type;
        r = cli({"-ac", "restore", path, "--user", "--config", "--calibration"}, targetDevice);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "U0 -> U0 copied\nU2 -> U2 copied\nU5 -> U5 copied\n");
        for (const auto& channel : channels) {
            const auto a = cli({"show", channel}, sourceDevice);
            const auto b = cli({"show", channel}, targetDevice);
            ASSERT_EQ(a.status, 0);
            ASSERT_EQ(b.status, 0);
            EXPECT_FALSE(configurationPart(a.out).empty());
            EXPECT_EQ(configurationPart(a.out), configurationPart(b.out)) << channel;
        }
    }
}

TEST_F(ConfigFileCli, ChoicesMappingAndExitStatus)
{
    const std::string path = folder + "/kv.pscfg";
    auto sim = startSim("16", "0-3");
    const std::string device = "tty:" + sim->firstLine + ":16";
    ASSERT_EQ(cli({"set", "3", "maxTimeout", "33"}, device).status, 0);
    ASSERT_EQ(cli({"save", path}, device).status, 0);

    // One file channel onto several device channels.
    auto r = cli({"restore", path, "--from", "3", "--to", "0-1"}, device);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "U3 -> U0 copied\nU3 -> U1 copied\n");
    EXPECT_NE(cli({"show", "1"}, device).out.find("\nmaxTimeout = 33\n"), std::string::npos);

    struct Case {
        std::vector<std::string> args;
        const char* devices; // empty: the telo-sim supply
        int status;
        const char* message;
    } cases[] = {
        {{"restore", path, "--config"}, "", 1, "--config needs calibration mode"},
        {{"restore", path, "--calibration"}, "", 1, "--calibration needs calibration mode"},
        {{"restore", path, "--to", "12"}, "", 1, "beyond the supply's slots"},
        {{"restore", path, "--to", "2-1"}, "", 1, "--to takes channels"},
        {{"restore", path, "--from", "x"}, "", 1, "--from takes a file channel"},
        {{"restore", path, "--bogus"}, "", 1, "unknown restore option"},
        {{"restore"}, "", 1, "wrong command or arguments: restore"},
        {{"restore", "--user"}, "", 1, "restore needs a file name"},
        {{"save", path, "extra"}, "", 1, "wrong command or arguments: save"},
        {{"restore", folder + "/none.pscfg"}, "", 5, "Error in configuration file"},
        {{"save", folder + "/no/such/folder.pscfg"}, "", 5, "not saved"},
        // A VQZ without -ac or -f takes no choices.
        {{"restore", path, "--to", "0"}, "sim:17:0-1", 1, "on this VQZ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 2 ? c.args[2] : ""));
        r = cli(c.args, *c.devices ? c.devices : device);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }

    // A channel that the supply lacks is not copied; its line goes with the others.
    r = cli({"restore", path, "--to", "3-5"}, device);
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.out, "U3 -> U3 copied\nU4 -> U4 not copied: U4 is not present on the supply\n"
                     "U5 -> U5 not copied: U5 is not present on the supply\n");
    EXPECT_EQ(r.err, "");

    std::ofstream(folder + "/doctype.pscfg")
        << "<?xml version=\"1.0\"?><!DOCTYPE PsConfig SYSTEM \"/etc/passwd\"><PsConfig/>";
    r = cli({"restore", folder + "/doctype.pscfg"}, device);
    EXPECT_EQ(r.status, 5);
    EXPECT_NE(r.err.find("declares a DOCTYPE"), std::string::npos) << r.err;
}

// restore says, channel by channel on standard output, which field it left out and why (naming
// the channel, the element, the attribute and the text), then the summary that lists those
// fields; the debug log's lines reach standard error only with --verbose, and the log file of -l
// always.
TEST_F(ConfigFileCli, RestoreNamesWhatItLeavesOut)
{
    const std::string device = "sim:16:0-3";
    const std::string saved = folder + "/saved.pscfg", path = folder + "/edited.pscfg";
    ASSERT_EQ(cli({"save", saved}, device).status, 0);
    std::string xml = readText(saved);
    xml = without(xml, 0, "User");
    xml = withAttribute(xml, 1, "User", "idGroup", "300"); // beyond the groups: the channel refuses it
    xml = withAttribute(xml, 1, "User", "maxCurrent", "1e&#9;x");
    xml = withAttribute(xml, 1, "User", "rampUp", "fast");
    xml = withAttribute(xml, 2, "calUMod", "offset", "garbage");
    xml = withAttribute(xml, 2, "User", "rampDown", "99999");
    xml = without(xml, 3);
    std::ofstream(path) << xml;

    const std::string report = "U0 User is not in the file\n"
                               "U0 -> U0 copied in part (left out: User)\n"
                               "U1 User idGroup: '300' was refused by U1 (result code 0x3)\n"
                               "U1 User maxCurrent: '1e\\x09x' is not a number\n"
                               "U1 User rampUp: 'fast' is not a whole number\n"
                               "U1 -> U1 copied in part (left out: User idGroup, User maxCurrent, User rampUp)\n"
                               "U2 Calibration/calUMod offset: 'garbage' is not a number\n"
                               "U2 User rampDown: '99999' is out of range (0 ... 65535)\n"
                               "U2 -> U2 copied in part (left out: Calibration/calUMod offset, User rampDown)\n"
                               "U3 -> U3 not copied: the file has no element U3\n";
    auto r = cli({"-ac", "restore", path, "--user", "--calibration"}, device);
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(linesWithout(r.out, '['), report);
    // The channel's own refusal box comes with the report, before the line that names the field.
    const size_t box = r.out.find("[MODULE_USER_CONFIG::idGroup: Error Code 0x3]");
    EXPECT_NE(box, std::string::npos) << r.out;
    EXPECT_LT(box, r.out.find("U1 User idGroup"));
    EXPECT_EQ(r.err, "");

    const std::string log = folder + "/debug.log";
    r = cli({"-ac", "-l", log, "restore", path, "--user", "--calibration"}, device);
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.err, "Opening log file \"" + log + "\"\nClosing log file\n"); // -l's own lines
    const std::string logged = readText(log);
    EXPECT_NE(logged.find("MODULE_FILE_IO::readOutputConfiguration: configOutputNumber U2 -> realOutputNumber U2"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("Configuration File: Branch \"calUMod\" Attribut \"offset\": bad double value"),
              std::string::npos)
        << logged;

    r = cli({"--verbose", "-ac", "restore", path, "--user", "--calibration"}, device);
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(linesWithout(linesWithout(r.out, '['), 'T'), report); // without the window titles
    EXPECT_NE(r.err.find("Configuration File: Branch \"User\" Attribut \"rampUp\": bad integer value"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Configuration file: Missing Node \"Output.U3\""), std::string::npos) << r.err;
}

// A save that cannot read a channel writes nothing and leaves the old file: exit status 5, as for
// any file that was not written.
TEST_F(ConfigFileCli, ASaveThatCannotReadAChannelKeepsTheOldFile)
{
    process::ControlledSim sim(TELO_SIM, {"--type", "16", "--channels", "0-2"});
    const std::string device = "tty:" + sim.path + ":16", path = folder + "/kept.pscfg";
    ASSERT_EQ(cli({"save", path}, device).status, 0);
    const std::string before = readText(path);
    // The requests of one save, counted on a second one; the last of them is refused next time.
    const long first = std::stol(sim.control("requests"));
    ASSERT_EQ(cli({"save", path}, device).status, 0);
    const long perSave = std::stol(sim.control("requests")) - first;
    ASSERT_EQ(sim.control("after " + std::to_string(perSave - 1)), "ok");
    ASSERT_EQ(sim.control("error 1000"), "ok");

    const auto r = cli({"save", path}, device);
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.err.find("could not be read from the supply; the file was not written"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readText(path), before);
}

} // namespace
