// The names and arities of a fresh global scope, built once per process: what the
// analysis knows about builtins without running anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "runtime/builtins/registry.h"

namespace vemo {

struct BuiltinTables {
  std::vector<BuiltinBinding> bindings;  // BUILTIN_NAMES with BUILTIN_ARITIES, in byte order

  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // The largest argument count of a builtin bound to a native.
  std::optional<uint32_t> arity(std::string_view name) const {
    const BuiltinBinding* b = find(name);
    return b ? b->arity : std::nullopt;
  }

 private:
  const BuiltinBinding* find(std::string_view name) const;
};

// Built on first use behind a one-time guard; read-only afterwards.
const BuiltinTables& builtin_tables();

}  // namespace vemo
