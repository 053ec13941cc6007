/*
 * Chooses, once per connect, the transport that carries the module frames. For device type 18 the
 * registered SNMP tunnel is probed up to snmpTunnelProbes times, and the operator can stop the
 * probing. The tunnel's frames are bound on the first answer; otherwise the USB buffers are
 * flushed and the direct USB frames are bound. The link's own tunnel is registered from the start,
 * and setSnmpTunnelTransport can replace it before bindChannelTransport runs.
 */
#include "link/TransportBinding.h"

#include "base/DebugLog.h"
#include "base/Globals.h"
#include "base/UiHooks.h"
#include "link/ChannelAccess.h"
#include "link/FrameTransport.h"
#include "link/SnmpTunnel.h"
#include "link/UsbLink.h"

#include <cstdio>

namespace
{
bool probeTunnel()
{
    return snmpProbe() == 0;
}
const SnmpTunnelTransport linkTunnel = {probeTunnel, &snmpFrameTransport};
const SnmpTunnelTransport* tunnelTransport = &linkTunnel;
} // namespace

void setSnmpTunnelTransport(const SnmpTunnelTransport* transport)
{
    tunnelTransport = transport;
}

void bindChannelTransport()
{
    // Cleared on every call, so the result of an earlier connect never decides this one; every
    // path other than a successful probe leaves it 0.
    snmpTunnel = 0;
    if (deviceType == DEVICE_CRIX && tunnelTransport && tunnelTransport->probe) {
        for (int attempt = 0; attempt < snmpTunnelProbes; ++attempt) {
            // Checked before each probe, the first one included, so a skip also counts the probe
            // that was about to run: a skip before the third probe logs 9 of 11.
            if (uiHooks().skipTunnelProbes() || uiHooks().connectAbandoned()) {
                logMessage(LOG_DEBUG, "SNMP tunnel: %d of %d probes skipped by the operator",
                           snmpTunnelProbes - attempt, snmpTunnelProbes);
                break;
            }
            char text[64];
            std::snprintf(text, sizeof text, "Looking for the SNMP tunnel: probe %d of %d", attempt + 1,
                          snmpTunnelProbes);
            uiHooks().setConnectStatus(text, true);
            // A probe that does not answer moves on to the next attempt without waiting; the
            // pacing comes from the probe's own response time-out.
            if (tunnelTransport->probe()) {
                snmpTunnel = 1;
                break;
            }
        }
        // What a supply without the tunnel made of the probes is of no use to the first frame.
        if (!snmpTunnel)
            usbFlush();
    }
    // tunnelTransport is checked only inside the type-18 branch, and snmpTunnel is 1 only when it
    // was non-null there.
    bindFrameTransport(snmpTunnel ? tunnelTransport->frames : &usbFrameTransport);
}
