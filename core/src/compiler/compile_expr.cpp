// Expressions: every kind leaves exactly one value on the stack.
#include <variant>

#include "compiler/compiler_state.h"
#include "runtime/assign_fast_path.h"
#include "runtime/caps.h"
#include "runtime/sql.h"
#include "runtime/value_helpers.h"
#include "support/native_stack.h"

namespace vemo {
namespace {

// Operator chains nest without limit in the parser; compiling one that would exhaust
// the native stack is refused instead.
constexpr size_t kCompileStackMargin = 128 * 1024;

CompileStatus compile_identifier(Compiler& c, Chunk& chunk, const std::string& name) {
  if (auto slot = resolve_local(ctx(c), name)) {
    emit_load_local(ctx(c), chunk, *slot);
    return std::nullopt;
  }
  auto up = resolve_upvalue(c, name);
  if (!up.ok()) return std::move(up).error();
  if (*up) {
    emit(chunk, Op::LoadUpvalue, (*up)->index);
    return std::nullopt;
  }
  emit(chunk, Op::LoadName, add_name_constant(chunk, name));
  return std::nullopt;
}

CompileStatus compile_temps(Compiler& c, Chunk& chunk, const std::vector<ExprPtr>& items) {
  for (const ExprPtr& e : items) VEMO_COMPILE_TRY(compile_to_temp(c, chunk, *e));
  return std::nullopt;
}

bool repeats_a_name(const std::vector<std::string>& names) {
  for (size_t i = 1; i < names.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (names[j] == names[i]) return true;
    }
  }
  return false;
}

// The call just emitted shows in call stacks as the tree-walker shows it: at its callee,
// named after the callee when that is a name and `unnamed` otherwise.
void place_callee(Chunk& chunk, const Expr& callee, const char* unnamed = "<expr>") {
  const auto* id = std::get_if<ExprKind::Identifier>(&callee.kind);
  chunk.callee_places.push_back(CalleePlace{chunk.code.size() - 1, Position{callee.span.line, callee.span.col},
                                            id ? id->name : std::string(unnamed)});
}

CompileStatus compile_struct(Compiler& c, Chunk& chunk, const ExprKind::Struct& node) {
  StructLiteral record{node.name, {}};
  for (const auto& [field, value] : node.fields) {
    VEMO_COMPILE_TRY(compile_to_temp(c, chunk, *value));
    record.field_names.push_back(field);
  }
  pop_locals(ctx(c), node.fields.size());
  record.repeats_name = repeats_a_name(record.field_names);
  if (!record.repeats_name && !record.type_name.empty())
    record.shape = intern_struct_shape(record.type_name, record.field_names);
  chunk.struct_literals.push_back(std::move(record));
  emit(chunk, Op::MakeStruct, chunk.struct_literals.size() - 1, node.fields.size());
  return std::nullopt;
}

// Arithmetic on two plain operands becomes one instruction reading them in place.
void fuse_binary_op(Compiler& c, Chunk& chunk, BinaryOp op) {
  const size_t n = chunk.code.size();
  if (static_cast<uint8_t>(op) <= static_cast<uint8_t>(BinaryOp::Mod) && n >= 2 && can_fuse_last(ctx(c), chunk, 2)) {
    const Op first = chunk.code[n - 2].op;
    const Op second = chunk.code[n - 1].op;
    Op fused = Op::BinAdd;
    if (first == Op::LoadLocal && second == Op::LoadConst) fused = Op::LocalOpConst;
    if (first == Op::LoadLocal && second == Op::LoadLocal) fused = Op::LocalOpLocal;
    if (first == Op::LoadConst && second == Op::LoadLocal) fused = Op::ConstOpLocal;
    if (fused != Op::BinAdd) {
      Instruction ins;
      ins.op = fused;
      ins.a = static_cast<uint8_t>(op);
      ins.x = chunk.code[n - 2].x;
      ins.y = chunk.code[n - 1].x;
      remove_last(chunk, 2);
      emit(chunk, ins);
      return;
    }
  }
  if (const Op last = n >= 1 ? chunk.code[n - 1].op : Op::BinAdd;
      static_cast<uint8_t>(op) <= static_cast<uint8_t>(BinaryOp::Mod) &&
      (last == Op::LoadConst || last == Op::LoadLocal || last == Op::LoadUpvalue) && can_fuse_last(ctx(c), chunk, 1)) {
    Instruction ins;
    ins.op = last == Op::LoadConst ? Op::TopOpConst : last == Op::LoadLocal ? Op::TopOpLocal : Op::TopOpUpvalue;
    ins.a = static_cast<uint8_t>(op);
    ins.x = chunk.code[n - 1].x;
    remove_last(chunk, 1);
    emit(chunk, ins);
    return;
  }
  // A test against a constant, as a callback's `x % 2 == 0`; a test that decides a jump
  // is taken apart again for the compare-and-jump forms (`emit_jump_if_false`).
  if (const int kind = compare_kind_of(op);
      kind >= 0 && n >= 1 && chunk.code[n - 1].op == Op::LoadConst && can_fuse_last(ctx(c), chunk, 1)) {
    Instruction& last = chunk.code[n - 1];
    last.op = Op::TopCompareConst;
    last.a = static_cast<uint8_t>(kind);
    chunk.positions[n - 1] = chunk.current_position;  // a failed comparison's place
    return;
  }
  emit(chunk, binary_opcode(op));
}

CompileStatus compile_binary(Compiler& c, Chunk& chunk, const ExprKind::Binary& node) {
  if (node.op == BinaryOp::And || node.op == BinaryOp::Or) {
    const bool is_and = node.op == BinaryOp::And;
    VEMO_COMPILE_TRY(compile_expr(c, chunk, *node.left));
    size_t short_circuit = emit(chunk, is_and ? Op::JumpIfFalseKeep : Op::JumpIfTrueKeep, 0);
    emit(chunk, Op::Pop);
    VEMO_COMPILE_TRY(compile_expr(c, chunk, *node.right));
    emit(chunk, Op::Truthy);
    size_t done = emit(chunk, Op::Jump, 0);
    patch_jump_here(ctx(c), chunk, short_circuit);
    emit(chunk, Op::Pop);
    emit(chunk, Op::LoadConst, add_constant(chunk, Value::boolean(!is_and)));
    patch_jump_here(ctx(c), chunk, done);
    return std::nullopt;
  }
  VEMO_COMPILE_TRY(compile_to_temp(c, chunk, *node.left));
  VEMO_COMPILE_TRY(compile_expr(c, chunk, *node.right));
  pop_locals(ctx(c), 1);
  fuse_binary_op(c, chunk, node.op);
  return std::nullopt;
}

// A direct call of a global by name: its reserved slot when the name is never
// rebound, a cached builtin, or a lookup.
void emit_global_call(Compiler& c, Chunk& chunk, const std::string& name, uint64_t argc, bool allow_site) {
  auto slot = c.fn_slots.find(name);
  if (slot != c.fn_slots.end() && !c.written_names.contains(name)) {
    // A name never rebound has one definition, whose parameters are known here: a call
    // that gives each of them a value needs no arity check at run time.
    const auto params = c.fn_slot_params.find(name);
    const bool exact = params != c.fn_slot_params.end() && params->second == argc && argc <= 64;
    emit(chunk, exact ? Op::CallSlotExact : Op::CallFunctionSlot, slot->second, argc);
    return;
  }
  uint64_t constant = add_name_constant(chunk, name);
  if (allow_site) {
    emit_call_by_name(c, chunk, name, constant, argc);
  } else {
    emit(chunk, Op::CallName, constant, argc);
  }
}

// The callee of a call is read before its arguments run. A global called by name is
// looked up by the call itself, after them: that reads the same function unless an
// argument may rebind the name, and then the callee is read first, as a value.
bool arguments_may_rebind(const Compiler& c, const std::string& name, const std::vector<ExprPtr>& args) {
  if (!c.written_names.contains(name)) return false;
  for (const ExprPtr& a : args)
    if (!is_call_free_expr(*a)) return true;
  return false;
}

// The callee is on the stack already; the call's frame takes the callee's name when it
// is written as a plain name, as a call without names does.
CompileStatus compile_named_call(Compiler& c, Chunk& chunk, const ExprKind::Call& node, size_t extra_positional) {
  for (const ExprPtr& a : node.args) VEMO_COMPILE_TRY(compile_to_temp(c, chunk, *a));
  std::vector<Value> names;
  for (const auto& [name, value] : node.named) {
    names.push_back(Value::string(name));
    VEMO_COMPILE_TRY(compile_to_temp(c, chunk, *value));
  }
  pop_locals(ctx(c), node.args.size() + node.named.size());
  const auto* id = std::get_if<ExprKind::Identifier>(&node.callee->kind);
  emit(chunk, Op::CallValueNamed, add_constant(chunk, Value::list(std::move(names))),
       node.args.size() + extra_positional, add_name_constant(chunk, id ? std::string_view(id->name) : "<expr>"));
  place_callee(chunk, *node.callee);
  return std::nullopt;
}

// A declared variant's constructor builds the struct in place: its name under
// "__type__", then one value per declared field (null past the last argument).
CompileStatus compile_variant_construction(Compiler& c, Chunk& chunk, const std::string& variant,
                                           const std::vector<std::string>& fields, const ExprKind::Call& node) {
  emit(chunk, Op::LoadConst, add_name_constant(chunk, variant));
  push_temp_local(ctx(c));
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i < node.args.size()) {
      VEMO_COMPILE_TRY(compile_to_temp(c, chunk, *node.args[i]));
    } else {
      emit_load_null(chunk);
      push_temp_local(ctx(c));
    }
  }
  for (size_t i = fields.size(); i < node.args.size(); ++i) {
    VEMO_COMPILE_TRY(compile_expr(c, chunk, *node.args[i]));
    emit(chunk, Op::Pop);
  }
  pop_locals(ctx(c), fields.size() + 1);
  StructLiteral record{variant, {"__type__"}};
  record.field_names.insert(record.field_names.end(), fields.begin(), fields.end());
  record.repeats_name = repeats_a_name(record.field_names);
  if (!record.repeats_name && !record.type_name.empty())
    record.shape = intern_struct_shape(record.type_name, record.field_names);
  chunk.struct_literals.push_back(std::move(record));
  emit(chunk, Op::MakeStruct, chunk.struct_literals.size() - 1, fields.size() + 1);
  return std::nullopt;
}

// The slot of a callee that is a local outside any cell, which the call may read after
// its arguments: none of them names it, so none can store to it (and nothing but this
// frame's own code can).
std::optional<size_t> plain_local_callee(Compiler& c, const ExprKind::Call& node) {
  const auto* id = std::get_if<ExprKind::Identifier>(&node.callee->kind);
  if (!id) return std::nullopt;
  auto slot = resolve_local(ctx(c), id->name);
  if (!slot || ctx(c).locals[*slot].celled) return std::nullopt;
  for (const ExprPtr& a : node.args)
    if (expr_mentions_name(*a, id->name)) return std::nullopt;
  return slot;
}

CompileStatus compile_call(Compiler& c, Chunk& chunk, const ExprKind::Call& node) {
  if (!node.named.empty()) {
    VEMO_COMPILE_TRY(compile_to_temp(c, chunk, *node.callee));
    VEMO_COMPILE_TRY(compile_named_call(c, chunk, node, 0));
    pop_locals(ctx(c), 1);
    return std::nullopt;
  }
  if (auto* id = std::get_if<ExprKind::Identifier>(&node.callee->kind)) {
    auto global = is_global_name(c, id->name);
    if (!global.ok()) return std::move(global).error();
    if (*global && !arguments_may_rebind(c, id->name, node.args)) {
      // A variant's constructor is built in place unless the program binds the name at
      // top level itself (a `fn` of that name, say), which every call then reaches.
      auto variant = c.variant_fields.find(id->name);
      if (variant != c.variant_fields.end() && !c.written_names.contains(id->name) &&
          !c.global_names.contains(id->name))
        return compile_variant_construction(c, chunk, id->name, *variant->second, node);
      VEMO_COMPILE_TRY(compile_temps(c, chunk, node.args));
      pop_locals(ctx(c), node.args.size());
      emit_global_call(c, chunk, id->name, node.args.size(), true);
      place_callee(chunk, *node.callee);
      return std::nullopt;
    }
  }
  if (auto slot = plain_local_callee(c, node)) {
    VEMO_COMPILE_TRY(compile_temps(c, chunk, node.args));
    pop_locals(ctx(c), node.args.size());
    emit(chunk, Op::CallLocal, *slot, node.args.size());
    place_callee(chunk, *node.callee);
    return std::nullopt;
  }
  VEMO_COMPILE_TRY(compile_to_temp(c, chunk, *node.callee));
  VEMO_COMPILE_TRY(compile_temps(c, chunk, node.args));
  pop_locals(ctx(c), node.args.size() + 1);
  emit(chunk, Op::CallValue, node.args.size());
  place_callee(chunk, *node.callee);
  return std::nullopt;
}

// The running package's refusal comes before any operand of the construct is evaluated,
// as on the tree-walker; outside packages the check passes.
void emit_capability_check(Chunk& chunk, const CapabilityUse& use) {
  emit(chunk, Op::RequireCapability, add_name_constant(chunk, use.capability), add_name_constant(chunk, use.operation));
}

CompileStatus compile_ai(Compiler& c, Chunk& chunk, const Expr& expr, const ExprKind::Ai& node, const Expr* input) {
  size_t temps = 0;
  if (input) {
    VEMO_COMPILE_TRY(compile_to_temp(c, chunk, *input));
    ++temps;
  }
  // A piped value is the pipeline's own operand: it is evaluated before the check.
  emit_capability_check(chunk, kAiUse);
  VEMO_COMPILE_TRY(compile_to_temp(c, chunk, *node.prompt));
  ++temps;
  if (node.session) VEMO_COMPILE_TRY(compile_expr(c, chunk, *node.session));
  if (node.images) VEMO_COMPILE_TRY(compile_expr(c, chunk, *node.images));
  AiDescriptor d;
  if (node.tools) {
    auto* list = std::get_if<ExprKind::List>(&node.tools->kind);
    bool all_names = list != nullptr;
    if (list)
      for (const ExprPtr& item : list->items)
        if (!std::holds_alternative<ExprKind::Identifier>(item->kind)) all_names = false;
    if (all_names) {
      d.tool_names.emplace();
      for (const ExprPtr& item : list->items) {
        VEMO_COMPILE_TRY(compile_to_temp(c, chunk, *item));
        ++temps;
        d.tool_names->push_back(std::get<ExprKind::Identifier>(item->kind).name);
      }
    }
    d.tools = std::shared_ptr<const Expr>(clone_expr(*node.tools));
  }
  pop_locals(ctx(c), temps);
  if (node.type_ann) d.type_ann = std::make_shared<const TypeAnn>(clone_type_ann(*node.type_ann));
  d.line = expr.span.line;
  d.col = expr.span.col;
  d.votes = node.votes;
  d.stream = node.stream;
  d.has_session = node.session != nullptr;
  d.has_images = node.images != nullptr;
  d.has_input = input != nullptr;
  chunk.ai_descriptors.push_back(std::move(d));
  emit(chunk, Op::AiCall, chunk.ai_descriptors.size() - 1);
  return std::nullopt;
}

CompileStatus compile_pipeline(Compiler& c, Chunk& chunk, const ExprKind::Pipeline& node) {
  const Expr& right = *node.right;
  if (auto* id = std::get_if<ExprKind::Identifier>(&right.kind)) {
    auto global = is_global_name(c, id->name);
    if (!global.ok()) return std::move(global).error();
    if (*global) {
      VEMO_COMPILE_TRY(compile_expr(c, chunk, *node.left));
      emit_global_call(c, chunk, id->name, 1, false);
      place_callee(chunk, right);
      return std::nullopt;
    }
  }
  if (auto* call = std::get_if<ExprKind::Call>(&right.kind)) {
    if (!call->named.empty()) {
      VEMO_COMPILE_TRY(compile_to_temp(c, chunk, *node.left));
      VEMO_COMPILE_TRY(compile_to_temp(c, chunk, *call->callee));
      emit(chunk, Op::Swap);
      VEMO_COMPILE_TRY(compile_named_call(c, chunk, *call, 1));
      pop_locals(ctx(c), 2);
      return std::nullopt;
    }
    if (auto* id = std::get_if<ExprKind::Identifier>(&call->callee->kind)) {
      auto global = is_global_name(c, id->name);
      if (!global.ok()) return std::move(global).error();
      if (*global && !arguments_may_rebind(c, id->name, call->args)) {
        VEMO_COMPILE_TRY(compile_to_temp(c, chunk, *node.left));
        VEMO_COMPILE_TRY(compile_temps(c, chunk, call->args));
        pop_locals(ctx(c), call->args.size() + 1);
        emit_global_call(c, chunk, id->name, call->args.size() + 1, false);
        place_callee(chunk, *call->callee);
        return std::nullopt;
      }
    }
    VEMO_COMPILE_TRY(compile_to_temp(c, chunk, *node.left));
    VEMO_COMPILE_TRY(compile_to_temp(c, chunk, *call->callee));
    emit(chunk, Op::Swap);
    VEMO_COMPILE_TRY(compile_temps(c, chunk, call->args));
    pop_locals(ctx(c), call->args.size() + 2);
    emit(chunk, Op::CallValue, call->args.size() + 1);
    place_callee(chunk, *call->callee);
    return std::nullopt;
  }
  if (auto* ai = std::get_if<ExprKind::Ai>(&right.kind)) return compile_ai(c, chunk, right, *ai, node.left.get());
  VEMO_COMPILE_TRY(compile_to_temp(c, chunk, *node.left));
  VEMO_COMPILE_TRY(compile_expr(c, chunk, right));
  pop_locals(ctx(c), 1);
  emit(chunk, Op::Swap);
  emit(chunk, Op::CallValue, 1);
  place_callee(chunk, right, "<pipe>");
  return std::nullopt;
}

CompileStatus compile_if(Compiler& c, Chunk& chunk, const ExprKind::If& node) {
  VEMO_COMPILE_TRY(compile_expr(c, chunk, *node.condition));
  if (node.negated) emit(chunk, Op::LogicalNot);
  size_t skip_then = emit_jump_if_false(c, chunk);
  VEMO_COMPILE_TRY(compile_expr(c, chunk, *node.then_branch));
  size_t skip_else = emit(chunk, Op::Jump, 0);
  patch_jump_here(ctx(c), chunk, skip_then);
  if (node.else_branch) {
    VEMO_COMPILE_TRY(compile_expr(c, chunk, *node.else_branch));
  } else {
    emit_load_null(chunk);
  }
  patch_jump_here(ctx(c), chunk, skip_else);
  return std::nullopt;
}

CompileStatus compile_block(Compiler& c, Chunk& chunk, const ExprKind::Block& node) {
  begin_scope(ctx(c));
  VEMO_COMPILE_TRY(compile_statements(c, chunk, node.stmts));
  end_scope(ctx(c), chunk, Op::PopUnder, false);
  return std::nullopt;
}

CompileStatus compile_slice(Compiler& c, Chunk& chunk, const ExprKind::Slice& node) {
  VEMO_COMPILE_TRY(compile_to_temp(c, chunk, *node.object));
  size_t temps = 1;
  if (node.start) {
    VEMO_COMPILE_TRY(compile_to_temp(c, chunk, *node.start));
    ++temps;
  }
  if (node.end) VEMO_COMPILE_TRY(compile_expr(c, chunk, *node.end));
  pop_locals(ctx(c), temps);
  Instruction ins;
  ins.op = Op::SliceGet;
  ins.a = node.start ? 1 : 0;
  ins.b = node.end ? 1 : 0;
  ins.c = node.inclusive ? 1 : 0;
  emit(chunk, ins);
  return std::nullopt;
}

CompileStatus compile_pair(Compiler& c, Chunk& chunk, const Expr& first, const Expr& second) {
  VEMO_COMPILE_TRY(compile_to_temp(c, chunk, first));
  VEMO_COMPILE_TRY(compile_expr(c, chunk, second));
  pop_locals(ctx(c), 1);
  return std::nullopt;
}

CompileStatus compile_kind(Compiler& c, Chunk& chunk, const Expr& expr) {
  const ExprKind& kind = expr.kind;
  if (auto* e = std::get_if<ExprKind::Literal>(&kind)) {
    emit(chunk, Op::LoadConst, add_constant(chunk, literal_value(e->value)));
    return std::nullopt;
  }
  if (auto* e = std::get_if<ExprKind::Identifier>(&kind)) return compile_identifier(c, chunk, e->name);
  if (auto* e = std::get_if<ExprKind::List>(&kind)) {
    VEMO_COMPILE_TRY(compile_temps(c, chunk, e->items));
    pop_locals(ctx(c), e->items.size());
    emit(chunk, Op::MakeList, e->items.size());
    return std::nullopt;
  }
  if (auto* e = std::get_if<ExprKind::Struct>(&kind)) return compile_struct(c, chunk, *e);
  if (auto* e = std::get_if<ExprKind::Binary>(&kind)) return compile_binary(c, chunk, *e);
  if (auto* e = std::get_if<ExprKind::Unary>(&kind)) {
    VEMO_COMPILE_TRY(compile_expr(c, chunk, *e->expr));
    emit(chunk, e->op == UnaryOp::Neg ? Op::Negate : e->op == UnaryOp::Not ? Op::LogicalNot : Op::BitNot);
    return std::nullopt;
  }
  if (auto* e = std::get_if<ExprKind::Call>(&kind)) return compile_call(c, chunk, *e);
  if (auto* e = std::get_if<ExprKind::Pipeline>(&kind)) return compile_pipeline(c, chunk, *e);
  if (auto* e = std::get_if<ExprKind::TemplateString>(&kind)) return compile_template(c, chunk, *e);
  if (auto* e = std::get_if<ExprKind::Lambda>(&kind)) return compile_lambda(c, chunk, *e);
  if (auto* e = std::get_if<ExprKind::If>(&kind)) return compile_if(c, chunk, *e);
  if (auto* e = std::get_if<ExprKind::Match>(&kind)) return compile_match(c, chunk, *e);
  if (auto* e = std::get_if<ExprKind::Block>(&kind)) return compile_block(c, chunk, *e);
  if (auto* e = std::get_if<ExprKind::Index>(&kind)) {
    VEMO_COMPILE_TRY(compile_pair(c, chunk, *e->object, *e->index));
    emit(chunk, Op::IndexGet);
    return std::nullopt;
  }
  if (auto* e = std::get_if<ExprKind::Slice>(&kind)) return compile_slice(c, chunk, *e);
  if (auto* e = std::get_if<ExprKind::FieldAccess>(&kind)) {
    VEMO_COMPILE_TRY(compile_expr(c, chunk, *e->object));
    if (chunk.code.back().op == Op::LoadLocal && can_fuse_last(ctx(c), chunk, 1)) {
      // A local's field is read in place, without copying the local to the stack.
      Instruction ins;
      ins.op = Op::LocalField;
      ins.x = chunk.code.back().x;
      remove_last(chunk, 1);
      ins.y = add_name_constant(chunk, e->field);
      emit(chunk, ins);
      return std::nullopt;
    }
    emit(chunk, Op::GetField, add_name_constant(chunk, e->field));
    return std::nullopt;
  }
  if (auto* e = std::get_if<ExprKind::Range>(&kind)) {
    VEMO_COMPILE_TRY(compile_pair(c, chunk, *e->start, *e->end));
    Instruction ins;
    ins.op = Op::MakeRange;
    ins.a = e->inclusive ? 1 : 0;
    emit(chunk, ins);
    return std::nullopt;
  }
  if (auto* e = std::get_if<ExprKind::Await>(&kind)) {
    VEMO_COMPILE_TRY(compile_expr(c, chunk, *e->expr));
    // A failed task is placed at what was awaited.
    set_position(chunk, e->expr->span);
    emit(chunk, Op::AwaitTask);
    return std::nullopt;
  }
  if (auto* e = std::get_if<ExprKind::TryCatch>(&kind)) return compile_try(c, chunk, *e);
  if (auto* e = std::get_if<ExprKind::For>(&kind)) return compile_for(c, chunk, *e);
  if (auto* e = std::get_if<ExprKind::While>(&kind)) return compile_while(c, chunk, *e);
  if (auto* e = std::get_if<ExprKind::Loop>(&kind)) return compile_loop(c, chunk, *e);
  if (auto* e = std::get_if<ExprKind::InterpolatedString>(&kind)) {
    VEMO_COMPILE_TRY(compile_temps(c, chunk, e->parts));
    pop_locals(ctx(c), e->parts.size());
    emit(chunk, Op::Concat, e->parts.size());
    return std::nullopt;
  }
  if (auto* e = std::get_if<ExprKind::SqlBlock>(&kind)) {
    auto query = build_sql_query(e->parts, expr.span);
    if (query.ok()) return compile_expr(c, chunk, **query);
    // A block that cannot become a safe query fails when it runs, as in the tree-walker.
    emit(chunk, Op::RaiseConst, add_constant(chunk, Value::string(std::move(query).error())));
    return std::nullopt;
  }
  if (auto* e = std::get_if<ExprKind::Ai>(&kind)) return compile_ai(c, chunk, expr, *e, nullptr);
  if (auto* e = std::get_if<ExprKind::PyCall>(&kind)) {
    emit_capability_check(chunk, kPyUse);
    VEMO_COMPILE_TRY(compile_to_temp(c, chunk, *e->func));
    VEMO_COMPILE_TRY(compile_temps(c, chunk, e->args));
    pop_locals(ctx(c), e->args.size() + 1);
    emit(chunk, Op::CallPython, e->args.size());
    return std::nullopt;
  }
  return std::string("compiler internal error: unknown expression kind");
}

}  // namespace

CompileStatus compile_expr(Compiler& c, Chunk& chunk, const Expr& expr) {
  if (native_stack_below(kCompileStackMargin)) [[unlikely]]
    return "expression nests too deeply to compile - split it into smaller parts (line " +
           std::to_string(expr.span.line) + ", col " + std::to_string(expr.span.col) + ")";
  // What the expression emits after its operands (an operator, a call) carries its own
  // place, not the place of the operand compiled last.
  const Position outer = chunk.current_position;
  set_position(chunk, expr.span);
  CompileStatus status = compile_kind(c, chunk, expr);
  chunk.current_position = outer;
  return status;
}

Expected<bool> is_global_name(Compiler& c, std::string_view name) {
  if (resolve_local(ctx(c), name)) return false;
  auto up = resolve_upvalue(c, name);
  if (!up.ok()) return error_text(std::move(up).error());
  return !up->has_value();
}

}  // namespace vemo
