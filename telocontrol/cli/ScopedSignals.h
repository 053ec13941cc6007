#pragma once
// Signal handlers for the length of a command: the given signals get `handler` (or SIG_IGN), and
// the handlers they had before come back at the end of the scope.

#include <csignal>
#include <initializer_list>
#include <vector>

class ScopedSignals
{
public:
    ScopedSignals(std::initializer_list<int> signals, void (*handler)(int), int flags = 0)
    {
        struct sigaction action {
        };
        action.sa_handler = handler;
        action.sa_flags = flags;
        sigemptyset(&action.sa_mask);
        for (int number : signals) {
            Saved saved{number, {}};
            sigaction(number, &action, &saved.action);
            previous.push_back(saved);
        }
    }
    ~ScopedSignals()
    {
        for (const Saved& saved : previous)
            sigaction(saved.number, &saved.action, nullptr);
    }
    ScopedSignals(const ScopedSignals&) = delete;
    ScopedSignals& operator=(const ScopedSignals&) = delete;

private:
    struct Saved {
        int number;
        struct sigaction action;
    };
    std::vector<Saved> previous;
};
