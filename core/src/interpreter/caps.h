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

// Whose grants govern the running code; never changed after creation. Scopes of
// `granted` are absolute and normalised (`resolve_capability_scope`).
struct PackageContext {
  std::string name;
  std::vector<Capability> granted;
  // The package's own directory, resolved: its script files import without a grant.
  // Empty: no file is the package's own.
  std::string root = {};
};

// Passes when no package context is current on this thread or the package holds a grant
// named `capability` (its scope is not looked at); otherwise parks the "capability"
// error value and returns its message.
Expected<bool> check_capability(std::string_view capability, std::string_view operation);

// The same for an operation on one path: a scoped grant must cover the path once it is
// made absolute, with symbolic links and ".." resolved, so neither escapes the scope.
Expected<bool> check_scoped_capability(std::string_view capability, std::string_view operation,
                                       std::string_view path);

// The absolute form a scope is judged on: canonical where the path exists, else its
// nearest existing ancestor made canonical with the rest applied textually.
std::string normalize_scope_arg(std::string_view path);

// A grant whose scope is made absolute against `base` (an absolute scope stays) and normalised.
Capability resolve_capability_scope(const Capability& cap, std::string_view base);

// What a package holding `held` can pass on when asked for `wanted`: empty when it holds
// nothing as wide.
std::vector<Capability> narrow_capability_grants(const std::vector<Capability>& held, const Capability& wanted);

std::string capability_to_string(const Capability& cap);

// True when `scope`'s components are a prefix of `path`'s (both absolute).
bool scope_covers(std::string_view scope, std::string_view path);

}  // namespace vemo
