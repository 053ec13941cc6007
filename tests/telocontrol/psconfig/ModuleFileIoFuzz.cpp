// libFuzzer target: any bytes as a configuration file, parsed and copied onto the channels of
// a simulated supply with every combination of groups, mapping and device type. The reader must
// refuse or copy, never crash, hang or read outside what it was given.

#include "base/DebugLog.h"
#include "base/Globals.h"
#include "base/UiHooks.h"
#include "channels/ChannelRecords.h"
#include "channels/ModuleSearch.h"
#include "link/ChannelAccess.h"
#include "link/FrameTransport.h"
#include "link/UsbLink.h"
#include "psconfig/ModuleFileIo.h"
#include "supply/SimulatedSupply.h"
#include "usbxpress/UsbDevice.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace
{

// Boxes of refused values are answered without a word.
struct QuietHooks : UiHooks {
    int messageBox(const std::string&, const std::string&, MsgButtons, MsgIcon) override { return IDOK; }
    void setWindowTitle(const std::string&) override {}
    void setTitleText(const std::string&) override {}
};
QuietHooks quiet;
std::string path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setUiHooks(&quiet);
    debugLogger().setConsoleFd(-1);
    usbx::setDevices({usbx::makeSimulatedDevice(*telosim::SupplyOptions::parse("16:0-3"))});
    if (!openUsbLink())
        return 1;
    bindFrameTransport(&usbFrameTransport);
    searchModules();
    path = "/dev/shm/pscfg-fuzz-" + std::to_string(getpid()) + ".pscfg";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // First byte: the groups (bits 0-2), MATCHING or a file channel (bits 3-4), the device type
    // the reader believes in (bits 5-6).
    const uint8_t choice = data[0];
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);

    static const uint32_t types[] = {DEVICE_KV740, DEVICE_VQZ, DEVICE_CRIX, DEVICE_KV740};
    deviceType = types[(choice >> 5) & 3];
    moduleFileIo.readOutputUserData = choice & 1;
    moduleFileIo.readOutputConfigurationData = choice & 2;
    moduleFileIo.readOutputCalibrationData = choice & 4;
    moduleFileIo.fileChannel = (choice >> 3) & 3;
    if (moduleFileIo.open(path.c_str())) {
        for (int n = 0; n < 4; ++n)
            moduleFileIo.readOutputConfiguration(moduleFileIo.fileChannel ? moduleFileIo.fileChannel - 1 : n, n);
    }
    moduleFileIo.close();
    return 0;
}
