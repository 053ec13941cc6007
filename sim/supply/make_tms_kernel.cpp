// telo-tms-kernel DIR: writes the simulator's flash kernel files F2811SerialFlash.out and
// F2812SerialFlash.out into DIR (run at build time).

#include "CoffWriter.h"
#include "Tms320Kernel.h"

#include <cstdio>

// Each chip's image has an entry point, a .text section of kernel words at the same address, and a
// .bss section.
int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "Usage: telo-tms-kernel DIR\n");
        return 1;
    }
    // Both files are built the same way; only the kernel words and the file name depend on the
    // chip.
    for (int chip : {2811, 2812}) {
        telosim::CoffImage image;
        image.entryPoint = telosim::kKernelEntry;
        telosim::CoffSection text;
        text.name = ".text";
        text.address = telosim::kKernelEntry;
        text.words = telosim::kernelWords(chip);
        telosim::CoffSection bss;
        bss.name = ".bss";
        bss.address = telosim::kKernelBss;
        bss.sizeUnits = 64;
        bss.flags = 0x80;
        // .bss has a size of 64 units but no words of its own.
        bss.withRawData = false;
        image.sections = {text, bss};
        const std::string path = std::string(argv[1]) + "/" + telosim::kernelFileNameForChip(chip);
        // perror prints the path and then errno's reason; a failed 2811 file ends the run with
        // status 1 before the 2812 file is tried.
        if (!image.write(path)) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
