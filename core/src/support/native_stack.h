// How close the running thread is to the end of its native stack, so deep script
// recursion becomes a script error instead of a crash.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vemo {

namespace native_stack_detail {
// Constant-initialised, so that reading it costs no guard; 0 until first asked.
inline thread_local uintptr_t low = 0;
uintptr_t find_low();
}  // namespace native_stack_detail

// The lowest usable address of this thread's stack (computed once per thread).
inline uintptr_t native_stack_low() {
  uintptr_t low = native_stack_detail::low;
  if (low == 0) [[unlikely]] low = native_stack_detail::find_low();
  return low;
}

// True when fewer than `margin` bytes of native stack are left below the caller.
inline bool native_stack_below(size_t margin) {
  auto sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return sp < native_stack_low() + margin;
}

}  // namespace vemo
