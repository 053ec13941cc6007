#pragma once
// The connect sequence of TELOcontrol's start-up: USB link with the operator's device choice,
// the transport for the channel frames, and the module search. The window layer starts the
// poll once it succeeded.

#include <cstdint>

// Opens the USB link (outside CAN mode), probes the tunnel for type 18, binds the transport and
// runs the module search. False when the program cannot go on: the chosen device did not open,
// or the operator chose Abort in the search's question.
bool connectPowerSupply(uint32_t flags);

// The same, telling the two ends apart (telocontrol-cli exits with a status for each).
enum class ConnectResult { Connected, NoDevice, SearchAborted };
ConnectResult runConnectSequence(uint32_t flags);
