#pragma once
// Whole supplies to and from a configuration file: the work of the save command and of the read
// dialog's OK, and of telocontrol-cli save / restore. Which groups and which channel mapping
// the operator may choose depends on calibration mode, option -f and the device type.

#include "psconfig/ModuleFileIo.h"

#include <functional>
#include <string>
#include <vector>

// What the read dialog offers on the connected supply.
struct ReadChoices {
    // A VQZ outside calibration mode and without -f: user and configuration data are always
    // copied, by matching numbers, to every present channel; nothing can be chosen.
    bool forced = false;
    bool userEnabled = true;
    bool configurationEnabled = false;
    bool calibrationEnabled = false;
    bool mappingEnabled = true;
    int fileChannels = 16;  // the file-channel combo offers "MATCHING" and 0 ... fileChannels - 1
    int deviceChannels = 0; // the device-channel list offers 0 ... deviceChannels - 1
};
ReadChoices readChoices();

// The read options forced on a VQZ (see ReadChoices::forced) are set in moduleFileIo.
void applyForcedReadOptions(const ReadChoices& choices);

// What the operator asks a restore to copy: the groups (none named: the user data), the file
// channel (-1: the same number as each device channel) and the device channels (not given: every
// present channel the dialogs offer).
struct RestoreRequest {
    bool user = false, configuration = false, calibration = false;
    int fromChannel = -1;
    bool toGiven = false;
    std::vector<int> to;
};
// Sets the read options of moduleFileIo for the request and gives the device channels to copy
// to, as the read dialog allows on the connected supply (calibration mode, -f, the device type).
// False, with the reason for the operator in `error`, when the supply does not allow it.
bool prepareRestore(const RestoreRequest& request, std::vector<int>& channels, std::string& error);

// File channel copied to `deviceChannel` for a file-channel combo index (0 "MATCHING", k >= 1
// file channel k - 1).
int fileChannelFor(int comboIndex, int deviceChannel);

// The present channels among those the dialogs offer (0 ... controllerSlots - 1).
std::vector<int> presentOfferedChannels();

// Called after each channel with the count done and the total; false stops the work.
using TransferProgress = std::function<bool(int done, int total)>;

// What reading the file did to one device channel, in the order the channels were copied.
struct ChannelReport {
    int fileChannel = 0, deviceChannel = 0;
    enum Outcome { Copied, Partial, Failed } outcome = Copied;
    std::vector<MODULE_FILE_IO::LeftOut> leftOut; // Partial: every field left out, and why
    std::string failure;                          // Failed: why nothing was copied
};

struct TransferResult {
    bool fileOk = false;                // the file opened (read) or was written (save)
    bool cancelled = false;             // stopped through the progress callback
    std::string error;                  // why the file failed, for the operator
    std::vector<int> done;              // channels copied or saved completely
    std::vector<int> partial;           // read: copied, but values were refused, unusable or missing
    std::vector<int> failed;            // not copied / not readable
    std::vector<ChannelReport> reports; // read: one a channel
    bool complete() const { return fileOk && !cancelled && partial.empty() && failed.empty(); }
};

// Writes every present channel (0 ... controllerSlots - 1) into a new document and saves it to
// `path`. When a channel cannot be read, or the work is cancelled, the file is left as it was.
TransferResult saveSupplyConfiguration(const std::string& path, const TransferProgress& progress = {});

// Called with each channel's report as soon as the channel is done.
using ChannelReported = std::function<void(const ChannelReport& report)>;

// Opens `path` and copies, with the read options of moduleFileIo (groups and file channel), onto
// each of `deviceChannels`. Nothing is copied from a file that does not open.
TransferResult readSupplyConfiguration(const std::string& path, const std::vector<int>& deviceChannels,
                                       const TransferProgress& progress = {}, const ChannelReported& reported = {});

// "3, 5, 9" for messages.
std::string channelListText(const std::vector<int>& channels);

// The lines that tell the operator about one channel of a read: first one line a field left out,
// naming the file channel, the field and the text ("U2 Calibration/calUMod offset: 'garbage' is
// not a number", "U2 User is not in the file"), then the summary ("U2 -> U2 copied", "U2 -> U2
// copied in part (left out: Calibration/calUMod offset)", "U5 -> U5 not copied: the file has no
// element U5").
std::vector<std::string> reportLines(const ChannelReport& report);
