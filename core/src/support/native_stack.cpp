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

uintptr_t native_stack_low() {
  thread_local uintptr_t low = compute_stack_low();
  return low;
}

}  // namespace vemo
