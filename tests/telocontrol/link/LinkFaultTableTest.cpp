// Faults of the line at many points of a module search and a poll: whatever the simulated
// supply does to one reply (late, short, spoilt, lost), the records the host ends up with hold
// exactly what the supply holds. Run in process and through a pseudo terminal, where a late
// reply really arrives after the host's flush.

#include "LinkTestSupport.h"

#include "channels/ModuleSearch.h"
#include "link/FrameProtocol.h"
#include "supply/TerminalServer.h"

#include <cstring>
#include <thread>

namespace
{

enum class Fault { Late, LateTwice, Short, Corrupt, Drop };

const char* faultName(Fault fault)
{
    switch (fault) {
    case Fault::Late: return "late";
    case Fault::LateTwice: return "late twice";
    case Fault::Short: return "short";
    case Fault::Corrupt: return "corrupt";
    case Fault::Drop: return "drop";
    }
    return "?";
}

telosim::Faults faultAt(Fault fault, int position)
{
    telosim::Faults faults;
    faults.faultsAfter = position;
    // A late reply is held back until the host asks again, that is after its time-out fired,
    // however long the host was kept from running; it then arrives after the host's flush.
    faults.holdLateReplies = true;
    switch (fault) {
    case Fault::Late: faults.lateReplies = 1; break;
    case Fault::LateTwice: faults.lateReplies = 2; break;
    case Fault::Short: faults.shortReplies = 1; break;
    case Fault::Corrupt: faults.corruptReplies = 1; break;
    case Fault::Drop: faults.dropReplies = 1; break;
    }
    return faults;
}

// Request positions of the search and poll below (6 channels of a 12-slot controller): 0-11
// the cache probes, 12-125 the configuration and firmware reads (19 exchanges per channel),
// 126-143 the poll (block 0, block 1, status words per channel).
constexpr int positions[] = {0, 5, 11, 12, 40, 125, 126, 127, 131, 143};
const std::vector<int> presentChannels = {0, 1, 2, 3, 4, 5};

// A supply behind a pseudo terminal, served from a thread of this test.
class TerminalSupply
{
public:
    explicit TerminalSupply(const telosim::SupplyOptions& options) : supply(options), server(supply)
    {
        std::string error;
        opened = server.open(error);
        EXPECT_TRUE(opened) << error;
        if (opened)
            thread = std::thread([this] { server.serve(); });
    }
    ~TerminalSupply()
    {
        server.stop();
        if (thread.joinable())
            thread.join();
    }
    telosim::SimulatedSupply supply;
    telosim::TerminalServer server;
    bool opened = false;

private:
    std::thread thread;
};

struct FaultCase {
    bool terminal;
    Fault fault;
    bool trickle = false; // the line's timing, each reply byte delivered at its own time
};

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << (c.terminal ? "terminal, " : "in process, ") << (c.trickle ? "trickling, " : "") << faultName(c.fault);
}

class LinkFaultTable : public LinkFixture, public ::testing::WithParamInterface<FaultCase>
{
protected:
    // A frozen supply (manual clock) whose even channels are on and settled, so that every
    // value the host reads has one right answer.
    telosim::SimulatedSupply* connectSupply()
    {
        auto options = telosim::SupplyOptions::parse("16:0-5:FAULTS");
        options->manualClock = true;
        options->lineTiming = options->trickle = GetParam().trickle;
        telosim::SimulatedSupply* supply = nullptr;
        if (GetParam().terminal) {
            terminal = std::make_unique<TerminalSupply>(*options);
            if (!terminal->opened || !connect({usbx::makeTtyDevice(terminal->server.path(), 16, "FAULTS")}))
                return nullptr;
            supply = &terminal->supply;
        } else {
            supply = connectSimulated(*options);
        }
        if (!supply)
            return nullptr;
        for (unsigned n : {0u, 2u, 4u})
            EXPECT_EQ(sendCommandWord(channelModule(n), COMMAND_WORD_ON), 2);
        for (int step = 0; step < 300; ++step)
            supply->advanceClock(std::chrono::milliseconds(100));
        return supply;
    }

    // What a user of the program runs: the search, then one poll of every channel.
    void searchAndPoll()
    {
        resetChannelTable();
        selectedChannel = -1;
        ASSERT_EQ(searchModules(), static_cast<int>(presentChannels.size()));
        for (int slot = 0; slot < channelCount; ++slot)
            if (channelTable.channel[slot].present())
                pollChannel(slot);
    }

    // Counts the values that differ from the supply's own; every mismatch is also reported.
    int wrongValues(telosim::SimulatedSupply& supply)
    {
        int wrong = 0;
        auto compare = [&](const char* what, int n, const void* host, const void* device, size_t size) {
            if (std::memcmp(host, device, size) != 0) {
                ++wrong;
                ADD_FAILURE() << what << " of channel " << n << " differs from the supply's";
            }
        };
        for (int n = 0; n < channelCount; ++n) {
            const YKR& host = channelTable.channel[n];
            const telosim::ChannelState device = supply.channelState(n);
            if (host.present() != device.present) {
                ++wrong;
                ADD_FAILURE() << "slot " << n << (host.present() ? " listed but empty" : " present but not listed");
                continue;
            }
            if (!device.present)
                continue;
            if (host.slotSerial != static_cast<int32_t>(device.serialNumber)) {
                ++wrong;
                ADD_FAILURE() << "serial number of channel " << n;
            }
            compare("system configuration", n, &host.systemData(), device.systemConfig, 64);
            compare("user configuration", n, &host.userData(), device.userConfig, 64);
            compare("firmware identity", n, &host.firmwareData(), device.firmware, 20);
            // Blocks 0 and 1, as the poll reads them.
            compare("measurement", n, &host.measureData(), device.measurement, 16);
        }
        return wrong;
    }

    std::unique_ptr<TerminalSupply> terminal;
};

TEST_P(LinkFaultTable, NoWrongValueWhereverTheFaultFalls)
{
    telosim::SimulatedSupply* supply = connectSupply();
    ASSERT_TRUE(supply);
    // The reference run: no fault, every value right.
    const uint64_t before = supply->requestCount();
    const uint32_t retriesBefore = readRetries;
    searchAndPoll();
    // A host held up past its time-out asks again; that is no fault of the table's.
    ASSERT_EQ(supply->requestCount() - before - (readRetries - retriesBefore), 144u)
        << "the positions above assume 144 exchanges";
    ASSERT_EQ(wrongValues(*supply), 0);

    for (int position : positions) {
        SCOPED_TRACE(std::string(faultName(GetParam().fault)) + " reply at request " + std::to_string(position));
        const uint32_t failedBefore = readRetries + writeErrors;
        supply->setFaults(faultAt(GetParam().fault, position));
        searchAndPoll();
        EXPECT_EQ(wrongValues(*supply), 0);
        // The fault was met and cost a retry; it was not taken as an answer.
        EXPECT_GT(readRetries + writeErrors, failedBefore);
        EXPECT_EQ(hooks.dialogShows, 0);
        // The silent budget is for the whole run; renew it for the next position.
        resetLinkState();
    }
}

std::string caseName(const ::testing::TestParamInfo<FaultCase>& info)
{
    std::string name = std::string(info.param.terminal ? "Terminal_" : "InProcess_") +
                       (info.param.trickle ? "Trickle_" : "") + faultName(info.param.fault);
    for (char& c : name)
        if (c == ' ')
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Faults, LinkFaultTable,
                         ::testing::Values(FaultCase{false, Fault::Late}, FaultCase{false, Fault::LateTwice},
                                           FaultCase{false, Fault::Short}, FaultCase{false, Fault::Corrupt},
                                           FaultCase{false, Fault::Drop}, FaultCase{true, Fault::Late},
                                           FaultCase{true, Fault::LateTwice}, FaultCase{true, Fault::Short},
                                           FaultCase{true, Fault::Corrupt}, FaultCase{true, Fault::Drop},
                                           FaultCase{true, Fault::Late, true}, FaultCase{true, Fault::Short, true}),
                         caseName);

// A reply that answers another request is a failed exchange even with a valid check byte.
TEST_F(LinkFixture, ReplyForAnotherModuleOrAddressIsRetried)
{
    struct Case {
        const char* what;
        std::function<Bytes(const Bytes&)> wrong;
    } cases[] = {
        {"module byte",
         [](const Bytes& r) {
             return withCheck({static_cast<uint8_t>(r[0] ^ 1), 0x0E, r[2], r[3], r[4], 1, 2});
         }},
        {"address echo",
         [](const Bytes& r) {
             return withCheck({r[0], 0x0E, static_cast<uint8_t>(r[2] + 4), r[3], r[4], 1, 2});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        closeUsbLink();
        resetLinkState();
        int calls = 0;
        auto device = std::make_shared<ScriptedDevice>(deviceStrings("MATCH"), [&](const Bytes& request) {
            return ++calls == 1 ? c.wrong(request)
                                : withCheck({request[0], 0x0E, request[2], request[3], request[4], 7, 8});
        });
        ASSERT_TRUE(connect({device}));
        uint8_t buffer[2] = {};
        EXPECT_EQ(readMemory(0xFF, CMD_READ, 0x9022, buffer, 2), 2);
        EXPECT_EQ(buffer[0], 7);
        EXPECT_EQ(readRetries, 1u);
        EXPECT_EQ(device->requests.size(), 2u);
    }
}

} // namespace
