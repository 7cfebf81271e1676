// Raising errors from scripts.
#include "interpreter/builtins/builtin_body.h"
#include "interpreter/value_text.h"

namespace vemo {

// Runs only where a call is not raised directly (from native code, or with a named
// argument); a plain `error(v)` in a script raises `v` itself.
Expected<Value> builtin_error(const Builtin& self, Value* args, size_t argc, const EnvRef&) {
  if (auto err = too_many_arguments(self, argc)) return error_text(std::move(*err));
  return error_text("Error: " + display_value(argc > 0 ? args[0] : Value::null()));
}

}  // namespace vemo
