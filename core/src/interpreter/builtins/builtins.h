// The global builtins of the language.
#pragma once

#include "interpreter/environment.h"

namespace vemo {

// Binds every builtin as a `NativeFn` in `scope`, which nothing else holds yet.
void register_builtins(Environment& scope);

}  // namespace vemo
