#pragma once
// The SNMP tunnel of device type 18: module frames travel as the OCTET STRING value of SNMPv2c
// set requests on the tunnel object, in UDP/IPv4 datagrams, SLIP-framed over the open USB device.
// The supply's agent answers each set with the module's reply frame. Frames carry no check byte
// inside the tunnel.
//
// Results of an exchange: 0 success; -1 no matching response within snmpResponseTimeout;
// 0x80, 0x81, 0x82 the response's exception value (noSuchObject, noSuchInstance, endOfMibView);
// 1 ... 18 the error status of a response that reported one; snmpValueTooLong for a value
// longer than its destination (nothing is copied).

#include <chrono>
#include <cstdint>

constexpr int snmpNoResponse = -1;
constexpr int snmpValueTooLong = -3;
constexpr auto snmpResponseTimeout = std::chrono::milliseconds(1000);

// Get request for the system description; 0 when the agent answered with a text.
int snmpProbe();
// Sends the message built so far (one variable binding) as a request of `pduType` and waits for
// its response.
int snmpExchange(uint8_t pduType);
// Set request on the tunnel object with the `n` request bytes; the response's value is copied to
// `reply` and its length stored in `replyLength`.
int snmpTunnelExchange(const uint8_t* request, int n, uint8_t* reply, int replySize, int* replyLength);

// The system description of the last successful probe ("" before).
const char* snmpSystemDescription();
// The request id used last (0 at start; 1 ... 255 after).
uint8_t snmpLastRequestId();
// Back to the state at program start: request id 0, receive state empty (part of
// resetProgramState()).
void resetSnmpTunnel();
