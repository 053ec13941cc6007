// The module search against the simulated supply: both strategies, the slot counts, the
// progress titles and the "No Modules found" question.

#include "../link/LinkTestSupport.h"

#include "base/CommandLine.h"
#include "channels/ModuleSearch.h"

#include <algorithm>

namespace
{

class ModuleSearch : public LinkFixture
{
protected:
    // Slots whose test was announced in the title, in order.
    std::vector<int> testedSlots() const
    {
        std::vector<int> slots;
        for (const auto& title : hooks.titles) {
            int found = 0, slot = 0;
            const auto at = title.find("Search channels: ");
            if (at != std::string::npos &&
                std::sscanf(title.c_str() + at + 17, "%d found, testing %d", &found, &slot) == 2)
                slots.push_back(slot);
        }
        return slots;
    }
    static std::vector<int> range(int first, int last)
    {
        std::vector<int> v;
        for (int i = first; i <= last; ++i)
            v.push_back(i);
        return v;
    }
    static std::vector<int> presentSlots()
    {
        std::vector<int> v;
        for (int i = 0; i < channelCount; ++i) {
            if (channelTable.channel[i].present())
                v.push_back(i);
        }
        return v;
    }
};

TEST_F(ModuleSearch, CacheStrategyFindsChannelsAndReadsThem)
{
    ASSERT_TRUE(connectSimulated("16:3,5,9"));
    EXPECT_EQ(searchSlotCount(), 12);
    EXPECT_EQ(searchModules(), 3);
    EXPECT_EQ(presentSlots(), (std::vector<int>{3, 5, 9}));
    EXPECT_EQ(testedSlots(), range(0, 11));
    EXPECT_EQ(selectedChannel, 3);
    const YKR& ch = channelTable.channel[5];
    EXPECT_EQ(ch.idModule, 5);
    EXPECT_EQ(ch.slotSerial, 1005);
    EXPECT_EQ(ch.systemData().serialNumber, 1005u);
    EXPECT_NE(ch.firmwareData().name[0], '!');
    EXPECT_NE(std::find(hooks.titles.begin(), hooks.titles.end(),
                        "TELOcontrol --> KV740(SIM0001): Search channels: 3 found, reading 9"),
              hooks.titles.end());
    EXPECT_TRUE(hooks.boxes.empty());
}

TEST_F(ModuleSearch, CachedSerialZeroIsNotFound)
{
    auto options = *telosim::SupplyOptions::parse("16:0-2");
    options.firstChannelSerial = 0; // channel 0 has serial number 0
    ASSERT_TRUE(connectSimulated(options));
    EXPECT_EQ(searchModules(), 2);
    EXPECT_EQ(presentSlots(), (std::vector<int>{1, 2}));
    EXPECT_EQ(selectedChannel, 1);
}

TEST_F(ModuleSearch, SlotCountsAndStrategies)
{
    struct Case {
        const char* spec;
        uint32_t flags; // added to the default word
        std::vector<int> tested, found;
        bool asked;
    } cases[] = {
        {"16:0-11", CMD_SEARCH_8, range(0, 7), range(0, 7), false},
        {"17:2,7", 0, range(0, 11), {2, 7}, false},
        // Slots 12-126 lie beyond the cache and are asked directly.
        {"16:0,11,12,126", CMD_SEARCH_ALL, range(0, 126), {0, 11, 12, 126}, false},
        {"16:4,8", CMD_SEARCH_DIRECT, range(0, 11), {4, 8}, false},
        {"18:0,50,126", 0, range(0, 126), {0, 50, 126}, false},
        {"18:none", 0, range(0, 126), {}, false},
        {"18:0-20", CMD_SEARCH_8, range(0, 7), range(0, 7), false},
        {"21:0-3", CMD_SEARCH_ALL, {}, {}, false},
        {"22:0-3", 0, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        TearDown();
        hooks = LinkUiHooks{};
        SetUp();
        fCmdLine |= c.flags;
        ASSERT_TRUE(connectSimulated(c.spec));
        EXPECT_EQ(searchModules(), static_cast<int>(c.found.size()));
        EXPECT_EQ(testedSlots(), c.tested);
        EXPECT_EQ(presentSlots(), c.found);
        EXPECT_EQ(hooks.boxes.empty(), !c.asked);
        EXPECT_EQ(selectedChannel, c.found.empty() ? -1 : c.found.front());
        // The probe's bit is given back.
        EXPECT_EQ(fCmdLine & CMD_MEASURE_DIRECT, deviceType == 18 ? CMD_MEASURE_DIRECT : 0u);
    }
}

TEST_F(ModuleSearch, NothingFoundAsksAbortRetryIgnore)
{
    ASSERT_TRUE(connectSimulated("16:none"));
    hooks.answers = {IDRETRY, IDIGNORE};
    EXPECT_EQ(searchModules(), 0);
    ASSERT_EQ(hooks.boxes.size(), 2u);
    EXPECT_EQ(hooks.boxes[0].text,
              "No Modules found. This is OK if you want to program new firmware. Click IGNORE in this situation.");
    EXPECT_EQ(hooks.boxes[0].caption, "");
    EXPECT_EQ(hooks.boxes[0].buttons, MsgButtons::AbortRetryIgnore);
    EXPECT_EQ(hooks.boxes[0].icon, MsgIcon::Information);
    EXPECT_EQ(testedSlots().size(), 24u); // searched twice

    hooks.answers = {IDABORT};
    EXPECT_EQ(searchModules(), -1);
}

TEST_F(ModuleSearch, SilentLineEndsTheSlotLoopAndKeepsWhatWasFound)
{
    auto* supply = connectSimulated("16:0-11");
    ASSERT_TRUE(supply);
    // Slots 0 and 1 answer; from the third probe on every reply is damaged, and the operator
    // presses CANCEL in the dialog.
    struct Watch : LinkUiHooks {
        std::function<void(const std::string&)> onTitle;
        void setWindowTitle(const std::string& title) override
        {
            LinkUiHooks::setWindowTitle(title);
            if (onTitle)
                onTitle(title);
        }
    } watch;
    watch.cancelAfterRounds = 1;
    watch.onTitle = [&](const std::string& title) {
        if (title.find("testing 2") != std::string::npos) {
            telosim::Faults faults;
            faults.corruptReplies = 1000;
            supply->setFaults(faults);
        }
    };
    setUiHooks(&watch);
    EXPECT_EQ(searchModules(), 2);
    EXPECT_EQ(presentSlots(), (std::vector<int>{0, 1}));
    // The found channels' reads fail too; their records show the read error.
    EXPECT_EQ(std::string(channelTable.channel[0].firmwareData().name), "! Read Error !");
    EXPECT_EQ(watch.dialogShows, 1);
}

} // namespace

namespace
{

// -sa on a 12-slot controller: the channels beyond its slots are measured and switched through
// the channel itself, as the controller serves no cache for them.
TEST_F(ModuleSearch, ChannelsBeyondTheControllersSlotsArePolledAndSwitched)
{
    auto* supply = connectSimulated("16:0,20,126");
    ASSERT_TRUE(supply);
    fCmdLine |= CMD_SEARCH_ALL;
    ASSERT_EQ(searchModules(), 3);
    const uint32_t refusedInTheSearch = moduleReadErrors; // the empty slots beyond the controller's
    for (int slot : {20, 126}) {
        SCOPED_TRACE(slot);
        EXPECT_TRUE(pollChannel(slot));
        EXPECT_TRUE(channelTable.channel[slot].answering());
        EXPECT_EQ(moduleReadErrors, refusedInTheSearch);
        EXPECT_TRUE(toggleChannel(slot)); // off: switches on
        EXPECT_TRUE(supply->channelState(slot).status & STATUS_ON);
        EXPECT_TRUE(pollChannel(slot));
        EXPECT_TRUE(channelTable.channel[slot].measureData().status & STATUS_ON);
        EXPECT_TRUE(toggleChannel(slot)); // the poll saw it on: switches off
        EXPECT_FALSE(supply->channelState(slot).status & STATUS_ON);
    }
    EXPECT_EQ(readRetries, 0u);
}

} // namespace
