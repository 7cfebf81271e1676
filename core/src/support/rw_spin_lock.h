// A reader-writer lock for sections of a few instructions (one scope lookup, one store).
// Uncontended it costs one atomic operation to take and one to release, where a
// general reader-writer mutex costs several. Readers take precedence, so a thread may
// take a read lock it already holds (a writer never blocks new readers).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace vemo {

class RwSpinLock {
 public:
  void lock() {
    uint32_t expected = 0;
    if (state_.compare_exchange_strong(expected, kWriter, std::memory_order_acquire)) return;
    for (int spins = 0;; ++spins) {
      expected = 0;
      if (state_.load(std::memory_order_relaxed) == 0 &&
          state_.compare_exchange_weak(expected, kWriter, std::memory_order_acquire))
        return;
      backoff(spins);
    }
  }
  bool try_lock() {
    uint32_t expected = 0;
    return state_.compare_exchange_strong(expected, kWriter, std::memory_order_acquire);
  }
  void unlock() { state_.store(0, std::memory_order_release); }

  void lock_shared() {
    for (int spins = 0;; ++spins) {
      uint32_t s = state_.load(std::memory_order_relaxed);
      if (s != kWriter && state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire)) return;
      if (s == kWriter) backoff(spins);
    }
  }
  bool try_lock_shared() {
    uint32_t s = state_.load(std::memory_order_relaxed);
    return s != kWriter && state_.compare_exchange_strong(s, s + 1, std::memory_order_acquire);
  }
  void unlock_shared() { state_.fetch_sub(1, std::memory_order_release); }

 private:
  static constexpr uint32_t kWriter = 0xFFFFFFFFu;
  static void backoff(int spins) {
    if (spins < 64) {
      __builtin_ia32_pause();
    } else {
      std::this_thread::yield();
    }
  }
  std::atomic<uint32_t> state_{0};
};

}  // namespace vemo
