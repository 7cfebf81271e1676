#include "support/native_stack.h"

#include <pthread.h>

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
  return reinterpret_cast<uintptr_t>(addr) + guard;
}

}  // namespace

namespace native_stack_detail {

// A thread whose stack cannot be found keeps 1: no address lies below it, and nothing
// is refused.
uintptr_t find_low() {
  uintptr_t found = compute_stack_low();
  low = found == 0 ? 1 : found;
  return low;
}

}  // namespace native_stack_detail

}  // namespace vemo
