#pragma once
// What the metrics endpoint of a supply's monitor serves, kept up to date record by record: each
// channel's last values as soon as it was read, its set points, limits and firmware, whether the
// supply answers, and figures about the monitoring itself (rounds, their durations, overruns,
// failed exchanges). The monitor writes, the endpoint's thread reads: every member is taken
// under one lock, and the text is made when it is asked for.

#include "display/MeasurementLog.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What the search read of a channel and the monitor does not read again.
struct ChannelSettings {
    int channel = 0;
    std::string firmware; // the firmware's name, printable
    std::string version;  // "a.b.c.d"
    std::optional<double> voltageSet, currentLimit;
    std::optional<int> temperatureLimit;
};
// `hasSetPoints`: the device type keeps the sense voltage and current limit in the user
// configuration (a VQZ keeps its gains there instead).
ChannelSettings channelSettings(const YKR& channel, bool hasSetPoints);

class SupplyMetrics
{
public:
    explicit SupplyMetrics(const std::string& supply);

    // The channels being monitored (replaces any earlier list).
    void setChannels(const std::vector<ChannelSettings>& channels);
    // Whether the supply answers. While it does not, every channel is shown as not up and
    // without values, whatever it answered before.
    void setAnswering(bool answering);
    // A channel's record, as soon as it was made.
    void record(const MeasurementRecord& record);
    // A round ended after `took`; `overran`: it took longer than the interval.
    void roundEnded(std::chrono::nanoseconds took, bool overran);
    // The link's counts of failed exchanges so far: without a valid reply, and refused.
    void setExchangeFailures(uint64_t noReply, uint64_t refused);

    // The exposition text (Prometheus text format 0.0.4).
    std::string text() const;

    // Upper bounds of the round duration histogram, in seconds.
    static constexpr std::array<double, 11> roundBuckets = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120};

private:
    mutable std::mutex mutex;
    std::string supplyLabel;
    bool answering = false;
    std::vector<ChannelSettings> channels;
    std::map<int, MeasurementRecord> last;
    uint64_t rounds = 0, overruns = 0;
    std::array<uint64_t, roundBuckets.size()> bucketCounts{};
    double roundSeconds = 0;
    uint64_t noReply = 0, refused = 0;
};
