// The tree-walking evaluator's context and its one entry for calling a function value.
// Both engines call script functions through `call_function`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interpreter/environment.h"
#include "interpreter/outcome.h"
#include "interpreter/thread_state.h"
#include "interpreter/value.h"

namespace vemo {

struct PackageContext;
using PackageContextRef = std::shared_ptr<const PackageContext>;
using NamedArgs = std::vector<std::pair<std::string, Value>>;

struct Evaluator {
  std::vector<StackFrame> frames;  // most recent last
  std::optional<std::string> module_dir;
  EnvRef scope;
  CancelToken cancel_token;
  bool in_task = false;
  // Owns the syntax tree being run. Functions made from it share it instead of copying
  // their bodies; without an owner they get their own copy.
  std::shared_ptr<const void> tree;
};

Evaluator new_evaluator(EnvRef scope);

// Runs a `Function`, `NativeFn` or `VmFunction` callee; consumes its arguments.
Outcome call_function(Evaluator& ev, Value callee, std::vector<Value> args, NamedArgs named, StackFrame frame);

// As `call_function`, but `args` stays with the caller: a native callee that fails
// leaves the arguments it did not take, so a moved-out variable can be put back.
Outcome call_function_keep_args(Evaluator& ev, const Value& callee, std::vector<Value>& args, NamedArgs named,
                                StackFrame frame);

// A `NativeFn` callee with positional arguments only, as `call_function` runs it, without
// gathering the arguments into a list first (callbacks of builtins).
Outcome call_native_function(Evaluator& ev, const Value& callee, Value* args, size_t argc);

// The package whose capabilities govern the code running on this thread (none:
// unrestricted). `set_package_context` returns the context it replaces.
PackageContextRef current_package_context();
PackageContextRef set_package_context(PackageContextRef ctx);

// Restores the thread's package context when it goes out of scope.
class PackageContextGuard {
 public:
  explicit PackageContextGuard(PackageContextRef ctx) : previous_(set_package_context(std::move(ctx))) {}
  ~PackageContextGuard() { set_package_context(std::move(previous_)); }
  PackageContextGuard(const PackageContextGuard&) = delete;
  PackageContextGuard& operator=(const PackageContextGuard&) = delete;

 private:
  PackageContextRef previous_;
};

// Restores the thread's cancellation token when it goes out of scope.
class CancelTokenGuard {
 public:
  // Most calls run under the token already current: then nothing is swapped, which
  // saves two atomic counts per call.
  explicit CancelTokenGuard(const CancelToken& token) {
    CancelToken& current = current_cancel_token();
    if (current == token) return;
    previous_ = std::exchange(current, token);
    swapped_ = true;
  }
  ~CancelTokenGuard() {
    if (swapped_) current_cancel_token() = std::move(previous_);
  }
  CancelTokenGuard(const CancelTokenGuard&) = delete;
  CancelTokenGuard& operator=(const CancelTokenGuard&) = delete;

 private:
  CancelToken previous_;
  bool swapped_ = false;
};

}  // namespace vemo
