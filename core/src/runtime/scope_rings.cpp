#include "runtime/scope_rings.h"

#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "runtime/function_value.h"
#include "runtime/tasks/deep_copy.h"
#include "runtime/vm_function_value.h"
#include "support/identity_index.h"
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

EnvRef held_scope_ref(const Value& v) {
  if (v.is(Tag::Function)) return v.as_function().scope;
  return v.as_vm_function().globals;
}

// The scopes of the functions `v` holds, looked for through collections that hold
// functions; each payload once.
void functions_scopes(const Value& v, IdentityIndex& seen, std::vector<EnvRef>& out) {
  if (!v.is_heap() || !needs_deep_copy(v) || !seen.insert(v.heap_object()).second) return;
  switch (v.tag()) {
    case Tag::Function:
    case Tag::VmFunction:
      if (held_scope(v)) out.push_back(held_scope_ref(v));
      break;
    case Tag::Secret: functions_scopes(v.secret_inner(), seen, out); break;
    case Tag::List:
      for (const Value& item : v.as_list()) functions_scopes(item, seen, out);
      break;
    case Tag::Map:
    case Tag::Module:
      for (const auto& e : v.as_map()) functions_scopes(e.value, seen, out);
      break;
    case Tag::Struct:
      for (const auto& e : v.as_struct().fields) functions_scopes(e.value, seen, out);
      break;
    default: break;
  }
}

// The scopes a ring through `graph[0]` may run through: that scope, and each scope
// below it that a function held in one of them was made in, with the scopes between
// (a loop's body, a block). True when some function leads back into them: then they
// may hold each other.
bool gather_ring(std::vector<EnvRef>& graph) {
  IdentityIndex in_graph;
  in_graph.insert(graph[0].get());
  IdentityIndex seen;
  bool ring = false;
  for (size_t i = 0; i < graph.size(); ++i) {
    std::vector<EnvRef> made_in;
    {
      std::shared_lock lock(graph[i]->lock);
      for (const auto& [name, b] : graph[i]->vars) {
        if (!b.is_cell) functions_scopes(b.slot, seen, made_in);
      }
    }
    for (EnvRef& scope : made_in) {
      // A scope's parent is set before the scope is shared and never changes while a
      // function holds it.
      std::vector<EnvRef> between;
      const Environment* at = scope.get();
      while (at && !in_graph.contains(at)) {
        EnvRef next = between.empty() ? std::move(scope) : between.back()->parent;
        at = next->parent.get();
        between.push_back(std::move(next));
      }
      if (!at) continue;
      ring = true;
      for (EnvRef& s : between) {
        in_graph.insert(s.get());
        graph.push_back(std::move(s));
      }
    }
  }
  return ring;
}

// A scope that only its own functions still reference, by themselves or through scopes
// made below it, is a ring: its bindings and theirs are dropped, which frees them all.
// `scope` is the caller's reference, given back unless the ring was dropped.
ScopeFate drop_if_ring(EnvRef& scope) {
  if (scope.use_count() == 1) return ScopeFate::Free;
  CopiedGraph ring;
  ring.scopes.push_back(std::move(scope));
  const bool holds_itself = gather_ring(ring.scopes);
  if (holds_itself && release_copied_scopes(ring)) return ScopeFate::Dropped;
  scope = std::move(ring.scopes[0]);
  return holds_itself ? ScopeFate::HoldsItself : ScopeFate::Free;
}

SuspectList<EnvRef>& escaped_scopes() {
  static SuspectList<EnvRef> list;
  return list;
}

std::vector<EnvRef> sweep_scopes(std::vector<EnvRef> scopes) {
  std::vector<EnvRef> kept;
  for (EnvRef& scope : scopes) {
    if (drop_if_ring(scope) == ScopeFate::HoldsItself) kept.push_back(std::move(scope));
  }
  return kept;
}

}  // namespace

void release_scope(EnvRef scope) {
  // A scope whose function outlives the call (returned, stored) stays a suspect: once
  // that function is let go, the ring is unreachable.
  if (drop_if_ring(scope) != ScopeFate::HoldsItself) return;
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
