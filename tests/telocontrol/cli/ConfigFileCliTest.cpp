// telocontrol-cli save and restore: a supply saved to a file and restored onto a fresh one shows
// the same configuration; the choices are checked before the supply is touched; the exit status
// says whether every selected channel was copied.

#include "ProcessRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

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
        // A channel that the supply lacks is not copied.
        {{"restore", path, "--to", "3-5"}, "", 6, "U5 -> U5 not copied"},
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

    std::ofstream(folder + "/doctype.pscfg")
        << "<?xml version=\"1.0\"?><!DOCTYPE PsConfig SYSTEM \"/etc/passwd\"><PsConfig/>";
    r = cli({"restore", folder + "/doctype.pscfg"}, device);
    EXPECT_EQ(r.status, 5);
    EXPECT_NE(r.err.find("declares a DOCTYPE"), std::string::npos) << r.err;
}

} // namespace
