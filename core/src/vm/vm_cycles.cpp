// Reference cycles that a returning frame leaves behind. A closure holds the cells it
// captures; a function that names itself, or a closure stored in a variable it
// captures, holds a cell that holds it. When the frame that made them returns, such a
// ring is unreachable yet keeps itself alive. Before the frame's slots are dropped, the
// cells of the frame and the closures in them are counted against their reference
// counts: whatever no one outside the ring can reach is emptied, which frees it. A ring
// still reachable then (a closure returned out of its call) is kept as a suspect and
// swept again once its holders may have let go.
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "runtime/function_value.h"
#include "runtime/shared_cell.h"
#include "support/suspects.h"
#include "vm/vm_data.h"

namespace vemo {
namespace {

uint32_t refs_of(const Value& v) { return v.heap_object()->refs.load(std::memory_order_acquire); }

struct CellInfo {
  Value cell;
  uint32_t internal = 0;  // references from the frame's slots and from closures held here
  bool live = false;
};

struct ClosureInfo {
  Value closure;          // our own copy, counted below
  uint32_t holders = 1;   // cells of the frame holding it, plus our copy
  std::vector<size_t> cells;  // indexes of frame cells it holds
  bool live = false;
};

// The cells a closure holds: a compiled closure's upvalues, or the captured bindings
// of a tree-walker function's own scope (only when that scope is held by it alone).
void captured_cells(const Value& fn, std::vector<const HeapObject*>& out, bool& opaque) {
  if (fn.is(Tag::VmFunction)) {
    for (const Value& c : fn.as_vm_function().cells)
      if (c.is(Tag::Cell)) out.push_back(c.heap_object());
    return;
  }
  const FunctionValue& f = fn.as_function();
  if (!f.scope || f.scope->parent == nullptr) return;
  if (f.scope.use_count() != 1) {
    opaque = true;
    return;
  }
  std::shared_lock lock(f.scope->lock);
  for (const auto& entry : f.scope->vars)
    if (entry.second.is_cell && entry.second.slot.is(Tag::Cell)) out.push_back(entry.second.slot.heap_object());
}

// Trial deletion over the cells of `slots` (non-cells are skipped; each occurrence is one
// reference the caller holds): cells and closures that nothing outside can reach are
// emptied, which frees them. Returns the cells that stay reachable and hold a closure
// of such a ring: their ring may become unreachable later.
std::vector<Value> sweep_cells(const Value* slots, size_t count) {
  // Only a cell that something besides these slots holds can be in a ring, and only a
  // ring through a function; most scopes have neither, and are left at once.
  bool any = false;
  for (size_t i = 0; i < count && !any; ++i) {
    if (!slots[i].is(Tag::Cell) || refs_of(slots[i]) < 2) continue;
    Value v = slots[i].as_cell().get();
    any = v.is(Tag::VmFunction) || v.is(Tag::Function);
  }
  if (!any) return {};
  std::vector<CellInfo> cells;
  std::unordered_map<const HeapObject*, size_t> cell_index;
  for (size_t i = 0; i < count; ++i) {
    if (!slots[i].is(Tag::Cell)) continue;
    auto [at, fresh] = cell_index.emplace(slots[i].heap_object(), cells.size());
    if (fresh) cells.push_back(CellInfo{slots[i], 0});
    ++cells[at->second].internal;
  }
  if (cells.empty()) return {};

  std::vector<ClosureInfo> closures;
  std::unordered_map<const HeapObject*, size_t> closure_index;
  std::vector<const HeapObject*> held;
  for (CellInfo& info : cells) {
    Value v = info.cell.as_cell().get();
    if (!v.is(Tag::VmFunction) && !v.is(Tag::Function)) continue;
    auto [at, fresh] = closure_index.emplace(v.heap_object(), closures.size());
    if (!fresh) {
      ++closures[at->second].holders;
      continue;
    }
    ClosureInfo c{std::move(v), 2, {}, false};
    held.clear();
    bool opaque = false;
    captured_cells(c.closure, held, opaque);
    c.live = opaque;
    for (const HeapObject* h : held) {
      auto found = cell_index.find(h);
      if (found == cell_index.end()) continue;
      c.cells.push_back(found->second);
      ++cells[found->second].internal;
    }
    closures.push_back(std::move(c));
  }
  if (closures.empty()) return {};

  // Our own copy of each cell counts once more; a cell or closure referenced from
  // anywhere else is live, and so is everything it leads to. Cells are counted before
  // closures: a reference moving from a cell to its closure is then seen at one of them.
  for (CellInfo& info : cells) info.live = refs_of(info.cell) > info.internal + 1;
  for (ClosureInfo& c : closures) c.live = c.live || refs_of(c.closure) > c.holders;
  for (bool changed = true; changed;) {
    changed = false;
    for (ClosureInfo& c : closures) {
      if (!c.live) {
        for (const CellInfo& info : cells) {
          if (!info.live) continue;
          Value v = info.cell.as_cell().get();
          if (v.shares_payload_with(c.closure)) {
            c.live = changed = true;
            break;
          }
        }
      }
      if (!c.live) continue;
      for (size_t i : c.cells) {
        if (cells[i].live) continue;
        cells[i].live = changed = true;
      }
    }
  }
  std::vector<bool> in_ring(cells.size(), false);
  for (ClosureInfo& c : closures) {
    for (size_t i : c.cells) in_ring[i] = true;
    c.closure = Value();
  }
  std::vector<Value> survivors;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (!cells[i].live) {
      cells[i].cell.as_cell().set(Value());
    } else if (in_ring[i]) {
      survivors.push_back(std::move(cells[i].cell));
    }
  }
  return survivors;
}

SuspectList<Value>& escaped_rings() {
  static SuspectList<Value> list;
  return list;
}

void suspect(std::vector<Value> cells) {
  for (Value& cell : cells) {
    std::vector<Value> due = escaped_rings().add(std::move(cell));
    if (due.empty()) continue;
    std::vector<Value> kept = sweep_cells(due.data(), due.size());
    due.clear();
    escaped_rings().keep(std::move(kept));
  }
}

}  // namespace

void release_frame_cycles(ValueStack& stack, uint64_t base) { release_scope_cycles(stack, base, stack.size()); }

void release_scope_cycles(ValueStack& stack, uint64_t from, uint64_t to) {
  if (from >= to || to > stack.size()) return;
  suspect(sweep_cells(&stack[from], to - from));
}

void sweep_escaped_closure_rings() {
  std::vector<Value> all = escaped_rings().take_all();
  std::vector<Value> kept = sweep_cells(all.data(), all.size());
  all.clear();
  escaped_rings().keep(std::move(kept));
}

}  // namespace vemo
