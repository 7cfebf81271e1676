// List destructuring, shared by `let (a, b) = ...`, destructuring assignment, loops
// with several variables and the VM's destructuring instruction.
#pragma once

#include <cstddef>
#include <vector>

#include "support/expected.h"
#include "runtime/value.h"

namespace vemo {

// Exactly `count` elements of a list (a range is expanded first). The elements are
// moved out when the list is held only by `value`.
Expected<std::vector<Value>> destructure_list(Value value, size_t count);

}  // namespace vemo
