// The machine's value stack: one contiguous array of values. It offers the vector
// operations the machine uses, with the common push and pop inline and short, and
// growth kept out of line, so the dispatch loop stays small enough to keep its state in
// registers. Pointers into the stack are invalidated by any push.
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <utility>

#include "runtime/value.h"

namespace vemo {

class ValueStack {
 public:
  ValueStack() = default;
  ValueStack(std::initializer_list<Value> values) { assign(values.begin(), values.end()); }
  ValueStack(ValueStack&& o) noexcept
      : begin_(std::exchange(o.begin_, nullptr)), top_(std::exchange(o.top_, nullptr)),
        end_(std::exchange(o.end_, nullptr)) {}
  ValueStack& operator=(ValueStack&& o) noexcept {
    if (this != &o) {
      release();
      begin_ = std::exchange(o.begin_, nullptr);
      top_ = std::exchange(o.top_, nullptr);
      end_ = std::exchange(o.end_, nullptr);
    }
    return *this;
  }
  ValueStack& operator=(std::initializer_list<Value> values) {
    assign(values.begin(), values.end());
    return *this;
  }
  ValueStack(const ValueStack&) = delete;
  ValueStack& operator=(const ValueStack&) = delete;
  ~ValueStack() { release(); }

  size_t size() const { return static_cast<size_t>(top_ - begin_); }
  bool empty() const { return top_ == begin_; }
  size_t capacity() const { return static_cast<size_t>(end_ - begin_); }
  Value* data() { return begin_; }
  Value* begin() { return begin_; }
  Value* end() { return top_; }
  Value& operator[](size_t i) { return begin_[i]; }
  Value& back() { return top_[-1]; }

  // The dispatch loop keeps the top in a register of its own while it runs, and hands it
  // back (`set_top`) before anything else may read or change the stack.
  Value* limit() { return end_; }
  void set_top(Value* top) { top_ = top; }
  // Room for at least one more value: the values move.
  [[gnu::noinline]] void make_room();

  [[gnu::always_inline]] void push_back(Value&& v) {
    if (__builtin_expect(top_ == end_, 0)) return push_growing(std::move(v));
    ::new (static_cast<void*>(top_)) Value(std::move(v));
    ++top_;
  }
  // `v` may lie in the stack itself: it is copied before the stack can grow.
  [[gnu::always_inline]] void push_back(const Value& v) {
    if (__builtin_expect(top_ == end_, 0)) return push_growing(Value(v));
    ::new (static_cast<void*>(top_)) Value(v);
    ++top_;
  }
  [[gnu::always_inline]] void pop_back() {
    --top_;
    top_->~Value();
  }
  // Drops the values above the first `n`.
  [[gnu::always_inline]] void truncate(size_t n) {
    Value* keep = begin_ + n;
    while (top_ != keep) {
      --top_;
      top_->~Value();
    }
  }
  // A return: the top value takes slot `n` and every value between is dropped, in one
  // pass from the top down. The stack holds more than `n` values.
  [[gnu::always_inline]] void keep_top_at(size_t n) {
    Value* keep = begin_ + n;
    Value* p = top_ - 1;
    if (p != keep) {
      alignas(Value) unsigned char result[sizeof(Value)];
      std::memcpy(result, static_cast<void*>(p), sizeof(Value));
      while (p != keep) {
        --p;
        p->~Value();
      }
      std::memcpy(static_cast<void*>(keep), result, sizeof(Value));
    }
    top_ = keep + 1;
  }
  // Shrinks like `truncate`, or grows with nulls.
  void resize(size_t n) {
    if (n <= size()) return truncate(n);
    reserve(n);
    while (size() < n) ::new (static_cast<void*>(top_++)) Value();
  }
  void clear() { truncate(0); }
  void reserve(size_t n) {
    if (n > capacity()) reallocate(n);
  }

  // Removes one value or a range, moving the values above it down.
  Value* erase(Value* pos) { return erase(pos, pos + 1); }
  Value* erase(Value* first, Value* last) {
    Value* out = std::move(last, top_, first);
    truncate(static_cast<size_t>(out - begin_));
    return first;
  }

  template <class It>
  void assign(It first, It last) {
    clear();
    reserve(static_cast<size_t>(std::distance(first, last)));
    for (; first != last; ++first) push_back(*first);
  }

 private:
  [[gnu::noinline]] void push_growing(Value v);
  [[gnu::noinline]] void reallocate(size_t capacity);
  void release();

  Value* begin_ = nullptr;
  Value* top_ = nullptr;
  Value* end_ = nullptr;
};

}  // namespace vemo
