#include <memory>

#include "interpreter/builtins/builtin_body.h"
#include "interpreter/builtins/builtins.h"

namespace vemo {
namespace {

// In registration order; the order of the full builtin set is fixed, so new builtins go
// to their place in it.
constexpr Builtin kBuiltins[] = {
    {"print", 1, builtin_print},
    {"push", 2, builtin_push},
    {"type_of", 1, builtin_type_of},
    {"secret", 1, builtin_secret},
    {"reveal", 1, builtin_reveal},
    {"error", 1, builtin_error},
};

}  // namespace

std::optional<std::string> too_many_arguments(const Builtin& self, size_t argc) {
  if (argc <= self.arity) return std::nullopt;
  return std::string(self.name) + " takes at most " + std::to_string(self.arity) + " argument" +
         (self.arity == 1 ? "" : "s") + ", got " + std::to_string(argc);
}

std::string missing_argument(const Builtin& self, size_t position) {
  return std::string(self.name) + " needs at least " + std::to_string(position) + " argument(s)";
}

void register_builtins(Environment& scope) {
  for (const Builtin& b : kBuiltins) {
    NativeCallable call = [&b](Value* args, size_t argc, const EnvRef& caller) { return b.body(b, args, argc, caller); };
    define_builtin(scope, b.name, make_native_fn(b.name, std::move(call), b.arity, false));
  }
}

}  // namespace vemo
