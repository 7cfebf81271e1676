/*
 * Binds each row of a fixed table in the given scope as a native function that checks its argument
 * count before running the body.
 */
#include "interpreter/builtins/registry.h"

#include "interpreter/builtins/bodies.h"

namespace vemo {
namespace {

struct TableRow {
  std::string_view name;
  uint32_t arity;
  // Several arguments or none reach the body the same way, as a pointer and a count.
  BuiltinFn* body;
};

// The fixed registration order; the builtins still to come take their places in it.
constexpr TableRow kBuiltins[] = {
    {"print", 1, builtin_print},
    {"push", 2, builtin_push},
    {"type_of", 1, builtin_type_of},
    {"secret", 1, builtin_secret},
    {"reveal", 1, builtin_reveal},
    {"error", 1, builtin_error},
};

Value make_builtin(const TableRow& row) {
  BuiltinClosure closure{row.name, row.arity};
  BuiltinFn* body = row.body;
  // Captures copies, not the row, so the function doesn't depend on the reference passed in.
  auto callable = [closure, body](Value* args, size_t argc, const EnvRef& scope) -> Expected<Value> {
    // Only the upper limit is checked here; a missing argument is left to the body.
    if (argc > closure.arity) return error_text(too_many_arguments_text(closure.name, closure.arity, argc));
    return body(closure, args, argc, scope);
  };
  return make_native_fn(std::string(row.name), std::move(callable), row.arity, false);
}

}  // namespace

void register_builtins(Environment& scope) {
  for (const TableRow& row : kBuiltins) define_builtin(scope, std::string(row.name), make_builtin(row));
}

}  // namespace vemo
