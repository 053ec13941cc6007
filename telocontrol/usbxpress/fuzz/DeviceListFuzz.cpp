// libFuzzer target: any text as TELO_USB. Malformed entries are refused with a reason, good
// ones become devices; nothing is opened, and nothing crashes, hangs or reads outside the text.

#include "usbxpress/UsbDevice.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Long lists only repeat what short ones do; each simulated entry builds a whole supply.
    if (size > 512)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto devices = usbx::devicesFromList(text, &error);
    for (const auto& device : devices) {
        if (!device)
            std::abort();
        const usbx::DeviceStrings strings = device->strings();
        if (strings.vendorId != usbx::vendorIdText)
            std::abort();
    }
    return 0;
}
