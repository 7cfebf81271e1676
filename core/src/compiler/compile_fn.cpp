// Functions: `fn` statements and lambdas become compiled functions, their contracts
// compiled around the body; the few that compiled code cannot run as the tree-walker
// would become tree-walker prototypes. Captures, try exits and calls by name.
#include <algorithm>
#include <utility>
#include <variant>

#include "compiler/compiler_state.h"
#include "compiler/syntax_walk.h"

namespace vemo {
namespace {

const Expr* requires_expr(const FnAttr& attr) {
  auto* r = std::get_if<FnAttr::Requires>(&attr);
  return r ? r->expr.get() : nullptr;
}

const Expr* ensures_expr(const FnAttr& attr) {
  auto* e = std::get_if<FnAttr::Ensures>(&attr);
  return e ? e->expr.get() : nullptr;
}

bool has_ensures(const std::vector<FnAttr>* attrs) {
  if (!attrs) return false;
  for (const FnAttr& attr : *attrs)
    if (ensures_expr(attr)) return true;
  return false;
}

// The text of a contract written as a sentence (a plain string literal), else null.
const std::string* prose_text(const Expr& e) {
  const auto* lit = std::get_if<ExprKind::Literal>(&e.kind);
  if (!lit) return nullptr;
  const auto* s = std::get_if<Literal::String>(&lit->value);
  return s ? &s->value : nullptr;
}

ReachedLocals frame_cells(const std::vector<Param>& params, const std::vector<FnAttr>* attrs, const Expr& body) {
  std::vector<const Expr*> roots{&body};
  std::vector<std::string> names;
  for (const Param& p : params) {
    names.push_back(p.name);
    roots.push_back(p.default_.get());
  }
  if (attrs) {
    for (const FnAttr& attr : *attrs) {
      if (const Expr* e = requires_expr(attr)) roots.push_back(e);
      if (const Expr* e = ensures_expr(attr)) roots.push_back(e);
    }
    // The postconditions' own local.
    if (has_ensures(attrs)) names.push_back("result");
  }
  return locals_reached_by_closures(roots, names);
}

// One expression contract: its value must be truthy. The failure of the contract fails
// the call, at the call, from a stub after the function's code; an error inside the
// expression keeps its place and stack and gets the contract's prefix as it leaves.
CompileStatus compile_contract_test(Compiler& c, Chunk& chunk, const Expr& contract, bool ensures) {
  const size_t begin = chunk.code.size();
  VEMO_COMPILE_TRY(compile_expr(c, chunk, contract));
  size_t fails = emit_jump_if_false(c, chunk);
  chunk.contract_regions.push_back(ContractRegion{std::min(begin, fails), chunk.code.size(), ensures});
  ctx(c).contract_failures.emplace_back(
      fails, ensures ? "Postcondition failed (@ensures)" : "Precondition failed (@requires)");
  return std::nullopt;
}

// The preconditions, with the parameters bound in slots 0 onwards.
CompileStatus compile_requires(Compiler& c, Chunk& chunk, const std::vector<FnAttr>& attrs,
                               const std::vector<Param>& params) {
  for (const FnAttr& attr : attrs) {
    const Expr* contract = requires_expr(attr);
    if (!contract) continue;
    set_position(chunk, contract->span);
    if (const std::string* text = prose_text(*contract)) {
      std::vector<Value> names;
      for (const Param& p : params) names.push_back(Value::string(p.name));
      emit(chunk, Op::CheckRequiresProse, add_constant(chunk, Value::string(*text)),
           add_constant(chunk, Value::list(std::move(names))));
      continue;
    }
    VEMO_COMPILE_TRY(compile_contract_test(c, chunk, *contract, false));
  }
  return std::nullopt;
}

// The postconditions of the body's value, which is on top. Each sees it as `result`, a
// reassignable local of its own, beside the parameters; the function returns the value
// itself.
CompileStatus compile_ensures(Compiler& c, Chunk& chunk, const std::vector<FnAttr>& attrs) {
  push_temp_local(ctx(c));
  const size_t value_slot = ctx(c).locals.size() - 1;
  for (const FnAttr& attr : attrs) {
    const Expr* contract = ensures_expr(attr);
    if (!contract) continue;
    set_position(chunk, contract->span);
    if (const std::string* text = prose_text(*contract)) {
      emit(chunk, Op::CheckEnsuresProse, add_constant(chunk, Value::string(*text)), value_slot);
      continue;
    }
    begin_scope(ctx(c));
    emit_load_local(ctx(c), chunk, value_slot);
    declare_local_value(c, chunk, "result", true);
    VEMO_COMPILE_TRY(compile_contract_test(c, chunk, *contract, true));
    end_scope(ctx(c), chunk, Op::PopN, false);
  }
  pop_locals(ctx(c), 1);
  return std::nullopt;
}

AstPrototype make_prototype(std::string name, const std::vector<Param>& params, const std::vector<FnAttr>* attrs,
                            const Expr& body, std::vector<AstCapture> captures, bool is_async) {
  AstPrototype proto;
  proto.name = std::move(name);
  proto.params = std::make_shared<const std::vector<Param>>(clone_params(params));
  proto.attrs = std::make_shared<const std::vector<FnAttr>>(attrs ? clone_attrs(*attrs) : std::vector<FnAttr>());
  proto.captures = std::move(captures);
  proto.body = std::shared_ptr<const Expr>(clone_expr(body));
  proto.is_async = is_async;
  return proto;
}

uint64_t append_prototype(Chunk& chunk, AstPrototype proto) {
  chunk.ast_prototypes.push_back(std::move(proto));
  return chunk.ast_prototypes.size() - 1;
}

// A nested function's name is a cell of the enclosing frame before its body compiles,
// so the body can call itself through it.
size_t declare_function_cell(Compiler& c, Chunk& chunk, const std::string& name) {
  emit_load_null(chunk);
  emit(chunk, Op::MakeCell);
  size_t slot = ctx(c).locals.size();
  declare_local(ctx(c), name, false, true);
  ctx(c).locals.back().stored_later = true;
  return slot;
}

}  // namespace

Expected<uint64_t> compile_function(Compiler& c, bool reuse, uint64_t slot, std::string name,
                                    const std::vector<Param>& params, const Expr& body,
                                    const std::vector<FnAttr>* attrs, bool is_async) {
  if (attrs && attrs->empty()) attrs = nullptr;
  // The tree-walker's functions, and all that is nested in them.
  const bool outer_variants_at_run_time =
      std::exchange(c.variants_at_run_time, c.variants_at_run_time || is_async || attrs);
  c.contexts.push_back(new_fn_context(frame_cells(params, attrs, body), 1));
  Chunk chunk;
  chunk.file = c.file;
  chunk.package = c.package;
  size_t celled = 0;
  for (const Param& p : params) {
    const bool cell = ctx(c).cells.contains(p.name);
    declare_local(ctx(c), p.name, true, cell);
    celled += cell ? 1 : 0;
  }
  // Boxing parameters comes first: the machine reads a frame starting so as one whose
  // cells closures may hold. Boxing all of them is one instruction, some of them three
  // each.
  if (ctx(c).cells.any()) {
    emit(chunk, Op::BoxLocals, celled == params.size() ? params.size() : 0);
    if (celled != params.size()) {
      for (size_t i = 0; i < params.size(); ++i) {
        if (!ctx(c).locals[i].celled) continue;
        emit(chunk, Op::LoadLocal, i);
        emit(chunk, Op::MakeCell);
        emit(chunk, Op::StoreLocal, i);
      }
    }
  }
  for (size_t i = 0; i < params.size(); ++i) {
    if (!params[i].default_) continue;
    size_t skip = emit(chunk, Op::JumpIfArgGiven, i, 0);
    if (auto err = compile_expr(c, chunk, *params[i].default_)) return error_text(std::move(*err));
    emit_store_local(ctx(c), chunk, i);
    patch_jump_here(ctx(c), chunk, skip);
  }
  if (attrs) {
    if (auto err = compile_requires(c, chunk, *attrs, params)) return error_text(std::move(*err));
  }
  const bool checked = has_ensures(attrs);
  if (checked) ctx(c).checked_return_locals = ctx(c).locals.size();
  chunk.name = name;
  CompileStatus body_status;
  if (auto* block = std::get_if<ExprKind::Block>(&body.kind)) {
    body_status = compile_statements(c, chunk, block->stmts);
  } else {
    body_status = compile_expr(c, chunk, body);
  }
  if (body_status) return error_text(std::move(*body_status));
  if (checked) {
    // The body's own locals go; its value and every `return` meet at the checks.
    FnContext& fn = ctx(c);
    const size_t above = fn.locals.size() - *fn.checked_return_locals;
    if (above > 0) {
      emit_pop_locals(fn, chunk, Op::PopUnder, above);
      pop_locals(fn, above);
    }
    for (size_t jump : fn.return_jumps) patch_jump_here(fn, chunk, jump);
    if (auto err = compile_ensures(c, chunk, *attrs)) return error_text(std::move(*err));
  }
  emit(chunk, Op::ReturnValue);
  // The failed contracts' stubs, out of the way of the calls that pass.
  for (const auto& [jump, text] : ctx(c).contract_failures) {
    patch_jump_here(ctx(c), chunk, jump);
    emit(chunk, Op::RaiseAtCall, add_constant(chunk, Value::string(text)));
  }

  FnContext done = std::move(c.contexts.back());
  c.contexts.pop_back();
  c.variants_at_run_time = outer_variants_at_run_time;
  chunk.declared_names.assign(done.declared.begin(), done.declared.end());
  chunk.top_slot_names = c.top_slots.names;

  CompiledFunction fn;
  fn.name = std::move(name);
  fn.upvalues = std::move(done.upvalues);
  auto names = std::make_shared<std::vector<std::string>>();
  fn.param_count = params.size();
  fn.defaults = supplied_args_bitset(params.size(), 0);
  for (size_t i = 0; i < params.size(); ++i) {
    names->push_back(params[i].name);
    if (params[i].default_) {
      set_supplied_arg_bit(fn.defaults, i);
    } else {
      fn.required = i + 1;
    }
  }
  fn.param_names = std::move(names);
  fn.chunk = std::make_shared<const Chunk>(std::move(chunk));
  fn.is_async = is_async;
  if (attrs) fn.attrs = std::make_shared<const std::vector<FnAttr>>(clone_attrs(*attrs));
  if (reuse) {
    c.functions[slot] = std::move(fn);
    return slot;
  }
  c.functions.push_back(std::move(fn));
  return c.functions.size() - 1;
}

CompileStatus compile_fn_statement(Compiler& c, Chunk& chunk, const StmtKind::Fn& fn) {
  if (!fn_stays_on_tree_walker(fn)) {
    const std::vector<FnAttr>* attrs = fn.attrs.empty() ? nullptr : &fn.attrs;
    if (top_level_position(c)) {
      auto reserved = c.fn_slots.find(fn.name);
      bool reuse = reserved != c.fn_slots.end() && !c.functions[reserved->second];
      auto index =
          compile_function(c, reuse, reuse ? reserved->second : 0, fn.name, fn.params, *fn.body, attrs, fn.async_);
      if (!index.ok()) return std::move(index).error();
      emit(chunk, Op::DefineFunction, *index);
      return std::nullopt;
    }
    size_t slot = declare_function_cell(c, chunk, fn.name);
    auto index = compile_function(c, false, 0, fn.name, fn.params, *fn.body, attrs, fn.async_);
    if (!index.ok()) return std::move(index).error();
    emit(chunk, Op::MakeClosure, *index);
    emit(chunk, Op::StoreLocalCell, slot);
    return std::nullopt;
  }
  if (top_level_position(c)) {
    uint64_t proto = append_prototype(chunk, make_prototype(fn.name, fn.params, &fn.attrs, *fn.body, {}, fn.async_));
    emit(chunk, Op::DefineAstFunction, proto);
    return std::nullopt;
  }
  size_t slot = declare_function_cell(c, chunk, fn.name);
  auto captures = collect_ast_captures(c);
  if (!captures.ok()) return std::move(captures).error();
  uint64_t proto =
      append_prototype(chunk, make_prototype(fn.name, fn.params, &fn.attrs, *fn.body, std::move(*captures), fn.async_));
  emit(chunk, Op::MakeAstClosure, proto);
  emit(chunk, Op::StoreLocalCell, slot);
  return std::nullopt;
}

CompileStatus compile_lambda(Compiler& c, Chunk& chunk, const ExprKind::Lambda& lambda) {
  if (lambda_stays_on_tree_walker(lambda)) {
    auto captures = collect_ast_captures(c);
    if (!captures.ok()) return std::move(captures).error();
    uint64_t proto =
        append_prototype(chunk, make_prototype("<lambda>", lambda.params, nullptr, *lambda.body, std::move(*captures), true));
    emit(chunk, Op::MakeAstClosure, proto);
    return std::nullopt;
  }
  auto index = compile_function(c, false, 0, "<lambda>", lambda.params, *lambda.body, nullptr, lambda.async_);
  if (!index.ok()) return std::move(index).error();
  emit(chunk, Op::MakeClosure, *index);
  return std::nullopt;
}

Expected<std::vector<AstCapture>> collect_ast_captures(Compiler& c) {
  std::unordered_set<std::string> taken;
  std::vector<AstCapture> captures;
  auto hidden = [](const std::string& name) { return name.empty() || is_hidden_name(name); };
  FnContext& inner = ctx(c);
  for (size_t i = inner.locals.size(); i-- > 0;) {
    Local& local = inner.locals[i];
    if (hidden(local.name) || !taken.insert(local.name).second) continue;
    local.captured = true;
    captures.push_back(AstCapture{0, i, local.name, static_cast<uint8_t>(local.mutable_ ? 1 : 0)});
  }
  std::vector<std::pair<std::string, bool>> outer;
  for (size_t k = c.contexts.size() - 1; k-- > 0;) {
    const auto& locals = c.contexts[k].locals;
    for (size_t i = locals.size(); i-- > 0;) {
      if (hidden(locals[i].name) || !taken.insert(locals[i].name).second) continue;
      outer.emplace_back(locals[i].name, locals[i].mutable_);
    }
  }
  for (const auto& [name, mutable_] : outer) {
    auto up = resolve_upvalue(c, name);
    if (!up.ok()) return error_text(std::move(up).error());
    if (!*up) return error_text("VM internal error: couldn't capture '" + name + "'");
    captures.push_back(AstCapture{1, (*up)->index, name, static_cast<uint8_t>(mutable_ ? 1 : 0)});
  }
  return captures;
}

CompileStatus emit_try_exits(Compiler& c, Chunk& chunk, size_t depth) {
  if (depth > ctx(c).try_contexts.size()) return std::string("compiler internal error: try depth beyond the open try blocks");
  const std::vector<TryContext> leaving(ctx(c).try_contexts.begin() + static_cast<ptrdiff_t>(depth),
                                        ctx(c).try_contexts.end());
  for (size_t i = leaving.size(); i-- > 0;) {
    const TryContext& t = leaving[i];
    if (t.handlers != 0) emit(chunk, Op::PopTryN, t.handlers);
    if (t.in_catch) emit(chunk, Op::PopCaught);
    if (!t.finally_block) continue;
    // The finally code runs outside this construct and every newer one: a `return`
    // inside it leaves only the constructs around them.
    auto& open = ctx(c).try_contexts;
    std::vector<TryContext> inner(open.begin() + static_cast<ptrdiff_t>(depth + i), open.end());
    open.resize(depth + i);
    // Nor does it see the names bound inside the construct: they keep their slots but
    // lose their names while the copy is compiled.
    std::vector<std::string> hidden;
    auto& locals = ctx(c).locals;
    for (size_t l = t.locals_at_start; l < locals.size(); ++l) hidden.push_back(std::exchange(locals[l].name, {}));
    CompileStatus status = compile_expr(c, chunk, *t.finally_block);
    for (size_t l = 0; l < hidden.size(); ++l) ctx(c).locals[t.locals_at_start + l].name = std::move(hidden[l]);
    auto& reopened = ctx(c).try_contexts;
    reopened.insert(reopened.end(), inner.begin(), inner.end());
    if (status) return status;
    emit(chunk, Op::Pop);
  }
  return std::nullopt;
}

void emit_call_by_name(Compiler& c, Chunk& chunk, std::string_view name, uint64_t name_constant, uint64_t argc) {
  if (cached_builtin(c, name)) {
    chunk.name_call_sites.emplace_back();
    emit(chunk, Op::CallNameSite, chunk.name_call_sites.size() - 1, name_constant, argc);
    return;
  }
  emit(chunk, Op::CallName, name_constant, argc);
}

}  // namespace vemo
