#pragma once
// Ending the process from deep inside the core (the operator cancelled a question that the
// program cannot go on without). The programs install exitProcess as the handler; tests install
// their own. Without a handler, and whenever a handler returns, the caller gives up as if the
// operation failed: the PRG_ library, which carries the core, never ends the program that
// loaded it.

#include <cstdio>
#include <cstdlib>
#include <functional>

void terminateProcess(int exitCode);
// nullptr removes the handler.
void setTerminateHandler(std::function<void(int)> handler);
// The handler installed now (empty: none).
std::function<void(int)> terminateHandler();

// The programs' handler. Inline, so that only a program that installs it carries the exit.
inline void exitProcess(int exitCode)
{
    std::fflush(nullptr);
    std::exit(exitCode);
}
