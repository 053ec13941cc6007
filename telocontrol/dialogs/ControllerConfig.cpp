/*
 * Moves the controller's configuration block between the link and memory, and maps the named
 * fields of telocontrol-cli onto the block's members. One field table drives both directions:
 * controllerConfigField finds an entry by name, controllerConfigValue renders it as text, and
 * setControllerConfigValue parses text back into the block. Reading and writing both locate the
 * block through controllerConfigAddress, so both fail when the slot count has no known address. A
 * block that is read replaces the caller's copy only after all of it has arrived.
 */
#include "dialogs/ControllerConfig.h"

#include "base/Globals.h"
#include "link/ChannelAccess.h"
#include "link/FrameProtocol.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// What `bit` holds depends on the kind. For Address and Number it is the index that address() and
// number() select by. For Word, 0 picks networkFlags and 1 picks controllerOptions. For the two
// bit kinds it is the mask itself. controllerConfigFields lists the fields in this order.
const ControllerConfigField fields[] = {
    {"ip", ControllerConfigField::Address, 0},
    {"mask", ControllerConfigField::Address, 1},
    {"gateway", ControllerConfigField::Address, 2},
    {"mac", ControllerConfigField::Mac, 0},
    {"http-port", ControllerConfigField::Number, 0},
    {"snmp-port", ControllerConfigField::Number, 1},
    {"first-slot", ControllerConfigField::Number, 2},
    {"network-flags", ControllerConfigField::Word, 0},
    {"speed-100m", ControllerConfigField::NetworkBit, NET_SPEED_100M},
    {"full-duplex", ControllerConfigField::NetworkBit, NET_FULL_DUPLEX},
    {"auto-negotiation", ControllerConfigField::NetworkBit, NET_AUTO_NEGOTIATION},
    {"dhcp-disable", ControllerConfigField::NetworkBit, NET_DHCP_DISABLE},
    {"bootp-disable", ControllerConfigField::NetworkBit, NET_BOOTP_DISABLE},
    {"http-disable", ControllerConfigField::NetworkBit, NET_HTTP_DISABLE},
    {"controller-options", ControllerConfigField::Word, 1},
    {"ignore-interlocks", ControllerConfigField::OptionBit, OPT_IGNORE_INTERLOCKS},
    {"disable-sync", ControllerConfigField::OptionBit, OPT_DISABLE_SYNC},
    {"switch-on-with-main", ControllerConfigField::OptionBit, OPT_SWITCH_ON_WITH_MAIN},
    {"interlock11-common", ControllerConfigField::OptionBit, OPT_INTERLOCK11_COMMON},
    {"global-interlock", ControllerConfigField::OptionBit, OPT_GLOBAL_INTERLOCK},
    {"snmp-integer", ControllerConfigField::OptionBit, OPT_SNMP_INTEGER},
    {"ignore-io-pf", ControllerConfigField::OptionBit, OPT_IGNORE_IO_PF},
    {"fast-pf", ControllerConfigField::OptionBit, OPT_FAST_PF},
    {"fast-hv-connection", ControllerConfigField::OptionBit, OPT_FAST_HV_CONNECTION},
};

// 0 gives the IP address and 1 the mask; any other index gives the gateway.
uint32_t& address(CONTROLLER_CONFIG_DATA& b, int which)
{
    return which == 0 ? b.ipAddress : which == 1 ? b.subnetMask : b.defaultGateway;
}

// 0 gives the HTTP port and 1 the SNMP port; any other index gives firstLvSlot.
uint16_t& number(CONTROLLER_CONFIG_DATA& b, int which)
{
    return which == 0 ? b.httpPort : which == 1 ? b.snmpPort : b.firstLvSlot;
}

bool parseUnsigned(const char* text, unsigned long limit, unsigned long& value)
{
    // A leading '-' is refused before strtoul, which would otherwise turn "-1" into a huge
    // positive value.
    if (!text || !*text || *text == '-')
        return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 takes "0x" hexadecimal and leading-0 octal, so "0x1F90" reads as 8080 and "010" as 8.
    value = std::strtoul(text, &end, 0);
    // Trailing characters and overflow both refuse: "80abc" stops at 'a', and that is not the
    // terminator.
    return errno == 0 && end && *end == '\0' && value <= limit;
}

bool parseFlag(const char* text, bool& flag)
{
    // Matching is exact and case-sensitive: "On" or "TRUE" is no flag.
    static const char* const on[] = {"1", "on", "yes", "true"};
    static const char* const off[] = {"0", "off", "no", "false"};
    for (const char* t : on)
        if (std::strcmp(text, t) == 0)
            return flag = true, true;
    for (const char* t : off)
        if (std::strcmp(text, t) == 0)
            return flag = false, true;
    return false;
}

} // namespace

uint32_t controllerConfigAddress()
{
    switch (controllerSlots) {
    case 12: return 0x9420;
    case 16:
    case 127: return 0x9580;
    default: return 0;
    }
}

bool readControllerConfig(CONTROLLER_CONFIG_DATA& block)
{
    const uint32_t at = controllerConfigAddress();
    // An address of 0 means the controller keeps no block, so nothing is read.
    if (at == 0)
        return false;
    // The read lands in a temporary, so a short read leaves the caller's block as it was.
    CONTROLLER_CONFIG_DATA read{};
    if (readWords(MODULE_CONTROLLER, at, reinterpret_cast<uint8_t*>(&read), sizeof read) != sizeof read)
        return false;
    block = read;
    return true;
}

bool writeControllerConfig(const CONTROLLER_CONFIG_DATA& block)
{
    const uint32_t at = controllerConfigAddress();
    // The cast matches the int count that writeWords returns; a partial write counts as failure.
    return at != 0 && writeWords(MODULE_CONTROLLER, at, reinterpret_cast<const uint8_t*>(&block), sizeof block) ==
                          static_cast<int>(sizeof block);
}

void normalizeControllerConfig(CONTROLLER_CONFIG_DATA& block)
{
    // Example: flags 0x0007 (100M, full duplex, auto-negotiation) become 0x0004. Options 0x0180
    // (ignore I/O PF, fast PF) become 0x0100.
    if (block.networkFlags & NET_AUTO_NEGOTIATION)
        block.networkFlags &= static_cast<uint16_t>(~(NET_SPEED_100M | NET_FULL_DUPLEX));
    if (block.controllerOptions & OPT_FAST_PF)
        block.controllerOptions &= static_cast<uint16_t>(~OPT_IGNORE_IO_PF);
}

const ControllerConfigField* controllerConfigFields(size_t& count)
{
    // `count` is set on every call; the returned pointer is into the static table and stays valid
    // for the whole run.
    count = sizeof fields / sizeof fields[0];
    return fields;
}

const ControllerConfigField* controllerConfigField(const char* name)
{
    for (const auto& f : fields)
        if (name && std::strcmp(name, f.name) == 0)
            return &f;
    return nullptr;
}

std::string ipText(uint32_t a)
{
    char text[20];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    return text;
}

bool parseIp(const char* text, uint32_t& result)
{
    unsigned parts[4];
    char rest;
    if (!text || std::sscanf(text, "%3u.%3u.%3u.%3u%c", &parts[0], &parts[1], &parts[2], &parts[3], &rest) != 4)
        return false;
    uint32_t value = 0;
    for (unsigned p : parts) {
        if (p > 255)
            return false;
        // Each part shifts the earlier ones up by a byte, so the first part ends in the most
        // significant byte.
        value = value << 8 | p;
    }
    result = value;
    return true;
}

std::string controllerConfigValue(const CONTROLLER_CONFIG_DATA& block, const ControllerConfigField& f)
{
    // The const_cast only lets the shared address() and number() selectors be used; nothing is
    // written through `b`.
    auto& b = const_cast<CONTROLLER_CONFIG_DATA&>(block);
    char text[32];
    switch (f.kind) {
    case ControllerConfigField::Address: return ipText(address(b, f.bit));
    case ControllerConfigField::Mac:
        // Each word prints high byte first, starting with macFirst: macFirst 0x0012 begins the
        // text "00:12".
        std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", b.macFirst >> 8, b.macFirst & 0xFF,
                      b.macMiddle >> 8, b.macMiddle & 0xFF, b.macLast >> 8, b.macLast & 0xFF);
        return text;
    case ControllerConfigField::Number: return std::to_string(number(b, f.bit));
    case ControllerConfigField::Word:
        // Words print as four hex digits with "0x", a form that the Word branch of
        // setControllerConfigValue reads back through base 0.
        std::snprintf(text, sizeof text, "0x%04X", f.bit == 0 ? b.networkFlags : b.controllerOptions);
        return text;
    case ControllerConfigField::NetworkBit: return (b.networkFlags & f.bit) ? "1" : "0";
    case ControllerConfigField::OptionBit: return (b.controllerOptions & f.bit) ? "1" : "0";
    }
    return "";
}

bool setControllerConfigValue(CONTROLLER_CONFIG_DATA& block, const ControllerConfigField& f, const char* text)
{
    unsigned long value = 0;
    bool flag = false;
    switch (f.kind) {
    case ControllerConfigField::Address: return parseIp(text, address(block, f.bit));
    case ControllerConfigField::Mac: {
        unsigned o[6];
        char sep[5];
        char rest;
        // Six two-digit hex octets with five separators must match. Success means exactly 11
        // conversions, so any trailing character (a 12th conversion) refuses the text. Example:
        // "00:11:22:33:44:55" gives macFirst 0x0011, macMiddle 0x2233 and macLast 0x4455.
        if (!text || std::sscanf(text, "%2x%c%2x%c%2x%c%2x%c%2x%c%2x%c", &o[0], &sep[0], &o[1], &sep[1], &o[2], &sep[2],
                                 &o[3], &sep[3], &o[4], &sep[4], &o[5], &rest) != 11)
            return false;
        // Each separator may be ':' or '-' independently, so mixed separators pass.
        for (char c : sep)
            if (c != ':' && c != '-')
                return false;
        block.macFirst = static_cast<uint16_t>(o[0] << 8 | o[1]);
        block.macMiddle = static_cast<uint16_t>(o[2] << 8 | o[3]);
        block.macLast = static_cast<uint16_t>(o[4] << 8 | o[5]);
        return true;
    }
    case ControllerConfigField::Number:
        if (!parseUnsigned(text, 0xFFFF, value))
            return false;
        number(block, f.bit) = static_cast<uint16_t>(value);
        return true;
    case ControllerConfigField::Word:
        if (!parseUnsigned(text, 0xFFFF, value))
            return false;
        (f.bit == 0 ? block.networkFlags : block.controllerOptions) = static_cast<uint16_t>(value);
        return true;
    case ControllerConfigField::NetworkBit:
    case ControllerConfigField::OptionBit: {
        if (!text || !parseFlag(text, flag))
            return false;
        uint16_t& word = f.kind == ControllerConfigField::NetworkBit ? block.networkFlags : block.controllerOptions;
        // Only f.bit is set or cleared; every other bit of the word keeps its value.
        word = static_cast<uint16_t>(flag ? word | f.bit : word & ~f.bit);
        return true;
    }
    }
    return false;
}
