// Capabilities: what code inside a package may do. Code outside every package (the
// program, its own modules, the REPL) is unrestricted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/capability.h"
#include "support/expected.h"

namespace vemo {

// Whose grants govern the running code; never changed after creation.
struct PackageContext {
  std::string name;
  std::vector<Capability> granted;
};

// Passes when no package context is current on this thread or the package holds a grant
// named `capability` (its scope is not looked at); otherwise parks the "capability"
// error value and returns its message.
Expected<bool> check_capability(std::string_view capability, std::string_view operation);

}  // namespace vemo
