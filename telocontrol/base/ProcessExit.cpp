#include "base/ProcessExit.h"

#include <cstdio>
#include <cstdlib>

namespace
{
std::function<void(int)>& handler()
{
    static std::function<void(int)> current;
    return current;
}
} // namespace

void terminateProcess(int exitCode)
{
    if (handler()) {
        handler()(exitCode);
        return;
    }
    std::fflush(nullptr);
    std::exit(exitCode);
}

void setTerminateHandler(std::function<void(int)> newHandler)
{
    handler() = std::move(newHandler);
}

std::function<void(int)> terminateHandler()
{
    return handler();
}
