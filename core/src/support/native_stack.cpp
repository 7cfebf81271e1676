/*
 * Reads the running thread's stack bounds from its pthread attributes and compares the stack
 * pointer with them. `find_low` stores the result in the thread-local `low`, which the header's
 * inline checks read first, so they do not repeat the lookup. A fresh stack is had by running the
 * work on another thread and carrying its exception back.
 */
#include "support/native_stack.h"

#include <pthread.h>

#include <exception>

#include "support/stack_thread.h"

namespace vemo {
namespace {

uintptr_t compute_stack_low() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* addr = nullptr;
  size_t size = 0;
  size_t guard = 0;
  int rc = pthread_attr_getstack(&attr, &addr, &size);
  pthread_attr_getguardsize(&attr, &guard);
  pthread_attr_destroy(&attr);
  if (rc != 0) return 0;
  // The guard area lies at the low end and faults when touched, so it is not counted as usable.
  return reinterpret_cast<uintptr_t>(addr) + guard;
}

}  // namespace

namespace native_stack_detail {

// A thread whose stack cannot be found keeps 1: no address lies below it, and nothing
// is refused.
uintptr_t find_low() {
  uintptr_t found = compute_stack_low();
  // 0 stands for "not asked yet" and would repeat the lookup at each check.
  low = found == 0 ? 1 : found;
  return low;
}

}  // namespace native_stack_detail

bool native_stack_below_for_throw(size_t margin) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr uintptr_t kSanitizerUnwindReach = uintptr_t{60} << 20;
  auto floor_under = [](uintptr_t low, uintptr_t top) {
    // A 256 MiB stack gets its floor 60 MiB below its top; an 8 MiB one keeps its real low end.
    return top - low > kSanitizerUnwindReach ? top - kSanitizerUnwindReach : low;
  };
  // The thread's own stack, whichever stack this first runs on.
  thread_local uintptr_t thread_floor = [&] {
    uintptr_t low = compute_stack_low();
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return low;
    void* addr = nullptr;
    size_t size = 0;
    int rc = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return rc == 0 ? floor_under(low, reinterpret_cast<uintptr_t>(addr) + size) : low;
  }();
  const uintptr_t own_top = native_stack_detail::top;
  const uintptr_t floor = own_top != 0 ? floor_under(native_stack_low(), own_top) : thread_floor;
  auto sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return sp < floor + margin;
#else
  return native_stack_below(margin);
#endif
}

void run_on_fresh_stack(const std::function<void()>& fn) {
  std::exception_ptr failure;
  run_on_stack_thread(kEvaluationStackBytes, [&] {
    try {
      fn();
    } catch (...) {
      // An exception that left the thread's function would end the process, so it is kept for the
      // caller's thread.
      failure = std::current_exception();
    }
    return 0;
  });
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vemo
