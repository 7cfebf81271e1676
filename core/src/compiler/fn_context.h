// Compile-time state of one function body: its locals (which mirror the bottom of its
// value-stack frame), open scopes, loops and `try` constructs, captured variables, and
// the small operations that append instructions and constants to its chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "compiler/syntax_walk.h"
#include "bytecode/chunk.h"
#include "bytecode/program.h"

namespace vemo {

struct Local {
  std::string name;  // empty for an anonymous temporary
  uint64_t depth = 0;
  bool mutable_ = false;
  // A closure captures it, and it is stored to after it is made (a mutable variable, a
  // local function): it may come to hold a closure that holds it, a ring.
  bool captured = false;
  bool stored_later = false;
  // Its slot holds a cell that closures may share.
  bool celled = false;
};

struct LoopContext {
  std::vector<size_t> continue_jumps;
  std::vector<size_t> break_jumps;
  uint64_t continue_target = 0;
  uint64_t locals_at_start = 0;
  uint64_t try_depth_at_start = 0;
  bool yields_value = false;  // a `loop` expression, whose value `break` supplies
};

struct TryContext {
  const Expr* finally_block = nullptr;
  uint64_t handlers = 0;  // VM try handlers installed at the current point of the code
  bool in_catch = false;
  uint64_t locals_at_start = 0;  // locals declared after these are not the finally block's
};

struct FnContext {
  std::vector<Local> locals;  // local i is slot i
  std::vector<LoopContext> loops;
  std::vector<UpvalueDescriptor> upvalues;
  std::vector<TryContext> try_contexts;
  std::unordered_set<std::string> declared;
  uint64_t scope_depth = 0;
  // The named locals that live in cells: those a closure inside may reach.
  ReachedLocals cells;
  // Every instruction index that a jump lands on is at most this. Fusing instructions
  // is safe only below it: a jump into the middle of a fused run would skip its start.
  size_t last_jump_target = 0;
  // In a function with postconditions, a `return` leaves its value above this many
  // locals and jumps to the checks; the jumps wait in `return_jumps` to be patched.
  std::optional<size_t> checked_return_locals;
  std::vector<size_t> return_jumps;
  // The jumps of contracts that do not hold, each to a stub that fails the call with
  // its text.
  std::vector<std::pair<size_t, const char*>> contract_failures;
};

FnContext new_fn_context(ReachedLocals cells, uint64_t scope_depth);

// Appends with the chunk's current position; returns the instruction's index.
size_t emit(Chunk& chunk, Instruction ins);
inline size_t emit(Chunk& chunk, Op op, uint64_t x = 0, uint64_t y = 0, uint64_t z = 0) {
  Instruction ins;
  ins.op = op;
  ins.x = x;
  ins.y = y;
  ins.z = z;
  return emit(chunk, ins);
}
// Always a new entry, also when an equal value is in the pool.
uint64_t add_constant(Chunk& chunk, Value value);
// Drops the last `count` instructions with their positions.
void remove_last(Chunk& chunk, size_t count);
// Whether the last `count` instructions may be replaced by one: no jump lands after the
// first of them.
bool can_fuse_last(const FnContext& ctx, const Chunk& chunk, size_t count);

void declare_local(FnContext& ctx, std::string name, bool mutable_, bool celled);
void push_temp_local(FnContext& ctx);
void pop_locals(FnContext& ctx, size_t count);
std::optional<size_t> resolve_local(const FnContext& ctx, std::string_view name);
inline void begin_scope(FnContext& ctx) { ++ctx.scope_depth; }
// Removes the locals of the innermost scope and emits their pop: `PopN`, or `PopUnder`
// to keep the scope's value on top; when there are none, only if `even_when_empty`.
// Returns how many were popped.
size_t end_scope(FnContext& ctx, Chunk& chunk, Op pop, bool even_when_empty);
// The pop of the newest `count` locals, which `break` or `continue` leaves behind.
void emit_pop_locals(FnContext& ctx, Chunk& chunk, Op pop, size_t count);

void emit_load_local(const FnContext& ctx, Chunk& chunk, size_t slot);
void emit_store_local(const FnContext& ctx, Chunk& chunk, size_t slot);

// Sets the target of the jump at `index` (whichever operand its opcode keeps it in).
void patch_jump(FnContext& ctx, Chunk& chunk, size_t index, size_t target);
inline void patch_jump_here(FnContext& ctx, Chunk& chunk, size_t index) {
  patch_jump(ctx, chunk, index, chunk.code.size());
}
// Records a backward-jump target (a loop start) before the jump exists.
void mark_jump_target(FnContext& ctx, size_t target);

void push_loop_context(FnContext& ctx, uint64_t continue_target);
// Patches the loop's continues to its start and its breaks to the next instruction.
void close_loop_context(FnContext& ctx, Chunk& chunk);

}  // namespace vemo
