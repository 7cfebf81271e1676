// How close the running thread is to the end of its native stack, so deep script
// recursion becomes a script error instead of a crash.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vemo {

// The lowest usable address of this thread's stack (computed once per thread).
uintptr_t native_stack_low();

// True when fewer than `margin` bytes of native stack are left below the caller.
inline bool native_stack_below(size_t margin) {
  auto sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return sp < native_stack_low() + margin;
}

}  // namespace vemo
