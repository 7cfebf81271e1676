/*
 * Copies functions, with the scopes and cells they reach, for use by another thread, and later
 * takes the copied graph apart. deep_copy_value, copy_environment and copy_shared_cell call one
 * another through one CopyContext, whose tables end the recursion at cycles and keep shared
 * variables shared. take_copies turns those tables into a CopiedGraph. release_copied_scopes
 * compares the reference counts of its parts with the references found inside it, and clears the
 * bindings only when they agree. A graph still in use goes to a process-wide list to be tried
 * again.
 */
#include "runtime/tasks/deep_copy.h"

#include <mutex>
#include <shared_mutex>
#include <stdexcept>

#include "runtime/function_value.h"
#include "runtime/shared_cell.h"
#include "runtime/vm_function_value.h"
#include "support/identity_index.h"
#include "support/suspects.h"

namespace vemo {
namespace {

template <class Entries>
bool map_needs_copy(const Entries& m) {
  for (const auto& e : m) {
    if (needs_deep_copy(e.value)) return true;
  }
  return false;
}

template <class Entries>
Entries copy_map_entries(CopyContext& ctx, const Entries& m) {
  Entries out;
  out.reserve(m.size());
  for (const auto& e : m) out.set(e.key, deep_copy_value(ctx, e.value));
  return out;
}

std::vector<Value> copy_list_elements(CopyContext& ctx, const std::vector<Value>& items) {
  std::vector<Value> out;
  out.reserve(items.size());
  for (const Value& item : items) out.push_back(deep_copy_value(ctx, item));
  return out;
}

Value copy_function(CopyContext& ctx, const FunctionValue& f) {
  auto* fn = new FunctionValue;
  Value result = Value::adopt(Tag::Function, fn);
  fn->params = f.params;
  fn->attrs = f.attrs;
  fn->body = f.body;
  fn->package = f.package;
  fn->file = f.file;
  fn->name = f.name;
  fn->is_async = f.is_async;
  if (f.scope) fn->scope = copy_environment(ctx, f.scope);
  return result;
}

// Captured cells go through copy_shared_cell, so two closures that share a variable still share
// one cell after the copy. The order of `cells` is kept.
Value copy_closure(CopyContext& ctx, const VmClosure& c) {
  auto* made = new VmClosure;
  Value result = Value::adopt(Tag::VmFunction, made);
  made->cells.reserve(c.cells.size());
  for (const Value& cell : c.cells) {
    if (!cell.is(Tag::Cell)) throw std::logic_error("VmClosure upvalue is not a lexical cell");
    made->cells.push_back(copy_shared_cell(ctx, cell));
  }
  made->param_names = c.param_names;
  made->program = c.program;
  made->filled_flags = c.filled_flags;
  if (c.globals) made->globals = copy_environment(ctx, c.globals);
  made->function_index = c.function_index;
  made->function = c.function;
  made->attrs = c.attrs;
  made->is_async = c.is_async;
  return result;
}

}  // namespace

// Looks through nested secrets, then into collections, and stops at the first function found. A
// `Cell` value answers false whatever it holds, in line with deep_copy_value, which hands such a
// value on as it is.
bool needs_deep_copy(const Value& v) {
  const Value* inner = &v;
  while (inner->is(Tag::Secret)) inner = &inner->secret_inner();
  switch (inner->tag()) {
    case Tag::Function:
    case Tag::VmFunction: return true;
    case Tag::List:
      for (const Value& item : inner->as_list()) {
        if (needs_deep_copy(item)) return true;
      }
      return false;
    case Tag::Map:
    case Tag::Module: return map_needs_copy(inner->as_map());
    case Tag::Struct: return map_needs_copy(inner->as_struct().fields);
    default: return false;
  }
}

// Rebuilds only the collections on the way to a function. In [1, [f], [2]] the outer list and [f]
// are made anew, while [2] comes back as the same shared value.
Value deep_copy_value(CopyContext& ctx, const Value& v) {
  switch (v.tag()) {
    case Tag::List:
      if (!needs_deep_copy(v)) return v;
      return Value::list(copy_list_elements(ctx, v.as_list()));
    case Tag::Map:
      if (!needs_deep_copy(v)) return v;
      return Value::map(copy_map_entries(ctx, v.as_map()));
    case Tag::Module:
      if (!needs_deep_copy(v)) return v;
      return Value::module(copy_map_entries(ctx, v.as_map()));
    case Tag::Struct:
      // A struct without functions shares its fields until either side writes.
      if (!needs_deep_copy(v)) return v;
      return Value::structure_of(v.as_struct().name, copy_map_entries(ctx, v.as_struct().fields));
    case Tag::Function: return copy_function(ctx, v.as_function());
    case Tag::VmFunction: return copy_closure(ctx, v.as_vm_function());
    case Tag::Secret: return Value::secret(deep_copy_value(ctx, v.secret_inner()));
    // Scalars, texts, natives, and the shared objects both threads use: tasks, channels,
    // streams and cells made by `cell`.
    default: return v;
  }
}

EnvRef copy_environment(CopyContext& ctx, const EnvRef& scope) {
  if (auto it = ctx.scopes.find(scope.get()); it != ctx.scopes.end()) return it->second;
  auto copy = std::make_shared<Environment>();
  // Entered before the bindings are copied, because a function bound in this scope leads straight
  // back here. The nested call then finds the half-built copy and returns it; without the entry
  // the recursion would not end.
  ctx.scopes.emplace(scope.get(), copy);
  decltype(Environment::vars) bindings;
  EnvRef parent;
  std::shared_ptr<TypeRegistry> types;
  {
    // The source is locked only while its bindings, parent and types are taken. The recursive
    // copying below works on these local values and so never runs with a scope's lock held.
    std::shared_lock guard(scope->lock);
    bindings = scope->vars;
    parent = scope->parent;
    types = scope->types;
  }
  if (parent) parent = copy_environment(ctx, parent);
  for (auto& [name, binding] : bindings) {
    // A binding that closures share must go through the cell table. deep_copy_value would return
    // the same cell, and the task would then assign to its spawner's variable.
    binding.slot = binding.is_cell ? copy_shared_cell(ctx, binding.slot) : deep_copy_value(ctx, binding.slot);
  }
  {
    std::unique_lock guard(copy->lock);
    copy->vars = std::move(bindings);
    copy->shape.store(fresh_scope_shape(), std::memory_order_relaxed);
    copy->types = std::move(types);
    copy->parent = std::move(parent);
  }
  return copy;
}

Value copy_shared_cell(CopyContext& ctx, const Value& cell) {
  const SharedCell* source = &cell.as_cell();
  if (auto it = ctx.cells.find(source); it != ctx.cells.end()) return it->second;
  // A null cell stands in the table first, so a closure that captured the cell holding it finds
  // this copy. The source value is then read out with `get`, so its lock is free again before the
  // deep copy starts.
  Value copy = make_cell(Value::null());
  ctx.cells.emplace(source, copy);
  Value held = source->get();
  copy.as_cell().set(deep_copy_value(ctx, held));
  return copy;
}

CopiedGraph take_copies(CopyContext& ctx) {
  CopiedGraph graph;
  graph.scopes.reserve(ctx.scopes.size());
  for (auto& [source, copy] : ctx.scopes) graph.scopes.push_back(std::move(copy));
  graph.cells.reserve(ctx.cells.size());
  for (auto& [source, copy] : ctx.cells) graph.cells.push_back(std::move(copy));
  // The entries have been moved from, so they are dropped: a later lookup in this context must not
  // find an emptied copy.
  ctx.scopes.clear();
  ctx.cells.clear();
  return graph;
}

namespace {

// Where each scope and cell of a graph sits in its lists.
struct GraphIndex {
  IdentityIndex scope_at;
  IdentityIndex cell_at;
  bool has_scope(const Environment* s) const { return s && scope_at.contains(s); }
  bool has_cell(const HeapObject* c) const { return cell_at.contains(c); }
};

// `holders` counts the references met during the walk, to be set against the payload's own count.
// The bare pointer is good only while the graph keeps the payload alive.
struct PayloadNote {
  uint32_t holders = 0;
  bool leads_in = false;
  const HeapObject* payload = nullptr;
};

struct RefNotes {
  std::vector<const Environment*> scopes;
  std::vector<const HeapObject*> cells;
  // Every function and collection met inside the graph, with the number of holders
  // found there and whether it leads back into the graph: one that does and is held
  // from outside too keeps the graph alive.
  IdentityIndex payload_at;
  std::vector<PayloadNote> payloads;
};

// Notes what `v` holds of the graph; true when it holds any of it.
bool collect_value_refs(const Value& v, const GraphIndex& graph, RefNotes& notes) {
  switch (v.tag()) {
    case Tag::List:
    case Tag::Map:
    case Tag::Module:
    case Tag::Struct:
    case Tag::Secret:
      // Data without functions cannot lead back into the graph, and is often shared
      // with the spawner: it is not looked at.
      if (!needs_deep_copy(v)) return false;
      [[fallthrough]];
    case Tag::Function:
    case Tag::VmFunction: break;
    default: return false;
  }
  // What a payload holds is counted once, however many values share it.
  auto [at, first] = notes.payload_at.insert(v.heap_object());
  if (first) notes.payloads.push_back(PayloadNote{0, false, v.heap_object()});
  ++notes.payloads[at].holders;
  // A payload met again adds a holder but is not walked again. Its own references exist once, and
  // counting them twice would make the totals exceed the real counts.
  if (!first) return notes.payloads[at].leads_in;
  bool leads_in = false;
  auto note_scope = [&](const Environment* s) {
    if (!graph.has_scope(s)) return;
    notes.scopes.push_back(s);
    leads_in = true;
  };
  switch (v.tag()) {
    case Tag::Secret: leads_in = collect_value_refs(v.secret_inner(), graph, notes); break;
    case Tag::List:
      for (const Value& item : v.as_list()) leads_in |= collect_value_refs(item, graph, notes);
      break;
    case Tag::Map:
    case Tag::Module:
      for (const auto& e : v.as_map()) leads_in |= collect_value_refs(e.value, graph, notes);
      break;
    case Tag::Struct:
      for (const auto& e : v.as_struct().fields) leads_in |= collect_value_refs(e.value, graph, notes);
      break;
    case Tag::Function: note_scope(v.as_function().scope.get()); break;
    case Tag::VmFunction: {
      const VmClosure& c = v.as_vm_function();
      note_scope(c.globals.get());
      for (const Value& cell : c.cells) {
        if (cell.is(Tag::Cell) && graph.has_cell(cell.heap_object())) {
          notes.cells.push_back(cell.heap_object());
          leads_in = true;
        }
      }
      break;
    }
    default: break;
  }
  // Indexed afresh instead of through a kept reference, since the recursive calls above may have
  // grown the vector and moved its elements.
  notes.payloads[at].leads_in = leads_in;
  return leads_in;
}

}  // namespace

// Works in three steps: count the references inside the graph, compare them with the real counts,
// then clear. Take a scope whose one binding is a function made in it: the function and the
// graph's list hold the scope, so a use count of 2 equals 1 + 1 and it is released. Another
// function outside on the same scope makes it 3, and nothing is changed. Each scope and cell is to
// be listed once, as the comparison allows the lists one reference apiece.
bool release_copied_scopes(CopiedGraph& graph) {
  GraphIndex index;
  for (const EnvRef& scope : graph.scopes) index.scope_at.insert(scope.get());
  for (const Value& cell : graph.cells) index.cell_at.insert(cell.heap_object());
  std::vector<long> scope_refs(graph.scopes.size(), 0);
  std::vector<long> cell_refs(graph.cells.size(), 0);
  RefNotes notes;
  auto count_internal_refs = [&] {
    for (const Environment* s : notes.scopes) ++scope_refs[*index.scope_at.find(s)];
    for (const HeapObject* c : notes.cells) ++cell_refs[*index.cell_at.find(c)];
    notes.scopes.clear();
    notes.cells.clear();
  };
  for (const EnvRef& scope : graph.scopes) {
    {
      std::shared_lock guard(scope->lock);
      if (index.has_scope(scope->parent.get())) notes.scopes.push_back(scope->parent.get());
      for (const auto& [name, binding] : scope->vars) {
        // Only the reference to the cell is noted here; what the cell holds is walked once, in the
        // loop over the graph's cells.
        if (binding.is_cell && binding.slot.is(Tag::Cell)) {
          if (index.has_cell(binding.slot.heap_object())) notes.cells.push_back(binding.slot.heap_object());
        } else {
          collect_value_refs(binding.slot, index, notes);
        }
      }
    }
    count_internal_refs();
  }
  for (const Value& cell : graph.cells) {
    // Walking under the cell's lock is possible because collect_value_refs notes other cells by
    // address and locks none of them.
    cell.as_cell().with_value([&](Value& held) { collect_value_refs(held, index, notes); });
    count_internal_refs();
  }
  for (const PayloadNote& note : notes.payloads) {
    // Catches users that the scope counts miss. If a list [f] is bound in the graph and also held
    // by the task's outcome, f has its one expected holder, but the list has two references
    // against one found.
    if (note.leads_in && note.payload->refs.load(std::memory_order_acquire) != note.holders) return false;
  }
  for (size_t i = 0; i < graph.scopes.size(); ++i) {
    if (graph.scopes[i].use_count() != scope_refs[i] + 1) return false;
  }
  for (size_t i = 0; i < graph.cells.size(); ++i) {
    if (graph.cells[i].heap_object()->refs.load(std::memory_order_acquire) != static_cast<uint32_t>(cell_refs[i] + 1)) {
      return false;
    }
  }
  for (const EnvRef& scope : graph.scopes) {
    // Both locals outlive the guard, so the dropped functions and the parent are destroyed with
    // the scope unlocked. The graph's list still holds every scope, so none is freed while it is
    // being emptied.
    DroppedBindings dropped;
    EnvRef parent;
    {
      std::unique_lock guard(scope->lock);
      dropped = take_bindings_locked(*scope);
      parent = std::move(scope->parent);
    }
  }
  for (const Value& cell : graph.cells) cell.as_cell().set(Value::null());
  return true;
}

namespace {

// Allocated once and never deleted, so no static destructor tears the list down while other code
// may still use it at exit.
SuspectList<CopiedGraph>& kept_copies() {
  static auto* list = new SuspectList<CopiedGraph>;
  return *list;
}

// Released graphs stay behind in `graphs` and are freed with it; only those that refused are
// handed back.
std::vector<CopiedGraph> still_in_use(std::vector<CopiedGraph> graphs) {
  std::vector<CopiedGraph> kept;
  for (CopiedGraph& graph : graphs) {
    if (!release_copied_scopes(graph)) kept.push_back(std::move(graph));
  }
  return kept;
}

}  // namespace

void release_or_keep_copies(CopiedGraph graph) {
  if (release_copied_scopes(graph)) return;
  // `add` hands back graphs only when a retry is due. Those that still refuse must be given to
  // `keep`, or their cycles could no longer be found and cleared.
  std::vector<CopiedGraph> due = kept_copies().add(std::move(graph));
  if (due.empty()) return;
  kept_copies().keep(still_in_use(std::move(due)));
}

void sweep_kept_copies() { kept_copies().keep(still_in_use(kept_copies().take_all())); }

}  // namespace vemo
