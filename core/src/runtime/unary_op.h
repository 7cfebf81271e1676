// Arithmetic negation, shared by the tree-walker and the VM so that `-x` means the same,
// with the same messages, in both engines.
#pragma once

#include "support/expected.h"
#include "runtime/value.h"

namespace vemo {

// An Int (overflow-checked), a Float (sign flipped, so 0.0 gives -0.0) or a Decimal;
// every other kind is refused with its type name.
Expected<Value> negate_value(const Value& v);

}  // namespace vemo
