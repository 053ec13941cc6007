// Whole supplies: the read options each supply offers, the mapping from file channels to device
// channels, and saves that must not replace a good file.

#include "PsConfigTestSupport.h"

#include "base/CommandLine.h"
#include "psconfig/ConfigurationTransfer.h"

namespace
{

using Transfer = PsConfigFixture;

// Each row starts a fresh supply from a spec with the given command-line flags and checks every
// field of readChoices. mappingEnabled is always expected to be the opposite of forced, so only
// the plain "17:0" row expects a forced read with the user group switched off.
TEST_F(Transfer, ChoicesFollowCalibrationModeOptionFAndTheDeviceType)
{
    struct Case {
        const char* spec;
        uint32_t flags;
        bool forced, user, configuration, calibration;
        int fileChannels, deviceChannels;
    } cases[] = {
        {"16:0", 0, false, true, false, false, 12, 12},
        {"16:0", CMD_CALIBRATION, false, true, true, true, 12, 12},
        {"17:0", 0, true, false, false, false, 12, 12},
        {"17:0", CMD_FILE_READ_OPTIONS, false, true, true, false, 12, 12},
        {"17:0", CMD_CALIBRATION, false, true, true, true, 12, 12},
        // A CRIX lists 127 device channels, but the combo offers 0 ... 15 only.
        {"18:0", 0, false, true, false, false, 16, 127},
        {"18:0", CMD_FILE_READ_OPTIONS, false, true, false, false, 16, 127},
    };
    for (const auto& c : cases) {
        // The trace names the spec and the flags, so a failing row can be told apart from the
        // others.
        SCOPED_TRACE(std::string(c.spec) + " " + std::to_string(c.flags));
        ASSERT_TRUE(freshSupply(c.spec, c.flags));
        const ReadChoices choices = readChoices();
        EXPECT_EQ(choices.forced, c.forced);
        EXPECT_EQ(choices.mappingEnabled, !c.forced);
        EXPECT_EQ(choices.userEnabled, c.user);
        EXPECT_EQ(choices.configurationEnabled, c.configuration);
        EXPECT_EQ(choices.calibrationEnabled, c.calibration);
        EXPECT_EQ(choices.fileChannels, c.fileChannels);
        EXPECT_EQ(choices.deviceChannels, c.deviceChannels);
    }
}

TEST_F(Transfer, MatchingAndOneFileChannelToMany)
{
    ASSERT_TRUE(freshSupply("16:0-5"));
    // Channel n gets maxTimeout 100 + n, so each value later found on a channel shows which file
    // channel it came from: 103 means U3.
    for (int n = 0; n < 6; ++n)
        EXPECT_TRUE(channelTable.channel[n].maxTimeout(static_cast<uint16_t>(100 + n)));
    ASSERT_TRUE(saveSupplyConfiguration(file("six.pscfg")).complete());

    ASSERT_TRUE(freshSupply("16:0-5"));
    moduleFileIo.readOutputUserData = true;
    // With fileChannel 0, each device channel reads the file channel of its own number.
    moduleFileIo.fileChannel = 0; // MATCHING
    TransferResult r = readSupplyConfiguration(file("six.pscfg"), {1, 3});
    EXPECT_TRUE(r.complete());
    EXPECT_EQ(r.done, (std::vector<int>{1, 3}));
    EXPECT_TRUE(logged("configOutputNumber U3 -> realOutputNumber U3"));
    // Only the requested channels 1 and 3 change; the others keep the fresh supply's 0.
    const std::vector<int> matching = {0, 101, 0, 103, 0, 0};
    for (int n = 0; n < 6; ++n)
        EXPECT_EQ(channelTable.channel[n].userData().maxTimeout, matching[n]) << n;

    // fileChannel holds the file channel plus one, so 6 reads U5 into every requested channel.
    // Channels 0 to 2 get 105, and channel 3 keeps the 103 of the read before.
    moduleFileIo.fileChannel = 6; // file channel 5
    r = readSupplyConfiguration(file("six.pscfg"), {0, 1, 2});
    EXPECT_TRUE(r.complete());
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(channelTable.channel[n].userData().maxTimeout, 105) << n;
    EXPECT_EQ(channelTable.channel[3].userData().maxTimeout, 103);

    // A channel the file lacks and a channel the supply lacks fail; a file that is not there
    // copies nothing.
    moduleFileIo.fileChannel = 0;
    // Eight device channels against a six-channel file. Channel 5 copies, 6 has no U6 in the file,
    // and 9 is not on the supply.
    ASSERT_TRUE(freshSupply("16:0-7"));
    r = readSupplyConfiguration(file("six.pscfg"), {5, 6, 9});
    EXPECT_FALSE(r.complete());
    EXPECT_EQ(r.done, (std::vector<int>{5}));
    EXPECT_EQ(r.failed, (std::vector<int>{6, 9}));
    r = readSupplyConfiguration(file("none.pscfg"), {0});
    // A file that cannot be opened lists no channel as done or as failed.
    EXPECT_FALSE(r.fileOk);
    EXPECT_TRUE(r.done.empty() && r.failed.empty());
    EXPECT_NE(r.error.find("No such file"), std::string::npos);
}

// Channel 0's idGroup 0 is refused by the setter, so that channel counts as partial rather than
// failed. One message box names the field and its error code.
TEST_F(Transfer, ARefusedValueMakesTheCopyPartial)
{
    ASSERT_TRUE(freshSupply("16:0-1"));
    writeText("refused.pscfg",
              "<PsConfig><Output><U0><User idGroup=\"0\"/></U0><U1><User idGroup=\"9\"/></U1></Output></PsConfig>");
    moduleFileIo.readOutputUserData = true;
    const TransferResult r = readSupplyConfiguration(file("refused.pscfg"), {0, 1});
    EXPECT_EQ(r.partial, (std::vector<int>{0})); // group 0 is out of the channel's range
    EXPECT_EQ(r.done, (std::vector<int>{1}));
    ASSERT_EQ(hooks.boxes.size(), 1u);
    EXPECT_EQ(hooks.boxes[0].caption, "MODULE_USER_CONFIG::idGroup: Error Code 0x3");
}

TEST_F(Transfer, ASaveThatCannotReadEveryChannelKeepsTheOldFile)
{
    telosim::SimulatedSupply* supply = freshSupply("16:0-3");
    ASSERT_TRUE(supply);
    writeText("keep.pscfg", "old");
    int calls = 0;
    // The callback sees done counting 1, 2, … out of 4. Returning false once done reaches 2
    // cancels the save, and the file still holds "old".
    TransferResult r = saveSupplyConfiguration(file("keep.pscfg"), [&](int done, int total) {
        EXPECT_EQ(total, 4);
        EXPECT_EQ(done, ++calls);
        return done < 2;
    });
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(readText(file("keep.pscfg")), "old");

    telosim::Faults faults;
    // With every reply dropped, no channel can be read, so all four are listed as failed and the
    // old file is not replaced.
    faults.dropReplies = 1000;
    supply->setFaults(faults);
    hooks.cancelAfterRounds = 1;
    r = saveSupplyConfiguration(file("keep.pscfg"));
    EXPECT_FALSE(r.fileOk);
    EXPECT_EQ(r.failed.size(), 4u);
    EXPECT_NE(r.error.find("could not be read"), std::string::npos);
    EXPECT_EQ(readText(file("keep.pscfg")), "old");
}

} // namespace
