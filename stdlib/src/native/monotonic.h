// The process's one monotonic clock for scripts: seconds since its first reading.
// `time.monotonic` and `debug.timer` read it alike, so their readings compare.
#pragma once

namespace vemo {

double monotonic_seconds();

}  // namespace vemo
