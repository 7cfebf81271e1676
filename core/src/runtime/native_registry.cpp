/*
 * Keeps native modules by name and builds a module's exports when it is imported.
 * import_std_module runs the module's initialiser on a fresh map, then wraps its native functions
 * in the capability checks its policy asks for. One non-recursive mutex guards the list and stays
 * held while the initialiser and a custom policy run, so neither may call back into the registry.
 */
#include "runtime/native_registry.h"

#include <mutex>

#include "runtime/caps.h"

namespace vemo {
namespace {

struct Registry {
  std::mutex lock;
  std::vector<std::pair<std::string, NativeModule>> modules;  // registration order; few entries

  // The caller must hold the lock. The pointer is into the vector, so it is good only until the
  // next module is added.
  NativeModule* find(std::string_view name) {
    for (auto& [n, m] : modules)
      if (n == name) return &m;
    return nullptr;
  }
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives every thread that may still import
  return *r;
}

// Gives the name used in capability labels: "std.json" becomes "json", and a name without the
// prefix is kept whole.
std::string short_module_name(std::string_view name) {
  if (name.size() >= 4 && name.substr(0, 4) == "std.") return std::string(name.substr(4));
  return std::string(name);
}

}  // namespace

// "a.b.c" gives "c", text without a dot comes back whole, and a trailing dot gives an empty
// string.
std::string last_dot_segment(std::string_view text) {
  size_t dot = text.rfind('.');
  return std::string(dot == std::string_view::npos ? text : text.substr(dot + 1));
}

std::string unknown_module_text(std::string_view name) {
  return "No module called '" + std::string(name) + "' - check the name (e.g. std.json, std.http)?";
}

std::string module_not_built_text(std::string_view name) {
  return "Module '" + std::string(name) + "' is part of the standard library but is not available in this build yet";
}

void register_native_module(std::string_view name, ModuleInit init, CapabilityPolicy policy) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  // Registering a name again replaces its entry in place, so it keeps its position in
  // native_module_names. Exports already handed out aren't touched.
  if (NativeModule* m = r.find(name)) {
    *m = NativeModule{init, policy};
    return;
  }
  r.modules.emplace_back(std::string(name), NativeModule{init, policy});
}

std::vector<std::string> native_module_names() {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  std::vector<std::string> out;
  for (const auto& entry : r.modules) out.push_back(entry.first);
  return out;
}

// Replaces functions in the map with guarded ones, labelled by module and function, such as
// "json.parse". It must run after the initialiser, as it sees only what is already exported.
void install_capability_guards(ValueMap& exports, const CapabilityPolicy& policy, std::string_view short_name) {
  const std::string prefix = std::string(short_name) + ".";
  switch (policy.kind) {
    case CapabilityPolicy::Kind::None:
      return;
    case CapabilityPolicy::Kind::Module:
      for (size_t i = 0; i < exports.size(); ++i) {
        Value& value = exports.value_at(i);
        if (!value.is(Tag::NativeFn)) continue;
        // The guard owns copies of the capability and label, since it lives on in the exports
        // after this call.
        value = guarded_native(value, [cap = std::string(policy.capability), label = prefix + exports.entry_at(i).key](
                                   Value*, size_t) { return check_capability(cap, label); });
      }
      return;
    case CapabilityPolicy::Kind::PerFunction:
      for (const FnCapability& row : policy.rows) {
        Value* fn = exports.find(row.function);
        // A row whose function isn't exported, or isn't native, is skipped.
        if (!fn || !fn->is(Tag::NativeFn)) continue;
        std::vector<uint32_t> path_args(row.path_args.begin(), row.path_args.end());
        *fn = guarded_native(*fn, [cap = std::string(row.capability), label = prefix + std::string(row.function),
                            path_args = std::move(path_args)](Value* args, size_t argc) -> Expected<bool> {
          // The general check comes first, then a scoped one for each string argument listed in
          // path_args. The first refusal is returned and the rest aren't asked.
          if (auto allowed = check_capability(cap, label); !allowed) return allowed;
          for (uint32_t i : path_args) {
            if (i >= argc || !args[i].is(Tag::String)) continue;
            if (auto allowed = check_scoped_capability(cap, label, args[i].as_string()); !allowed) return allowed;
          }
          return true;
        });
      }
      return;
    case CapabilityPolicy::Kind::Custom:
      if (policy.custom) policy.custom(exports);
      return;
  }
}

Expected<ValueMap> import_std_module(std::string_view name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  const NativeModule* m = r.find(name);
  if (!m) return error_text(unknown_module_text(name));
  // A module registered with a null initialiser is known but not built, so it gets its own message
  // instead of the unknown-name one.
  if (!m->init) return error_text(module_not_built_text(name));
  ValueMap exports;
  m->init(exports);
  install_capability_guards(exports, m->policy, short_module_name(name));
  return exports;
}

}  // namespace vemo
