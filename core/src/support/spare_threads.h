// Threads kept for jobs that come one after another (task bodies, the workers of a
// parallel map): a job goes to a thread of the pool that finished its last one a moment
// ago, else to a new thread. Starting a thread and unmapping a deep stack cost far more
// than a small job.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace vemo {

class SpareThreads {
 public:
  // Threads with a stack of `stack_bytes` (the system's default when 0), named `name`
  // (empty: the name they inherit), each ending once it has waited `linger` for a job.
  SpareThreads(size_t stack_bytes, std::string name, std::chrono::milliseconds linger);
  // A pool's threads may outlive static destructors: keep pools for the whole process.
  ~SpareThreads() = delete;
  SpareThreads(const SpareThreads&) = delete;
  SpareThreads& operator=(const SpareThreads&) = delete;

  // Runs `job` on an idle thread of the pool or on a new one. 0 once it is handed over,
  // else the error number of the thread that could not start; `job` is then dropped
  // without running.
  int run(std::function<void()> job);

 private:
  void serve(std::function<void()> job);

  const size_t stack_bytes_;
  const std::string name_;
  const std::chrono::milliseconds linger_;
  std::mutex lock_;
  std::condition_variable wake_;
  // Jobs promised to idle threads; `idle_` counts the idle threads not yet promised one.
  std::deque<std::function<void()>> handed_;
  size_t idle_ = 0;
};

}  // namespace vemo
