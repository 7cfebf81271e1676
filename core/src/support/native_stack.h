// How close the running thread is to the end of its native stack, so deep script
// recursion becomes a script error instead of a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace vemo {

namespace native_stack_detail {
// Constant-initialised, so that reading it costs no guard; 0 until first asked.
inline thread_local uintptr_t low = 0;
// The top of a stack of `run_on_own_stack` while one runs; 0 on a thread's own stack.
inline thread_local uintptr_t top = 0;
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

// The same for a recursion that gives up by throwing. The address sanitizer stops
// clearing its marks of unwound frames more than 64 MiB up the stack, and then reports
// overflows that are none; in that build such a recursion is held to less.
bool native_stack_below_for_throw(size_t margin);

// Stack that a recursive walk over a syntax tree keeps in reserve.
inline constexpr size_t kTreeWalkStackMargin = 256 * 1024;

// Runs `fn` on a new thread with a fresh stack and waits for it; an exception it throws
// is thrown again here. Runs it on this thread when no thread can be started.
void run_on_fresh_stack(const std::function<void()>& fn);

// For recursive walks that have no error of their own to give up with: `fn` runs here
// while the stack has room, else on a fresh stack, so any depth of tree is walked.
template <class F>
std::invoke_result_t<F&> with_stack_room(F&& fn) {
  if (!native_stack_below(kTreeWalkStackMargin)) [[likely]] return fn();
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    run_on_fresh_stack(fn);
  } else {
    std::optional<R> result;
    run_on_fresh_stack([&] { result.emplace(fn()); });
    return std::move(*result);
  }
}

}  // namespace vemo
