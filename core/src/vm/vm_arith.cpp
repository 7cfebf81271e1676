// Slow paths of the arithmetic and comparison opcodes: streams are forced and every
// case the inline fast paths leave goes to `binary_op`.
#include <cstring>
#include <new>
#include <stdexcept>

#include "runtime/binary_op.h"
#include "vm/vm_ops.h"

namespace vemo {

BinaryOp arith_code_op(uint8_t code) {
  switch (code) {
    case 0: return BinaryOp::Add;
    case 1: return BinaryOp::Sub;
    case 2: return BinaryOp::Mul;
    case 3: return BinaryOp::Div;
    default: return BinaryOp::Mod;
  }
}

Expected<Value> vm_binary_op(BinaryOp op, Value left, Value right) {
  if (left.is(Tag::StreamingResult)) {
    auto forced = force_value(left);
    if (!forced.ok()) return forced;
    left = std::move(forced.value());
  }
  if (right.is(Tag::StreamingResult)) {
    auto forced = force_value(right);
    if (!forced.ok()) return forced;
    right = std::move(forced.value());
  }
  return binary_op(op, left, right);
}

bool add_texts_in_place(Value& l, Value& r) {
  // A value held once is held by this stack slot alone, so no other value and no other
  // thread sees it change.
  try {
    if (l.is_unique()) {
      l.string_append(r.as_string());
      r = Value();
      return true;
    }
    const std::string_view head = l.as_string();
    if (r.string_prepend_in_place(head)) {
      l = std::move(r);
      return true;
    }
    const std::string_view tail = r.as_string();
    char* w = nullptr;
    Value out = Value::string_to_fill(head.size() + tail.size(), &w);
    std::memcpy(w, head.data(), head.size());
    std::memcpy(w + head.size(), tail.data(), tail.size());
    l = std::move(out);
    r = Value();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

Expected<Value> fused_arith(const Value& left, const Value& right, uint8_t code) {
  if (left.is_int() && right.is_int() && code <= 4) {
    int64_t out;
    if (int_arith(code, left.as_int(), right.as_int(), out)) return Value::integer(out);
  }
  if (left.is(Tag::StreamingResult) || right.is(Tag::StreamingResult))
    return vm_binary_op(arith_code_op(code), left, right);
  return binary_op(arith_code_op(code), left, right);
}

Expected<bool> compare_values(uint64_t kind, const Value& left, const Value& right) {
  if (left.is_int() && right.is_int()) return int_compare(kind, left.as_int(), right.as_int());
  auto r = binary_op(compare_kind_op(kind), left, right);
  if (!r.ok()) return error_text(std::move(r).error());
  return is_truthy(r.value());
}

}  // namespace vemo
