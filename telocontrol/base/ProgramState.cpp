/*
 * Collects floor-tagged reset functions under a mutex and, on resetProgramState, runs them from
 * the highest floor down to FLOOR_BASE.
 */
#include "base/ProgramState.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace
{

struct StateReset {
    ProgramFloor floor;
    void (*reset)();
};

// Function-local, so that registrations from static initialisers of any file find it built.
std::vector<StateReset>& resets()
{
    static std::vector<StateReset> all;
    return all;
}

std::mutex& resetsLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

bool addProgramStateReset(ProgramFloor floor, void (*reset)())
{
    std::lock_guard guard(resetsLock());
    resets().push_back({floor, reset});
    return true;
}

void resetProgramState()
{
    std::vector<StateReset> ordered;
    {
        std::lock_guard guard(resetsLock());
        // The list is copied under the lock and run outside it, so a reset that calls
        // addProgramStateReset does not block on the non-recursive mutex.
        ordered = resets();
    }
    // stable_sort keeps registration order within one floor, while floors run from 5 down to 0.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const StateReset& a, const StateReset& b) { return a.floor > b.floor; });
    for (const StateReset& r : ordered)
        r.reset();
}
