/*
 * Each thread gets its own slot, returned by reference for assignment.
 */
#include "runtime/thread_state.h"

namespace vemo {

CancelToken& current_cancel_token() {
  thread_local CancelToken token;
  return token;
}

bool& current_in_task() {
  thread_local bool in_task = false;
  return in_task;
}

}  // namespace vemo
