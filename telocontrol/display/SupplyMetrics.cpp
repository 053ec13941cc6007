/*
 * Builds Prometheus exposition text for one supply. channelSettings turns what a channel's data
 * holds into fixed per-channel values. SupplyMetrics keeps the changing state under one mutex: the
 * answering flag, each channel's last record, round times in a cumulative histogram and the
 * exchange failure totals. text() writes each family's HELP and TYPE lines followed by its
 * samples, and leaves out a channel's measured values when its last record did not answer or the
 * supply is silent.
 */
#include "display/SupplyMetrics.h"

#include "channels/ChannelRecords.h"

#include <cstdio>
#include <cstring>

namespace
{

// A text of the device as a label value: bytes outside printable ASCII as \xNN, then escaped.
std::string deviceLabel(const char* text, size_t size)
{
    std::string out;
    // Stops at size or at the first NUL, so a name that fills the whole field needs no terminator.
    // A backslash is hex-coded as well, so a tab becomes \x09; quoting for the label happens
    // later, in metricLabelValue.
    for (size_t i = 0; i < size && text[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            // Room for a backslash, the x, two hex digits and the terminator.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

struct Family {
    const char* name;
    const char* type;
    const char* help;
};

void header(std::string& text, const Family& f)
{
    text += std::string("# HELP ") + f.name + ' ' + f.help + "\n# TYPE " + f.name + ' ' + f.type + '\n';
}

} // namespace

ChannelSettings channelSettings(const YKR& channel, bool hasSetPoints)
{
    ChannelSettings s;
    // Only the low byte of idModule becomes the channel label.
    s.channel = channel.idModule & 0xFF;
    const MODULE_FIRMWARE_DATA& f = channel.firmwareData();
    s.firmware = deviceLabel(f.name, sizeof f.name);
    // The version bytes are written from the highest index down, so {4, 3, 2, 1} becomes 1.2.3.4.
    s.version = std::to_string(f.version[3]) + '.' + std::to_string(f.version[2]) + '.' + std::to_string(f.version[1]) +
                '.' + std::to_string(f.version[0]);
    const MODULE_USER_CONFIG_DATA& u = channel.userData();
    // Without set points both optionals stay empty, and their families leave this channel out.
    if (hasSetPoints) {
        s.voltageSet = channel.toVolts(u.Unom);
        s.currentLimit = channel.toAmperes(u.Inom);
    }
    s.temperatureLimit = u.maxTemperature;
    return s;
}

// The supply label is escaped once here and reused in every sample.
SupplyMetrics::SupplyMetrics(const std::string& supply) : supplyLabel(metricLabelValue(supply)) {}

void SupplyMetrics::setChannels(const std::vector<ChannelSettings>& list)
{
    std::lock_guard lock(mutex);
    channels = list;
}

void SupplyMetrics::setAnswering(bool yes)
{
    std::lock_guard lock(mutex);
    answering = yes;
}

void SupplyMetrics::record(const MeasurementRecord& r)
{
    std::lock_guard lock(mutex);
    // Only the latest record of each channel is kept; a newer one replaces it.
    last[r.channel] = r;
}

void SupplyMetrics::roundEnded(std::chrono::nanoseconds took, bool overran)
{
    std::lock_guard lock(mutex);
    const double seconds = std::chrono::duration<double>(took).count();
    ++rounds;
    overruns += overran;
    roundSeconds += seconds;
    // The buckets are cumulative: a round counts in every bucket whose bound it does not exceed.
    // With bounds of 0.5 and 1 s, a 0.7 s round adds only to the 1 s bucket.
    for (size_t i = 0; i < roundBuckets.size(); ++i)
        bucketCounts[i] += seconds <= roundBuckets[i];
}

void SupplyMetrics::setExchangeFailures(uint64_t noReplyCount, uint64_t refusedCount)
{
    std::lock_guard lock(mutex);
    // The given totals replace the previous ones; they are not added to them.
    noReply = noReplyCount;
    refused = refusedCount;
}

std::string SupplyMetrics::text() const
{
    std::lock_guard lock(mutex);
    const std::string supply = "supply=\"" + supplyLabel + '"';
    std::string text;
    text.reserve(256 + channels.size() * 1100);

    header(text,
           {"telo_up", "gauge", "1 while the supply answers, 0 from its first unanswered poll until it answers again"});
    text += "telo_up{" + supply + "} " + (answering ? "1" : "0") + '\n';

    // Per channel: the last record while the supply answers.
    auto labelsOf = [&](int channel) { return supply + ",channel=\"" + std::to_string(channel) + '"'; };
    auto recordOf = [&](int channel) -> const MeasurementRecord* {
        // Values count only while the supply answers and the channel's last record answered;
        // otherwise the channel's value lines are left out and telo_channel_up shows 0.
        const auto found = last.find(channel);
        return answering && found != last.end() && found->second.answered ? &found->second : nullptr;
    };
    // The header is written even when no channel gives a value; a value function that returns
    // empty leaves that channel's line out.
    auto family = [&](const Family& f, auto value) {
        header(text, f);
        for (const ChannelSettings& c : channels) {
            const std::optional<std::string> v = value(c);
            if (v)
                text += std::string(f.name) + '{' + labelsOf(c.channel) + "} " + *v + '\n';
        }
    };
    family({"telo_channel_up", "gauge",
            "1 when the channel answered its last poll and the supply answers, else 0 (its values are then left out)"},
           [&](const ChannelSettings& c) { return std::optional<std::string>(recordOf(c.channel) ? "1" : "0"); });

    header(text, {"telo_channel_voltage_volts", "gauge",
                  "voltage of the channel at its sense lines (kind=sense) or its terminals (kind=terminal)"});
    // Written by hand because one channel can give two samples, told apart by kind. The terminal
    // sample appears only when the record holds a number rather than an OK or FAIL state.
    for (const ChannelSettings& c : channels) {
        if (const MeasurementRecord* r = recordOf(c.channel)) {
            text += "telo_channel_voltage_volts{" + labelsOf(c.channel) + ",kind=\"sense\"} " +
                    numberText(r->senseVoltage) + '\n';
            if (r->terminalVoltage)
                text += "telo_channel_voltage_volts{" + labelsOf(c.channel) + ",kind=\"terminal\"} " +
                        numberText(*r->terminalVoltage) + '\n';
        }
    }
    using Value = std::optional<std::string>;
    auto measured = [&](auto take) {
        // take is copied into the returned lambda because that lambda is called after measured has
        // returned; recordOf, captured by reference, lives until text() returns.
        return [&, take](const ChannelSettings& c) -> Value {
            const MeasurementRecord* r = recordOf(c.channel);
            return r ? take(*r) : Value();
        };
    };
    family({"telo_channel_current_amperes", "gauge", "output current of the channel"},
           measured([](const MeasurementRecord& r) { return Value(numberText(r.current)); }));
    family({"telo_channel_temperature_celsius", "gauge", "hot-spot temperature of the channel"},
           measured([](const MeasurementRecord& r) {
               // A temperature sent only as OK or FAIL has no number, so the channel gets no
               // sample.
               return r.temperature ? Value(std::to_string(*r.temperature)) : Value();
           }));
    family({"telo_channel_on", "gauge", "1 when the channel's output is on"},
           measured([](const MeasurementRecord& r) { return Value((r.status & STATUS_ON) ? "1" : "0"); }));
    family({"telo_channel_status", "gauge",
            "status word of the channel (bit 0 on, 1 rising, 2 falling, 3 current limit, 4 inhibit, 6 synchronised; "
            "bits 7-15 are failures: 7 self test, 8 timeout, 10-15 supervision; at or above 128 the channel is in an "
            "error state)"},
           measured([](const MeasurementRecord& r) { return Value(std::to_string(r.status)); }));

    // What the search read: set points, limits, firmware.
    family({"telo_channel_voltage_set_volts", "gauge", "sense voltage the channel is set to"},
           [](const ChannelSettings& c) { return c.voltageSet ? Value(numberText(*c.voltageSet)) : Value(); });
    // These families come from the settings, not from records, so they are written even while the
    // supply is silent.
    family({"telo_channel_current_limit_amperes", "gauge", "current limit the channel is set to"},
           [](const ChannelSettings& c) { return c.currentLimit ? Value(numberText(*c.currentLimit)) : Value(); });
    family(
        {"telo_channel_temperature_limit_celsius", "gauge", "temperature above which the channel's supervision acts"},
        [](const ChannelSettings& c) {
            return c.temperatureLimit ? Value(std::to_string(*c.temperatureLimit)) : Value();
        });
    header(text, {"telo_channel_info", "gauge", "firmware of the channel (always 1)"});
    // The version is built from numbers and dots, so only the firmware is escaped.
    for (const ChannelSettings& c : channels)
        text += "telo_channel_info{" + labelsOf(c.channel) + ",firmware=\"" + metricLabelValue(c.firmware) +
                "\",version=\"" + c.version + "\"} 1\n";

    // The monitoring itself.
    header(text, {"telo_poll_rounds_total", "counter", "poll rounds finished since the start"});
    text += "telo_poll_rounds_total{" + supply + "} " + std::to_string(rounds) + '\n';
    header(text, {"telo_poll_rounds_overrun_total", "counter", "poll rounds that took longer than the interval"});
    text += "telo_poll_rounds_overrun_total{" + supply + "} " + std::to_string(overruns) + '\n';
    header(text, {"telo_poll_round_duration_seconds", "histogram", "time a poll round took"});
    for (size_t i = 0; i < roundBuckets.size(); ++i)
        text += "telo_poll_round_duration_seconds_bucket{" + supply + ",le=\"" + numberText(roundBuckets[i]) + "\"} " +
                std::to_string(bucketCounts[i]) + '\n';
    // Every round falls under +Inf, so this bucket and the count both equal the number of rounds.
    text += "telo_poll_round_duration_seconds_bucket{" + supply + ",le=\"+Inf\"} " + std::to_string(rounds) + '\n';
    text += "telo_poll_round_duration_seconds_sum{" + supply + "} " + numberText(roundSeconds) + '\n';
    text += "telo_poll_round_duration_seconds_count{" + supply + "} " + std::to_string(rounds) + '\n';
    header(text, {"telo_exchanges_failed_total", "counter",
                  "exchanges with the supply that failed: without a valid reply (kind=no_reply, each try) or "
                  "refused by it (kind=refused)"});
    text += "telo_exchanges_failed_total{" + supply + ",kind=\"no_reply\"} " + std::to_string(noReply) + '\n';
    text += "telo_exchanges_failed_total{" + supply + ",kind=\"refused\"} " + std::to_string(refused) + '\n';
    return text;
}
