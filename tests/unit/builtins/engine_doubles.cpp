// Stand-ins for the evaluator's entry points, so the builtins can be tested with native
// callbacks before a tree-walker exists in this build. They are weak: the evaluator's
// own definitions replace them wherever it is linked.
#include "interpreter/caps.h"
#include "interpreter/evaluator.h"

namespace vemo {

__attribute__((weak)) Evaluator new_evaluator(EnvRef scope) {
  Evaluator ev;
  ev.scope = std::move(scope);
  ev.cancel_token = current_cancel_token();
  ev.in_task = current_in_task();
  return ev;
}

__attribute__((weak)) Outcome call_function(Evaluator& ev, Value callee, std::vector<Value> args, NamedArgs named,
                                            StackFrame) {
  if (!callee.is(Tag::NativeFn)) return error_outcome("Can't call " + std::string(type_name(callee)));
  const NativeFnObj& fn = callee.as_native();
  if (!named.empty()) return error_outcome(fn.name + "() is a native function and doesn't accept named arguments");
  auto result = fn.func(args.data(), args.size(), ev.scope);
  if (!result) return error_outcome(std::move(result).error());
  return std::move(*result);
}

namespace {
PackageContextRef& package_slot() {
  thread_local PackageContextRef ctx;
  return ctx;
}
}  // namespace

__attribute__((weak)) PackageContextRef current_package_context() { return package_slot(); }

__attribute__((weak)) PackageContextRef set_package_context(PackageContextRef ctx) {
  return std::exchange(package_slot(), std::move(ctx));
}

}  // namespace vemo
