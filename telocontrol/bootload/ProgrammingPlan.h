#pragma once
// The decisions of a programming run, apart from the module: whether the HEX file is taken
// (its parameters checked against the job and the device), where the application starts, what
// becomes of each row of the image, and the byte count, checksum and parameters the module is
// told afterwards. The job (Bootload.cpp) reads the file and the device's row 0 and carries the
// plan out, row by row; nothing here talks to a module.

#include "bootload/DeviceTable.h"
#include "bootload/HexFile.h"

#include <cstdint>
#include <string>
#include <vector>

struct ProgrammingOptions {
    MemoryType memoryType = PM;
    bool isBootloaderFile = false;     // the file is a bootloader image (firmware type 1)
    bool allowConfigOverwrite = false; // the module configuration range may be written
    bool restore = false;              // a backup: a file without parameters is taken as it stands
};

// What one row of the image comes to in the run.
enum class RowAction {
    OtherType, // not of the job's memory type: logged as skipped
    Empty,     // nothing of the file in it
    Protected, // the bootloader's rows, the application's neighbours of the reset GOTO, or the
               // module configuration: logged as skipped
    Write,
    Pass, // not part of the firmware (after its first gap, or outside its range): not written
};

struct ParameterWrite {
    int number;
    int typeCode;
    uint32_t value;
};

struct ProgrammingPlan {
    bool accepted = false;
    // The lines the job logs about the file, in order; for a refused file the last one says why.
    std::vector<std::string> log;

    // The file's parameters as the run takes them (defaults where absent).
    bool plain = false;                          // a backup restored as it stands: no start address, count or checksum
    bool detection = true;                       // the firmware is the first unbroken run of non-empty rows from row 5
    uint64_t configStart = 0, configEnd = 0;     // module configuration (device addresses)
    uint64_t firmwareStart = 0, firmwareEnd = 0; // the firmware, where detection is off
    uint32_t startAddress = 0;                   // an application's, from the GOTO in its row 0
    // The file's device parameters 1-7, written after the standard ones, in ascending order (an
    // application's run only).
    std::vector<ParameterWrite> deviceParameters;

    // Filled by planRows.
    std::vector<RowAction> rows; // one a row of the image, in image order
    uint32_t byteCount = 0;      // packed bytes of the rows written from row 5 on
    uint8_t checksum = 0;        // two's complement of the sum of the bytes written (row 0 from byte 6)
    // P1 start address (type code 7), P2 byte count and P3 checksum (type code 5); an
    // application's run only.
    std::vector<ParameterWrite> standardParameters;
};

// Takes the file or refuses it: its parameters (1001-1005) against the job and the device, and
// for an application the start address from the GOTO that row 0 must begin with. The image's
// rows are packed already.
ProgrammingPlan planProgramming(const DeviceImage& image, const HexParameterMap& parameters, bool usable,
                                const DeviceDescriptor& device, const MemoryLayout& layout,
                                const ProgrammingOptions& options);

// The device's own row 0 taken into the image's (program memory only): an application keeps
// the device's reset GOTO into its bootloader (the first 6 bytes); a new bootloader brings its
// GOTO and keeps the rest of the device's row. Returns the lines to log.
std::vector<std::string> adoptDeviceResetRow(MemoryRow& row0, const uint8_t* deviceRow, int deviceRowBytes,
                                             bool isBootloaderFile);

// What becomes of each row, and the byte count, checksum and standard parameters that follow
// from the rows written. Needs an accepted plan and the image as it will be written (row 0
// after adoptDeviceResetRow).
void planRows(ProgrammingPlan& plan, const DeviceImage& image, const ProgrammingOptions& options);
