#pragma once
// telo-sim's control commands for the controller's TMS320 ("tms ...").

#include "supply/SimulatedSupply.h"

#include <string>

namespace telosim
{

// "tms state", "tms boot", "tms run", "tms dump FILE", "tms drop-ack N", "tms refuse N",
// "tms wrong-echo N"; returns the answer line.
std::string tmsControl(SimulatedSupply& supply, const std::string& what, const std::string& argument);

constexpr const char* kTmsControlUsage =
    "  tms state                                 the TMS320's mode, firmware names and counters\n"
    "  tms boot | tms run                        reset it into its ROM boot loader / normal operation\n"
    "                                            (what RTS and DTR do; a terminal has no such lines)\n"
    "  tms dump FILE                             write its flash (0x20000 words from 0x3D8000, low\n"
    "                                            byte first) to FILE\n"
    "  tms drop-ack|refuse|wrong-echo N          lose the next N acknowledgements, refuse the next N\n"
    "                                            packets, spoil the next N boot loader echoes\n";

} // namespace telosim
