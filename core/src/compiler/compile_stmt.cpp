// Statements, statement lists, tests and the reach into enclosing functions.
#include <variant>

#include "compiler/compiler_state.h"

namespace vemo {
namespace {

// Turns statements into bytecode while keeping the stack in step with the compiler's list of
// locals. The statement dispatcher reports whether a value was left behind, and the list and
// effect compilers pop or keep it accordingly. Early exits count the locals above their target to
// know what to drop, so a value still waiting on the stack is entered as a temporary first.
// Forward jumps are emitted with target 0 and patched once the target is reached. The last
// functions serve the other compilers: the fused conditional jump, the search for captured
// variables and the compiling of temporaries.
constexpr const char* kImportsAtTopLevel = "VM Phase 4: imports must be at the top level";

// The value is compiled before the name is declared, so in a local `let x = x + 1` the right side
// cannot see the new `x`. For a local, the value stays on the stack and its place there becomes
// the variable's slot.
CompileStatus compile_let(Compiler& c, Chunk& chunk, const std::string& name, bool mutable_, const Expr& value) {
  VEMO_COMPILE_TRY(compile_expr(c, chunk, value));
  if (global_binding(c, name)) {
    Instruction ins;
    ins.op = Op::DefineName;
    ins.a = mutable_ ? 1 : 0;
    ins.x = add_name_constant(chunk, name);
    emit(chunk, ins);
    return std::nullopt;
  }
  declare_local_value(c, chunk, name, mutable_);
  return std::nullopt;
}

// The variant names are recorded while compiling, so a `match` compiled after this point can tell
// them from plain bindings. If two types share a variant name, the later field names replace the
// earlier ones in `variant_fields`.
void compile_typedef(Compiler& c, Chunk& chunk, const StmtKind::TypeDef& def) {
  TypeDecl decl = make_type_decl(def);
  for (const TypeDecl::Variant& v : decl.variants) {
    c.variant_names.insert(v.name);
    c.variant_fields[v.name] = v.field_names;
  }
  // Settled variants need no run-time test in patterns; `bare_name` takes them as variants at
  // once. A declaration in any other position is not settled here.
  if (top_level_position(c)) settle_variants(c, decl);
  chunk.type_decls.push_back(std::move(decl));
  emit(chunk, Op::DefineType, chunk.type_decls.size() - 1);
}

// The operand is one flat constant list: path, alias, then a name and alias pair per item.
// Importing `a as b` and `c` from `m` gives m, empty, a, b, c, empty. A missing alias still takes
// its place, which keeps the pairs aligned.
void emit_import(Chunk& chunk, const std::string& path, const std::optional<std::string>& alias,
                 const std::vector<ImportItem>& items) {
  std::vector<Value> meta{Value::string(path), Value::string(alias ? *alias : std::string())};
  for (const auto& [name, item_alias] : items) {
    meta.push_back(Value::string(name));
    meta.push_back(Value::string(item_alias ? *item_alias : std::string()));
  }
  emit(chunk, Op::ImportModule, add_constant(chunk, Value::list(std::move(meta))));
}

// Shares its opcode with `emit_import`; here the list starts with an integer kind instead of a
// path string, which tells the two layouts apart. Null `items` leaves just the kind and the
// source.
void emit_reexport(Chunk& chunk, int64_t kind, const std::string& source, const std::vector<ImportItem>* items) {
  std::vector<Value> meta{Value::integer(kind), Value::string(source)};
  if (items) {
    for (const auto& [name, alias] : *items) {
      meta.push_back(Value::string(name));
      meta.push_back(Value::string(alias ? *alias : std::string()));
    }
  }
  emit(chunk, Op::ImportModule, add_constant(chunk, Value::list(std::move(meta))));
}

CompileStatus compile_return(Compiler& c, Chunk& chunk, const StmtKind::Return& ret) {
  if (ret.value) {
    VEMO_COMPILE_TRY(compile_expr(c, chunk, *ret.value));
  } else {
    emit_load_null(chunk);
  }
  // The return value is already on the stack while the exits from enclosing `try` blocks are
  // emitted, so it must count as a local or slots used by that code would be off by one. Depth 0
  // covers the whole function.
  push_temp_local(ctx(c));
  VEMO_COMPILE_TRY(emit_try_exits(c, chunk, 0));
  pop_locals(ctx(c), 1);
  FnContext& fn = ctx(c);
  if (fn.checked_return_locals) {
    // The value goes to the postconditions, with the function's own locals beneath it.
    const size_t above = fn.locals.size() - *fn.checked_return_locals;
    // With 5 locals now and 2 recorded in `checked_return_locals`, 3 are removed from under the
    // value.
    if (above > 0) emit_pop_locals(fn, chunk, Op::PopUnder, above);
    fn.return_jumps.push_back(emit(chunk, Op::Jump, 0));
    return std::nullopt;
  }
  emit(chunk, Op::ReturnValue);
  return std::nullopt;
}

CompileStatus compile_break(Compiler& c, Chunk& chunk, const StmtKind::Break& brk) {
  if (ctx(c).loops.empty()) return std::string("Runtime error: 'break' outside of a loop");
  // The loop is kept by index because compiling the break value may itself push loops, after which
  // the `loop` reference cannot be relied on. What is needed from it is read before that, and the
  // jump is recorded through the index.
  const size_t loop_index = ctx(c).loops.size() - 1;
  const LoopContext& loop = ctx(c).loops[loop_index];
  // Only locals declared since the loop began are dropped: 7 now and 4 at the start gives 3. A
  // `for` loop's hidden locals lie below that mark and are removed by its own scope end.
  const uint64_t n = ctx(c).locals.size() - loop.locals_at_start;
  const uint64_t try_depth = loop.try_depth_at_start;
  // In a `loop` the break value is the result, so it stays on top while locals are removed beneath
  // it. Other loops run the value for its effects, discard it, and load their own null after the
  // exit.
  if (loop.yields_value) {
    if (brk.value) {
      VEMO_COMPILE_TRY(compile_expr(c, chunk, *brk.value));
    } else {
      emit_load_null(chunk);
    }
    push_temp_local(ctx(c));
    VEMO_COMPILE_TRY(emit_try_exits(c, chunk, try_depth));
    pop_locals(ctx(c), 1);
    if (n > 0) emit_pop_locals(ctx(c), chunk, Op::PopUnder, n);
  } else {
    if (brk.value) {
      VEMO_COMPILE_TRY(compile_expr(c, chunk, *brk.value));
      emit(chunk, Op::Pop);
    }
    VEMO_COMPILE_TRY(emit_try_exits(c, chunk, try_depth));
    if (n > 0) emit_pop_locals(ctx(c), chunk, Op::PopN, n);
  }
  ctx(c).loops[loop_index].break_jumps.push_back(emit(chunk, Op::Jump, 0));
  return std::nullopt;
}

CompileStatus compile_continue(Compiler& c, Chunk& chunk) {
  if (ctx(c).loops.empty()) return std::string("Runtime error: 'continue' outside of a loop");
  const size_t loop_index = ctx(c).loops.size() - 1;
  const uint64_t n = ctx(c).locals.size() - ctx(c).loops[loop_index].locals_at_start;
  VEMO_COMPILE_TRY(emit_try_exits(c, chunk, ctx(c).loops[loop_index].try_depth_at_start));
  if (n > 0) emit_pop_locals(ctx(c), chunk, Op::PopN, n);
  // The jump is recorded rather than aimed now because the target may not exist yet: a counted
  // range loop sets it only after its body is compiled.
  ctx(c).loops[loop_index].continue_jumps.push_back(emit(chunk, Op::Jump, 0));
  return std::nullopt;
}

}  // namespace

// Leaves exactly one value: that of the last statement if it is an expression, otherwise null. An
// empty list also gives null, and the `i + 1` form of the loop test keeps its size from wrapping
// below zero.
CompileStatus compile_statements(Compiler& c, Chunk& chunk, const std::vector<Stmt>& stmts) {
  for (size_t i = 0; i + 1 < stmts.size(); ++i) {
    const Stmt& s = stmts[i];
    if (auto* e = std::get_if<StmtKind::Expr>(&s.kind)) {
      set_position(chunk, s.span);
      VEMO_COMPILE_TRY(compile_expr_for_effect(c, chunk, *e->expr));
      continue;
    }
    auto left = compile_statement(c, chunk, s);
    if (!left.ok()) return std::move(left).error();
    if (*left) emit(chunk, Op::Pop);
  }
  bool value_left = false;
  if (!stmts.empty()) {
    auto left = compile_statement(c, chunk, stmts.back());
    if (!left.ok()) return std::move(left).error();
    value_left = *left;
  }
  if (!value_left) emit_load_null(chunk);
  return std::nullopt;
}

// The result says whether a value was left on the stack, which is so for expression statements
// alone. The caller must pop or use it.
Expected<bool> compile_statement(Compiler& c, Chunk& chunk, const Stmt& stmt) {
  set_position(chunk, stmt.span);
  CompileStatus status;
  bool leaves_value = false;
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, StmtKind::Let>) {
          status = compile_let(c, chunk, s.name, s.mutable_, *s.value);
        } else if constexpr (std::is_same_v<T, StmtKind::Const>) {
          status = compile_let(c, chunk, s.name, false, *s.value);
        } else if constexpr (std::is_same_v<T, StmtKind::LetDestructure>) {
          status = compile_let_destructure(c, chunk, s);
        } else if constexpr (std::is_same_v<T, StmtKind::Fn>) {
          status = compile_fn_statement(c, chunk, s);
        } else if constexpr (std::is_same_v<T, StmtKind::TypeDef>) {
          compile_typedef(c, chunk, s);
        } else if constexpr (std::is_same_v<T, StmtKind::Import>) {
          if (!top_level_position(c)) {
            status = kImportsAtTopLevel;
          } else {
            emit_import(chunk, s.path, s.alias, s.items);
          }
        } else if constexpr (std::is_same_v<T, StmtKind::ExportImport>) {
          if (!top_level_position(c)) {
            status = kImportsAtTopLevel;
          } else if (compiling_module(c)) {
            // In a module this passes the imported names on; in the program itself it becomes a
            // plain import with no alias or items.
            emit_reexport(chunk, kReExportModule, s.path, nullptr);
          } else {
            emit_import(chunk, s.path, std::nullopt, {});
          }
        } else if constexpr (std::is_same_v<T, StmtKind::ReExport>) {
          // Nothing imports the program itself, so its own re-exports have nothing to do.
          if (compiling_module(c)) {
            if (!top_level_position(c)) {
              status = kImportsAtTopLevel;
            } else {
              const auto* named = std::get_if<ImportItems::Named>(&s.names);
              emit_reexport(chunk, named ? kReExportNamed : kReExportAll, s.source, named ? &named->items : nullptr);
            }
          }
        } else if constexpr (std::is_same_v<T, StmtKind::Assign>) {
          status = compile_assign(c, chunk, s);
        } else if constexpr (std::is_same_v<T, StmtKind::Expr>) {
          status = compile_expr(c, chunk, *s.expr);
          leaves_value = true;
        } else if constexpr (std::is_same_v<T, StmtKind::Return>) {
          status = compile_return(c, chunk, s);
        } else if constexpr (std::is_same_v<T, StmtKind::Break>) {
          status = compile_break(c, chunk, s);
        } else if constexpr (std::is_same_v<T, StmtKind::Continue>) {
          status = compile_continue(c, chunk);
        }
      },
      stmt.kind);
  if (status) return error_text(std::move(*status));
  return leaves_value;
}

// Leaves the stack as high as it found it. `if` and blocks pass this down to their branches and
// statements, so no value is made just to be popped; any other expression is compiled normally and
// its value dropped.
CompileStatus compile_expr_for_effect(Compiler& c, Chunk& chunk, const Expr& expr) {
  if (auto* node = std::get_if<ExprKind::If>(&expr.kind)) {
    set_position(chunk, expr.span);
    VEMO_COMPILE_TRY(compile_expr(c, chunk, *node->condition));
    if (node->negated) emit(chunk, Op::LogicalNot);
    size_t skip_then = emit_jump_if_false(c, chunk);
    VEMO_COMPILE_TRY(compile_expr_for_effect(c, chunk, *node->then_branch));
    // Both paths meet at the same stack height, since neither branch leaves a value. Without an
    // else branch this jump simply lands on the next instruction.
    size_t skip_else = emit(chunk, Op::Jump, 0);
    patch_jump_here(ctx(c), chunk, skip_then);
    if (node->else_branch) VEMO_COMPILE_TRY(compile_expr_for_effect(c, chunk, *node->else_branch));
    patch_jump_here(ctx(c), chunk, skip_else);
    return std::nullopt;
  }
  if (auto* block = std::get_if<ExprKind::Block>(&expr.kind)) {
    begin_scope(ctx(c));
    for (const Stmt& s : block->stmts) {
      set_position(chunk, s.span);
      if (auto* e = std::get_if<StmtKind::Expr>(&s.kind)) {
        VEMO_COMPILE_TRY(compile_expr_for_effect(c, chunk, *e->expr));
        continue;
      }
      auto left = compile_statement(c, chunk, s);
      if (!left.ok()) return std::move(left).error();
      if (*left) emit(chunk, Op::Pop);
    }
    end_scope(ctx(c), chunk, Op::PopN, false);
    return std::nullopt;
  }
  VEMO_COMPILE_TRY(compile_expr(c, chunk, expr));
  emit(chunk, Op::Pop);
  return std::nullopt;
}

// Returns the index of the jump, whose target the caller must patch. The most compact form is
// tried first: local, constant and comparison in one instruction, then comparison and jump, then a
// plain jump.
size_t emit_jump_if_false(Compiler& c, Chunk& chunk) {
  // Maps an opcode to its comparison kind, or a negative number if it is not a comparison. This
  // relies on the binary opcodes following `BinAdd` in the same order as `BinaryOp`.
  auto compare_kind = [](Op op) -> int {
    const int index = static_cast<int>(op) - static_cast<int>(Op::BinAdd);
    return index >= 0 && index < kBinaryOpCount ? compare_kind_of(static_cast<BinaryOp>(index)) : -1;
  };
  FnContext& fc = ctx(c);
  if (!chunk.code.empty() && chunk.code.back().op == Op::TopCompareConst && can_fuse_last(fc, chunk, 1)) {
    // Back to the constant and the comparison, which the forms below take whole.
    Instruction& last = chunk.code.back();
    // The operator must be read before `a` is cleared, and `last` must not be used after the emit,
    // which may move the code. The constant's index stays in `x` throughout.
    const BinaryOp op = compare_kind_op(last.a);
    last.op = Op::LoadConst;
    last.a = 0;
    const auto position = chunk.positions.back();
    emit(chunk, binary_opcode(op));
    chunk.positions.back() = position;
  }
  // Counted after the step above, which may have added an instruction.
  const size_t n = chunk.code.size();
  if (n >= 3 && can_fuse_last(fc, chunk, 3)) {
    const Instruction& load = chunk.code[n - 3];
    const Instruction& constant = chunk.code[n - 2];
    int kind = compare_kind(chunk.code[n - 1].op);
    // Both indexes must fit in 32 bits, because the fused instruction keeps the slot in `d` and
    // packs the constant beside the jump target in `x`. For `i < 10` with `i` in slot 2 and 10 as
    // constant 5, `d` is 2 and `x` holds 5 with target 0.
    if (kind >= 0 && load.op == Op::LoadLocal && constant.op == Op::LoadConst && load.x <= UINT32_MAX &&
        constant.x <= UINT32_MAX) {
      Instruction fused;
      fused.op = Op::CompareLocalConstJump;
      fused.a = static_cast<uint8_t>(kind);
      fused.d = static_cast<uint32_t>(load.x);
      fused.x = pack_const_target(static_cast<uint32_t>(constant.x), 0);
      const Position compared = chunk.positions[n - 1];  // a failed comparison's place
      remove_last(chunk, 3);
      const size_t at = emit(chunk, fused);
      chunk.positions[at] = compared;
      return at;
    }
  }
  if (n >= 1 && can_fuse_last(fc, chunk, 1)) {
    Instruction& last = chunk.code[n - 1];
    int kind = compare_kind(last.op);
    if (kind >= 0) {
      // The comparison is rewritten in place, so its position is kept and its own index is the one
      // to patch.
      last.op = Op::CompareJump;
      last.x = static_cast<uint64_t>(kind);
      last.y = 0;
      return n - 1;
    }
  }
  return emit(chunk, Op::JumpIfFalse, 0);
}

// Searches the enclosing functions from the nearest outward, so an inner variable hides an outer
// one of the same name. An empty result means no enclosing function has it; an error means it was
// found but is not in a cell.
Expected<std::optional<UpvalueRef>> resolve_upvalue(Compiler& c, std::string_view name) {
  const size_t depth = c.contexts.size();
  if (depth < 2) return std::optional<UpvalueRef>();
  for (size_t k = depth - 1; k-- > 0;) {
    auto slot = resolve_local(c.contexts[k], name);
    if (!slot) continue;
    if (!c.contexts[k].locals[*slot].celled)
      return error_text("VM internal error: captured local '" + std::string(name) + "' in an unboxed frame");
    UpvalueRef ref;
    ref.mutable_ = c.contexts[k].locals[*slot].mutable_;
    c.contexts[k].locals[*slot].captured = true;
    // The first function inward captures the owner's local slot; each one further in captures its
    // parent's upvalue. For a variable in slot 4 of context 0 used in context 2, context 1 lists
    // {1, 4}, and if that is its entry 0, context 2 lists {0, 0}.
    UpvalueDescriptor wanted{1, *slot};
    for (size_t i = k + 1; i < depth; ++i) {
      auto& list = c.contexts[i].upvalues;
      // An equal entry is reused, so repeated uses of a variable share one upvalue.
      size_t at = 0;
      while (at < list.size() && !(list[at].is_local == wanted.is_local && list[at].index == wanted.index)) ++at;
      if (at == list.size()) list.push_back(wanted);
      // Overwritten on each round; the last write is the index in the function being compiled.
      ref.index = at;
      wanted = UpvalueDescriptor{0, at};
    }
    return std::optional<UpvalueRef>(ref);
  }
  return std::optional<UpvalueRef>();
}

// The temporary is counted only after the expression compiles, when its value is really on the
// stack. The caller must drop it with `pop_locals` once later code accounts for the value, as
// `compile_range_for` does.
CompileStatus compile_to_temp(Compiler& c, Chunk& chunk, const Expr& expr) {
  VEMO_COMPILE_TRY(compile_expr(c, chunk, expr));
  push_temp_local(ctx(c));
  return std::nullopt;
}

}  // namespace vemo
