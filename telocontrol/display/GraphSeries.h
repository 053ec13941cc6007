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
    int line; // 0 ... 3, the row of its texts
    // Samples that hold received values (the newest ones, from index 0); the statistics cover
    // these only, so that the zeros of a new window do not count.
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

// Where sample i of `count` goes in a client area of width x height (margin 5): x from 69 (the
// newest) to width - 5 (the oldest), y from height - 82 (the axis bottom) up to 5 (its top).
int sampleX(int i, int count, int width);
int sampleY(double value, double bottom, double top, int height);

constexpr int graphMargin = 5;
constexpr int graphPoints = 600;
constexpr double graphSeconds = 60.0;

// The window's data: four series, created on first use and kept while the window comes and goes.
struct GRAPH_WINDOW {
    explicit GRAPH_WINDOW(int points);
    std::array<GRAPH_SERIES, 4> series;
};

// The scope's four series: "uSense" red, "uModul" green, "iModul" blue, "Y3" black.
GRAPH_WINDOW makeScopeGraph();
// "YKR Signals, %d Points, total time %f s"
std::string scopeTitle(int points, double seconds);

// The samples as CSV: a header line with the series names, then one line per point, newest
// first, each value with 9 significant digits.
std::string graphCsv(const GRAPH_WINDOW& graph);
