#pragma once
// Program-wide state of TELOcontrol, set at start-up and read everywhere.

#include <atomic>
#include <cstdint>

// Option word; the bits are named in CommandLine.h.
extern uint32_t fCmdLine;
// COM port text of the TMS320 firmware tool, at most 99 characters.
extern char comPortText[100];
// -oo: the CAN firmware update overwrites the system configuration.
extern uint8_t overwriteSystemConfig;

// 16 KV740, 17 VQZ, 18 CRIX, 21 BZN, 22 DRO4; 0 until a device is chosen.
extern uint32_t deviceType;
// 1 while channel frames travel through the SNMP tunnel.
extern uint8_t snmpTunnel;
// Channel slots the controller keeps a cache for: 12, 127 or 0.
extern uint32_t controllerSlots;

// The channel the dialogs show; -1 until the search finds one.
extern int32_t selectedChannel;

// Poll state. The three flags are set by the firmware workers' threads too.
extern int32_t lastPolled;                  // slot polled last, -1 at start
extern uint32_t pollCount;                  // "Measurement %u"
extern std::atomic<uint8_t> pollingStopped; // &Stop / &Start, and the TMS320 firmware tool
extern std::atomic<uint8_t> pollingEnabled; // cleared while the CAN firmware update dialog exists
extern std::atomic<uint8_t> newMeasurementData;

constexpr uint32_t DEVICE_KV740 = 16;
constexpr uint32_t DEVICE_VQZ = 17;
constexpr uint32_t DEVICE_CRIX = 18;
constexpr uint32_t DEVICE_BZN = 21;
constexpr uint32_t DEVICE_DRO4 = 22;
