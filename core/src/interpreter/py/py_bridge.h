// Calls into Python by dotted function name (`py("math.sqrt", 2)`).
#pragma once

#include <string>
#include <vector>

#include "support/expected.h"
#include "interpreter/value.h"

namespace vemo {

// The function's result, or an error text. The name must be a dotted path of ASCII
// identifiers; it is never evaluated as code.
Expected<Value> py_bridge_call(const std::string& name, std::vector<Value> args);

// `py(name, args...)` as scripts write it: the name must be a string.
Expected<Value> py_call(const Value& name, std::vector<Value> args);

}  // namespace vemo
