// Capabilities: what code inside a package may do. Code outside every package (the
// program, its own modules, the REPL) is unrestricted.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/capability.h"
#include "support/expected.h"
#include "support/fd_io.h"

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

// A construct of the language that reaches outside the program: the capability it needs
// and the operation a refusal names. Both engines ask before its operands are evaluated,
// so their side effects never happen in a package that lacks it.
struct CapabilityUse {
  std::string_view capability;
  std::string_view operation;
};
inline constexpr CapabilityUse kAiUse{"net", "`ai`"};
inline constexpr CapabilityUse kPyUse{"exec", "`py()`"};

inline Expected<bool> check_capability(const CapabilityUse& use) {
  return check_capability(use.capability, use.operation);
}

// The same for an operation on one path: a scoped grant must cover the path once it is
// made absolute, with symbolic links and ".." resolved, so neither escapes the scope. A
// path that cannot be resolved whole (it does not exist yet, a link on it leads nowhere,
// or links go round) is judged where it lies, by its nearest ancestor that exists, and a
// link that leads nowhere by where it points as well.
Expected<bool> check_scoped_capability(std::string_view capability, std::string_view operation,
                                       std::string_view path);

// Where an operation on one path takes place when the running package's grants of a
// capability all have scopes. `dir` is then the directory holding the entry, reached from
// the root without following any link (a link put in after the check fails the open
// rather than lead out of the scope), and `name` the entry in it, with the trailing
// slashes the path had. Not confined (no package, or a grant without scope): the caller
// uses the path as given.
struct ScopedTarget {
  bool confined = false;
  UniqueFd dir;
  std::string name;
  int error = 0;  // why `dir` could not be opened
};

// Whether the operation acts on the entry the path's last name reaches through a link
// (writing a file) or on the entry of that name itself (removing or renaming it).
enum class LastLink { Followed, Kept };

// The target of an operation on `path` under `capability`, checked as
// check_scoped_capability checks it (wildcards are not trimmed: the path is one entry), and
// refused with its text. The directory is the one the system would reach by the path: a
// missing name or a file on the way (before "..", ".", or another name) is the error the
// system gives. Nothing outside the scopes is opened, other than on the way down to one:
// where the path reaches a name outside, it goes on only if the rest, its links resolved
// when the call runs, lands inside a scope, and then as that resolved path from the root.
// With `make_parents`, missing directories on the way are made (with `dir_mode`, less the
// umask).
Expected<ScopedTarget> scoped_target(std::string_view capability, std::string_view operation, std::string_view path,
                                     LastLink last, bool make_parents = false, mode_t dir_mode = 0777);

// Whether the running code's use of `capability` is held to scopes: inside a package that
// holds no grant of it without a scope.
bool capability_is_scoped(std::string_view capability);

// Whether the running code may use `capability` on `resolved`, an absolute path with its
// links resolved: always outside packages, else when a grant of it covers the path.
bool grants_cover(std::string_view capability, std::string_view resolved);

// The absolute form a scope is judged on: every symbolic link on the way replaced by its
// target (whether that exists or not), "." dropped and ".." applied; names that do not
// exist are taken as written. A path whose links cannot be resolved keeps its textual form.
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
