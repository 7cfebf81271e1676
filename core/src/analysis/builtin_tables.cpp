#include "analysis/builtin_tables.h"

#include <algorithm>

#include "interpreter/builtins/registry.h"
#include "interpreter/environment.h"
#include "interpreter/value.h"

namespace vemo {

const BuiltinTables& builtin_tables() {
  static const BuiltinTables tables = [] {
    BuiltinTables t;
    EnvRef scope = new_root_env();
    register_builtins(*scope);
    auto bindings = collect_bindings(*scope);
    std::sort(bindings.begin(), bindings.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    t.sorted_names.reserve(bindings.size());
    for (auto& binding : bindings) t.sorted_names.push_back(binding.first);
    for (size_t i = 0; i < bindings.size(); ++i) {
      const std::string_view name = t.sorted_names[i];
      t.names.insert(name);
      if (bindings[i].second.is(Tag::NativeFn)) t.arities[name] = bindings[i].second.as_native().arity;
    }
    return t;
  }();
  return tables;
}

}  // namespace vemo
