/*
 * Turns one channel's poll result into a MeasurementRecord and writes it as a CSV line or a JSON
 * line with the same fields. measurementRecord converts the raw values, replaces the two reserved
 * raw codes with OK or FAIL states, and escapes the supply text. The line writers format the time
 * as ISO UTC with milliseconds, numbers in their shortest round-trip form, and the status word as
 * its flag names. An unanswered record keeps only time, supply, channel and state, and leaves
 * every value column empty or null. metricLabelValue escapes text for a metric label.
 */
#include "display/MeasurementLog.h"

#include "channels/ChannelRecords.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace
{

// Raw terminal voltage and temperature values that are no measurement: the channel reports the
// supervised value as in order or as failed.
constexpr int16_t RAW_OK = -32768;
constexpr int16_t RAW_FAIL = 32767;

// Indexed by status bit: bit 0 is "output on" and bit 15 is "temperature too high".
const char* const flagWords[16] = {
    "output on",
    "voltage rising",
    "voltage falling",
    "current limit active",
    "inhibit",
    "reserved status flag",
    "internally synchronised",
    "self test failed",
    "communication timeout",
    "reserved error flag",
    "power too high",
    "sense voltage too low",
    "sense voltage too high",
    "terminal voltage too high",
    "current too high",
    "temperature too high",
};

// Bytes outside printable ASCII become \xNN, so that every format carries the serial unchanged
// in meaning and a device cannot break a line, a quote or a terminal.
std::string printableText(const std::string& text)
{
    std::string out;
    for (const unsigned char c : text) {
        // Backslash is escaped too, so a literal \x41 in the serial cannot be mistaken for an
        // escaped byte.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string csvField(const std::string& text)
{
    // Quoted only when needed: a text with a comma, quote, CR or LF is wrapped in quotes with each
    // quote doubled, so a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + '"';
}

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + '"';
}

std::string flagsText(uint16_t status)
{
    std::string text;
    // Flag names are joined with "; ", lowest bit first; for example, status 0x0011 gives "output
    // on; inhibit".
    for (const char* word : statusFlagWords(status)) {
        if (!text.empty())
            text += "; ";
        text += word;
    }
    return text;
}

// A terminal voltage or temperature as written: the number, OK / FAIL, or nothing.
std::string optionalText(const std::optional<double>& value, const char* state)
{
    // A state (OK or FAIL) wins over the value, and a missing value gives an empty field.
    if (state)
        return state;
    return value ? numberText(*value) : std::string();
}

std::string optionalJson(const std::optional<double>& value, const char* state)
{
    if (state)
        return jsonString(state);
    // In JSON a state is a quoted string and a missing value is null, so temperature_C may hold a
    // number, "OK", "FAIL" or null.
    return value ? numberText(*value) : "null";
}

std::optional<double> temperatureValue(const MeasurementRecord& r)
{
    if (!r.temperature)
        return std::nullopt;
    return static_cast<double>(*r.temperature);
}

} // namespace

std::vector<const char*> statusFlagWords(uint16_t status)
{
    std::vector<const char*> words;
    for (int bit = 0; bit < 16; ++bit) {
        if (status & (1u << bit))
            words.push_back(flagWords[bit]);
    }
    return words;
}

MeasurementRecord measurementRecord(const YKR& channel, bool answered, const std::string& supply,
                                    bool hasTerminalVoltage, std::chrono::system_clock::time_point time, bool refused)
{
    MeasurementRecord r;
    r.time = time;
    r.supply = printableText(supply);
    // Only the low byte of idModule is kept as the channel number.
    r.channel = channel.idModule & 0xFF;
    r.answered = answered;
    // refused is kept only for an unanswered record; an answered one is always "ok".
    r.refused = !answered && refused;
    if (!answered)
        return r;
    const MODULE_MEASURE_DATA& m = channel.measureData();
    r.senseVoltage = channel.toVolts(m.uSense);
    r.current = channel.toAmperes(m.iModule);
    // A channel without terminal voltage leaves both terminalVoltage and terminalState unset,
    // written as an empty field or null.
    if (hasTerminalVoltage) {
        if (m.uModule == RAW_OK)
            r.terminalState = "OK";
        else if (m.uModule == RAW_FAIL)
            r.terminalState = "FAIL";
        else
            r.terminalVoltage = channel.toVolts(m.uModule);
    }
    if (m.temperature == RAW_OK)
        r.temperatureState = "OK";
    else if (m.temperature == RAW_FAIL)
        r.temperatureState = "FAIL";
    else
        r.temperature = m.temperature;
    r.status = m.status;
    return r;
}

std::string isoTime(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    // Truncates to whole milliseconds and then to seconds; the difference, 0 ... 999, is the
    // fraction, so 12:00:01.2345 gives .234.
    const auto ms = floor<milliseconds>(time);
    const auto seconds = floor<std::chrono::seconds>(ms);
    const std::time_t t = system_clock::to_time_t(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>((ms - seconds).count()));
    return text;
}

std::string numberText(double value)
{
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    // to_chars gives the shortest text that reads back as the same double, for example 0.1 as
    // "0.1"; on an error the text is "NaN".
    return error == std::errc() ? std::string(text, end) : std::string("NaN");
}

const char* recordStateText(const MeasurementRecord& r)
{
    return r.answered ? "ok" : r.refused ? "refused" : "no answer";
}

std::string csvHeader()
{
    return "time,supply,channel,state,sense_voltage_V,terminal_voltage_V,current_A,temperature_C,on,status,flags\n";
}

std::string csvLine(const MeasurementRecord& r)
{
    std::string line =
        isoTime(r.time) + ',' + csvField(r.supply) + ',' + std::to_string(r.channel) + ',' + recordStateText(r) + ',';
    // The state's trailing comma plus these six give the seven empty value columns of the header.
    if (!r.answered)
        return line + ",,,,,,\n";
    line += numberText(r.senseVoltage) + ',' + optionalText(r.terminalVoltage, r.terminalState) + ',' +
            numberText(r.current) + ',' + optionalText(temperatureValue(r), r.temperatureState) + ',' +
            ((r.status & STATUS_ON) ? "1" : "0") + ',' + std::to_string(r.status) + ',' + csvField(flagsText(r.status));
    return line + '\n';
}

// The keys are the CSV header's columns; a record without values has null in each of them.
std::string jsonLine(const MeasurementRecord& r)
{
    std::string line = "{\"time\":" + jsonString(isoTime(r.time)) + ",\"supply\":" + jsonString(r.supply) +
                       ",\"channel\":" + std::to_string(r.channel) + ",\"state\":" + jsonString(recordStateText(r));
    if (!r.answered)
        return line + ",\"sense_voltage_V\":null,\"terminal_voltage_V\":null,\"current_A\":null,"
                      "\"temperature_C\":null,\"on\":null,\"status\":null,\"flags\":null}\n";
    line += ",\"sense_voltage_V\":" + numberText(r.senseVoltage) +
            ",\"terminal_voltage_V\":" + optionalJson(r.terminalVoltage, r.terminalState) +
            ",\"current_A\":" + numberText(r.current) +
            ",\"temperature_C\":" + optionalJson(temperatureValue(r), r.temperatureState) +
            ",\"on\":" + ((r.status & STATUS_ON) ? "1" : "0") + ",\"status\":" + std::to_string(r.status) +
            ",\"flags\":[";
    bool first = true;
    for (const char* word : statusFlagWords(r.status)) {
        // flags is an array of the names, [] when no bit is set.
        line += (first ? "" : ",") + jsonString(word);
        first = false;
    }
    return line + "]}\n";
}

std::string recordLine(RecordFormat format, const MeasurementRecord& record)
{
    return format == RecordFormat::Csv ? csvLine(record) : jsonLine(record);
}

std::string metricLabelValue(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        // Backslash and quote gain a leading backslash and a newline becomes \n; all other
        // characters pass unchanged.
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}
