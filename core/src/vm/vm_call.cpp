#include "vm/vm_call.h"

namespace vemo {

// Compiled functions exist only once programs are compiled to bytecode; until the
// machine runs them, a call can only be refused.
Outcome call_vm_function(Evaluator&, const Value&, std::vector<Value>, NamedArgs) {
  return error_outcome("VM internal error: compiled functions can't run yet");
}

}  // namespace vemo
