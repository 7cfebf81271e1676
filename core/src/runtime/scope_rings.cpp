#include "runtime/scope_rings.h"

#include <mutex>
#include <utility>
#include <vector>

#include "runtime/function_value.h"
#include "runtime/tasks/deep_copy.h"
#include "runtime/vm_function_value.h"
#include "support/suspects.h"

namespace vemo {
namespace {

enum class ScopeFate { Free, Dropped, HoldsItself };

// The scope a function value holds: a tree-walker function's own, a compiled one's globals.
const Environment* held_scope(const Value& v) {
  if (v.is(Tag::Function)) return v.as_function().scope.get();
  if (v.is(Tag::VmFunction)) return v.as_vm_function().globals.get();
  return nullptr;
}

// A scope that only its own functions still reference (each held by nothing but the
// scope) is a ring: its bindings are dropped, which frees it. `holders` counts the
// references the caller has.
ScopeFate drop_if_ring(const EnvRef& scope, long holders) {
  long uses = scope.use_count();
  if (uses == holders) return ScopeFate::Free;
  DroppedBindings dropped;
  std::unique_lock lock(scope->lock);
  long internal = 0;
  bool holds_itself = false;
  for (const auto& [name, b] : scope->vars) {
    if (b.is_cell || held_scope(b.slot) != scope.get()) continue;
    holds_itself = true;
    if (b.slot.is_unique()) ++internal;
  }
  if (uses != holders + internal) return holds_itself ? ScopeFate::HoldsItself : ScopeFate::Free;
  dropped = take_bindings_locked(*scope);
  return ScopeFate::Dropped;
}

SuspectList<EnvRef>& escaped_scopes() {
  static SuspectList<EnvRef> list;
  return list;
}

std::vector<EnvRef> sweep_scopes(std::vector<EnvRef> scopes) {
  std::vector<EnvRef> kept;
  for (EnvRef& scope : scopes) {
    if (drop_if_ring(scope, 1) == ScopeFate::HoldsItself) kept.push_back(std::move(scope));
  }
  return kept;
}

}  // namespace

void release_scope(EnvRef scope) {
  // A scope whose function outlives the call (returned, stored) stays a suspect: once
  // that function is let go, the ring is unreachable.
  if (drop_if_ring(scope, 1) != ScopeFate::HoldsItself) return;
  std::vector<EnvRef> due = escaped_scopes().add(std::move(scope));
  if (due.empty()) return;
  escaped_scopes().keep(sweep_scopes(std::move(due)));
}

void sweep_escaped_scopes() {
  escaped_scopes().keep(sweep_scopes(escaped_scopes().take_all()));
  // A task's copies live on while a closure over them does, and such a closure may live
  // in a scope swept above; what the copies freed may in turn free escaped scopes.
  sweep_kept_copies();
  escaped_scopes().keep(sweep_scopes(escaped_scopes().take_all()));
}

}  // namespace vemo
