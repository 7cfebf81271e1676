// Per-thread evaluation state that values, waits, capability checks and both engines
// consult. Nothing here is ever seen by another thread.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace vemo {

// The cancel flag of the task running on a thread; waits that a cancelled task must be
// able to leave poll it.
using CancelToken = std::shared_ptr<std::atomic<bool>>;

CancelToken& current_cancel_token();
bool& current_in_task();

inline bool cancel_requested(const CancelToken& token) {
  return token && token->load(std::memory_order_acquire);
}

// Restores the thread's cancellation token when it goes out of scope.
class CancelTokenGuard {
 public:
  // Most calls run under the token already current: then nothing is swapped, which
  // saves two atomic counts per call.
  explicit CancelTokenGuard(const CancelToken& token) {
    CancelToken& current = current_cancel_token();
    if (current == token) return;
    previous_ = std::exchange(current, token);
    swapped_ = true;
  }
  ~CancelTokenGuard() {
    if (swapped_) current_cancel_token() = std::move(previous_);
  }
  CancelTokenGuard(const CancelTokenGuard&) = delete;
  CancelTokenGuard& operator=(const CancelTokenGuard&) = delete;

 private:
  CancelToken previous_;
  bool swapped_ = false;
};

struct PackageContext;
using PackageContextRef = std::shared_ptr<const PackageContext>;

namespace thread_state_detail {
// Inline: every tree-walker call sets it twice.
inline PackageContextRef& package_slot() {
  thread_local PackageContextRef ctx;
  return ctx;
}
}  // namespace thread_state_detail

// The package whose capabilities govern the code running on this thread (none:
// unrestricted). `set_package_context` returns the context it replaces.
inline PackageContextRef current_package_context() { return thread_state_detail::package_slot(); }
inline PackageContextRef set_package_context(PackageContextRef ctx) {
  return std::exchange(thread_state_detail::package_slot(), std::move(ctx));
}

// Restores the thread's package context when it goes out of scope.
class PackageContextGuard {
 public:
  explicit PackageContextGuard(PackageContextRef ctx) : previous_(set_package_context(std::move(ctx))) {}
  ~PackageContextGuard() { set_package_context(std::move(previous_)); }
  PackageContextGuard(const PackageContextGuard&) = delete;
  PackageContextGuard& operator=(const PackageContextGuard&) = delete;

 private:
  PackageContextRef previous_;
};

}  // namespace vemo
