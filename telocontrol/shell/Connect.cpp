#include "shell/Connect.h"

#include "base/CommandLine.h"
#include "base/Globals.h"
#include "channels/ModuleSearch.h"
#include "link/ChannelAccess.h"
#include "link/UsbLink.h"

namespace
{
const SnmpTunnelTransport* tunnelTransport = nullptr;
} // namespace

void setSnmpTunnelTransport(const SnmpTunnelTransport* transport)
{
    tunnelTransport = transport;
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
        snmpTunnel = 0;
        if (deviceType == DEVICE_CRIX && tunnelTransport && tunnelTransport->probe) {
            for (int attempt = 0; attempt < snmpTunnelProbes; ++attempt) {
                if (tunnelTransport->probe()) {
                    snmpTunnel = 1;
                    break;
                }
            }
        }
        bindChannelOperations(snmpTunnel ? tunnelTransport->operations : &usbChannelOperations);
    }
    return searchModules() >= 0 ? ConnectResult::Connected : ConnectResult::SearchAborted;
}
