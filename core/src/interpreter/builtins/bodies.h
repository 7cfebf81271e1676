// The bodies of the builtins, grouped by family; only the registry binds them. The
// registry has already refused more arguments than the arity. A body that fails leaves
// its list argument in place: `x = push(x, v)` moves `x` into the call and puts it back
// from there when the call fails.
#pragma once

#include <cstddef>

#include "interpreter/builtins/args.h"
#include "interpreter/environment.h"
#include "support/expected.h"

namespace vemo {

using BuiltinFn = Expected<Value>(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef& scope);

// output.cpp
BuiltinFn builtin_print;
// access.cpp
BuiltinFn builtin_push;
// math.cpp
BuiltinFn builtin_type_of;
// cells_secrets.cpp
BuiltinFn builtin_secret, builtin_reveal, builtin_error;

}  // namespace vemo
