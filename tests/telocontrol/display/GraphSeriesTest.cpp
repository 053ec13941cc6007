// The graph series: samples, statistics, the axis that rounds the plot range outward, and the
// coordinates of the drawing.

#include "display/GraphSeries.h"

#include <gtest/gtest.h>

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

    GRAPH_WINDOW two(2);
    two.series[3].name = "a, \"b\"";
    two.series[0].addSample(1.5);
    const std::string csv = graphCsv(two);
    EXPECT_EQ(csv, "point,\"uSense\",\"uModul\",\"iModul\",\"a, \"\"b\"\"\"\n0,1.5,0,0,0\n1,0,0,0,0\n");
}

} // namespace
