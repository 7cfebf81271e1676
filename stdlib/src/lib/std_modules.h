// The standard library's modules as the core sees them: each `std.<name>` with the builder
// of its exports and the capability policy its natives are guarded by.
#pragma once

#include <span>
#include <string_view>

#include "runtime/native_registry.h"

namespace vemo {

struct StdModule {
  std::string_view name;
  ModuleInit init;  // null: not in this build, its import fails with `module_not_built_text`
  CapabilityPolicy policy;
};

// The 41 modules in registration order.
std::span<const StdModule> std_modules();

// Registers every module once per process; callers that arrive while the first is still
// registering wait for it, later calls return at once.
void register_std_modules();

}  // namespace vemo
