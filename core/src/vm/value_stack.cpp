/*
 * Grows the value stack by moving its values into a larger block, and frees it at the end.
 */
#include "vm/value_stack.h"

#include <algorithm>

namespace vemo {

void ValueStack::push_growing(Value v) {
  // Capacity goes 0, 16, 32, 64.
  reallocate(std::max<size_t>(16, capacity() * 2));
  ::new (static_cast<void*>(top_)) Value(std::move(v));
  ++top_;
}

void ValueStack::make_room() { reallocate(std::max<size_t>(16, capacity() * 2)); }

void ValueStack::reallocate(size_t capacity) {
  // If this throws, the stack is still unchanged. `capacity` must be at least `size()`.
  auto* fresh = static_cast<Value*>(::operator new(capacity * sizeof(Value)));
  Value* out = fresh;
  for (Value* p = begin_; p != top_; ++p, ++out) {
    ::new (static_cast<void*>(out)) Value(std::move(*p));
    p->~Value();
  }
  ::operator delete(begin_);
  begin_ = fresh;
  top_ = out;
  end_ = fresh + capacity;
}

void ValueStack::release() {
  clear();
  ::operator delete(begin_);
  begin_ = top_ = end_ = nullptr;
}

}  // namespace vemo
