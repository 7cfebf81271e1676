// The payload of a `Cell` value and of a variable that closures share: one value behind
// a one-byte lock, held only for one copy or one replacement.
#pragma once

#include <atomic>
#include <thread>

#include "interpreter/value.h"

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
    while (locked_.exchange(true, std::memory_order_acquire)) {
      while (locked_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() const { locked_.store(false, std::memory_order_release); }

  mutable std::atomic<bool> locked_{false};
  Value value_;
};

Value make_cell(Value v);
inline SharedCell& Value::as_cell() const { return *static_cast<SharedCell*>(heap_object()); }

}  // namespace vemo
