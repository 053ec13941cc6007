// A channel moved to another module id: the supply's channel first, then its record; refused
// for an id in use or no channel number, and left alone when the channel does not answer at its
// new id.

#include "../link/LinkTestSupport.h"

#include "channels/ChannelMove.h"
#include "channels/ChannelNotices.h"
#include "channels/ModuleSearch.h"

#include <set>

namespace
{

class ChannelMove : public LinkFixture, public ChannelNoticeListener
{
protected:
    void SetUp() override
    {
        LinkFixture::SetUp();
        supply = connectSimulated("16:0-3");
        ASSERT_TRUE(supply);
        ASSERT_EQ(searchModules(), 4);
        supply->clearWriteLog();
        addChannelNoticeListener(this);
    }
    void TearDown() override
    {
        removeChannelNoticeListener(this);
        LinkFixture::TearDown();
    }
    void channelChanged(int channel) override { noticed.insert(channel); }

    telosim::SimulatedSupply* supply = nullptr;
    std::set<int> noticed;
};

TEST_F(ChannelMove, ToAFreeIdMovesTheChannelAndItsRecord)
{
    const YKR before = channelTable.channel[2];
    EXPECT_TRUE(moveChannel(2, 9));
    EXPECT_TRUE(supply->channelState(9).present);
    EXPECT_FALSE(supply->channelState(2).present);
    const YKR& moved = channelTable.channel[9];
    EXPECT_TRUE(moved.present());
    EXPECT_EQ(moved.idModule, 9);
    EXPECT_EQ(moved.systemData().moduleId, 9);
    EXPECT_EQ(moved.systemData().serialNumber, 1002u);
    EXPECT_EQ(moved.userData().Unom, before.userData().Unom);
    EXPECT_FALSE(channelTable.channel[2].present());
    EXPECT_EQ(channelTable.channel[2].idModule, 255);
    EXPECT_EQ(noticed, (std::set<int>{2, 9}));
    EXPECT_TRUE(hooks.boxes.empty());
}

TEST_F(ChannelMove, RefusedOrUnansweredLeavesTheTable)
{
    const struct {
        int to;
        int errorReplies; // the read at the new id refused
        const char* box;  // the PrintBox's text, or the error box's caption
        bool sent;
    } cases[] = {
        {3, 0, "Module ID 3 is already used by module with serial number 1003", false},
        {127, 0, "Module ID 127 is not a channel number (0 ... 126)", false},
        {-1, 0, "Module ID -1 is not a channel number (0 ... 126)", false},
        {7, 1, "Module ID 7 could not be given to the module with serial number 1002", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        hooks.boxes.clear();
        noticed.clear();
        supply->clearWriteLog();
        if (c.errorReplies) {
            telosim::Faults faults;
            faults.errorStatus = c.errorReplies;
            faults.faultsAfter = 1; // the assignment itself goes through
            supply->setFaults(faults);
        }
        EXPECT_FALSE(moveChannel(2, c.to));
        ASSERT_EQ(hooks.boxes.size(), 1u);
        EXPECT_EQ(c.errorReplies ? hooks.boxes[0].caption : hooks.boxes[0].text, c.box);
        EXPECT_EQ(!supply->writeLog().empty(), c.sent);
        EXPECT_TRUE(channelTable.channel[2].present());
        EXPECT_EQ(channelTable.channel[2].idModule, 2);
        EXPECT_TRUE(noticed.empty());
    }
}

} // namespace
