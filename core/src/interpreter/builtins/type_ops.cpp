// Builtins that ask about a value's kind.
#include "interpreter/builtins/builtin_body.h"

namespace vemo {

Expected<Value> builtin_type_of(const Builtin& self, Value* args, size_t argc, const EnvRef&) {
  if (auto err = too_many_arguments(self, argc)) return error_text(std::move(*err));
  if (argc < 1) return error_text(missing_argument(self, 1));
  return Value::string(type_name(args[0]));
}

}  // namespace vemo
