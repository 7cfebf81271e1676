/*
 * Subtracts from the steady clock an origin that the first call fixes, so later readings share one
 * zero point.
 */
#include "native/monotonic.h"

#include <chrono>

namespace vemo {

double monotonic_seconds() {
  using Clock = std::chrono::steady_clock;
  static const Clock::time_point origin = Clock::now();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - origin).count();
  // Whole seconds and the remainder convert separately: 1,500,000,000 ns gives 1 + 0.5.
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

}  // namespace vemo
