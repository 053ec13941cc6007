#pragma once
// The supply controller's TMS320F2811/F2812 as its serial port sees it: held in reset by RTS,
// started by releasing RTS into its ROM boot loader (DTR active) or into normal operation (DTR
// inactive). The ROM boot loader autobauds on "A", echoes every byte of the boot data stream
// (key, reserved words, entry point, blocks) and then starts what it loaded; when that is the
// simulator's kernel file (Tms320Kernel.h), the flash kernel model answers the packet protocol:
// ping, RAM read and write, sector erase by mask, flash write, verify and read on the 128 K-word
// flash with its sectors A-J. Anything else it loaded leaves the target silent.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace telosim
{

enum class TmsMode { Normal, Reset, RomBoot, Kernel, Halted };

struct TmsFaults {
    int dropAcks = 0;      // packets executed whose acknowledgement is lost
    int refusePackets = 0; // packets refused (acknowledgement 21) and not executed
    int wrongEchoes = 0;   // boot loader echoes with every bit flipped
};

class Tms320Target
{
public:
    static constexpr uint32_t flashBase = 0x3D8000;
    static constexpr uint32_t flashSize = 0x20000;
    static constexpr uint32_t partIdAddr = 0x882;

    // Kernel status words.
    static constexpr uint16_t kOk = 0;
    static constexpr uint16_t kBadCommand = 1;
    static constexpr uint16_t kBadAddress = 2;
    static constexpr uint16_t kNotErased = 3;
    static constexpr uint16_t kVerifyMismatch = 4;
    static constexpr uint16_t kBadLength = 5;

    // Emits reply bytes; `inputEnd` is how many of the fed bytes had arrived when they left.
    using Emit = std::function<void(const uint8_t* bytes, size_t length, size_t inputEnd)>;

    explicit Tms320Target(int deviceType);

    void setControlLines(bool rtsActive, bool dtrActive);
    // Reset and start, as the control lines would (for a terminal without modem lines).
    void restart(bool bootLoader);
    // True while the serial port belongs to the TMS320 tools (the supply answers no frames).
    bool active() const { return mode != TmsMode::Normal; }
    void feed(const uint8_t* data, size_t length, const Emit& emit);

    TmsMode mode = TmsMode::Normal;
    TmsFaults faults;
    int chip;                    // 2811 or 2812
    uint16_t part, revision;     // at 0x882 and 0x883
    std::vector<uint16_t> flash; // flashSize words from flashBase
    std::map<uint32_t, uint16_t> ram;
    uint64_t restarts = 0; // resets into either mode: the controller's firmware started afresh
    uint64_t packets = 0;  // kernel packets executed
    uint64_t erases = 0;   // sector erases

    // Name in the firmware version block (new location), empty when it has no marker.
    std::string firmwareName() const;
    std::string bootFirmwareName() const;
    static const char* modeName(TmsMode mode);

private:
    enum class Boot { Autobaud, Header, BlockSize, BlockAddress, BlockData };
    uint16_t read(uint32_t address) const;
    void bootByte(uint8_t byte, size_t end, const Emit& emit);
    void startLoaded();
    void kernelBytes(const Emit& emit, size_t end);
    void execute(const uint8_t* payload, size_t length, std::vector<uint8_t>& reply);
    void sendPacket(const std::vector<uint8_t>& payload, size_t end, const Emit& emit);
    std::string blockName(uint32_t address) const;

    bool rts = false;
    Boot boot = Boot::Autobaud;
    std::vector<uint8_t> pending; // bytes of the current boot field or kernel input
    uint32_t entry = 0;
    uint32_t blockWords = 0, blockAddress = 0, blockDone = 0;
    bool kernelAutobaud = true;
    int lastSequence = -1;
    uint8_t outputSequence = 0;
};

} // namespace telosim
