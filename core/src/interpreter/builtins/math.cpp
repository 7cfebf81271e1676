// Type queries.
#include "interpreter/builtins/bodies.h"

namespace vemo {

// The answer is a string value; arguments past the first are not read.
Expected<Value> builtin_type_of(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  return Value::string(type_name(args[0]));
}

}  // namespace vemo
