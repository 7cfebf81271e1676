// The calling convention of builtin bodies. A body checks its own argument count, may
// move arguments out of `args`, and returns a value or an error text. A body that fails
// leaves its list argument in place: `x = push(x, v)` moves `x` into the call and puts
// it back from there when the call fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "support/expected.h"
#include "interpreter/value.h"

namespace vemo {

struct Builtin;
using BuiltinBody = Expected<Value> (*)(const Builtin& self, Value* args, size_t argc, const EnvRef& scope);

struct Builtin {
  const char* name;
  uint32_t arity;  // the largest number of arguments accepted
  BuiltinBody body;
};

// "{name} takes at most {max} argument{s}, got {given}" when `argc` is over the arity.
std::optional<std::string> too_many_arguments(const Builtin& self, size_t argc);
// "{name} needs at least {position} argument(s)"
std::string missing_argument(const Builtin& self, size_t position);

// The bodies, each specified with its builtin.
Expected<Value> builtin_print(const Builtin&, Value* args, size_t argc, const EnvRef&);
Expected<Value> builtin_push(const Builtin&, Value* args, size_t argc, const EnvRef&);
Expected<Value> builtin_type_of(const Builtin&, Value* args, size_t argc, const EnvRef&);
Expected<Value> builtin_secret(const Builtin&, Value* args, size_t argc, const EnvRef&);
Expected<Value> builtin_reveal(const Builtin&, Value* args, size_t argc, const EnvRef&);
Expected<Value> builtin_error(const Builtin&, Value* args, size_t argc, const EnvRef&);

}  // namespace vemo
