// Source run in pieces (the REPL, fix): every snippet is compiled on its own and run on
// a fresh state over one global scope that lives as long as the session, so what one
// snippet defines the next one sees.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/environment.h"
#include "support/expected.h"

namespace vemo {

struct VmSession {
  VmSession() = default;
  VmSession(const VmSession&) = delete;
  VmSession& operator=(const VmSession&) = delete;
  VmSession(VmSession&&) = default;
  VmSession& operator=(VmSession&&) = default;
  // Functions bound in the scope hold the scope: ending the session breaks that ring.
  ~VmSession();

  // Copied into each snippet's state: its imports resolve against it.
  std::optional<std::string> source_path;
  EnvRef globals;
};

// A new root scope with the builtins registered; no source path.
VmSession new_vm_session();

// The value of the snippet's last statement when that is an expression, else Null. Lexer,
// parser and compiler errors come back as their raw texts (and nothing ran); runtime
// errors in the standard rendering. Definitions made before a failure stay.
Expected<Value> run_snippet(VmSession& session, std::string_view source);

// The names of the non-builtin bindings of `scope` (locked by the caller) and of each
// scope above it.
std::vector<std::string> collect_global_bindings(Environment& scope);

}  // namespace vemo
