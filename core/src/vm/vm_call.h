// Calls from tree-walker code into compiled code: `call_function` hands `VmFunction`
// callees here.
#pragma once

#include <vector>

#include "interpreter/evaluator.h"

namespace vemo {

Outcome call_vm_function(Evaluator& ev, const Value& callee, std::vector<Value> args, NamedArgs named);

}  // namespace vemo
