/*
 * Runs and decodes a channel's synchronisation trace. TraceRun keeps a local copy of the block
 * header: start() reads it and re-arms the trace when it is idle or already read, and poll()
 * refreshes only its count. finish() then reads the whole block, marks it read by writing 0xFFFF
 * to the count, and decodes the samples into the graph. runTrace drives these three steps, with
 * the caller supplying the sleep and cancel checks.
 */
#include "display/Trace.h"

#include "link/ChannelAccess.h"
#include "link/FrameProtocol.h"

#include <cstdio>
#include <cstring>

namespace
{

uint32_t get32(const uint8_t* p)
{
    // Little-endian assembly: bytes 01 02 00 00 give 0x0201 = 513.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int16_t getSigned16(const uint8_t* p)
{
    // The two bytes are joined unsigned, then reinterpreted as two's complement: FF FF gives -1.
    return static_cast<int16_t>(uint16_t(p[0] | p[1] << 8));
}

// The block's header from its first bytes (little-endian on the wire).
void decodeHeader(const uint8_t* bytes, TRACE_BLOCK& block)
{
    block.traceKind = bytes[0];
    block.status = bytes[1];
    block.count = static_cast<uint16_t>(bytes[2] | bytes[3] << 8);
}

// Names for series 0 to 3, in the order the four arrays lie in a kind 3 block.
const char* const syncNames[4] = {"T1 Zeit (ZHB)", "Z1 Zeit (ZTV, korrigiert)", "Korrekturwert von Z1",
                                  "phaseDifference"};

} // namespace

std::string traceTitle(int values)
{
    char text[64];
    std::snprintf(text, sizeof text, "ZTVSE Trace Sync (%d Values)", values);
    return text;
}

GRAPH_WINDOW makeTraceGraph()
{
    GRAPH_WINDOW graph(traceValues);
    for (int i = 0; i < 4; ++i)
        graph.series[size_t(i)].name = syncNames[i];
    return graph;
}

bool fillTraceSeries(const TRACE_BLOCK& block, const CHANNEL_BASE& channel, GRAPH_WINDOW& graph)
{
    // The samples are read byte by byte, so decoding does not depend on the host's byte order.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&block);
    if (block.traceKind == traceKindSync) {
        // Four arrays of 70 32-bit values from byte 4: two unsigned, two signed.
        for (int s = 0; s < 4; ++s) {
            GRAPH_SERIES& series = graph.series[size_t(s)];
            // Each array is 70 × 4 = 280 bytes, so series 2 starts at byte 4 + 560 = 564.
            const uint8_t* array = bytes + 4 + 280 * s;
            for (int i = 0; i < 70 && i < series.count; ++i) {
                const uint32_t raw = get32(array + 4 * i);
                // Series 2 and 3 are signed: raw 0xFFFFFFFE becomes -2 there, but 4294967294 in
                // series 0 and 1.
                series.setSample(i, s < 2 ? double(raw) : double(static_cast<int32_t>(raw)));
            }
        }
    } else if (block.traceKind == 1 || block.traceKind == 2) {
        // Three arrays of 180 signed 16-bit values from byte 16: sense voltage, module voltage,
        // current; kind 1 holds raw values.
        for (int s = 0; s < 3; ++s) {
            GRAPH_SERIES& series = graph.series[size_t(s)];
            // Each array is 180 × 2 = 360 bytes, so series 2 starts at byte 16 + 720 = 736.
            const uint8_t* array = bytes + 16 + 360 * s;
            for (int i = 0; i < 180 && i < series.count; ++i) {
                const int raw = getSigned16(array + 2 * i);
                double value = raw;
                if (block.traceKind == 1)
                    value = s < 2 ? channel.toVolts(raw) : channel.toAmperes(raw);
                series.setSample(i, value);
            }
        }
    } else {
        return false;
    }
    // Runs over every series, including one that this kind did not fill.
    for (GRAPH_SERIES& series : graph.series)
        series.updateStatistics();
    return true;
}

// The channel number is cut to 7 bits before it is turned into a module.
TraceRun::TraceRun(int channel) : module(channelModule(static_cast<unsigned>(channel) & 0x7F)) {}

bool TraceRun::start()
{
    uint8_t bytes[4] = {};
    if (readBytes(module, traceAddress, 0, bytes, 4) != 4) {
        char text[128];
        std::snprintf(text, sizeof text, "Trace: channel U%d does not answer.", channel());
        message = text;
        return false;
    }
    decodeHeader(bytes, header);
    const bool idle = header.traceKind == 0;
    // Kind 1 to 3 with count 0xFFFF is the mark that finish() leaves behind.
    const bool read = header.traceKind >= 1 && header.traceKind <= 3 && header.count == traceCountRead;
    if (idle || read) {
        // Kind 3 with status and count 0 arms a new trace; the local header is set to match, so
        // count() is 0 without another read.
        const uint8_t arm[4] = {traceKindSync, 0, 0, 0};
        if (writeBytes(module, traceAddress, 0, arm, 4) != 4) {
            char text[128];
            std::snprintf(text, sizeof text, "Trace: channel U%d could not be armed.", channel());
            message = text;
            return false;
        }
        header.traceKind = traceKindSync;
        header.status = 0;
        header.count = 0;
    }
    // False also means armed or still recording; in that case message stays empty.
    return header.count >= traceValues && header.count != traceCountRead;
}

bool TraceRun::poll()
{
    uint8_t bytes[2];
    // Offset 2 reads only the count field.
    if (readBytes(module, traceAddress, 2, bytes, 2) == 2)
        header.count = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    return header.count >= traceValues && header.count != traceCountRead;
}

bool TraceRun::finish(GRAPH_WINDOW& graph)
{
    TRACE_BLOCK read{};
    // The 1124 bytes travel as 141 chunks of at most 8 bytes.
    if (readBytes(module, traceAddress, 0, reinterpret_cast<uint8_t*>(&read), sizeof read) != int(sizeof read)) {
        char text[128];
        std::snprintf(text, sizeof text, "Trace: the trace of channel U%d could not be read.", channel());
        message = text;
        return false;
    }
    // The header as the channel sent it, little-endian.
    decodeHeader(reinterpret_cast<const uint8_t*>(&read), read);
    block = read;
    const uint8_t mark[2] = {0xFF, 0xFF};
    // The result of the mark write is not checked; finish() still returns true.
    writeBytes(module, traceAddress, 2, mark, 2);
    fillTraceSeries(block, channelTable.channel[channel()], graph);
    return true;
}

int runTrace(TraceRun& run, GRAPH_WINDOW& graph, const std::function<bool()>& cancelled,
             const std::function<void(std::chrono::milliseconds)>& sleep, std::chrono::milliseconds limit,
             std::string* text)
{
    auto say = [&](const std::string& message) {
        if (text)
            *text = message;
    };
    // False with no error means the trace is not yet complete, so the wait follows.
    if (!run.start() && !run.error().empty()) {
        say(run.error());
        return 1;
    }
    std::chrono::milliseconds waited{0};
    // An already full, unread trace skips the wait.
    bool complete = run.count() >= traceValues && run.count() != traceCountRead;
    while (!complete) {
        if (cancelled && cancelled()) {
            say("Trace cancelled; the trace was not read.");
            return 2;
        }
        // The limit is checked before each sleep: with 10 s and 500 ms, at most 20 polls are made.
        if (waited >= limit) {
            char message[160];
            std::snprintf(message, sizeof message,
                          "The trace of channel U%d did not complete within %lld s (%u of %d values).", run.channel(),
                          static_cast<long long>(limit.count() / 1000), unsigned(run.count()), traceValues);
            say(message);
            return 3;
        }
        sleep(tracePollInterval);
        waited += tracePollInterval;
        complete = run.poll();
    }
    if (!run.finish(graph)) {
        say(run.error());
        return 1;
    }
    return 0;
}
