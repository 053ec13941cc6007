#include "shell/Connect.h"

#include "base/CommandLine.h"
#include "base/DebugLog.h"
#include "base/Globals.h"
#include "base/UiHooks.h"
#include "channels/ModuleSearch.h"
#include "link/ChannelAccess.h"
#include "link/SnmpTunnel.h"
#include "link/UsbLink.h"

#include <cstdio>

namespace
{
bool probeTunnel()
{
    return snmpProbe() == 0;
}
const SnmpTunnelTransport linkTunnel = {probeTunnel, &snmpChannelOperations};
const SnmpTunnelTransport* tunnelTransport = &linkTunnel;
} // namespace

void setSnmpTunnelTransport(const SnmpTunnelTransport* transport)
{
    tunnelTransport = transport;
}

void bindChannelTransport()
{
    snmpTunnel = 0;
    if (deviceType == DEVICE_CRIX && tunnelTransport && tunnelTransport->probe) {
        for (int attempt = 0; attempt < snmpTunnelProbes; ++attempt) {
            if (uiHooks().skipTunnelProbes() || uiHooks().connectAbandoned()) {
                logMessage(LOG_DEBUG, "SNMP tunnel: %d of %d probes skipped by the operator",
                           snmpTunnelProbes - attempt, snmpTunnelProbes);
                break;
            }
            char text[64];
            std::snprintf(text, sizeof text, "Looking for the SNMP tunnel: probe %d of %d", attempt + 1,
                          snmpTunnelProbes);
            uiHooks().setConnectStatus(text, true);
            if (tunnelTransport->probe()) {
                snmpTunnel = 1;
                break;
            }
        }
        // What a supply without the tunnel made of the probes is of no use to the first frame.
        if (!snmpTunnel)
            usbFlush();
    }
    bindChannelOperations(snmpTunnel ? tunnelTransport->operations : &usbChannelOperations);
}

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
