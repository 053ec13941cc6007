#pragma once
// The controller firmware tool's work, shared by the "Firmware" dialog and telocontrol-cli:
// reset into the ROM boot loader and connect to the flash kernel, read the part, revision and
// version blocks, import and stamp a COFF file, erase, program and verify, reset back into
// normal operation. Every text goes to the tool's log (and the debug log).

#include <cstdint>
#include <functional>
#include <string>

constexpr uint32_t FIRMWARE_VERSION_INFO_ADDR_OLD = 0x3F3F6D;
constexpr uint32_t FIRMWARE_VERSION_INFO_ADDR = 0x3F3FEE;
constexpr uint32_t BOOTLOAD_VERSION_INFO_ADDR = 0x3F7F70;
constexpr uint32_t PARTID_REVID_ADDR = 0x882;
constexpr uint16_t VERSION_INFO_MARKER = 0x480E;
constexpr int VERSION_INFO_BYTES = 32;

constexpr uint16_t ERASE_MASK_FIRMWARE = 0x3FC;   // sectors C-J
constexpr uint16_t ERASE_MASK_BOOTLOADER = 0x003; // sectors A and B

// The tool's state; one per program. The check boxes keep their values for the whole run.
struct TmsFirmwareState {
    std::string firmwareName = "BROWSE to scan!";
    std::string bootFirmwareName;
    std::string filePath;
    bool fileValid = false;
    bool connected = false;
    bool done = false;
    // The target was reset into its boot loader since the last reset into normal operation.
    bool targetTouched = false;
    bool eraseFirmware = true;
    bool eraseBootLoader = false;
    bool program = true;
    bool verify = true;
    // The directory of the kernel files chosen by an option; empty: the environment's.
    std::string kernelDir;
};

extern TmsFirmwareState tmsState;

// Where the tool's texts go (besides the debug log at information level).
void setTmsLog(std::function<void(const char* text)> log);
void tmsText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Back to the state of a freshly opened tool (path, connection, names); the check boxes stay.
void initTmsFirmware();
// The part and revision texts of the part/revision words.
std::string partText(uint16_t part);
std::string revisionText(uint16_t revision);
// The name of a 32-byte version block (16 words in host order), or empty without the marker.
bool versionBlockName(const uint16_t (&block)[16], std::string& name);

bool ConnectKernel();
void ResetTarget();
bool ReadVersions();
// Imports and stamps the file (the second half of BROWSE); true when the file is valid.
bool ImportFirmwareFile(const std::string& path);
// OK: erase, program, verify, read the versions, reset. Ignored (false) when done is set.
bool RunFlash();
