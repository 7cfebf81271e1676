// A standard module's exports in a unit test, imported the way a script's import gets
// them: through the registry, with its capability guards.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "harness/engines.h"
#include "runtime/value.h"
#include "runtime/native_registry.h"
#include "lib/std_modules.h"

namespace vemo::test {

// The exports of `name` ("std.fs"); empty, with the test failed, when the import fails.
inline ValueMap std_module(std::string_view name) {
  register_std_modules();
  auto exports = import_std_module(name);
  EXPECT_TRUE(exports) << name << ": " << exports.error();
  return exports ? std::move(*exports) : ValueMap();
}

// The module bound to its short name ("fs" for "std.fs"), as `import std.fs` binds it.
inline std::pair<std::string, Value> std_module_global(std::string_view name) {
  std::string_view short_name = name.substr(name.rfind('.') + 1);
  return {std::string(short_name), Value::module(std_module(name))};
}

}  // namespace vemo::test
