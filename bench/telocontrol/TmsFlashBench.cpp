// Timed run: programming and verifying a full controller image (0x1C000 words, no blank block)
// on the simulated TMS320 with the line's timing, against two floors: the waits the packet
// protocol itself prescribes (the transfer time before each acknowledgement and each answer)
// and the time the bytes need on the line (11 bit times each at 115200 bit/s).
//
//   bench_tms_flash [--words=N]    (default 0x1C000; a smaller N times part of the image)

#include "base/Globals.h"
#include "link/UsbLink.h"
#include "supply/SimulatedSupply.h"
#include "supply/Tms320Target.h"
#include "tmsflash/FlashImage.h"
#include "tmsflash/PacketLink.h"
#include "tmsflash/TmsFirmware.h"
#include "usbxpress/UsbDevice.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double lineSeconds(uint64_t bytes)
{
    return static_cast<double>(bytes) * 11.0 / 115200.0;
}

} // namespace

int main(int argc, char* argv[])
{
    uint32_t words = FlashImage::checksumWords;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--words=", 8) == 0) {
            words = static_cast<uint32_t>(std::strtoul(argv[i] + 8, nullptr, 0));
        } else {
            std::fprintf(stderr, "Usage: bench_tms_flash [--words=N]\n");
            return 1;
        }
    }
    if (words == 0 || words > FlashImage::checksumWords)
        words = FlashImage::checksumWords;

    auto options = *telosim::SupplyOptions::parse("16:0-3");
    options.lineTiming = true;
    usbx::setDevices({usbx::makeSimulatedDevice(options)});
    if (!openUsbLink()) {
        std::fprintf(stderr, "bench_tms_flash: no simulated device\n");
        return 1;
    }
    setTmsLog(nullptr);
    initTmsFirmware();
    flashImage.message = nullptr;
    flashImage.Prepare();
    std::vector<uint16_t> data(words);
    for (uint32_t k = 0; k < words; ++k)
        data[k] = static_cast<uint16_t>(k * 31 + 7) & 0x7FFF; // no block is blank
    flashImage.Insert(FlashImage::base, data.data(), words);
    flashImage.StampImage(DEVICE_KV740);

    const Clock::time_point connectStart = Clock::now();
    if (!ConnectKernel()) {
        std::fprintf(stderr, "bench_tms_flash: no connection to the kernel (kernel files: TELO_TMS_KERNEL_DIR)\n");
        return 1;
    }
    const Clock::duration connect = Clock::now() - connectStart;
    if (!flashImage.EraseSectors(ERASE_MASK_FIRMWARE))
        return 1;

    const uint32_t span = flashImage.highest - flashImage.lowest + 1;
    const Clock::time_point programStart = Clock::now();
    if (!flashImage.ProgramImage())
        return 1;
    const Clock::duration program = Clock::now() - programStart;
    const Clock::time_point verifyStart = Clock::now();
    if (!flashImage.VerifyImage())
        return 1;
    const Clock::duration verify = Clock::now() - verifyStart;
    ResetTarget();
    closeUsbLink();

    // Floors. Programming: per block of up to 114 words a packet of 20 + 2n bytes with its
    // header, the acknowledgement (8), the answer (8 + 2) and the host's acknowledgement (8);
    // the protocol waits transferTime(packet + 8) after sending and transferTime(248 + 8)
    // before reading the answer. Verifying: a 20-byte packet per block of up to 8192 words.
    uint64_t programBytes = 0, verifyBytes = 0;
    double programWaits = 0, verifyWaits = 0;
    for (uint32_t done = 0; done < span; done += FlashImage::programBlockWords) {
        const uint32_t n = std::min(FlashImage::programBlockWords, span - done);
        const int packet = 8 + 20 + 2 * static_cast<int>(n);
        programBytes += static_cast<uint64_t>(packet) + 8 + 10 + 8;
        programWaits += (transferTimeMs(packet + 8) + transferTimeMs(256)) / 1000.0;
    }
    for (uint32_t done = 0; done < span; done += FlashImage::verifyBlockWords) {
        verifyBytes += 28 + 8 + 10 + 8;
        verifyWaits += (transferTimeMs(36) + transferTimeMs(256)) / 1000.0;
    }
    std::printf("image: %u words (0x%X) from 0x%06X\n", span, span, flashImage.lowest);
    std::printf("connect (reset, boot loading, autobaud, the protocol's 1.3 s of waits): %.3f s\n", seconds(connect));
    std::printf("program: %.3f s; floor of the protocol's waits %.3f s (x%.2f); bytes on the line %.3f s (x%.2f)\n",
                seconds(program), programWaits, seconds(program) / programWaits, lineSeconds(programBytes),
                seconds(program) / lineSeconds(programBytes));
    std::printf("verify:  %.3f s; floor of the protocol's waits %.3f s (x%.2f); bytes on the line %.3f s (x%.2f)\n",
                seconds(verify), verifyWaits, seconds(verify) / verifyWaits, lineSeconds(verifyBytes),
                seconds(verify) / lineSeconds(verifyBytes));
    return 0;
}
