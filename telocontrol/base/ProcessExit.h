#pragma once
// Ending the process from deep inside the core (the operator cancelled a question that the
// program cannot go on without). Tests and embedding programs install their own handler; when
// a handler returns, the caller gives up as if the operation failed.

#include <functional>

void terminateProcess(int exitCode);
// nullptr restores the default, std::exit(exitCode).
void setTerminateHandler(std::function<void(int)> handler);
// The handler installed now (empty: the default).
std::function<void(int)> terminateHandler();
