// Secrets: values that display as "[secret]" until revealed.
#include "interpreter/builtins/builtin_body.h"

namespace vemo {

// Any kind of value can be wrapped. It is moved out of args[0], which must not be read afterwards.
Expected<Value> builtin_secret(const Builtin& self, Value* args, size_t argc, const EnvRef&) {
  if (auto err = too_many_arguments(self, argc)) return error_text(std::move(*err));
  if (argc < 1) return error_text(missing_argument(self, 1));
  return Value::secret(std::move(args[0]));
}

Expected<Value> builtin_reveal(const Builtin& self, Value* args, size_t argc, const EnvRef&) {
  if (auto err = too_many_arguments(self, argc)) return error_text(std::move(*err));
  if (argc < 1) return error_text(missing_argument(self, 1));
  // Checked before secret_inner() reads the argument as a secret. The error names the type of the
  // value and not its content.
  if (!args[0].is(Tag::Secret)) {
    return error_text(std::string(self.name) + " needs a secret, got " + std::string(type_name(args[0])));
  }
  return args[0].secret_inner();
}

}  // namespace vemo
