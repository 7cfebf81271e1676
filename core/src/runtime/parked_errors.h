// The per-thread slots in which a failing builtin parks its structured error value and
// its cancellation marker for the caller that turns its text into an error.
#pragma once

#include <functional>

namespace vemo {

// Drops a parked value and a marker that nobody took: a thread that runs one job after
// another starts each without the last one's leftovers.
void forget_parked_errors();

// Runs `work` and leaves what was parked as it was before: for work whose own failures are
// dropped (a trace record, a cache entry), which must not replace the error of the call it
// serves.
void keeping_parked_errors(const std::function<void()>& work);

}  // namespace vemo
