/*
 * A job is queued only when an idle thread can be claimed for it under the lock; otherwise a new
 * detached thread runs it, then waits for more.
 */
#include "support/spare_threads.h"

#include <utility>

#include "support/stack_thread.h"

namespace vemo {

SpareThreads::SpareThreads(size_t stack_bytes, std::string name, std::chrono::milliseconds linger)
    : stack_bytes_(stack_bytes), name_(std::move(name)), linger_(linger) {}

void SpareThreads::serve(std::function<void()> job) {
  for (;;) {
    job();
    // Drops what the job captured before a wait that may last the whole linger.
    job = nullptr;
    std::unique_lock lock(lock_);
    ++idle_;
    if (!wake_.wait_for(lock, linger_, [&] { return !handed_.empty(); })) {
      --idle_;
      return;
    }
    job = std::move(handed_.front());
    handed_.pop_front();
  }
}

int SpareThreads::run(std::function<void()> job) {
  bool handed = false;
  {
    std::lock_guard guard(lock_);
    if (idle_ > 0) {
      // Claimed here, not on waking, so two quick calls cannot count on one idle thread.
      --idle_;
      handed_.push_back(std::move(job));
      handed = true;
    }
  }
  if (handed) {
    wake_.notify_one();
    return 0;
  }
  return start_detached_thread(stack_bytes_, name_.c_str(),
                               [this, job = std::move(job)]() mutable { serve(std::move(job)); });
}

}  // namespace vemo
