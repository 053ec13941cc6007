// The graph series: samples, statistics, the axis that rounds the plot range outward, and the
// coordinates of the drawing.

#include "display/GraphSeries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{

TEST(GraphAxis, RoundsThePlotRangeOutward)
{
    struct Case {
        double lo, hi, bottom, top;
    } cases[] = {
        {0, 1, 0, 1},               // step 0.1
        {12.3, 12.7, 12.25, 12.75}, // step 0.05
        {-1, 1, -1, 1},             // step 0.2
        {0.001, 0.0095, 0, 0.01},   // step 0.001
        {-0.33, 0.2, -0.4, 0.6},    // below zero: the axis still starts below the lowest value
        {100, 250, 100, 300},       // step 20
    };
    for (const Case& c : cases) {
        double bottom = 99, top = 99;
        ASSERT_TRUE(chooseAxis(c.lo, c.hi, bottom, top)) << c.lo << " " << c.hi;
        EXPECT_NEAR(bottom, c.bottom, 1e-9) << c.lo << " " << c.hi;
        EXPECT_NEAR(top, c.top, 1e-9) << c.lo << " " << c.hi;
        EXPECT_LE(bottom, c.lo);
        EXPECT_GE(top, c.hi);
    }
    double bottom = 1, top = 1;
    EXPECT_FALSE(chooseAxis(5, 5, bottom, top)); // a flat signal: no axis
    EXPECT_EQ(bottom, 0);
    EXPECT_EQ(top, 0);
}

TEST(GraphSeries, SamplesShiftAndStatisticsCoverWhatWasReceived)
{
    GRAPH_SERIES s(600, "uSense", 0, 0x0000FF);
    s.updateStatistics();
    EXPECT_EQ(s.upperBound, 0); // nothing yet: all 0, no curve
    for (double v : {1.0, 2.0, 3.0, 4.0})
        s.addSample(v);
    EXPECT_EQ(s.sample[0], 4);
    EXPECT_EQ(s.sample[3], 1);
    EXPECT_EQ(s.sample[4], 0);
    s.updateStatistics();
    EXPECT_EQ(s.minimum, 1);
    EXPECT_EQ(s.maximum, 4);
    EXPECT_DOUBLE_EQ(s.mean, 2.5);
    EXPECT_EQ(s.peakToPeak, 3);
    EXPECT_DOUBLE_EQ(s.rms, std::sqrt(30.0 / 4));
    EXPECT_EQ(s.lowerBound, 1);
    EXPECT_EQ(s.upperBound, 4);
    EXPECT_EQ(s.statisticsText(), "uSense:\tMin: 1.0000\tMax: 4.0000\tMean:2.5000\tPkPk: 3.0000\tRMS: 2.7386");

    // 601 samples: the oldest dropped out, the statistics cover 600.
    GRAPH_SERIES full(600, "x", 0, 0);
    for (int i = 0; i <= 600; ++i)
        full.addSample(i);
    full.updateStatistics();
    EXPECT_EQ(full.received, 600);
    EXPECT_EQ(full.minimum, 1);
    EXPECT_EQ(full.sample[599], 1);
}

TEST(GraphSeries, CoordinatesOfTheDrawing)
{
    // Newest at the frame's left edge, oldest at its right edge; axis bottom at H - 82, top at 5.
    EXPECT_EQ(sampleX(0, 600, 800), 69);
    EXPECT_EQ(sampleX(599, 600, 800), 795);
    EXPECT_EQ(sampleY(0, 0, 1, 500), 418);
    EXPECT_EQ(sampleY(1, 0, 1, 500), 5);
    EXPECT_EQ(sampleY(0.5, 0, 1, 500), 211); // 418 - 206.5, truncated
}

TEST(GraphSeries, ScopeSeriesTitleAndCsv)
{
    GRAPH_WINDOW g = makeScopeGraph();
    EXPECT_EQ(g.series[0].name, "uSense");
    EXPECT_EQ(g.series[0].colour, 0x0000FFu);
    EXPECT_EQ(g.series[1].name, "uModul");
    EXPECT_EQ(g.series[1].colour, 0x00C000u);
    EXPECT_EQ(g.series[2].name, "iModul");
    EXPECT_EQ(g.series[2].colour, 0xFF0000u);
    EXPECT_EQ(g.series[3].name, "Y3");
    EXPECT_EQ(g.series[3].count, 600);
    EXPECT_EQ(scopeTitle(600, 60.0), "YKR Signals, 600 Points, total time 60.000000 s");

    // A trace's file: points by index; what a series did not receive stays empty, never 0.
    GRAPH_WINDOW two(2);
    two.series[3].name = "a, \"b\"";
    two.series[0].addSample(1.5);
    EXPECT_EQ(graphCsv(two), "point,\"uSense\",\"uModul\",\"iModul\",\"a, \"\"b\"\"\"\n0,1.5,,,\n");
    EXPECT_EQ(graphCsv(GRAPH_WINDOW(70)), "point,\"uSense\",\"uModul\",\"iModul\",\"Y3\"\n");
}

// The scope's file holds the samples it took, oldest first, with their time and units; none of
// the zeros a new window starts with, and nothing of "Y3", which is never fed.
TEST(GraphSeries, ScopeCsvHoldsOnlyTheSamplesTaken)
{
    GRAPH_WINDOW g = makeScopeGraph();
    EXPECT_EQ(graphCsv(g), "time_s,usense_V,umodule_V,current_A\n");
    const double samples[][4] = {
        {0, 12.5, 12.75, 0.25}, {0.1, 12.5078125, 12.7578125, 0.2509765625}, {0.2, 0, -0.5, 1e-6}};
    for (const auto& s : samples) {
        g.addTime(s[0]);
        for (int i = 0; i < 3; ++i)
            g.series[size_t(i)].addSample(s[i + 1]);
    }
    EXPECT_EQ(graphCsv(g), "time_s,usense_V,umodule_V,current_A\n"
                           "0,12.5,12.75,0.25\n"
                           "0.1,12.5078125,12.7578125,0.250976562\n"
                           "0.2,0,-0.5,1e-06\n");
    // A full buffer: the 600 newest of 700 samples, the oldest first.
    GRAPH_WINDOW full = makeScopeGraph();
    for (int k = 0; k < 700; ++k) {
        full.addTime(k * 0.1);
        for (int i = 0; i < 3; ++i)
            full.series[size_t(i)].addSample(k);
    }
    const std::string csv = graphCsv(full);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 601);
    EXPECT_EQ(csv.substr(0, csv.find('\n', 37) + 1), "time_s,usense_V,umodule_V,current_A\n10,100,100,100\n");
    EXPECT_EQ(csv.substr(csv.rfind('\n', csv.size() - 2) + 1), "69.9,699,699,699\n");
}

TEST(GraphSeries, LayoutKeepsLabelsWholeAndApart)
{
    // Labels and text that fit: the classic coordinates.
    GraphLayout classic = graphLayout(800, 500, 60, 16);
    EXPECT_EQ(classic.left, 69);
    EXPECT_EQ(classic.bottom, 418);
    EXPECT_EQ(classic.axisTopY(2), 36);
    EXPECT_EQ(classic.axisBottomY(0), 500 + 0 - 149); // H + 18 * line - a - 144
    EXPECT_EQ(classic.axisBottomY(3), 500 + 54 - 149);
    EXPECT_EQ(classic.statisticsY(1), 500 + 18 - 77); // H + 18 * line - a - 72
    // A label of 80 pixels ("1.0000e+06" of a trace) moves the frame, and the curve with it.
    GraphLayout wide = graphLayout(800, 500, 80, 16);
    EXPECT_EQ(wide.left, 87);
    EXPECT_EQ(sampleX(0, 70, wide), 87);
    EXPECT_EQ(sampleX(69, 70, wide), 795);
    // Text taller than 18 pixels spreads the rows; the frame's bottom makes room for them.
    for (int text = 10; text <= 32; ++text) {
        for (int height : {0, 50, 200}) {
            GraphLayout l = graphLayout(900, 0, 40, text);
            l = graphLayout(900, l.minimumHeight() + height, 40, text);
            SCOPED_TRACE(testing::Message() << "text " << text << " height " << l.height);
            for (int line = 0; line < 4; ++line) {
                EXPECT_GE(l.axisTopY(line + 1) - l.axisTopY(line), text);
                EXPECT_GE(l.axisBottomY(line) - l.axisTopY(3), text); // below every top label
                EXPECT_LE(l.axisBottomY(line) + text, l.bottom + graphMargin);
                EXPECT_GE(l.statisticsY(line), l.bottom);
                EXPECT_LE(l.statisticsY(line) + text, l.height);
            }
            EXPECT_EQ(sampleY(1, 0, 1, l), graphMargin);
            EXPECT_EQ(sampleY(0, 0, 1, l), l.bottom);
        }
    }
}

} // namespace
