// The per-thread slots in which a failing builtin parks its structured error value and
// its cancellation marker for the caller that turns its text into an error.
#pragma once

namespace vemo {

// Drops a parked value and a marker that nobody took: a thread that runs one job after
// another starts each without the last one's leftovers.
void forget_parked_errors();

}  // namespace vemo
