// Calls into compiled code from outside the machine: the machine's entries for the code
// beneath it (runtime/engine_calls.h), which tree-walker code and builtins that call
// a compiled function back go through.
#pragma once

namespace vemo {

// Installs the machine's entries, and the tree-walker's, whose functions compiled code
// makes; once per process. Every machine state made calls it.
void install_vm();

}  // namespace vemo
