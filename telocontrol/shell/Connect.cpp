#include "shell/Connect.h"

#include "base/CommandLine.h"
#include "base/UiHooks.h"
#include "channels/ModuleSearch.h"
#include "link/TransportBinding.h"
#include "link/UsbLink.h"

bool connectPowerSupply(uint32_t flags)
{
    return runConnectSequence(flags) == ConnectResult::Connected;
}

ConnectResult runConnectSequence(uint32_t flags)
{
    // In CAN mode nothing is opened or bound: the search and the poll then fail their exchanges
    // at once, as communication failures.
    if (!(flags & CMD_CAN_MODE)) {
        uiHooks().setConnectStatus("Opening the USB device");
        if (!openUsbLink()) {
            uiHooks().setConnectStatus("");
            return ConnectResult::NoDevice;
        }
        bindChannelTransport();
    }
    const int found = searchModules();
    uiHooks().setConnectStatus("");
    return found >= 0 ? ConnectResult::Connected : ConnectResult::SearchAborted;
}
