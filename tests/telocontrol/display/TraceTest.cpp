// The trace against the simulated supply's trace buffer: arming, the bounded wait, the read-out,
// the mark, and the series by trace kind.

#include "LinkTestSupport.h"

#include "channels/ModuleSearch.h"
#include "display/Trace.h"
#include "link/FrameProtocol.h"

#include <cstring>

namespace
{

using namespace std::chrono_literals;

// Each test gets a fresh simulated supply whose clock only moves when the test or a trace wait
// advances it, so how long a trace takes depends on the steps asked for and not on the machine's
// speed.
class TraceTest : public LinkFixture
{
protected:
    // Set in SetUp; run() advances this supply's clock while a trace is waited for.
    telosim::SimulatedSupply* supply = nullptr;

    void SetUp() override
    {
        LinkFixture::SetUp();
        auto options = telosim::SupplyOptions::parse("16:0-3");
        options->manualClock = true;
        supply = connectSimulated(*options);
        ASSERT_TRUE(supply);
        // The four modules found here are what channelModule() later resolves a channel to, so the
        // search has to finish before any header read or write.
        ASSERT_EQ(searchModules(), 4);
    }
    // The wait's sleep moves the supply's clock instead of the test's.
    int run(int channel, GRAPH_WINDOW& graph, std::function<bool()> cancelled = {},
            std::chrono::milliseconds limit = traceTimeLimit, std::string* text = nullptr)
    {
        TraceRun trace(channel);
        // The result is what runTrace returns: 0 when the trace was read, 3 when the limit ran out
        // and 2 when cancelled returned true, as the tests below show.
        return runTrace(
            trace, graph, cancelled, [this](std::chrono::milliseconds step) { supply->advanceClock(step); }, limit,
            text);
    }
    // Reads the first four bytes of the channel's trace buffer: byte 0 holds the trace kind and
    // bytes 2 and 3 hold the count, low byte first (h[2] | h[3] << 8).
    Bytes header(int channel)
    {
        uint8_t bytes[4] = {};
        EXPECT_EQ(readBytes(channelModule(channel), traceAddress, 0, bytes, 4), 4);
        return Bytes(bytes, bytes + 4);
    }
};

TEST_F(TraceTest, IdleChannelIsArmedWaitedForReadAndMarked)
{
    EXPECT_EQ(header(1), (Bytes{0, 0, 0, 0}));
    GRAPH_WINDOW graph = makeTraceGraph();
    EXPECT_EQ(run(1, graph), 0);
    // Kind 3 with count 0xFFFF is how a read trace is left, which the next test relies on to arm
    // it again.
    EXPECT_EQ(header(1), (Bytes{3, 0, 0xFF, 0xFF})); // marked as read
    for (const GRAPH_SERIES& s : graph.series)
        EXPECT_EQ(s.received, 70) << s.name;
    const GRAPH_SERIES& t1 = graph.series[0];
    EXPECT_GT(t1.sample[1], t1.sample[0]); // the ZHB timer runs
    // The 70 timer samples lie 10000 apart, so the first and last differ by (70 - 1) * 10000 =
    // 690000.
    EXPECT_EQ(t1.maximum - t1.minimum, 69 * 10000.0);
    EXPECT_LT(graph.series[3].minimum, 0); // signed values stay signed
    EXPECT_EQ(graph.series[1].name, "Z1 Zeit (ZTV, korrigiert)");
    EXPECT_EQ(traceTitle(70), "ZTVSE Trace Sync (70 Values)");
}

TEST_F(TraceTest, ReadTraceIsReArmedAndTwoRunsShowTheSecondCapture)
{
    GRAPH_WINDOW graph = makeTraceGraph();
    ASSERT_EQ(run(2, graph), 0);
    const double firstStart = graph.series[0].sample[0];
    // Left in kind 3 with count 0xFFFF: armed again, and waited for.
    ASSERT_EQ(run(2, graph), 0);
    // The second capture starts only after the whole first one (69 steps of 10000), so the run
    // read new data and not the old buffer again.
    EXPECT_GT(graph.series[0].sample[0], firstStart + 69 * 10000.0);
    EXPECT_EQ(graph.series[0].received, 70);
}

TEST_F(TraceTest, StatusIsReportedAndTheSamplesShownAllTheSame)
{
    telosim::TraceSettings settings;
    settings.status = 0x12;
    // A nonzero status (0x12 here) does not stop the read-out; the status is only passed through
    // to trace.status().
    supply->setTrace(0, settings);
    TraceRun trace(0);
    GRAPH_WINDOW graph = makeTraceGraph();
    EXPECT_EQ(runTrace(trace, graph, {}, [this](auto step) { supply->advanceClock(step); }), 0);
    EXPECT_EQ(trace.status(), 0x12);
    EXPECT_EQ(graph.series[0].received, 70);
}

TEST_F(TraceTest, NeverCompletingTraceEndsAtTheLimitOrOnCancelAndIsNotMarked)
{
    telosim::TraceSettings never;
    never.never = true;
    supply->setTrace(3, never);
    GRAPH_WINDOW graph = makeTraceGraph();
    std::string text;
    EXPECT_EQ(run(3, graph, {}, 3s, &text), 3);
    EXPECT_EQ(text, "The trace of channel U3 did not complete within 3 s (35 of 70 values).");
    Bytes h = header(3);
    EXPECT_EQ(h[0], 3);
    // The count is not 0xFFFF, so the trace that did not complete was not marked as read.
    EXPECT_NE(h[2] | h[3] << 8, 0xFFFF);
    EXPECT_EQ(graph.series[0].received, 0); // nothing shown

    int polls = 0;
    // cancelled returns true on its third call, which gives result 2 and the message below.
    EXPECT_EQ(run(
                  3, graph, [&] { return ++polls > 2; }, traceTimeLimit, &text),
              2);
    EXPECT_EQ(text, "Trace cancelled; the trace was not read.");
    h = header(3);
    EXPECT_NE(h[2] | h[3] << 8, 0xFFFF);
}

TEST_F(TraceTest, SignalTraceOfKindOneIsConvertedAndLeavesTheFourthSeries)
{
    GRAPH_WINDOW graph = makeTraceGraph();
    // This value must survive the run: a kind 1 trace does not touch the fourth series.
    graph.series[3].setSample(0, 42);
    sendCommandWord(channelModule(1), COMMAND_WORD_ON);
    // The channel is on and two seconds have passed on the supply's clock, so its sensed voltage
    // is above 1 V before the trace is armed.
    supply->advanceClock(2s);
    // The channel is told to record its signals (kind 1, count 0).
    const uint8_t arm[4] = {1, 0, 0, 0};
    ASSERT_EQ(writeBytes(channelModule(1), traceAddress, 0, arm, 4), 4);
    ASSERT_EQ(run(1, graph), 0);
    const double volts = supply->channelState(1).senseVolts;
    EXPECT_GT(volts, 1.0);
    // Kind 1 samples are converted to volts: the first and the last sample both agree with the
    // supply's sensed voltage to within 0.01.
    EXPECT_NEAR(graph.series[0].sample[0], volts, 0.01);
    EXPECT_NEAR(graph.series[0].sample[69], volts, 0.01);
    EXPECT_EQ(graph.series[0].received, 70);
    EXPECT_EQ(graph.series[3].sample[0], 42);
    EXPECT_EQ(graph.series[3].received, 1);
}

TEST(TraceBlock, KindTwoIsShownAsItIsAndOtherKindsChangeNothing)
{
    TRACE_BLOCK block{};
    block.traceKind = 2;
    for (int i = 0; i < 180; ++i) {
        const int16_t v = int16_t(-i);
        // The samples written are 0, -1, -2 ... -179, so sample 69 is -69 and that is also the
        // smallest of the 70 shown.
        std::memcpy(block.samples + 12 + 2 * i, &v, 2); // byte 16 of the block
    }
    GRAPH_WINDOW graph = makeTraceGraph();
    YKR& channel = channelTable.channel[5];
    ASSERT_TRUE(fillTraceSeries(block, channel, graph));
    EXPECT_EQ(graph.series[0].sample[69], -69);
    EXPECT_EQ(graph.series[0].minimum, -69);
    block.traceKind = 4;
    graph.series[0].setSample(0, 7);
    // For kind 4, fillTraceSeries returns false and leaves the graph as it was, so the 7 set just
    // before is still there.
    EXPECT_FALSE(fillTraceSeries(block, channel, graph));
    EXPECT_EQ(graph.series[0].sample[0], 7);
}

} // namespace
