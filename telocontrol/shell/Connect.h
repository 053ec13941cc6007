#pragma once
// The connect sequence of TELOcontrol's start-up: USB link with the operator's device choice,
// the transport for the channel frames, and the module search. The window layer starts the
// poll once it succeeded.

#include <cstdint>

struct ChannelAccessOperations;

// The SNMP tunnel of device type 18 as the connect sequence uses it: a probe that tells whether
// the supply answers through the tunnel, and the operation set that carries frames through it.
struct SnmpTunnelTransport {
    bool (*probe)();
    const ChannelAccessOperations* operations;
};
// The SNMP tunnel of the link is registered from the start; tests register their own, and
// null leaves type 18 with the direct USB set.
void setSnmpTunnelTransport(const SnmpTunnelTransport* transport);
// For type 18, probes the tunnel up to snmpTunnelProbes times and sets snmpTunnel; then binds the
// tunnel's operations or the direct USB set. The link must be open.
void bindChannelTransport();

// How often the tunnel is probed before the direct set is taken.
constexpr int snmpTunnelProbes = 11;

// Opens the USB link (outside CAN mode), probes the tunnel for type 18, binds the operations and
// runs the module search. False when the program cannot go on: the chosen device did not open,
// or the operator chose Abort in the search's question.
bool connectPowerSupply(uint32_t flags);

// The same, telling the two ends apart (telocontrol-cli exits with a status for each).
enum class ConnectResult { Connected, NoDevice, SearchAborted };
ConnectResult runConnectSequence(uint32_t flags);
