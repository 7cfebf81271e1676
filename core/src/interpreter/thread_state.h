// Per-thread evaluation state that values and waits consult. Nothing here is ever seen
// by another thread.
#pragma once

#include <atomic>
#include <memory>

namespace vemo {

// The cancel flag of the task running on a thread; waits that a cancelled task must be
// able to leave poll it.
using CancelToken = std::shared_ptr<std::atomic<bool>>;

CancelToken& current_cancel_token();
bool& current_in_task();

inline bool cancel_requested(const CancelToken& token) {
  return token && token->load(std::memory_order_acquire);
}

}  // namespace vemo
