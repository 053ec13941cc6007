/*
 * Holds one process-wide exit handler in a function-local static; terminateProcess calls it when
 * one is set and otherwise simply returns.
 */
#include "base/ProcessExit.h"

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
    if (handler())
        handler()(exitCode);
}

void setTerminateHandler(std::function<void(int)> newHandler)
{
    handler() = std::move(newHandler);
}

std::function<void(int)> terminateHandler()
{
    return handler();
}
