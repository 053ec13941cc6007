/*
 * Keeps each series as a fixed-length sample array with the newest value at index 0, plus a count
 * of received samples that bounds the statistics, drawing and export. chooseAxis rounds a range
 * outward to ten steps of 1, 2 or 5 times a power of ten. graphLayout and sampleX/sampleY turn a
 * client size into pixel positions. GRAPH_WINDOW bundles four series with an optional time column,
 * which addTime keeps as long as the first series.
 */
#include "display/GraphSeries.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// A negative point count is clamped to 0, which turns addSample and setSample into no-ops.
GRAPH_SERIES::GRAPH_SERIES(int points, std::string seriesName, int seriesLine, COLORREF seriesColour)
    : colour(seriesColour), count(points > 0 ? points : 0), sample(static_cast<size_t>(count), 0.0),
      name(std::move(seriesName)), line(seriesLine)
{
}

void GRAPH_SERIES::addSample(double value)
{
    if (count == 0)
        return;
    // Shifts every value one place toward the end, so the oldest value is overwritten and lost;
    // received stops growing at count.
    std::move_backward(sample.begin(), sample.end() - 1, sample.end());
    sample[0] = value;
    if (received < count)
        ++received;
}

void GRAPH_SERIES::setSample(int i, double value)
{
    if (i < 0 || i >= count)
        return;
    sample[static_cast<size_t>(i)] = value;
    // Writing point 9 into a fresh series makes points 0 to 9 count as received, including any
    // still at 0.
    if (received < i + 1)
        received = i + 1;
}

void GRAPH_SERIES::updateStatistics()
{
    if (received == 0) {
        minimum = maximum = mean = peakToPeak = rms = lowerBound = upperBound = 0;
        return;
    }
    double lo = sample[0], hi = sample[0], sum = 0, squares = 0;
    for (int i = 0; i < received; ++i) {
        const double v = sample[static_cast<size_t>(i)];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        sum += v;
        squares += v * v;
    }
    minimum = lo;
    maximum = hi;
    mean = sum / received;
    peakToPeak = hi - lo;
    rms = std::sqrt(squares / received);
    lowerBound = lo;
    upperBound = hi;
}

std::string GRAPH_SERIES::statisticsText() const
{
    char text[512];
    std::snprintf(text, sizeof text, "%s:\tMin: %#.5lg\tMax: %#.5lg\tMean:%#.5lg\tPkPk: %#.5lg\tRMS: %#.5lg",
                  name.c_str(), minimum, maximum, mean, peakToPeak, rms);
    return text;
}

bool chooseAxis(double lo, double hi, double& bottom, double& top)
{
    bottom = top = 0;
    if (!(hi - lo != 0) || !std::isfinite(lo) || !std::isfinite(hi))
        return false;
    // Example: lo 0.3 and hi 2.7 give f = 0.1. Steps 0.1 and 0.2 reach only 1.0 and 2.0, so step
    // 0.5 gives the axis 0 ... 5.
    const double f = std::pow(10.0, std::floor(std::log10(std::fabs(hi - lo))) - 1);
    static const double factors[] = {1, 2, 5};
    for (double decade = f;; decade *= 10) {
        for (double factor : factors) {
            const double s = decade * factor;
            double g = lo - std::fmod(lo, 5 * s);
            // Below zero the remainder is negative and g lands above lo: step down until the axis
            // starts at or below the lowest value.
            while (g > lo)
                g -= s;
            const double h = g + 10 * s;
            if (h >= hi) {
                bottom = g;
                top = h;
                return true;
            }
        }
        if (!std::isfinite(decade))
            return false;
    }
}

GraphLayout graphLayout(int width, int height, int labelWidth, int textHeight)
{
    GraphLayout layout;
    layout.width = width;
    layout.height = height;
    // The frame's left edge is at least 69 pixels, or 7 pixels past the widest label: an 80-pixel
    // label gives 87.
    layout.left = std::max(graphMargin + 64, labelWidth + 2 + graphMargin);
    layout.step = std::max(graphLineStep, textHeight);
    // Four rows of statistics and the margins below the frame: 82 pixels with the classic rows.
    layout.bottom = height - 4 * layout.step - 2 * graphMargin;
    return layout;
}

int sampleX(int i, int count, const GraphLayout& layout)
{
    if (count < 2)
        return layout.left;
    // Unsigned arithmetic, as the window's coordinates are computed.
    const unsigned span = static_cast<unsigned>(std::max(0, layout.width - graphMargin - layout.left));
    // Example: width 900 with left 69 leaves a span of 826, so point 300 of 601 lands at 826 × 300
    // / 600 + 69 = 482.
    return static_cast<int>(span * static_cast<unsigned>(i) / static_cast<unsigned>(count - 1)) + layout.left;
}

int sampleY(double value, double bottom, double top, const GraphLayout& layout)
{
    const double y = layout.bottom - (value - bottom) * (layout.bottom - graphMargin) / (top - bottom);
    // Clamps to ±1e6 so that a huge value, or one from top equal to bottom, cannot overflow the
    // int conversion; NaN fails the first test and gives -1000000.
    if (!(y > -1e6))
        return -1000000;
    if (!(y < 1e6))
        return 1000000;
    return static_cast<int>(y); // truncated toward zero
}

int sampleX(int i, int count, int width)
{
    return sampleX(i, count, graphLayout(width, 0));
}

int sampleY(double value, double bottom, double top, int height)
{
    return sampleY(value, bottom, top, graphLayout(0, height));
}

GRAPH_WINDOW::GRAPH_WINDOW(int points)
    : series{GRAPH_SERIES(points, "uSense", 0, 0x0000FF), GRAPH_SERIES(points, "uModul", 1, 0x00C000),
             GRAPH_SERIES(points, "iModul", 2, 0xFF0000), GRAPH_SERIES(points, "Y3", 3, 0x000000)}
{
}

void GRAPH_WINDOW::addTime(double seconds)
{
    // The time column is reset to zeros whenever its length differs from the first series', so it
    // follows the series' point count.
    if (time.size() != series[0].sample.size())
        time.assign(series[0].sample.size(), 0.0);
    if (time.empty())
        return;
    std::move_backward(time.begin(), time.end() - 1, time.end());
    time[0] = seconds;
    if (timesReceived < static_cast<int>(time.size()))
        ++timesReceived;
}

GRAPH_WINDOW makeScopeGraph()
{
    GRAPH_WINDOW graph(graphPoints);
    // Only named columns go into the timed CSV; Y3 has none and is left out.
    graph.timed = true;
    graph.series[0].column = "usense_V";
    graph.series[1].column = "umodule_V";
    graph.series[2].column = "current_A";
    return graph;
}

std::string scopeTitle(int points, double seconds)
{
    char text[128];
    std::snprintf(text, sizeof text, "YKR Signals, %d Points, total time %f s", points, seconds);
    return text;
}

std::string graphCsv(const GRAPH_WINDOW& graph)
{
    char value[32];
    auto number = [&](double v) {
        std::snprintf(value, sizeof value, "%.9g", v);
        return std::string(value);
    };
    if (graph.timed) {
        // The columns are fed together with the time: the rows are the samples all of them hold.
        std::string out = "time_s";
        // Rows are limited to the fewest received values among the time and the exported columns,
        // so each line has a value in every column.
        int rows = graph.timesReceived;
        for (const GRAPH_SERIES& s : graph.series) {
            if (s.column.empty())
                continue;
            out += ',' + s.column;
            rows = std::min(rows, s.received);
        }
        out += '\n';
        // Walks from the highest index down, since index 0 holds the newest sample, so the file
        // runs oldest first.
        for (int i = rows - 1; i >= 0; --i) {
            out += number(graph.time[static_cast<size_t>(i)]);
            for (const GRAPH_SERIES& s : graph.series)
                if (!s.column.empty())
                    out += ',' + number(s.sample[static_cast<size_t>(i)]);
            out += '\n';
        }
        return out;
    }

    std::string out = "point";
    for (const GRAPH_SERIES& s : graph.series) {
        // Names may hold commas ("Z1 Zeit (ZTV, korrigiert)"): quoted, quotes doubled.
        out += ",\"";
        for (char c : s.name)
            out += c == '"' ? std::string("\"\"") : std::string(1, c);
        out += '"';
    }
    out += '\n';
    int points = 0;
    for (const GRAPH_SERIES& s : graph.series)
        points = std::max(points, std::min(s.received, s.count));
    for (int i = 0; i < points; ++i) {
        out += std::to_string(i);
        for (const GRAPH_SERIES& s : graph.series) {
            out += ',';
            if (i < s.received && i < s.count)
                out += number(s.sample[static_cast<size_t>(i)]);
        }
        out += '\n';
    }
    return out;
}
