// Secrets and errors.
#include "interpreter/builtins/bodies.h"
#include "interpreter/value_text.h"

namespace vemo {

Expected<Value> builtin_secret(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  return Value::secret(std::move(args[0]));
}

Expected<Value> builtin_reveal(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  if (!args[0].is(Tag::Secret)) return error_text(needs_type_text(self.name, "secret", args[0]));
  return args[0].secret_inner();
}

// Runs only where a call is not raised directly (from native code, or with a named
// argument); a plain `error(v)` in a script raises `v` itself.
Expected<Value> builtin_error(const BuiltinClosure&, Value* args, size_t argc, const EnvRef&) {
  return error_text("Error: " + display_value(argc > 0 ? args[0] : Value::null()));
}

}  // namespace vemo
