#include "shell/Connect.h"

#include "base/CommandLine.h"
#include "base/Globals.h"
#include "channels/ModuleSearch.h"
#include "link/ChannelAccess.h"
#include "link/SnmpTunnel.h"
#include "link/UsbLink.h"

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
        if (!openUsbLink())
            return ConnectResult::NoDevice;
        bindChannelTransport();
    }
    return searchModules() >= 0 ? ConnectResult::Connected : ConnectResult::SearchAborted;
}
