// A reader-writer lock for sections of a few instructions (one scope lookup, one store).
// Uncontended it costs one atomic operation to take and one to release, where a
// general reader-writer mutex costs several. Readers take precedence, so a thread may
// take a read lock it already holds (a writer never blocks new readers).
//
// It also counts the write sections it has ended, so that a reader of a word or two
// can skip the lock altogether: it takes a stamp, copies, and keeps the copy only when
// `unchanged_since` says no writer held the lock in between (a sequence lock's read).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace vemo {

class RwSpinLock {
 public:
  void lock() {
    uint64_t s = state_.load(std::memory_order_relaxed);
    for (int spins = 0;; ++spins) {
      if (holders(s) == 0 && state_.compare_exchange_weak(s, s | kWriter, std::memory_order_acquire)) {
        // What the writer stores is not seen before the lock by a stamped reader.
        std::atomic_thread_fence(std::memory_order_release);
        return;
      }
      if (holders(s) != 0) {
        backoff(spins);
        s = state_.load(std::memory_order_relaxed);
      }
    }
  }
  bool try_lock() {
    uint64_t s = state_.load(std::memory_order_relaxed);
    if (holders(s) != 0 || !state_.compare_exchange_strong(s, s | kWriter, std::memory_order_acquire)) return false;
    std::atomic_thread_fence(std::memory_order_release);
    return true;
  }
  // Only the writer changes the state while it holds it: a plain store ends the section
  // and counts it.
  void unlock() {
    uint64_t s = state_.load(std::memory_order_relaxed);
    state_.store((s & kCountMask) + kOneWrite, std::memory_order_release);
  }

  // A write section ended without the lock being taken, by a writer that knows no other
  // thread can take it or read what it guards meanwhile: only the count moves (a plain
  // store, no atomic read-modify-write), so a stamp taken before the write is refused
  // after it, as it would be after a locked one.
  void count_write_alone() {
    state_.store(state_.load(std::memory_order_relaxed) + kOneWrite, std::memory_order_release);
  }

  void lock_shared() {
    for (int spins = 0;; ++spins) {
      uint64_t s = state_.load(std::memory_order_relaxed);
      if (holders(s) != kWriter && state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire)) return;
      if (holders(s) == kWriter) backoff(spins);
    }
  }
  bool try_lock_shared() {
    uint64_t s = state_.load(std::memory_order_relaxed);
    return holders(s) != kWriter && state_.compare_exchange_strong(s, s + 1, std::memory_order_acquire);
  }
  void unlock_shared() { state_.fetch_sub(1, std::memory_order_release); }

  // A lock-free read: copy what the lock guards (as relaxed atomic loads) after a stamp
  // that `stamp_usable` accepts, then keep the copy only when `unchanged_since(stamp)`.
  // Readers holding the lock do not disturb it. Under ThreadSanitizer the stamp is
  // never usable, since the writers' plain stores would be reported against the copy.
  uint64_t stamp() const { return state_.load(std::memory_order_acquire); }
  static bool stamp_usable(uint64_t stamp) {
#if defined(__SANITIZE_THREAD__)
    (void)stamp;
    return false;
#else
    return holders(stamp) != kWriter;
#endif
  }
  bool unchanged_since(uint64_t stamp) const {
    std::atomic_thread_fence(std::memory_order_acquire);
    uint64_t now = state_.load(std::memory_order_relaxed);
    return (now & kCountMask) == (stamp & kCountMask) && holders(now) != kWriter;
  }

 private:
  // Low half: the readers holding the lock, or kWriter. High half: write sections ended.
  static constexpr uint64_t kWriter = 0xFFFFFFFFu;
  static constexpr uint64_t kCountMask = ~uint64_t{0xFFFFFFFFu};
  static constexpr uint64_t kOneWrite = uint64_t{1} << 32;
  static uint64_t holders(uint64_t s) { return s & kWriter; }
  static void backoff(int spins) {
    if (spins < 64) {
      __builtin_ia32_pause();
    } else {
      std::this_thread::yield();
    }
  }
  std::atomic<uint64_t> state_{0};
};

}  // namespace vemo
