#pragma once
// Where the flash kernel files (the TMS320 "access firmware") are found. They are not part of
// the program: real hardware needs the maker's files; the simulated controller recognises the
// small kernel files this project builds for it.

#include <string>
#include <vector>

// "F2812SerialFlash.out" for the CRIX (an F2812), "F2811SerialFlash.out" for every other type.
const char* kernelFileName(unsigned deviceType);

// The directory named by this environment variable is searched first.
constexpr const char* kernelDirVariable = "TELO_TMS_KERNEL_DIR";

// The directories searched, in order: the one named by `settingDir` (or, when empty, by the
// environment variable), the program's own directory, its data directories
// (../share/telocontrol/tms320 beside it and the installed one), then every PATH entry.
std::vector<std::string> kernelSearchPath(const std::string& settingDir = {});

// Replaces the program's own directory in the search (for tests); empty: the real one.
extern std::string kernelProgramDirectory;

// The full path of `name` in the first directory that holds it; empty when none does.
std::string findKernelFile(const std::string& name, const std::vector<std::string>& searched);
