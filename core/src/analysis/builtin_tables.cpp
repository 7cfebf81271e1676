/*
 * Keeps the builtin bindings in one static table and looks names up by binary search, which needs
 * them in byte order.
 */
#include "analysis/builtin_tables.h"

#include <algorithm>

namespace vemo {

const BuiltinTables& builtin_tables() {
  static const BuiltinTables tables{builtin_bindings()};
  return tables;
}

const BuiltinBinding* BuiltinTables::find(std::string_view name) const {
  auto it = std::lower_bound(bindings.begin(), bindings.end(), name,
                             [](const BuiltinBinding& b, std::string_view n) { return b.name < n; });
  // The search may stop at a greater name, hence the equality test.
  return it != bindings.end() && it->name == name ? &*it : nullptr;
}

}  // namespace vemo
