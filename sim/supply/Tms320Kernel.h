#pragma once
// The simulator's own flash kernel files for the controller's TMS320F2811/F2812: what they hold
// and how the simulated ROM boot loader recognises them once loaded. They carry no processor
// code; the simulated target runs its built-in kernel model when it finds this signature at the
// entry point. (Real hardware needs the maker's kernel files.)

#include <cstdint>
#include <string>
#include <vector>

namespace telosim
{

constexpr uint32_t kKernelEntry = 0x008000; // L0 SARAM
constexpr uint32_t kKernelBss = 0x008400;
constexpr const char* kKernelSignature = "TELO-SIM F281x serial flash kernel";

// The words loaded at the entry point: the signature (two characters a word, low byte first,
// zero-terminated), then the chip number (2811 or 2812).
inline std::vector<uint16_t> kernelWords(int chip)
{
    std::vector<uint16_t> words;
    const std::string text = kKernelSignature;
    for (size_t k = 0; k <= text.size(); k += 2) {
        const uint8_t low = static_cast<uint8_t>(text[k]);
        const uint8_t high = k + 1 < text.size() ? static_cast<uint8_t>(text[k + 1]) : 0;
        words.push_back(static_cast<uint16_t>(low | (high << 8)));
    }
    words.push_back(static_cast<uint16_t>(chip));
    return words;
}

inline const char* kernelFileNameForChip(int chip)
{
    return chip == 2812 ? "F2812SerialFlash.out" : "F2811SerialFlash.out";
}

} // namespace telosim
