#pragma once
// The supply controller's own configuration block: 60 bytes of controller memory (module 0xFF),
// little-endian, with its network address, ports, Ethernet options, MAC address and controller
// options. The network configuration dialog and telocontrol-cli read and write it whole; bits and
// bytes that neither knows are written back as they were read.

#include <cstddef>
#include <cstdint>
#include <string>

struct CONTROLLER_CONFIG_DATA {
    uint32_t ipAddress; // first octet in the most significant byte
    uint32_t subnetMask;
    uint32_t defaultGateway;
    uint16_t networkFlags;
    uint16_t macLast; // the MAC address as three words: last, middle, first
    uint16_t macMiddle;
    uint16_t macFirst;
    uint8_t unused20[8];
    uint16_t httpPort;
    uint8_t unused30[2];
    uint16_t snmpPort;
    uint8_t unused34[10];
    uint16_t controllerOptions;
    uint16_t firstLvSlot; // "CRIX: First LV Slot", "KV7xx: PF Retries"
    uint8_t unused48[12];
};
static_assert(sizeof(CONTROLLER_CONFIG_DATA) == 60);
static_assert(offsetof(CONTROLLER_CONFIG_DATA, networkFlags) == 12);
static_assert(offsetof(CONTROLLER_CONFIG_DATA, macLast) == 14);
static_assert(offsetof(CONTROLLER_CONFIG_DATA, macFirst) == 18);
static_assert(offsetof(CONTROLLER_CONFIG_DATA, httpPort) == 28);
static_assert(offsetof(CONTROLLER_CONFIG_DATA, snmpPort) == 32);
static_assert(offsetof(CONTROLLER_CONFIG_DATA, controllerOptions) == 44);
static_assert(offsetof(CONTROLLER_CONFIG_DATA, firstLvSlot) == 46);

// networkFlags
constexpr uint16_t NET_SPEED_100M = 1u << 0;
constexpr uint16_t NET_FULL_DUPLEX = 1u << 1;
constexpr uint16_t NET_AUTO_NEGOTIATION = 1u << 2;
constexpr uint16_t NET_DHCP_DISABLE = 1u << 13;
constexpr uint16_t NET_BOOTP_DISABLE = 1u << 14;
constexpr uint16_t NET_HTTP_DISABLE = 1u << 15;
// controllerOptions
constexpr uint16_t OPT_IGNORE_INTERLOCKS = 1u << 0;
constexpr uint16_t OPT_DISABLE_SYNC = 1u << 1;
constexpr uint16_t OPT_SWITCH_ON_WITH_MAIN = 1u << 2;
constexpr uint16_t OPT_INTERLOCK11_COMMON = 1u << 4;
constexpr uint16_t OPT_GLOBAL_INTERLOCK = 1u << 5;
constexpr uint16_t OPT_SNMP_INTEGER = 1u << 6;
constexpr uint16_t OPT_IGNORE_IO_PF = 1u << 7;
constexpr uint16_t OPT_FAST_PF = 1u << 8;
constexpr uint16_t OPT_FAST_HV_CONNECTION = 1u << 9;

// Word address of the block: 0x9420 with 12 controller slots, 0x9580 with 16 or 127, else 0
// (the controller keeps none).
uint32_t controllerConfigAddress();
// True when all 60 bytes arrived / were taken.
bool readControllerConfig(CONTROLLER_CONFIG_DATA& block);
bool writeControllerConfig(const CONTROLLER_CONFIG_DATA& block);

// The rules the controller expects of a block before it is written: with auto-negotiation the
// speed and duplex bits are 0, and fast power-fail detection does without the I/O input.
void normalizeControllerConfig(CONTROLLER_CONFIG_DATA& block);

// Named fields, as telocontrol-cli prints and sets them.
struct ControllerConfigField {
    const char* name;
    enum Kind { Address, Mac, Number, NetworkBit, OptionBit, Word } kind;
    uint16_t bit; // for the bits
};
const ControllerConfigField* controllerConfigFields(size_t& count);
const ControllerConfigField* controllerConfigField(const char* name);
std::string controllerConfigValue(const CONTROLLER_CONFIG_DATA& block, const ControllerConfigField& field);
// False (block unchanged) when the text is no value of the field.
bool setControllerConfigValue(CONTROLLER_CONFIG_DATA& block, const ControllerConfigField& field, const char* text);

// "192.168.0.50" <-> the 32-bit address.
std::string ipText(uint32_t address);
bool parseIp(const char* text, uint32_t& address);
