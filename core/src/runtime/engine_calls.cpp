/*
 * Sends a call to whatever can run the callee, chosen by its tag. Natives run right here, under
 * the thread's call depth and the caller's cancellation token. Script functions go through a table
 * of function pointers that their engine installs, and a missing table becomes an error outcome. A
 * table is published with a release store and read with an acquire load, so a thread that sees the
 * pointer also sees the filled table.
 */
#include "runtime/engine_calls.h"

#include <atomic>

#include "runtime/value_map.h"

namespace vemo {
namespace {

std::atomic<const EngineEntries*> g_tree_walker{nullptr};
std::atomic<const EngineEntries*> g_vm{nullptr};

[[gnu::cold, gnu::noinline]] Outcome not_callable_error(const Value& callee) {
  return error_outcome("Can't call " + std::string(type_name(callee)));
}

// Only a function value built by hand, outside both engines, can meet this.
[[gnu::cold, gnu::noinline]] Outcome engine_not_running_error(const Value& callee) {
  return error_outcome("Can't call " + std::string(type_name(callee)) + ": its engine is not running");
}

[[gnu::noinline]] Outcome call_native(const EnvRef& scope, const Value& callee, std::vector<Value>& args,
                                      NamedArgs& named) {
  const NativeFnObj& nf = callee.as_native();
  if (!named.empty()) {
    if (!nf.accepts_named) {
      return error_outcome(nf.name + "() is a native function and doesn't accept named arguments");
    }
    // Named arguments reach the native as one map after the positional ones: `f(1, a: 2)` arrives
    // as `1, {a: 2}` with an `argc` of 2. The map is added to the caller's own vector.
    ValueMap m;
    m.reserve(named.size());
    for (auto& [name, value] : named) m.set(std::move(name), std::move(value));
    args.push_back(Value::map(std::move(m)));
  }
  Expected<Value> r = nf.func(args.data(), args.size(), scope);
  if (!r) return error_outcome(std::move(r).error());
  return std::move(r).value();
}

}  // namespace

Outcome nesting_limit_error(uint64_t limit) { return error_outcome(recursion_limit_text(limit)); }

Outcome call_value(const CallContext& from, const Value& callee, std::vector<Value>& args, NamedArgs named,
                   StackFrame frame) {
  // The tree-walker makes these checks itself, against its own call stack too.
  if (callee.is(Tag::Function)) {
    const EngineEntries* tree = g_tree_walker.load(std::memory_order_acquire);
    if (!tree) return engine_not_running_error(callee);
    return tree->call(from, callee, args, std::move(named), std::move(frame));
  }
  const uint64_t depth = call_nesting_depth();
  // With a limit of 100 and 100 calls already running, a VM function is refused (101 > 100) while
  // a native passes (100 is not above 100). A value that can't be called counts like a script
  // function, so at the limit it gives the recursion error.
  if (auto refused = refuse_call(from.cancel_token, depth, max_call_depth(), callee.is(Tag::NativeFn)))
    return std::move(*refused);
  CallDepthScope nesting(depth + 1);
  CancelTokenGuard token(from.cancel_token);
  switch (callee.tag()) {
    case Tag::NativeFn: return call_native(from.scope, callee, args, named);
    case Tag::VmFunction: {
      const EngineEntries* vm = g_vm.load(std::memory_order_acquire);
      if (!vm) return engine_not_running_error(callee);
      // Set for the VM call alone; the native case above runs under the package context of its
      // caller.
      PackageContextGuard package(nullptr);
      return vm->call(from, callee, args, std::move(named), std::move(frame));
    }
    default: return not_callable_error(callee);
  }
}

Value bound_to_current_grants(Value callable) {
  if (!callable.is(Tag::NativeFn)) return callable;
  const NativeFnObj& fn = callable.as_native();
  // `inner` keeps the native alive as long as its wrapper. Binding a bound native again does not
  // change its grants: the inner wrapper sets its own package last, so the first binding wins.
  NativeCallable run = [package = current_package_context(), inner = callable](Value* args, size_t argc,
                                                                                const EnvRef& scope) {
    PackageContextGuard grants(package);
    return inner.as_native().func(args, argc, scope);
  };
  return make_native_fn(fn.name, std::move(run), fn.arity, fn.accepts_named != 0, fn.raises_argument != 0);
}

// The callee's tag is not tested here, so the caller must know that it is a native.
Outcome call_native_function(const CancelToken& cancel_token, const EnvRef& scope, const Value& callee, Value* args,
                             size_t argc) {
  const uint64_t depth = call_nesting_depth();
  if (auto refused = refuse_call(cancel_token, depth, max_call_depth(), true)) return std::move(*refused);
  CallDepthScope nesting(depth + 1);
  CancelTokenGuard token(cancel_token);
  Expected<Value> r = callee.as_native().func(args, argc, scope);
  if (!r) return error_outcome(std::move(r).error());
  return std::move(r).value();
}

void install_tree_walker_entries(const EngineEntries* entries) {
  g_tree_walker.store(entries, std::memory_order_release);
}

void install_vm_entries(const EngineEntries* entries) { g_vm.store(entries, std::memory_order_release); }

// Null also for a value of any other tag, natives included.
const EngineEntries* engine_entries_for(const Value& callee) {
  if (callee.is(Tag::Function)) return g_tree_walker.load(std::memory_order_acquire);
  if (callee.is(Tag::VmFunction)) return g_vm.load(std::memory_order_acquire);
  return nullptr;
}

// When `take` ends the loop, `next` does not run and no further arguments are prepared.
bool CallbackLoop::step(Value&& answer, Value* args) { return take(std::move(answer)) && next(args); }

}  // namespace vemo
