// Calls from tree-walker code into compiled code: `call_function` hands `VmFunction`
// callees here.
#pragma once

#include <vector>

#include "interpreter/evaluator.h"

namespace vemo {

// Runs the compiled function on a fresh interpreter state over its own globals, with
// the calling evaluator's cancellation token; named arguments are matched to its
// parameters with the same checks, in the same order, as the named-call opcode.
Outcome call_vm_function(Evaluator& ev, const Value& callee, std::vector<Value> args, NamedArgs named);

}  // namespace vemo
