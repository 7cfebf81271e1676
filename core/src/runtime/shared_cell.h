// The payload of a `Cell` value and of a variable that closures share: one value behind
// a small lock, held only for one copy or one replacement. The lock counts its holders
// (odd while held), so that an inline value can be read without it.
#pragma once

#include <atomic>
#include <optional>
#include <thread>

#include "runtime/value.h"

namespace vemo {

struct SharedCell : HeapObject {
  explicit SharedCell(Value v) : value_(std::move(v)) {}

  Value get() const {
    lock();
    Value copy = value_;
    unlock();
    return copy;
  }
  // Replaces the value; the old one is released after the lock is dropped.
  void set(Value v) { swap(std::move(v)); }
  Value swap(Value v) {
    lock();
    std::swap(value_, v);
    unlock();
    return v;
  }
  // Reads an inline value's words without the lock, kept only when no writer held it
  // meanwhile; false for a heap value or a write in progress.
  bool read_inline(Value::Words& out) const {
#if defined(__SANITIZE_THREAD__)
    (void)out;
    return false;
#else
    uint32_t before = seq_.load(std::memory_order_acquire);
    if ((before & 1) != 0) return false;
    out = Value::read_words_relaxed(value_);
    if (out.is_heap()) return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    return seq_.load(std::memory_order_relaxed) == before;
#endif
  }
  // Stores a copy of `v` only when the current value still equals `expected`; the
  // comparison (never script code) runs under the lock.
  template <class Equal>
  bool replace_if_equal(const Value& expected, const Value& v, Equal equal) {
    Value incoming = v;
    lock();
    bool same = equal(value_, expected);
    if (same) std::swap(value_, incoming);
    unlock();
    return same;
  }
  // Moves the value out, leaving null, when it is the very payload `held` shares.
  std::optional<Value> take_if_sharing(const Value& held) {
    Value taken;
    lock();
    const bool same = value_.shares_payload_with(held);
    if (same) std::swap(value_, taken);
    unlock();
    if (!same) return std::nullopt;
    return taken;
  }
  // Runs `fn` on the value itself under the lock: a write in place that no reader sees
  // half done. `fn` must not run script code nor take another lock.
  template <class Fn>
  decltype(auto) with_value(Fn&& fn) {
    struct Held {
      const SharedCell& cell;
      ~Held() { cell.unlock(); }
    };
    lock();
    Held held{*this};
    return fn(value_);
  }

 private:
  void lock() const {
    uint32_t s = seq_.load(std::memory_order_relaxed);
    for (;;) {
      if ((s & 1) == 0 && seq_.compare_exchange_weak(s, s + 1, std::memory_order_acquire)) break;
      if ((s & 1) != 0) {
        std::this_thread::yield();
        s = seq_.load(std::memory_order_relaxed);
      }
    }
    // The value's new words are not seen before the lock by a lock-free reader.
    std::atomic_thread_fence(std::memory_order_release);
  }
  void unlock() const { seq_.store(seq_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

  mutable std::atomic<uint32_t> seq_{0};
  Value value_;
};

Value make_cell(Value v);
inline SharedCell& Value::as_cell() const { return *static_cast<SharedCell*>(heap_object()); }

}  // namespace vemo
