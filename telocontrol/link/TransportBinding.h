#pragma once
// Which transport carries the module frames, decided once at connect: for device type 18 the
// SNMP tunnel when its agent answers a probe, else (and for every other type) the direct USB
// frames.

#include <cstdint>

struct FrameTransport;

// The SNMP tunnel as the connect uses it: a probe that tells whether the supply answers through
// the tunnel, and the transport that carries the frames through it.
struct SnmpTunnelTransport {
    bool (*probe)();
    const FrameTransport* frames;
};
// The SNMP tunnel of the link is registered from the start; tests register their own, and
// null leaves type 18 with the direct USB frames.
void setSnmpTunnelTransport(const SnmpTunnelTransport* transport);

// For type 18, probes the tunnel up to snmpTunnelProbes times and sets snmpTunnel; then binds the
// tunnel's transport or the direct USB frames. The link must be open.
void bindChannelTransport();

// How often the tunnel is probed before the direct frames are taken.
constexpr int snmpTunnelProbes = 11;
