#include "dialogs/OutputConfigDialog.h"

#include "base/CommandLine.h"
#include "base/Globals.h"
#include "channels/ChannelRecords.h"
#include "dialogs/FieldText.h"
#include "dialogs/QtDialogHelpers.h"

#include <QString>
#include <QWidget>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace
{

// Raw values of the terminal voltage and the temperature that are no measurement: the channel
// reports a supervised value as in order or as failed.
constexpr int RAW_OK = -32768;
constexpr int RAW_FAIL = 32767;

// Sets a control's text only when it differs, so that a refresh after every poll does not reset
// a selection or the scroll position of a multi-line field.
void setStatusText(QWidget* dialog, int id, const char* format, ...) __attribute__((format(printf, 3, 4)));
void setStatusText(QWidget* dialog, int id, const char* format, ...)
{
    if (!dialogItem(dialog, id))
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    char current[1024];
    if (getItemText(dialog, id, current, sizeof current) >= 0 && std::string(current) == text)
        return;
    setItemTextF(dialog, id, "%s", text);
}

void append(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& text, const char* format, ...)
{
    char piece[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    text += piece;
}

std::string stateLine(uint16_t status)
{
    static const char* const states[] = {"OFF", "ON", "INHIBIT", "ILLEGAL"};
    std::string line = states[2 * ((status & STATUS_INHIBIT) ? 1 : 0) + ((status & STATUS_ON) ? 1 : 0)];
    if (status & STATUS_UP)
        line += ", Voltage rising";
    if (status & STATUS_DOWN)
        line += ", Voltage falling";
    if (status & STATUS_ILIMIT)
        line += ", Current Limit";
    return line;
}

std::string statusLines(const YKR& channel)
{
    static const struct {
        uint16_t bit;
        const char* line;
    } lines[] = {
        {STATUS_USENSE_MIN, "Sense Voltage too LOW\n"},      {STATUS_USENSE_MAX, "Sense Voltage too HIGH\n"},
        {STATUS_UMODULE_MAX, "Terminal Voltage too HIGH\n"}, {STATUS_IMODULE_MAX, "Current too HIGH\n"},
        {STATUS_TEMPERATURE_MAX, "Temperature too HIGH\n"},  {STATUS_POWER_MAX, "Power too HIGH\n"},
        {STATUS_RESERVED_ERROR, "Reserved Error Flag\n"},    {STATUS_TIMEOUT, "Communication Timeout\n"},
        {STATUS_SELFTEST_FAILED, "Self Test Failed!\n"},     {STATUS_SYNCHRONIZED, "Internal: Synchronized\n"},
        {STATUS_RESERVED, "Reserved Status Flag!\n"},
    };
    const uint16_t status = channel.measureData().status;
    std::string text;
    for (const auto& l : lines)
        if (status & l.bit)
            text += l.line;

    if (fCmdLine & CMD_CALIBRATION) {
        // One step of pwmMinPeriod is 50 ns; the frequencies are in kHz.
        const MODULE_SYSTEM_CONFIG_DATA& system = channel.systemData();
        const double fMax = 0.001 / (static_cast<double>(system.pwmMinPeriod) * 5e-8);
        if (!std::isnormal(fMax) || fMax <= 0) {
            text += "fMax, fMin, fNom INVALID\n";
        } else {
            const double offset = channel.toVolts(system.pwmOffset);
            const double maxUnom = channel.toVolts(system.maxUnom);
            const double unom = channel.toVolts(channel.userData().Unom);
            append(text, "fMax %5.2f kHz\n", fMax);
            append(text, "fMin %5.2f kHz\n", fMax * offset / (maxUnom + offset));
            append(text, "fNom %5.2f kHz\n", fMax * (unom + offset) / (maxUnom + offset));
        }
    }
    return text;
}

} // namespace

void DLG_MODULE_USER_CONFIG::showStatus(QWidget* dialog, int channelNumber)
{
    if (!dialog || channelNumber < 0 || channelNumber >= channelCount)
        return;
    const YKR& channel = channelTable.channel[channelNumber];
    const MODULE_MEASURE_DATA& m = channel.measureData();

    // The measurement fields show one decimal fewer than a step of the channel's exponents needs.
    char voltFormat[10];
    char ampereFormat[10];
    realFormat(voltFormat, precisionDigits(channel.systemData().voltageExponent) - 1);
    realFormat(ampereFormat, precisionDigits(channel.systemData().currentExponent) - 1);

    setStatusText(dialog, ID_STATE_LINE, "%s", stateLine(m.status).c_str());
    setStatusText(dialog, ID_STATUS_LINES, "%s", statusLines(channel).c_str());

    const double senseVolts = channel.toVolts(m.uSense);
    const double terminalVolts = channel.toVolts(m.uModule);
    const double amperes = channel.toAmperes(m.iModule);

    setStatusText(dialog, ID_SENSE_VOLTAGE, voltFormat, senseVolts);
    if (m.uModule == RAW_OK)
        setStatusText(dialog, ID_TERMINAL_VOLTAGE, " OK ");
    else if (m.uModule == RAW_FAIL)
        setStatusText(dialog, ID_TERMINAL_VOLTAGE, "FAIL");
    else
        setStatusText(dialog, ID_TERMINAL_VOLTAGE, voltFormat, terminalVolts);
    setStatusText(dialog, ID_CURRENT, ampereFormat, amperes);

    const double loadPower = amperes * senseVolts;
    const double modulePower = amperes * terminalVolts;
    // A negative product (a zero current times a negative voltage included) shows as 0.
    setStatusText(dialog, ID_LOAD_POWER, "%.1f", loadPower > 0 ? loadPower : 0.0);
    setStatusText(dialog, ID_MODULE_POWER, "%.1f", modulePower > 0 ? modulePower : 0.0);

    if (m.temperature == RAW_OK)
        setStatusText(dialog, ID_HOTSPOT_TEMPERATURE, " OK ");
    else if (m.temperature == RAW_FAIL)
        setStatusText(dialog, ID_HOTSPOT_TEMPERATURE, "FAIL");
    else
        setStatusText(dialog, ID_HOTSPOT_TEMPERATURE, "%d", m.temperature);
}
