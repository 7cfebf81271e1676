// Copying values for another thread. A task gets its own copies of every scope, captured
// cell and function reachable from what it is given, so it never assigns to its
// spawner's variables; data that holds no function is handed over as it is (shared and
// copied when written). The copy keeps sharing and cycles: what was reached twice is
// copied once.
#pragma once

#include <unordered_map>
#include <vector>

#include "runtime/environment.h"
#include "runtime/value.h"

namespace vemo {

struct SharedCell;

// The identity tables of one copy: each source scope and cell to its copy, entered as
// soon as the copy exists, before it is filled.
struct CopyContext {
  std::unordered_map<const Environment*, EnvRef> scopes;
  std::unordered_map<const SharedCell*, Value> cells;  // Cell values
};

// True when `v` holds a tree-walker function or a compiled closure anywhere inside.
bool needs_deep_copy(const Value& v);

Value deep_copy_value(CopyContext& ctx, const Value& v);
EnvRef copy_environment(CopyContext& ctx, const EnvRef& scope);
// `cell` is a `Cell` value; the result is a `Cell` value on the copy.
Value copy_shared_cell(CopyContext& ctx, const Value& cell);

// What one copy made, kept alive for the task's lifetime.
struct CopiedGraph {
  std::vector<EnvRef> scopes;
  std::vector<Value> cells;
};
CopiedGraph take_copies(CopyContext& ctx);

// Once the task is done: when nothing outside the copied graph still uses any part of
// it, empties every copied scope and cell so that the cycles among them fall apart.
// Otherwise changes nothing and returns false. The graph's lists hold one reference to
// each; a function or collection that leads nowhere into the graph is no use of it.
// Any graph of scopes and cells is released so: a call's scope with those its closures
// were made in is one too.
bool release_copied_scopes(CopiedGraph& graph);

// `release_copied_scopes`, keeping a graph that is still in use (a task's outcome holds a
// closure over it, say) to be tried again once its users may have let go: when enough
// such graphs have gathered, and at the end of a program.
void release_or_keep_copies(CopiedGraph graph);
// Tries every kept graph again now: the end of a program.
void sweep_kept_copies();

}  // namespace vemo
