#pragma once
// The synchronisation trace of a channel: the channel records into its TRACE_BLOCK while the
// program waits, then the program reads the whole block at once, marks it as read and shows it
// in a graph window of 70 points per series.
//
// The wait is bounded and can be cancelled: a trace that does not complete in time ends with a
// message, and the block is then not marked as read.

#include "channels/ChannelRecords.h"
#include "display/GraphSeries.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// 1124 bytes at channel address 0xF000, little-endian.
struct TRACE_BLOCK {
    uint8_t traceKind; // 0 idle; 3 synchronisation; 1 and 2 signal traces
    uint8_t status;    // 0 good
    uint16_t count;    // values recorded so far; 0xFFFF = read by the program
    uint8_t samples[1120];
};
static_assert(sizeof(TRACE_BLOCK) == 1124);

constexpr uint32_t traceAddress = 0xF000;
constexpr int traceValues = 70; // the expected value count
constexpr uint16_t traceCountRead = 0xFFFF;
constexpr uint8_t traceKindSync = 3;
constexpr auto tracePollInterval = std::chrono::milliseconds(500);
constexpr auto traceTimeLimit = std::chrono::seconds(10);

// "ZTVSE Trace Sync (%d Values)"
std::string traceTitle(int values);
// The trace window's data: 70 points per series, named after the four arrays of kind 3.
GRAPH_WINDOW makeTraceGraph();

// Decodes a block into the series by its kind: kind 3 the four arrays of 70 32-bit values;
// kinds 1 and 2 three arrays of 180 signed 16-bit values (kind 1 raw, converted with the
// channel's exponents); a series takes at most its points. Then updates the statistics of the
// four. Returns false (series untouched) for another kind.
bool fillTraceSeries(const TRACE_BLOCK& block, const CHANNEL_BASE& channel, GRAPH_WINDOW& graph);

// One run for a channel, step by step, so that a window can keep working between the reads.
class TraceRun
{
public:
    explicit TraceRun(int channel);

    // Reads the first 4 bytes; arms the trace when it is idle or was read. False when the
    // channel did not answer (error() says so).
    bool start();
    // Reads the count again; true once the trace is complete. A failed read leaves the count.
    bool poll();
    // Reads the whole block, marks it as read and fills the series. False when the block could
    // not be read (nothing is marked then).
    bool finish(GRAPH_WINDOW& graph);

    int channel() const { return module & 0x7F; }
    uint16_t count() const { return header.count; }
    // A status other than 0, as the block reported it in finish() (0 otherwise).
    uint8_t status() const { return block.status; }
    const std::string& error() const { return message; }

private:
    uint8_t module;
    TRACE_BLOCK header{};
    TRACE_BLOCK block{};
    std::string message;
};

// The whole run as one call: start, wait (poll every tracePollInterval through `sleep`, at most
// `limit`, stopping when `cancelled` says so), finish. Returns 0 done, 1 the channel did not
// answer, 2 cancelled, 3 not complete within the limit; `text` holds the message for 1 to 3.
int runTrace(TraceRun& run, GRAPH_WINDOW& graph, const std::function<bool()>& cancelled,
             const std::function<void(std::chrono::milliseconds)>& sleep,
             std::chrono::milliseconds limit = traceTimeLimit, std::string* text = nullptr);
