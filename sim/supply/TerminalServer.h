#pragma once
// Serves a simulated supply on a pseudo terminal: what the host writes to the terminal goes to
// the supply, the supply's replies come back on it when the line has carried them.

#include "supply/SimulatedSupply.h"

#include <string>

namespace telosim
{

class TerminalServer
{
public:
    explicit TerminalServer(SimulatedSupply& supply);
    ~TerminalServer();
    TerminalServer(const TerminalServer&) = delete;
    TerminalServer& operator=(const TerminalServer&) = delete;

    // Opens the pseudo terminal in raw mode; false with `error` set when that fails.
    bool open(std::string& error);
    // The terminal the host opens.
    const std::string& path() const { return slavePath; }
    // Serves until stop(); returns 0, or 1 after an error on the terminal.
    int serve();
    // Ends serve(); safe to call from a signal handler.
    void stop();

private:
    SimulatedSupply& supply;
    int master = -1;
    int slave = -1; // kept open so that the host may close and reopen the terminal
    int wake[2] = {-1, -1};
    std::string slavePath;
};

} // namespace telosim
