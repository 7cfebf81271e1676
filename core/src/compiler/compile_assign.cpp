// Stores: destructuring `let`, and assignment to names, fields, indexes and lists of
// names. A write to an immutable variable compiles to an error raised when it runs.
#include <algorithm>
#include <variant>

#include "compiler/compiler_state.h"
#include "runtime/assign_fast_path.h"
#include "runtime/environment.h"
#include "parser/ast_debug.h"

namespace vemo {
namespace {

// Where a stored-to name lives.
struct NameHome {
  enum Kind { Local, Upvalue, Global } kind = Global;
  uint64_t index = 0;
  bool mutable_ = false;
};

Expected<NameHome> find_name(Compiler& c, std::string_view name) {
  if (auto slot = resolve_local(ctx(c), name))
    return NameHome{NameHome::Local, *slot, ctx(c).locals[*slot].mutable_};
  auto up = resolve_upvalue(c, name);
  if (!up.ok()) return error_text(std::move(up).error());
  if (*up) return NameHome{NameHome::Upvalue, (*up)->index, (*up)->mutable_};
  return NameHome{};
}

void emit_raise_immutable(Chunk& chunk, std::string_view name) {
  emit(chunk, Op::RaiseConst, add_constant(chunk, Value::string(immutable_variable_text(name))));
}

// The store of a local or captured name; false for a global, which each target kind
// stores its own way.
bool emit_store_home(Compiler& c, Chunk& chunk, const NameHome& home, std::string_view name) {
  if (home.kind == NameHome::Global) return false;
  if (!home.mutable_) {
    emit_raise_immutable(chunk, name);
  } else if (home.kind == NameHome::Local) {
    emit_store_local(ctx(c), chunk, home.index);
  } else {
    emit(chunk, Op::StoreUpvalue, home.index);
  }
  return true;
}

// Globals written through their binding: only at top level or for names the program
// binds at top level, and never for a top-level variable kept in a slot.
bool writes_global_binding(const Compiler& c, const std::string& name) {
  return !c.top_slots.contains(name) && (top_level_position(c) || c.global_names.contains(name));
}

// The arguments of a list update with the variable taken after the others: nothing
// changes the variable meanwhile (what a later argument calls may read it, and finds it
// as it was), so it is read as at its own place, and an argument that fails leaves it
// as it was. The taken value goes to its argument slot.
CompileStatus emit_taken_last(Compiler& c, Chunk& chunk, const ExprKind::Call& call, size_t taken,
                              std::optional<size_t> local, uint64_t target_constant) {
  const size_t first_slot = ctx(c).locals.size();
  const bool taken_last = taken + 1 == call.args.size();
  for (size_t i = 0; i < call.args.size(); ++i) {
    if (i != taken) {
      VEMO_COMPILE_TRY(compile_to_temp(c, chunk, *call.args[i]));
    } else if (!taken_last) {
      emit_load_null(chunk);
      push_temp_local(ctx(c));
    }
  }
  if (local) {
    emit(chunk, ctx(c).locals[*local].celled ? Op::TakeLocalCell : Op::TakeLocal, *local);
  } else {
    emit(chunk, Op::TakeName, target_constant);
  }
  if (taken_last) {
    push_temp_local(ctx(c));
  } else {
    emit(chunk, Op::StoreLocal, first_slot + taken);
  }
  return std::nullopt;
}

// The arguments of a list update where a later one may call a function that assigns the
// variable (a global or a shared cell): the variable is read at its own place, as a plain
// call reads it, and lets go of its value before the call only if it still holds it.
CompileStatus emit_read_in_place(Compiler& c, Chunk& chunk, const ExprKind::Call& call, size_t taken,
                                 std::optional<size_t> local, uint64_t target_constant) {
  const uint64_t held = ctx(c).locals.size() + taken;
  for (size_t i = 0; i < call.args.size(); ++i) {
    if (i != taken) {
      VEMO_COMPILE_TRY(compile_to_temp(c, chunk, *call.args[i]));
      continue;
    }
    if (local) {
      emit_load_local(ctx(c), chunk, *local);
    } else {
      emit(chunk, Op::LoadName, target_constant);
    }
    push_temp_local(ctx(c));
  }
  if (local) {
    emit(chunk, Op::TakeLocalCellHeld, *local, held);
  } else {
    emit(chunk, Op::TakeNameHeld, target_constant, held);
  }
  emit(chunk, Op::StoreLocal, held);
  return std::nullopt;
}

// x = push(x, v) and its siblings: the list moves out of `x` into the builtin, which then
// holds the only reference and updates it in place. Returns false when not applicable.
Expected<bool> try_list_update(Compiler& c, Chunk& chunk, const std::string& target, const Expr& value) {
  auto* call = std::get_if<ExprKind::Call>(&value.kind);
  if (!call || !call->named.empty() || call->args.empty() || !is_list_update_builtin(*call->callee)) return false;
  const std::string& callee = std::get<ExprKind::Identifier>(call->callee->kind).name;
  if (callee == target) return false;
  size_t mentions = 0;
  size_t taken = 0;
  for (size_t i = 0; i < call->args.size(); ++i) {
    if (!expr_mentions_name(*call->args[i], target)) continue;
    ++mentions;
    taken = i;
  }
  auto* taken_id = mentions == 1 ? std::get_if<ExprKind::Identifier>(&call->args[taken]->kind) : nullptr;
  if (!taken_id || taken_id->name != target) return false;
  auto callee_global = is_global_name(c, callee);
  if (!callee_global.ok() || !*callee_global) return callee_global;
  if (c.written_names.contains(callee)) return false;

  auto local = resolve_local(ctx(c), target);
  if (local) {
    if (!ctx(c).locals[*local].mutable_) return false;
  } else {
    if (c.top_slots.contains(target)) return false;
    auto up = resolve_upvalue(c, target);
    if (!up.ok()) return error_text(std::move(up).error());
    if (*up || !writes_global_binding(c, target)) return false;
  }
  uint64_t target_constant = local ? 0 : add_name_constant(chunk, target);
  // Only a function that assigns the variable, called by a later argument, can tell the
  // variable read at its place from the variable taken after the other arguments.
  bool later_calls = false;
  for (size_t i = taken + 1; i < call->args.size(); ++i)
    later_calls = later_calls || !is_call_free_expr(*call->args[i]);
  const bool reassigned = later_calls && (!local || ctx(c).locals[*local].celled) && written_by_function(c, target);
  auto emitted = reassigned ? emit_read_in_place(c, chunk, *call, taken, local, target_constant)
                            : emit_taken_last(c, chunk, *call, taken, local, target_constant);
  if (emitted) return error_text(std::move(*emitted));
  pop_locals(ctx(c), call->args.size());
  emit_call_by_name(c, chunk, callee, add_name_constant(chunk, callee), call->args.size());
  chunk.callee_places.push_back(
      CalleePlace{chunk.code.size() - 1, Position{value.span.line, value.span.col}, std::string(callee)});
  if (local) {
    emit_store_local(ctx(c), chunk, *local);
  } else {
    emit(chunk, Op::StoreName, target_constant);
  }
  return true;
}

// Where a failure of the last instruction's operation, raised `at_callee`, is placed.
void place_operator(Chunk& chunk, Position at) {
  chunk.callee_places.push_back(CalleePlace{chunk.code.size() - 1, at, std::string()});
}

// A sum stored to a global is one instruction: its operands are on the stack already,
// so the left one was read before the right one ran, as the sum reads them.
void emit_store_name(Compiler& c, Chunk& chunk, const std::string& target) {
  const uint64_t name = add_name_constant(chunk, target);
  if (!chunk.code.empty() && chunk.code.back().op == Op::BinAdd && can_fuse_last(ctx(c), chunk, 1)) {
    chunk.code.back().op = Op::AddStoreName;
    chunk.code.back().x = name;
    // A failed store is placed at the statement, a failed sum at its operator.
    place_operator(chunk, chunk.positions.back());
    chunk.positions.back() = chunk.current_position;
    return;
  }
  emit(chunk, Op::StoreName, name);
}

const int64_t* integer_literal(const Expr& e) {
  auto* lit = std::get_if<ExprKind::Literal>(&e.kind);
  if (!lit) return nullptr;
  auto* i = std::get_if<Literal::Integer>(&lit->value);
  return i ? &i->value : nullptr;
}

bool is_name(const Expr& e, std::string_view name) {
  auto* id = std::get_if<ExprKind::Identifier>(&e.kind);
  return id && id->name == name;
}

// The mutable local outside a cell that the accumulating forms update in place.
std::optional<size_t> plain_mutable_local(Compiler& c, std::string_view name) {
  auto slot = resolve_local(ctx(c), name);
  if (!slot || !ctx(c).locals[*slot].mutable_ || ctx(c).locals[*slot].celled) return std::nullopt;
  return slot;
}

// Adds the value on top to a local; a plain local or a constant just loaded is read in
// place instead.
void emit_add_to_local(Compiler& c, Chunk& chunk, size_t slot) {
  if (!chunk.code.empty() && chunk.code.back().op == Op::LoadConst && can_fuse_last(ctx(c), chunk, 1)) {
    Instruction ins;
    ins.op = Op::LocalOpConstAssign;
    ins.a = static_cast<uint8_t>(ArithCode::Add);
    ins.x = slot;
    ins.y = chunk.code.back().x;
    remove_last(chunk, 1);
    emit(chunk, ins);
    return;
  }
  if (!chunk.code.empty() && chunk.code.back().op == Op::LoadLocal && can_fuse_last(ctx(c), chunk, 1)) {
    Instruction ins;
    ins.op = Op::AddLocalToLocal;
    ins.x = slot;
    ins.y = chunk.code.back().x;
    remove_last(chunk, 1);
    emit(chunk, ins);
    return;
  }
  emit(chunk, Op::AddToLocal, slot);
}

// t = t + a + b ...: each operand added to the local in place, left to right. A failure
// after the first addition leaves the local partly summed; only a `try` of the same
// function could see that, so inside one the chain takes the general way.
Expected<bool> try_accumulation(Compiler& c, Chunk& chunk, const std::string& target, const Expr& value) {
  std::vector<const Expr*> operands;
  std::vector<const Expr*> sums;  // the addition of each operand, where its failure is placed
  const Expr* left = &value;
  while (auto* bin = std::get_if<ExprKind::Binary>(&left->kind)) {
    if (bin->op != BinaryOp::Add) break;
    operands.push_back(bin->right.get());
    sums.push_back(left);
    left = bin->left.get();
  }
  if (operands.empty() || !is_name(*left, target)) return false;
  if (operands.size() > 1 && !ctx(c).try_contexts.empty()) return false;
  auto slot = plain_mutable_local(c, target);
  if (!slot) return false;
  for (const Expr* e : operands)
    if (expr_mentions_name(*e, target)) return false;
  for (size_t i = operands.size(); i-- > 0;) {
    set_position(chunk, sums[i]->span);
    if (const int64_t* imm = integer_literal(*operands[i])) {
      emit(chunk, Op::AddLocalImm, *slot, static_cast<uint64_t>(*imm));
      continue;
    }
    if (auto err = compile_expr(c, chunk, *operands[i])) return error_text(std::move(*err));
    emit_add_to_local(c, chunk, *slot);
  }
  return true;
}

// t = t - k, t * k, t / k, t % k with a numeric literal k.
bool try_local_op_constant(Compiler& c, Chunk& chunk, const std::string& target, const Expr& value) {
  auto* bin = std::get_if<ExprKind::Binary>(&value.kind);
  if (!bin || !is_name(*bin->left, target)) return false;
  uint8_t code;
  switch (bin->op) {
    case BinaryOp::Sub: code = 1; break;
    case BinaryOp::Mul: code = 2; break;
    case BinaryOp::Div: code = 3; break;
    case BinaryOp::Mod: code = 4; break;
    default: return false;
  }
  auto* lit = std::get_if<ExprKind::Literal>(&bin->right->kind);
  if (!lit || !(std::holds_alternative<Literal::Integer>(lit->value) || std::holds_alternative<Literal::Float>(lit->value)))
    return false;
  auto slot = plain_mutable_local(c, target);
  if (!slot) return false;
  set_position(chunk, value.span);
  Instruction ins;
  ins.op = Op::LocalOpConstAssign;
  ins.a = code;
  ins.x = *slot;
  ins.y = add_constant(chunk, std::holds_alternative<Literal::Integer>(lit->value)
                                  ? Value::integer(std::get<Literal::Integer>(lit->value).value)
                                  : Value::floating(std::get<Literal::Float>(lit->value).value));
  emit(chunk, ins);
  return true;
}

// t = t + e with e free of calls, on a local or a global binding.
Expected<bool> try_single_addition(Compiler& c, Chunk& chunk, const std::string& target, const Expr& value) {
  auto* bin = std::get_if<ExprKind::Binary>(&value.kind);
  if (!bin || bin->op != BinaryOp::Add || !is_name(*bin->left, target) || !is_call_free_expr(*bin->right)) return false;
  const Expr& addend = *bin->right;
  const Position statement = chunk.current_position;
  set_position(chunk, value.span);
  if (auto slot = plain_mutable_local(c, target)) {
    if (const int64_t* imm = integer_literal(addend)) {
      emit(chunk, Op::AddLocalImm, *slot, static_cast<uint64_t>(*imm));
      return true;
    }
    if (auto err = compile_expr(c, chunk, addend)) return error_text(std::move(*err));
    emit_add_to_local(c, chunk, *slot);
    return true;
  }
  if (resolve_local(ctx(c), target)) return false;
  auto up = resolve_upvalue(c, target);
  if (!up.ok()) return error_text(std::move(up).error());
  if (*up || !writes_global_binding(c, target)) return false;
  if (auto err = compile_expr(c, chunk, addend)) return error_text(std::move(*err));
  // A failed store is placed at the statement, a failed sum at its operator.
  chunk.current_position = statement;
  emit(chunk, Op::AddToName, add_name_constant(chunk, target));
  place_operator(chunk, Position{value.span.line, value.span.col});
  return true;
}

CompileStatus compile_name_assign(Compiler& c, Chunk& chunk, const std::string& target, const Expr& value) {
  auto handled = try_list_update(c, chunk, target, value);
  if (!handled.ok()) return std::move(handled).error();
  if (*handled) return std::nullopt;
  // The in-place forms place a failed operation at its operator, as the general way does.
  const Position statement = chunk.current_position;
  handled = try_accumulation(c, chunk, target, value);
  chunk.current_position = statement;
  if (!handled.ok()) return std::move(handled).error();
  if (*handled) return std::nullopt;
  const bool op_constant = try_local_op_constant(c, chunk, target, value);
  chunk.current_position = statement;
  if (op_constant) return std::nullopt;
  handled = try_single_addition(c, chunk, target, value);
  chunk.current_position = statement;
  if (!handled.ok()) return std::move(handled).error();
  if (*handled) return std::nullopt;

  VEMO_COMPILE_TRY(compile_expr(c, chunk, value));
  auto home = find_name(c, target);
  if (!home.ok()) return std::move(home).error();
  if (emit_store_home(c, chunk, *home, target)) return std::nullopt;
  if (c.top_slots.contains(target) || (!top_level_position(c) && !c.global_names.contains(target))) {
    declare_local_value(c, chunk, target, true);
    return std::nullopt;
  }
  emit_store_name(c, chunk, target);
  return std::nullopt;
}

// Names that neither a local, a capture nor a global binding holds: new locals of this
// scope, as for a single name.
bool needs_new_local(const Compiler& c, const NameHome& home, const std::string& name) {
  return home.kind == NameHome::Global &&
         (c.top_slots.contains(name) || (!top_level_position(c) && !c.global_names.contains(name)));
}

// DestructureList with the first element on top, so that names are stored from the first.
void emit_destructure_first_on_top(Chunk& chunk, size_t n) {
  Instruction ins;
  ins.op = Op::DestructureList;
  ins.a = 1;
  ins.x = n;
  emit(chunk, ins);
}

// (a, b) = v: stored from the first name to the last, as the tree-walker does; the names
// before one that fails keep what they were given.
CompileStatus compile_destructure_assign(Compiler& c, Chunk& chunk, const std::vector<std::string>& names,
                                         const Expr& value) {
  VEMO_COMPILE_TRY(compile_expr(c, chunk, value));
  std::vector<const std::string*> fresh;
  for (const std::string& name : names) {
    auto home = find_name(c, name);
    if (!home.ok()) return std::move(home).error();
    const bool seen = std::any_of(fresh.begin(), fresh.end(), [&](const std::string* f) { return *f == name; });
    if (!seen && needs_new_local(c, *home, name)) fresh.push_back(&name);
  }
  if (!fresh.empty()) {
    // The new locals are made below the elements, the value kept beneath them.
    const size_t whole = ctx(c).locals.size();
    push_temp_local(ctx(c));
    for (const std::string* name : fresh) {
      emit_load_null(chunk);
      declare_local_value(c, chunk, *name, true);
    }
    emit(chunk, Op::LoadLocal, whole);
  }
  emit_destructure_first_on_top(chunk, names.size());
  for (const std::string& name : names) {
    auto home = find_name(c, name);
    if (!home.ok()) return std::move(home).error();
    if (!emit_store_home(c, chunk, *home, name)) emit(chunk, Op::StoreName, add_name_constant(chunk, name));
  }
  return std::nullopt;
}

// a[i].b[j] = v: the value first, then the keys from the last bracket back to the first,
// then the root; AssignPath writes through copies and the root is stored back. A target
// that does not end in a name is refused before anything runs.
CompileStatus compile_path_assign(Compiler& c, Chunk& chunk, const AssignTarget& target, const Expr& value) {
  // The steps from the target towards the root: an index's key, or a field's name.
  std::vector<std::pair<const Expr*, const std::string*>> walk;
  const Expr* object = nullptr;
  if (auto* f = std::get_if<AssignTarget::Field>(&target)) {
    walk.emplace_back(nullptr, &f->field);
    object = f->object.get();
  } else {
    auto& ix = std::get<AssignTarget::Index>(target);
    walk.emplace_back(ix.index.get(), nullptr);
    object = ix.object.get();
  }
  const std::string* root = nullptr;
  while (!root) {
    if (auto* f = std::get_if<ExprKind::FieldAccess>(&object->kind)) {
      walk.emplace_back(nullptr, &f->field);
      object = f->object.get();
    } else if (auto* ix = std::get_if<ExprKind::Index>(&object->kind)) {
      walk.emplace_back(ix->index.get(), nullptr);
      object = ix->object.get();
    } else if (auto* id = std::get_if<ExprKind::Identifier>(&object->kind)) {
      root = &id->name;
    } else {
      return "Invalid assignment target: " + debug_text(object->kind);
    }
  }
  VEMO_COMPILE_TRY(compile_to_temp(c, chunk, value));
  size_t temps = 1;
  for (const auto& step : walk) {
    if (!step.first) continue;
    VEMO_COMPILE_TRY(compile_to_temp(c, chunk, *step.first));
    ++temps;
  }
  pop_locals(ctx(c), temps);
  std::vector<Value> steps;
  for (auto step = walk.rbegin(); step != walk.rend(); ++step)
    steps.push_back(step->first ? Value() : Value::string(*step->second));
  const uint64_t path = add_constant(chunk, Value::list(std::move(steps)));

  auto home = find_name(c, *root);
  if (!home.ok()) return std::move(home).error();
  if (home->kind == NameHome::Global) {
    uint64_t name = add_name_constant(chunk, *root);
    emit(chunk, Op::LoadName, name);
    emit(chunk, Op::AssignPath, path);
    emit(chunk, Op::StoreName, name);
    return std::nullopt;
  }
  if (home->kind == NameHome::Local && home->mutable_ && !ctx(c).locals[home->index].celled && walk.size() == 1 &&
      !walk[0].first) {
    emit(chunk, Op::SetLocalField, home->index, add_name_constant(chunk, *walk[0].second));
    return std::nullopt;
  }
  if (home->kind == NameHome::Local) {
    emit_load_local(ctx(c), chunk, home->index);
  } else {
    emit(chunk, Op::LoadUpvalue, home->index);
  }
  emit(chunk, Op::AssignPath, path);
  emit_store_home(c, chunk, *home, *root);
  return std::nullopt;
}

}  // namespace

CompileStatus compile_let_destructure(Compiler& c, Chunk& chunk, const StmtKind::LetDestructure& stmt) {
  const size_t n = stmt.names.size();
  // The names of one destructuring are slots together or globals together.
  if (global_binding(c, stmt.names.empty() ? std::string() : stmt.names.front())) {
    VEMO_COMPILE_TRY(compile_expr(c, chunk, *stmt.value));
    emit_destructure_first_on_top(chunk, n);
    for (const std::string& name : stmt.names) {
      Instruction ins;
      ins.op = Op::DefineName;
      ins.a = stmt.mutable_ ? 1 : 0;
      ins.x = add_name_constant(chunk, name);
      emit(chunk, ins);
    }
    return std::nullopt;
  }
  if (!ctx(c).cells.contains_any(stmt.names)) {
    VEMO_COMPILE_TRY(compile_expr(c, chunk, *stmt.value));
    emit(chunk, Op::DestructureList, n);
    for (const std::string& name : stmt.names) declare_local(ctx(c), name, stmt.mutable_, false);
    return std::nullopt;
  }
  VEMO_COMPILE_TRY(compile_expr(c, chunk, *stmt.value));
  const size_t whole = ctx(c).locals.size();
  push_temp_local(ctx(c));
  const uint64_t null_constant = add_constant(chunk, Value());
  for (const std::string& name : stmt.names) {
    emit(chunk, Op::LoadConst, null_constant);
    declare_local_value(c, chunk, name, stmt.mutable_);
  }
  emit(chunk, Op::LoadLocal, whole);
  emit(chunk, Op::DestructureList, n);
  for (size_t i = n; i-- > 0;) emit_store_local(ctx(c), chunk, whole + 1 + i);
  return std::nullopt;
}

CompileStatus compile_assign(Compiler& c, Chunk& chunk, const StmtKind::Assign& stmt) {
  if (auto* name = std::get_if<AssignTarget::Name>(&stmt.target)) return compile_name_assign(c, chunk, name->name, *stmt.value);
  if (auto* names = std::get_if<AssignTarget::Destructure>(&stmt.target))
    return compile_destructure_assign(c, chunk, names->names, *stmt.value);
  return compile_path_assign(c, chunk, stmt.target, *stmt.value);
}

}  // namespace vemo
