// libFuzzer target: any bytes as TELOcontrol's arguments (split at NUL bytes). Parsing sets the
// option word, the port text within its buffer and the overwrite flag, and never crashes or
// reads outside its arguments. "-l" (open a log file) is left out: it would create files
// named by the input.

#include "base/CommandLine.h"
#include "base/DebugLog.h"
#include "base/Globals.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    debugLogger().setConsoleFd(-1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> args{"TELOcontrol"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    args.push_back(current);
    std::vector<const char*> argv;
    for (auto& a : args) {
        if (a.size() >= 2 && a[0] == '-' && a[1] == 'l')
            a[1] = 'L';
        argv.push_back(a.c_str());
    }
    fCmdLine = 0;
    parseCommandLine(static_cast<int>(argv.size()), argv.data());
    if (std::memchr(comPortText, 0, sizeof comPortText) == nullptr)
        std::abort();
    if (overwriteSystemConfig != 0 && overwriteSystemConfig != 1)
        std::abort();
    return 0;
}
