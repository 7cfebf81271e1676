// Loops (`while`, `loop`, `for`, counted range loops) and template strings.
#include <variant>

#include "compiler/compiler_state.h"
#include "support/native_stack.h"

namespace vemo {
namespace {

size_t load_int_and_declare(Compiler& c, Chunk& chunk, int64_t value, std::string name) {
  emit(chunk, Op::LoadConst, add_constant(chunk, Value::integer(value)));
  return declare_local_value(c, chunk, std::move(name), true);
}

// The fast path applies to `range(a, b)` only while `range` is surely the builtin.
Expected<bool> is_builtin_range_call(Compiler& c, const ExprKind::Call& call) {
  auto* id = std::get_if<ExprKind::Identifier>(&call.callee->kind);
  if (!id || id->name != "range" || call.args.size() != 2 || !call.named.empty()) return false;
  auto global = is_global_name(c, id->name);
  if (!global.ok() || !*global) return global;
  return !c.written_names.contains("range") && cached_builtin(c, "range");
}

CompileStatus compile_template_parts(Compiler& c, Chunk& chunk, const std::vector<TemplatePart>& parts, size_t acc);

// The rest of a loop whose instruction at `step` hands out the next item or leaves: the
// body, the jump back to the step, the exit, and the loop's null.
CompileStatus close_stepped_loop(Compiler& c, Chunk& chunk, size_t step, const Expr& body) {
  push_loop_context(ctx(c), step);
  VEMO_COMPILE_TRY(compile_expr_for_effect(c, chunk, body));
  emit(chunk, Op::Jump, step);
  patch_jump_here(ctx(c), chunk, step);
  close_loop_context(ctx(c), chunk);
  end_scope(ctx(c), chunk, Op::PopN, true);
  emit_load_null(chunk);
  return std::nullopt;
}

CompileStatus compile_template_for(Compiler& c, Chunk& chunk, const TemplatePart::For& node, size_t acc) {
  begin_scope(ctx(c));
  VEMO_COMPILE_TRY(compile_expr(c, chunk, *node.iter));
  size_t coll = declare_local_value(c, chunk, "%coll", false);
  size_t idx = load_int_and_declare(c, chunk, 0, "%idx");
  emit_load_null(chunk);
  size_t var = declare_local_value(c, chunk, node.var, true);
  size_t start = chunk.code.size();
  mark_jump_target(ctx(c), start);
  emit_load_local(ctx(c), chunk, idx);
  emit_load_local(ctx(c), chunk, coll);
  emit(chunk, Op::IterLen);
  emit(chunk, Op::BinLt);
  size_t exit = emit(chunk, Op::JumpIfFalse, 0);
  emit_load_local(ctx(c), chunk, coll);
  emit_load_local(ctx(c), chunk, idx);
  emit(chunk, Op::IndexGet);
  emit_store_local(ctx(c), chunk, var);
  VEMO_COMPILE_TRY(compile_template_parts(c, chunk, node.body, acc));
  emit_load_local(ctx(c), chunk, idx);
  emit(chunk, Op::LoadConst, add_constant(chunk, Value::integer(1)));
  emit(chunk, Op::BinAdd);
  emit_store_local(ctx(c), chunk, idx);
  emit(chunk, Op::Jump, start);
  patch_jump_here(ctx(c), chunk, exit);
  end_scope(ctx(c), chunk, Op::PopN, true);
  return std::nullopt;
}

// The accumulator is moved out of its local while a part is appended, so its text is
// held once and grows in place instead of being copied for every part.
void take_accumulator(Compiler& c, Chunk& chunk, size_t acc) {
  emit(chunk, ctx(c).locals[acc].celled ? Op::TakeLocalCell : Op::TakeLocal, acc);
}

// Appends one value (already on the stack above the accumulator) to the accumulator.
void append_to_accumulator(Compiler& c, Chunk& chunk, size_t acc) {
  emit(chunk, Op::AppendText);
  emit_store_local(ctx(c), chunk, acc);
}

CompileStatus compile_template_parts(Compiler& c, Chunk& chunk, const std::vector<TemplatePart>& parts, size_t acc) {
  if (native_stack_below(kTreeWalkStackMargin)) [[unlikely]]
    return std::string("template nests too deeply to compile - split it into smaller parts");
  for (const TemplatePart& part : parts) {
    if (auto* p = std::get_if<TemplatePart::Text>(&part)) {
      take_accumulator(c, chunk, acc);
      emit(chunk, Op::LoadConst, add_constant(chunk, Value::string(p->text)));
      append_to_accumulator(c, chunk, acc);
    } else if (auto* p = std::get_if<TemplatePart::Interp>(&part)) {
      take_accumulator(c, chunk, acc);
      push_temp_local(ctx(c));
      VEMO_COMPILE_TRY(compile_expr(c, chunk, *p->expr));
      pop_locals(ctx(c), 1);
      append_to_accumulator(c, chunk, acc);
    } else if (auto* p = std::get_if<TemplatePart::Input>(&part)) {
      take_accumulator(c, chunk, acc);
      push_temp_local(ctx(c));
      VEMO_COMPILE_TRY(compile_expr(c, chunk, *p->expr));
      pop_locals(ctx(c), 1);
      emit(chunk, Op::TemplateInput);
      append_to_accumulator(c, chunk, acc);
    } else if (auto* p = std::get_if<TemplatePart::If>(&part)) {
      VEMO_COMPILE_TRY(compile_expr(c, chunk, *p->cond));
      size_t skip_then = emit_jump_if_false(c, chunk);
      VEMO_COMPILE_TRY(compile_template_parts(c, chunk, p->then_parts, acc));
      size_t skip_else = emit(chunk, Op::Jump, 0);
      patch_jump_here(ctx(c), chunk, skip_then);
      VEMO_COMPILE_TRY(compile_template_parts(c, chunk, p->else_parts, acc));
      patch_jump_here(ctx(c), chunk, skip_else);
    } else if (auto* p = std::get_if<TemplatePart::For>(&part)) {
      VEMO_COMPILE_TRY(compile_template_for(c, chunk, *p, acc));
    }
  }
  return std::nullopt;
}

}  // namespace

CompileStatus compile_while(Compiler& c, Chunk& chunk, const ExprKind::While& node) {
  size_t start = chunk.code.size();
  push_loop_context(ctx(c), start);
  VEMO_COMPILE_TRY(compile_expr(c, chunk, *node.condition));
  size_t exit = emit_jump_if_false(c, chunk);
  VEMO_COMPILE_TRY(compile_expr_for_effect(c, chunk, *node.body));
  emit(chunk, Op::Jump, start);
  patch_jump_here(ctx(c), chunk, exit);
  close_loop_context(ctx(c), chunk);
  emit_load_null(chunk);
  return std::nullopt;
}

CompileStatus compile_loop(Compiler& c, Chunk& chunk, const ExprKind::Loop& node) {
  size_t start = chunk.code.size();
  push_loop_context(ctx(c), start);
  ctx(c).loops.back().yields_value = true;
  VEMO_COMPILE_TRY(compile_expr_for_effect(c, chunk, *node.body));
  emit(chunk, Op::Jump, start);
  close_loop_context(ctx(c), chunk);
  return std::nullopt;
}

CompileStatus compile_for(Compiler& c, Chunk& chunk, const ExprKind::For& node) {
  // A range expression is counted without making its value, even where closures share
  // the loop's variable.
  if (node.vars.size() == 1) {
    if (auto* range = std::get_if<ExprKind::Range>(&node.iter->kind))
      return compile_range_for(c, chunk, node.vars[0], *range->start, *range->end, range->inclusive, 0, *node.body);
  }
  if (node.vars.size() == 1 && !ctx(c).cells.contains(node.vars[0])) {
    if (auto* call = std::get_if<ExprKind::Call>(&node.iter->kind)) {
      auto counted = is_builtin_range_call(c, *call);
      if (!counted.ok()) return std::move(counted).error();
      if (*counted) return compile_range_for(c, chunk, node.vars[0], *call->args[0], *call->args[1], false, 1, *node.body);
    }
  }
  begin_scope(ctx(c));
  VEMO_COMPILE_TRY(compile_expr(c, chunk, *node.iter));
  size_t coll = declare_local_value(c, chunk, "%coll", false);
  size_t idx = load_int_and_declare(c, chunk, 0, "%idx");
  std::vector<size_t> vars;
  for (const std::string& name : node.vars) {
    emit_load_null(chunk);
    vars.push_back(declare_local_value(c, chunk, name, true));
  }
  size_t start = emit(chunk, Op::IterNext, coll, idx, 0);
  if (vars.size() == 1) {
    emit_store_local(ctx(c), chunk, vars[0]);
  } else {
    emit(chunk, Op::DestructureList, vars.size());
    for (size_t i = vars.size(); i-- > 0;) emit_store_local(ctx(c), chunk, vars[i]);
  }
  return close_stepped_loop(c, chunk, start, *node.body);
}

CompileStatus compile_range_for(Compiler& c, Chunk& chunk, const std::string& var, const Expr& start,
                                const Expr& end, bool inclusive, uint8_t call_form, const Expr& body) {
  begin_scope(ctx(c));
  // The start waits on the stack while the end compiles; counting it as a temporary
  // keeps the slots of locals declared inside the end expression right.
  VEMO_COMPILE_TRY(compile_to_temp(c, chunk, start));
  VEMO_COMPILE_TRY(compile_expr(c, chunk, end));
  pop_locals(ctx(c), 1);
  Instruction init;
  init.op = Op::CountLoopInit;
  init.a = inclusive ? 1 : 0;
  init.b = call_form;
  emit(chunk, init);
  // The loop's instructions take its three slots from the first: the next value, the
  // remaining count and the variable.
  size_t value = ctx(c).locals.size();
  declare_local(ctx(c), "%val", false, false);
  declare_local(ctx(c), "%rem", false, false);
  emit_load_null(chunk);
  if (ctx(c).cells.contains(var)) {
    // A variable that closures share lives in a cell, which each value is stored into.
    const size_t cell = declare_local_value(c, chunk, var, true);
    const size_t next = emit(chunk, Op::CountLoopNext, value, value + 1, 0);
    emit_store_local(ctx(c), chunk, cell);
    return close_stepped_loop(c, chunk, next, body);
  }
  declare_local(ctx(c), var, true, false);
  Instruction step;
  step.op = Op::CountLoopStep;
  step.x = value;
  // The first step guards the entry; the body ends in a second step that jumps back,
  // so an iteration dispatches one loop instruction instead of a step and a jump.
  size_t entry = emit(chunk, step);
  const size_t body_start = chunk.code.size();
  push_loop_context(ctx(c), body_start);
  VEMO_COMPILE_TRY(compile_expr_for_effect(c, chunk, body));
  ctx(c).loops.back().continue_target = chunk.code.size();
  mark_jump_target(ctx(c), chunk.code.size());
  step.op = Op::CountLoopBack;
  step.z = body_start;
  emit(chunk, step);
  patch_jump_here(ctx(c), chunk, entry);
  close_loop_context(ctx(c), chunk);
  end_scope(ctx(c), chunk, Op::PopN, true);
  emit_load_null(chunk);
  return std::nullopt;
}

CompileStatus compile_template(Compiler& c, Chunk& chunk, const ExprKind::TemplateString& node) {
  begin_scope(ctx(c));
  emit(chunk, Op::LoadConst, add_constant(chunk, Value::string("")));
  size_t acc = declare_local_value(c, chunk, "%tmpl", true);
  VEMO_COMPILE_TRY(compile_template_parts(c, chunk, node.parts, acc));
  emit_load_local(ctx(c), chunk, acc);
  end_scope(ctx(c), chunk, Op::PopUnder, true);
  return std::nullopt;
}

}  // namespace vemo
