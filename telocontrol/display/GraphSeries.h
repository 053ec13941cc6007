#pragma once
// The data of the graph windows: series of samples with their statistics, the axis that rounds a
// plot range outward, and where each sample goes in a window of a given client size. The
// drawing itself is the window's (GraphWindow.h); this part has no widgets.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A GDI colour value: 0x00BBGGRR.
using COLORREF = uint32_t;

struct GRAPH_SERIES {
    GRAPH_SERIES(int points, std::string name, int line, COLORREF colour);

    COLORREF colour;
    int count;                  // points
    std::vector<double> sample; // newest first; all 0 at creation
    std::string name;
    // Heading of the series' column in a timed CSV file, with its unit ("usense_V"); a series
    // without one is left out of that file.
    std::string column;
    int line; // 0 ... 3, the row of its texts
    // Samples that hold received values (the newest ones, from index 0). Only these are counted,
    // drawn and exported: the zeros of a new window were never measured.
    int received = 0;

    double minimum = 0, maximum = 0, mean = 0, peakToPeak = 0, rms = 0;
    double lowerBound = 0, upperBound = 0; // the plot range

    // Moves every sample one place up (the oldest drops out) and stores the value at index 0.
    void addSample(double value);
    // Overwrites point i (a trace fills its series by index); i beyond the points is ignored.
    void setSample(int i, double value);
    // The five statistics and the plot range (minimum ... maximum) over the received samples;
    // all 0 while nothing was received.
    void updateStatistics();
    // "%s:\tMin: ...\tMax: ...\tMean:...\tPkPk: ...\tRMS: ..."
    std::string statisticsText() const;
};

// The axis for a plot range lo ... hi: steps f, 2f, 5f, 10f, 20f, 50f, ... with
// f = 10^(floor(log10(hi - lo)) - 1); the first step s whose axis g ... g + 10s, g at a multiple
// of 5s not above lo, reaches hi. False (and 0 ... 0) when hi equals lo.
bool chooseAxis(double lo, double hi, double& bottom, double& top);

constexpr int graphMargin = 5;
constexpr int graphLineStep = 18; // rows of the statistics lines and of the axis labels

// Where the parts of a graph go in a client area. With labels up to 62 pixels wide and text up
// to 18 pixels high it is the classic layout: the frame from (69, 5) to (width - 5, height - 82),
// four statistics lines 18 pixels apart below it, each series' axis labels in a row of their own
// (its top at y = 18 × line, its bottom 18 × (4 - line) above the frame's bottom + 5). Wider
// labels move the frame's left edge to the right and taller text spreads the rows, so that no
// label is cut and no two overlap.
struct GraphLayout {
    int width = 0, height = 0;
    int left = 69;            // the frame's left edge; the axis labels end 5 pixels before it
    int bottom = 0;           // the frame's bottom edge (the axis bottom)
    int step = graphLineStep; // distance of the text rows
    int statisticsY(int line) const { return bottom + graphMargin + step * line; }
    int axisTopY(int line) const { return step * line; }
    int axisBottomY(int line) const { return bottom + graphMargin - step * (4 - line); }
    // The smallest client size in which the label rows above and below do not meet.
    int minimumHeight() const { return 12 * step + 2 * graphMargin; }
};
GraphLayout graphLayout(int width, int height, int labelWidth = 0, int textHeight = 0);

// Where sample i of `count` goes: x from the frame's left edge (the newest) to width - 5 (the
// oldest), y from the frame's bottom (the axis bottom) up to 5 (its top).
int sampleX(int i, int count, const GraphLayout& layout);
int sampleY(double value, double bottom, double top, const GraphLayout& layout);
// The same in the classic layout of a width x height client area.
int sampleX(int i, int count, int width);
int sampleY(double value, double bottom, double top, int height);

constexpr int graphPoints = 600;
constexpr double graphSeconds = 60.0;

// The window's data: four series, created on first use and kept while the window comes and goes.
struct GRAPH_WINDOW {
    explicit GRAPH_WINDOW(int points);
    std::array<GRAPH_SERIES, 4> series;
    // A timed graph (the scope) notes when each sample was taken, in seconds since its first
    // sample, newest first like the samples.
    bool timed = false;
    std::vector<double> time;
    int timesReceived = 0;
    void addTime(double seconds);
};

// The scope's four series: "uSense" red, "uModul" green, "iModul" blue, "Y3" black.
GRAPH_WINDOW makeScopeGraph();
// "YKR Signals, %d Points, total time %f s"
std::string scopeTitle(int points, double seconds);

// The received samples as CSV, each value with 9 significant digits. A timed graph: the header
// "time_s" and the series' columns ("time_s,usense_V,umodule_V,current_A"), then one line per
// sample, oldest first, with its time since the first sample. Otherwise (a trace): the header
// "point" and the series names, then one line per point from point 0; a series leaves the
// points it did not receive empty.
std::string graphCsv(const GRAPH_WINDOW& graph);
