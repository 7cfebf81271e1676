// The process-wide table of standard-library modules. The core knows the library only
// through it: the library registers each `std.<name>` module with the function that
// builds its exports and the capability policy its natives are guarded by.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/value.h"
#include "support/expected.h"

namespace vemo {

// Fills the fresh, empty export table of one import. Runs under the registry lock, so it
// must not import a standard module itself.
using ModuleInit = void (*)(ValueMap& exports);

// One row of a per-function policy: the export `function` needs `capability`, and the
// arguments at `path_args` are judged against the scopes of the package's grants.
struct FnCapability {
  std::string_view capability;
  std::string_view function;
  std::span<const uint32_t> path_args;
};

struct CapabilityPolicy {
  enum class Kind : uint8_t { None, Module, PerFunction, Custom };
  Kind kind = Kind::None;
  std::string_view capability;           // Module
  std::span<const FnCapability> rows;    // PerFunction, applied in order
  void (*custom)(ValueMap&) = nullptr;   // Custom: run on the filled table

  // constexpr, so that the library's table of modules is constant data.
  static constexpr CapabilityPolicy none() { return {}; }
  static constexpr CapabilityPolicy module(std::string_view cap) { return {Kind::Module, cap, {}, nullptr}; }
  static constexpr CapabilityPolicy per_function(std::span<const FnCapability> rows) {
    return {Kind::PerFunction, {}, rows, nullptr};
  }
  static constexpr CapabilityPolicy custom_callback(void (*fn)(ValueMap&)) { return {Kind::Custom, {}, {}, fn}; }
};

// A registered module. A null `init` marks a module the library names but does not
// provide in this build: importing it fails with `module_not_built_text`.
struct NativeModule {
  ModuleInit init = nullptr;
  CapabilityPolicy policy;
};

// Inserts the module, or replaces the builder and policy of one already registered.
void register_native_module(std::string_view name, ModuleInit init, CapabilityPolicy policy);

// A fresh export table of the module with its capability guards in place, or the
// unknown-module text. Serialised with every other standard-library import.
Expected<ValueMap> import_std_module(std::string_view name);

// Every registered module name, in registration order (for listings and suggestions).
std::vector<std::string> native_module_names();

// The text after the last "." (all of it without one): `std.json` binds `json`.
std::string last_dot_segment(std::string_view text);

std::string unknown_module_text(std::string_view name);
std::string module_not_built_text(std::string_view name);

// A copy of `native` with the same name, arity and named-argument flag whose calls run
// `check(args, argc)` first: a failed check is the call's error, else the wrapped callable
// runs with the same arguments and context. The callable is shared, not copied.
template <class Check>
Value guarded_native(const Value& native, Check check) {
  const NativeFnObj& fn = native.as_native();
  // Holding the value shares the wrapped function's payload instead of copying its callable.
  NativeCallable outer = [check = std::move(check), inner = native](Value* args, size_t argc,
                                                                   const EnvRef& scope) -> Expected<Value> {
    if (auto allowed = check(args, argc); !allowed) return error_text(std::move(allowed).error());
    return inner.as_native().func(args, argc, scope);
  };
  return make_native_fn(fn.name, std::move(outer), fn.arity, fn.accepts_named != 0);
}

// Applies a policy to a freshly built table; `short_name` prefixes the operation labels
// ("fs" gives "fs.read").
void install_capability_guards(ValueMap& exports, const CapabilityPolicy& policy, std::string_view short_name);

}  // namespace vemo
