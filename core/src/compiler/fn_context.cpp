/*
 * Appends instructions to a chunk while keeping a compile-time list of locals in step with the
 * stack those instructions will build. A name resolves to an index in that list, which then serves
 * as the operand of loads and stores. Scope exits shrink the list and emit the matching pop, so
 * the two must change together. Jumps are emitted first and patched later, and each patch raises
 * the mark that limits instruction fusing.
 */
#include "compiler/fn_context.h"

#include <algorithm>

namespace vemo {

FnContext new_fn_context(ReachedLocals cells, uint64_t scope_depth) {
  FnContext ctx;
  ctx.cells = std::move(cells);
  ctx.scope_depth = scope_depth;
  return ctx;
}

size_t emit(Chunk& chunk, Instruction ins) {
  chunk.code.push_back(ins);
  chunk.positions.push_back(chunk.current_position);
  return chunk.code.size() - 1;
}

uint64_t add_constant(Chunk& chunk, Value value) {
  chunk.constants.push_back(std::move(value));
  return chunk.constants.size() - 1;
}

void remove_last(Chunk& chunk, size_t count) {
  chunk.code.resize(chunk.code.size() - count);
  chunk.positions.resize(chunk.positions.size() - count);
  // Entries are dropped from the back only, which relies on `callee_places` being in rising index
  // order.
  while (!chunk.callee_places.empty() && chunk.callee_places.back().index >= chunk.code.size())
    chunk.callee_places.pop_back();
}

bool can_fuse_last(const FnContext& ctx, const Chunk& chunk, size_t count) {
  // The size test comes first because the subtraction is unsigned. With 10 instructions and a
  // count of 3, a last target of 7 (the start of the run) passes and 8 does not.
  return chunk.code.size() >= count && ctx.last_jump_target <= chunk.code.size() - count;
}

void declare_local(FnContext& ctx, std::string name, bool mutable_, bool celled) {
  if (!name.empty() && !is_hidden_name(name)) ctx.declared.insert(name);
  Local local{std::move(name), ctx.scope_depth, mutable_};
  local.celled = celled;
  ctx.locals.push_back(std::move(local));
}

void push_temp_local(FnContext& ctx) { ctx.locals.push_back(Local{std::string(), ctx.scope_depth, false}); }

void pop_locals(FnContext& ctx, size_t count) {
  ctx.locals.resize(ctx.locals.size() - std::min(count, ctx.locals.size()));
}

std::optional<size_t> resolve_local(const FnContext& ctx, std::string_view name) {
  // Searching from the newest local lets an inner declaration hide an outer one of the same name.
  for (size_t i = ctx.locals.size(); i-- > 0;)
    if (ctx.locals[i].name == name) return i;
  return std::nullopt;
}

namespace {

bool may_hold_a_ring(const Local& local) { return local.captured && (local.mutable_ || local.stored_later); }

// Operand a of a pop set to 1 asks the machine to free rings of closures and the cells
// they capture among the popped slots first: popping such a cell alone would leak the
// ring.
void emit_pop(Chunk& chunk, Op pop, size_t count, bool rings) {
  Instruction ins;
  ins.op = pop;
  ins.x = count;
  ins.a = rings ? 1 : 0;
  emit(chunk, ins);
}

}  // namespace

size_t end_scope(FnContext& ctx, Chunk& chunk, Op pop, bool even_when_empty) {
  size_t count = 0;
  bool rings = false;
  // Depths are compared before `scope_depth` drops. At depth 2, locals of depths 0, 1, 2, 2 lose
  // the last two, and the count is 2.
  while (!ctx.locals.empty() && ctx.locals.back().depth >= ctx.scope_depth) {
    rings = rings || may_hold_a_ring(ctx.locals.back());
    ctx.locals.pop_back();
    ++count;
  }
  --ctx.scope_depth;
  if (count > 0 || even_when_empty) emit_pop(chunk, pop, count, rings);
  return count;
}

void emit_pop_locals(FnContext& ctx, Chunk& chunk, Op pop, size_t count) {
  bool rings = false;
  // The locals stay listed, since code after the `break` or `continue` is still compiled with them
  // in scope.
  for (size_t i = ctx.locals.size() - std::min(count, ctx.locals.size()); i < ctx.locals.size(); ++i)
    rings = rings || may_hold_a_ring(ctx.locals[i]);
  emit_pop(chunk, pop, count, rings);
}

void emit_load_local(const FnContext& ctx, Chunk& chunk, size_t slot) {
  emit(chunk, ctx.locals[slot].celled ? Op::LoadLocalCell : Op::LoadLocal, slot);
}

void emit_store_local(const FnContext& ctx, Chunk& chunk, size_t slot) {
  emit(chunk, ctx.locals[slot].celled ? Op::StoreLocalCell : Op::StoreLocal, slot);
}

void mark_jump_target(FnContext& ctx, size_t target) {
  ctx.last_jump_target = std::max(ctx.last_jump_target, target);
}

void patch_jump(FnContext& ctx, Chunk& chunk, size_t index, size_t target) {
  set_jump_target(chunk.code[index], target);
  mark_jump_target(ctx, target);
}

void push_loop_context(FnContext& ctx, uint64_t continue_target) {
  LoopContext loop;
  loop.continue_target = continue_target;
  loop.locals_at_start = ctx.locals.size();
  loop.try_depth_at_start = ctx.try_contexts.size();
  ctx.loops.push_back(std::move(loop));
  // Marked now, so that no fused run can swallow the loop's start before a backward jump to it is
  // emitted.
  mark_jump_target(ctx, continue_target);
}

void close_loop_context(FnContext& ctx, Chunk& chunk) {
  LoopContext loop = std::move(ctx.loops.back());
  ctx.loops.pop_back();
  // The waiting instructions get their opcode here as well as their target. Breaks land at the
  // current end of the chunk, so the loop's own code must be complete by now.
  for (size_t j : loop.continue_jumps) {
    chunk.code[j].op = Op::Jump;
    patch_jump(ctx, chunk, j, loop.continue_target);
  }
  for (size_t j : loop.break_jumps) {
    chunk.code[j].op = Op::Jump;
    patch_jump_here(ctx, chunk, j);
  }
}

}  // namespace vemo
