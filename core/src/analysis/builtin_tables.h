// The names and arities of a fresh global scope, built once per process: what the
// analysis knows about builtins without running anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vemo {

struct BuiltinTables {
  std::vector<std::string> sorted_names;                    // BUILTIN_NAMES, in byte order
  std::unordered_set<std::string_view> names;               // the same, viewing sorted_names
  std::unordered_map<std::string_view, uint32_t> arities;   // BUILTIN_ARITIES
};

// Built on first use behind a one-time guard; read-only afterwards.
const BuiltinTables& builtin_tables();

}  // namespace vemo
