// The module "std.string": 50 text methods, natives named "string_<method>" that refuse
// named arguments, with the registered arities of the module's catalogue. Those that are
// global builtins too share the builtin's body.
#pragma once

#include "runtime/value.h"

namespace vemo {

// Inserts the methods into one import's export map, replacing entries of the same name.
void module_init_string(ValueMap& exports);

}  // namespace vemo
