#pragma once
// Measurement records for long runs: one record per channel per poll, written as CSV or JSON
// lines with the same names (the CSV header's columns are the keys of every JSON line, in the
// same order) and each field in one form in both. A channel whose poll got no answer is recorded
// as "no answer", one that refused it as "refused", both without values; a terminal voltage or
// temperature that the channel reports only as in order or failed is written as OK or FAIL,
// never as a number.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class YKR;

struct MeasurementRecord {
    std::chrono::system_clock::time_point time;
    std::string supply; // the supply's USB serial number
    int channel = 0;
    bool answered = false; // false: the poll failed and nothing below holds
    bool refused = false;  // the poll failed because the supply refused it (it did answer)
    double senseVoltage = 0;
    // Empty when the device type has no terminal voltage; else a number, "OK" or "FAIL".
    std::optional<double> terminalVoltage;
    const char* terminalState = nullptr; // "OK" / "FAIL" when the channel sent no number
    double current = 0;
    std::optional<int> temperature;
    const char* temperatureState = nullptr; // "OK" / "FAIL" when the channel sent no number
    uint16_t status = 0;
};

// The record of a channel that was just polled; `answered` is the poll's outcome, `refused`
// whether a failed poll was refused rather than left without answer.
// `hasTerminalVoltage`: the device type measures the terminal voltage (KV740, CRIX).
MeasurementRecord measurementRecord(const YKR& channel, bool answered, const std::string& supply,
                                    bool hasTerminalVoltage, std::chrono::system_clock::time_point time,
                                    bool refused = false);
// The state column: "ok", "no answer" or "refused".
const char* recordStateText(const MeasurementRecord& record);

// The meanings of the set bits of a status word, lowest bit first ("output on", ...).
std::vector<const char*> statusFlagWords(uint16_t status);

// UTC in ISO 8601 with milliseconds: 2026-03-01T12:00:00.250Z.
std::string isoTime(std::chrono::system_clock::time_point time);
// The shortest decimal text that reads back as the same double.
std::string numberText(double value);

enum class RecordFormat { Csv, Jsonl };

// The CSV header line and the lines of records (each with its line feed). The status word is a
// decimal number and the flags are words ("; " between them in CSV, a list in JSON); on is 1 or 0.
std::string csvHeader();
std::string csvLine(const MeasurementRecord& record);
std::string jsonLine(const MeasurementRecord& record);
std::string recordLine(RecordFormat format, const MeasurementRecord& record);

// A label value of the exposition format: backslash, double quote and line feed escaped.
std::string metricLabelValue(const std::string& text);
