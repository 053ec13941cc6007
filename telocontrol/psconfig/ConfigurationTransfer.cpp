/*
 * Turns the command line and device type into the read options a restore offers. It checks a
 * restore request against them and prepares the shared moduleFileIo for it. It then copies
 * configuration between the supply's channels and a module file in either direction.
 * prepareRestore sets moduleFileIo's read flags and file channel, and readSupplyConfiguration
 * relies on them, so it must run first. Each transfer opens moduleFileIo and closes it again on
 * every path. A callback after each channel can cancel the transfer, and reportLines turns a
 * channel's outcome into text lines for the operator.
 */
#include "psconfig/ConfigurationTransfer.h"

#include "base/CommandLine.h"
#include "base/DebugLog.h"
#include "base/Globals.h"
#include "channels/ChannelRecords.h"
#include "psconfig/ModuleFileIo.h"

#include <cstdio>

ReadChoices readChoices()
{
    ReadChoices choices;
    const bool calibration = fCmdLine & CMD_CALIBRATION;
    const bool fileOption = fCmdLine & CMD_FILE_READ_OPTIONS;
    // Only a VQZ outside calibration mode and without the file option is forced; there the
    // operator cannot pick data kinds or channel mapping.
    choices.forced = !calibration && deviceType == DEVICE_VQZ && !fileOption;
    choices.userEnabled = !choices.forced;
    choices.mappingEnabled = !choices.forced;
    choices.configurationEnabled = calibration || (deviceType == DEVICE_VQZ && fileOption);
    choices.calibrationEnabled = calibration;
    // A supply with 12 slots uses a 12-channel file layout and every other supply 16. CRIX, for
    // example, has 127 device channels but a 16-channel file.
    choices.fileChannels = controllerSlots == 12 ? 12 : 16;
    choices.deviceChannels = static_cast<int>(controllerSlots);
    return choices;
}

void applyForcedReadOptions(const ReadChoices& choices)
{
    if (!choices.forced)
        return;
    moduleFileIo.readOutputUserData = true;
    moduleFileIo.readOutputConfigurationData = true;
    moduleFileIo.readOutputCalibrationData = false;
}

int fileChannelFor(int comboIndex, int deviceChannel)
{
    // comboIndex 0 copies each device channel from the file channel of the same number. Any other
    // value picks one file channel for all of them: prepareRestore stores fromChannel 2 as 3, and
    // this returns 2.
    return comboIndex <= 0 ? deviceChannel : comboIndex - 1;
}

std::vector<int> presentOfferedChannels()
{
    std::vector<int> channels;
    // Bounded by both the slot count and the channel table, so a supply with 0 slots offers
    // nothing.
    for (int n = 0; n < static_cast<int>(controllerSlots) && n < channelCount; ++n)
        if (channelTable.channel[n].present())
            channels.push_back(n);
    return channels;
}

bool prepareRestore(const RestoreRequest& request, std::vector<int>& channels, std::string& error)
{
    const ReadChoices choices = readChoices();
    channels.clear();
    if (choices.forced) {
        // The forced path accepts no explicit choice; it always copies user and configuration data
        // by matching numbers to every present channel.
        if (request.calibration || request.fromChannel >= 0 || request.toGiven) {
            error = "on this VQZ user and configuration data are copied to every present channel by matching "
                    "numbers; -f or -ac allow other choices";
            return false;
        }
        applyForcedReadOptions(choices);
        moduleFileIo.fileChannel = 0;
        channels = presentOfferedChannels();
        return true;
    }
    // -f opens the configuration data only on a VQZ: elsewhere only -ac helps.
    if (request.configuration && !choices.configurationEnabled) {
        error = deviceType == DEVICE_VQZ ? "--config needs calibration mode (-ac) or -f"
                                         : "--config needs calibration mode (-ac)";
        return false;
    }
    if (request.calibration && !choices.calibrationEnabled) {
        error = "--calibration needs calibration mode (-ac)";
        return false;
    }
    // Targets are checked only for range, not for presence; the list is then used as given, in its
    // order.
    if (request.toGiven) {
        for (const int n : request.to) {
            if (n < 0 || n >= choices.deviceChannels) {
                error = "channel " + std::to_string(n) + " is beyond the supply's slots";
                return false;
            }
        }
    }
    // A request naming no data kind copies user data alone.
    const bool none = !request.user && !request.configuration && !request.calibration;
    moduleFileIo.readOutputUserData = request.user || none;
    moduleFileIo.readOutputConfigurationData = request.configuration;
    moduleFileIo.readOutputCalibrationData = request.calibration;
    // fromChannel -1 means matching numbers (0); a channel n is stored as n + 1 for
    // fileChannelFor.
    moduleFileIo.fileChannel = request.fromChannel < 0 ? 0 : request.fromChannel + 1;
    channels = request.toGiven ? request.to : presentOfferedChannels();
    return true;
}

TransferResult saveSupplyConfiguration(const std::string& path, const TransferProgress& progress)
{
    TransferResult result;
    // Always a new document: channels that are not present are not in the file.
    if (!moduleFileIo.open()) {
        result.error = moduleFileIo.errorText;
        moduleFileIo.close();
        return result;
    }
    const std::vector<int> channels = presentOfferedChannels();
    for (size_t k = 0; k < channels.size(); ++k) {
        (moduleFileIo.writeOutputConfiguration(channels[k]) ? result.done : result.failed).push_back(channels[k]);
        // Progress is called after each channel with the count done and the total; returning false
        // stops before the next channel.
        if (progress && !progress(static_cast<int>(k + 1), static_cast<int>(channels.size()))) {
            result.cancelled = true;
            break;
        }
    }
    // The file is saved only when nothing was cancelled and every channel was read.
    if (result.cancelled) {
        result.error = "The save was cancelled; the file was not written.";
    } else if (!result.failed.empty()) {
        // A file without them would look like a complete supply.
        result.error = "The configuration of channel(s) " + channelListText(result.failed) +
                       " could not be read from the supply; the file was not written.";
    } else if (!moduleFileIo.save(path.c_str())) {
        result.error = moduleFileIo.errorText;
    } else {
        result.fileOk = true;
    }
    moduleFileIo.close();
    if (!result.fileOk)
        logMessage(LOG_ERROR, "Configuration File: '%s' not saved: %s", path.c_str(), result.error.c_str());
    return result;
}

TransferResult readSupplyConfiguration(const std::string& path, const std::vector<int>& deviceChannels,
                                       const TransferProgress& progress, const ChannelReported& reported)
{
    TransferResult result;
    if (!moduleFileIo.open(path.c_str())) {
        result.error = moduleFileIo.errorText;
        moduleFileIo.close();
        return result;
    }
    // Set as soon as the file opens, so fileOk stays true even when every channel fails.
    result.fileOk = true;
    for (size_t k = 0; k < deviceChannels.size(); ++k) {
        const int channel = deviceChannels[k];
        ChannelReport report;
        report.fileChannel = fileChannelFor(moduleFileIo.fileChannel, channel);
        report.deviceChannel = channel;
        if (!moduleFileIo.readOutputConfiguration(report.fileChannel, channel)) {
            result.failed.push_back(channel);
            report.outcome = ChannelReport::Failed;
            report.failure = moduleFileIo.failure;
        } else if (moduleFileIo.refusedValues || moduleFileIo.badValues || moduleFileIo.missingElements) {
            result.partial.push_back(channel);
            report.outcome = ChannelReport::Partial;
            report.leftOut = moduleFileIo.leftOut;
        } else {
            result.done.push_back(channel);
        }
        // The report goes out before the progress check, so the last channel read before a cancel
        // is still reported.
        if (reported)
            reported(report);
        result.reports.push_back(std::move(report));
        if (progress && !progress(static_cast<int>(k + 1), static_cast<int>(deviceChannels.size()))) {
            result.cancelled = true;
            break;
        }
    }
    moduleFileIo.close();
    return result;
}

std::string channelListText(const std::vector<int>& channels)
{
    std::string text;
    // For example {3, 5, 7} gives "3, 5, 7", and an empty list gives "".
    for (int n : channels)
        text += (text.empty() ? "" : ", ") + std::to_string(n);
    return text;
}

namespace
{
// A text from the file as the operator may see it on a terminal: control characters as \xNN, and
// no longer than a line.
std::string printable(const std::string& text)
{
    constexpr size_t longest = 60;
    std::string shown;
    // Only the first 60 source characters are shown. Each control character then takes four, so
    // the result can be longer than 60, and "..." marks text that was cut.
    for (size_t k = 0; k < text.size() && k < longest; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[k]);
        if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return text.size() > longest ? shown + "..." : shown;
}
} // namespace

std::vector<std::string> reportLines(const ChannelReport& report)
{
    std::vector<std::string> lines;
    const std::string file = "U" + std::to_string(report.fileChannel);
    std::string fields;
    // One line per left-out value, quoting its text when there is one; the field names are also
    // gathered for the summary.
    for (const MODULE_FILE_IO::LeftOut& value : report.leftOut) {
        if (value.text.empty())
            lines.push_back(file + " " + value.field + " " + value.reason);
        else
            lines.push_back(file + " " + value.field + ": '" + printable(value.text) + "' " + value.reason);
        fields += (fields.empty() ? "" : ", ") + value.field;
    }
    // The summary is always the last line, for example "U2 -> U5 copied in part (left out: a, b)".
    std::string summary = file + " -> U" + std::to_string(report.deviceChannel);
    switch (report.outcome) {
    case ChannelReport::Copied: summary += " copied"; break;
    case ChannelReport::Partial: summary += " copied in part (left out: " + fields + ")"; break;
    case ChannelReport::Failed:
        summary += " not copied";
        if (!report.failure.empty())
            summary += ": " + report.failure;
        break;
    }
    lines.push_back(summary);
    return lines;
}
