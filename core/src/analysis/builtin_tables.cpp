#include "analysis/builtin_tables.h"

#include "runtime/builtins/registry.h"

namespace vemo {

const BuiltinTables& builtin_tables() {
  static const BuiltinTables tables = [] {
    BuiltinTables t;
    std::vector<BuiltinBinding> bindings = builtin_bindings();
    t.sorted_names.reserve(bindings.size());
    for (BuiltinBinding& b : bindings) t.sorted_names.push_back(std::move(b.name));
    for (size_t i = 0; i < bindings.size(); ++i) {
      const std::string_view name = t.sorted_names[i];
      t.names.insert(name);
      if (bindings[i].arity) t.arities[name] = *bindings[i].arity;
    }
    return t;
  }();
  return tables;
}

}  // namespace vemo
