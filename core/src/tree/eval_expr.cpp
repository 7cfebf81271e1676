// The expression dispatcher and the kinds that need no file of their own.
//
// Rules for editing this file:
// 1. Every sub-expression goes through `eval_expr_result`, which stamps positions; the
//    dispatcher itself never stamps.
// 2. Each kind's handler is its own non-inlined function, so the dispatcher's frame and
//    the frames of a deep recursion stay small.
// 3. A handler that replaces the current scope does it with `ScopeSwap`, which puts the
//    old scope back on every way out.
#include <limits>
#include <unordered_map>
#include <mutex>
#include <shared_mutex>
#include <variant>

#include "runtime/ai/ai_hooks.h"
#include "runtime/binary_op.h"
#include "tree/eval_kinds.h"
#include "tree/tree_walker.h"
#include "runtime/function_value.h"
#include "runtime/tasks/task_wait.h"
#include "runtime/typecheck.h"
#include "runtime/unary_op.h"
#include "runtime/value_helpers.h"
#include "runtime/vm_function_value.h"
#include "parser/ast.h"
#include "support/native_stack.h"

namespace vemo {
namespace {

// Native stack kept free below an expression; less than a call keeps, so runaway
// recursion is reported as such.
constexpr size_t kExprStackMargin = 128 * 1024;

}  // namespace

// The first stamp wins. `eval_expr_result` calls this at each level as a signal travels outwards,
// so the innermost expression sets the position and outer levels return at once. The call stack is
// copied only when the error doesn't carry one yet.
[[gnu::noinline]] void stamp_error(Evaluator& ev, Signal& s, const Span& span) {
  if (!s.is_error() || s.err().position) return;
  s.err().position = Position{span.line, span.col};
  s.err().file = ev.file;
  if (s.err().stack.empty()) s.err().stack = ev.frames;
}

void stamp_error(Evaluator& ev, Signal& s, const Expr& node) { stamp_error(ev, s, node.span); }

namespace {

// Stamps the error itself because `eval_expr_result` returns this outcome before reaching its own
// stamp.
[[gnu::cold, gnu::noinline]] Outcome too_deep_error(Evaluator& ev, const Expr& expr) {
  Outcome deep = error_outcome("expression nests too deeply to evaluate - split it into smaller parts");
  stamp_error(ev, deep.signal(), expr);
  return deep;
}

[[gnu::noinline]] Outcome force_stream(const Value& v) {
  auto forced = force_value(v);
  if (!forced) return error_outcome(std::move(forced).error());
  return std::move(forced).value();
}

[[gnu::noinline]] Outcome eval_identifier(Evaluator& ev, const ExprKind::Identifier& n) {
  if (auto v = lookup_name(ev, n.name)) return std::move(*v);
  return undefined_name_outcome(ev, n.name);
}

[[gnu::noinline]] Outcome eval_list(Evaluator& ev, const ExprKind::List& n) {
  std::vector<Value> items;
  items.reserve(n.items.size());
  for (const auto& item : n.items) {
    VEMO_TRY(v, eval_expr_result(ev, *item));
    items.push_back(std::move(v));
  }
  return Value::list(std::move(items));
}

[[gnu::noinline]] Outcome eval_struct(Evaluator& ev, const ExprKind::Struct& n) {
  ValueMap fields;
  fields.reserve(n.fields.size());
  for (const auto& [name, expr] : n.fields) {
    VEMO_TRY(v, eval_expr_result(ev, *expr));
    fields.set(name, std::move(v));
  }
  // A literal without a type name is a plain map and skips the type check.
  if (n.name.empty()) return Value::map(std::move(fields));
  std::optional<std::string> wrong;
  {
    // Taken only after the fields are evaluated: evaluating a field can lock this same scope, to
    // look up a name or define one, and must not find it already held by this thread.
    std::shared_lock lock(ev.scope->lock);
    wrong = struct_literal_error(*ev.scope, n.name, fields);
  }
  if (wrong) return error_outcome(std::move(*wrong));
  return Value::structure(n.name, std::move(fields));
}

// Applies `op` to two evaluated operands, or gives the operator's error text.
[[gnu::noinline]] Outcome apply_binary(BinaryOp op, const Value& l, const Value& r) {
  auto result = binary_op(op, l, r);
  if (!result) return error_outcome(std::move(result).error());
  return std::move(result).value();
}


// A left-leaning chain of non-short-circuit operators (a + b + c + ...) is walked with
// a loop: the parser builds such chains without nesting limit.
[[gnu::noinline]] Outcome eval_binary_chain(Evaluator& ev, const Expr& top) {
  // For `a + b + c` the spine holds the whole expression, then `a + b`, and `e` ends at `a`. The
  // second loop runs from the back, so it computes `a + b` first and adds `c` last.
  std::vector<const Expr*> spine;
  const Expr* e = &top;
  while (const auto* b = std::get_if<ExprKind::Binary>(&e->kind)) {
    // An `and` or `or` node ends the walk and becomes the leftmost operand, so its right side is
    // still evaluated only when needed.
    if (b->op == BinaryOp::And || b->op == BinaryOp::Or) break;
    spine.push_back(e);
    e = b->left.get();
  }
  Outcome first = eval_expr_forced(ev, *e);
  if (!first.is_value()) {
    // The inner nodes of the chain never pass through `eval_expr_result`, so their errors are
    // stamped here. This matters for errors from forcing a stream, which arrive without a
    // position. With a single node the caller stamps it.
    if (spine.size() > 1) stamp_error(ev, first.signal(), *spine.back());
    return first;
  }
  Value acc = first.take_value();
  for (size_t i = spine.size(); i-- > 0;) {
    const Expr& node = *spine[i];
    const auto& b = std::get<ExprKind::Binary>(node.kind);
    Outcome right = eval_expr_forced(ev, *b.right);
    if (!right.is_value()) {
      // Index 0 is the top node, which the caller stamps; any other node gets its own position
      // here, as it would in a recursive evaluation.
      if (i > 0) stamp_error(ev, right.signal(), node);
      return right;
    }
    Outcome o = apply_binary(b.op, acc, right.value());
    if (!o.is_value()) {
      if (i > 0) stamp_error(ev, o.signal(), node);
      return o;
    }
    acc = o.take_value();
  }
  return acc;
}

[[gnu::noinline]] Outcome eval_logic(Evaluator& ev, const ExprKind::Binary& n) {
  VEMO_TRY(l, eval_expr_forced(ev, *n.left));
  bool left_true = is_truthy(l);
  // `and` stops on a false left side and `or` on a true one. The result is a boolean, not the
  // operand: `0 or 5` gives true if 5 is truthy.
  if (n.op == BinaryOp::And ? !left_true : left_true) return Value::boolean(left_true);
  VEMO_TRY(r, eval_expr_forced(ev, *n.right));
  return Value::boolean(is_truthy(r));
}

[[gnu::noinline]] Outcome eval_binary(Evaluator& ev, const Expr& expr, const ExprKind::Binary& n) {
  if (n.op == BinaryOp::And || n.op == BinaryOp::Or) return eval_logic(ev, n);
  // Only a binary left operand needs the loop. A chain nested on the right still recurses, under
  // the stack check.
  if (std::holds_alternative<ExprKind::Binary>(n.left->kind)) return eval_binary_chain(ev, expr);
  Outcome l = eval_expr_forced(ev, *n.left);
  if (!l.is_value()) return l;
  Outcome r = eval_expr_forced(ev, *n.right);
  if (!r.is_value()) return r;
  return apply_binary(n.op, l.value(), r.value());
}

[[gnu::noinline]] Outcome eval_unary(Evaluator& ev, const ExprKind::Unary& n) {
  VEMO_TRY(v, eval_expr_forced(ev, *n.expr));
  switch (n.op) {
    case UnaryOp::Neg: {
      auto r = negate_value(v);
      if (!r) return error_outcome(std::move(r).error());
      return std::move(r).value();
    }
    case UnaryOp::Not:
      return Value::boolean(!is_truthy(v));
    case UnaryOp::BNot: {
      auto r = bit_not_value(v);
      if (!r) return error_outcome(std::move(r).error());
      return std::move(r).value();
    }
  }
  return Value::null();
}

[[gnu::noinline]] Outcome eval_if(Evaluator& ev, const ExprKind::If& n) {
  VEMO_TRY(c, eval_expr_forced(ev, *n.condition));
  // With `negated` set, a truthy condition gives true != true, so the else branch is taken.
  if (is_truthy(c) != n.negated) return eval_expr_result(ev, *n.then_branch);
  if (n.else_branch) return eval_expr_result(ev, *n.else_branch);
  return Value::null();
}

[[gnu::noinline]] Outcome eval_block(Evaluator& ev, const ExprKind::Block& n) {
  ScopeSwap swap(ev, new_child_env(ev.scope), true);
  return exec_statement(ev, n.stmts);
}

[[gnu::noinline]] Outcome eval_range(Evaluator& ev, const ExprKind::Range& n) {
  VEMO_TRY(start, eval_expr_forced(ev, *n.start));
  VEMO_TRY(end, eval_expr_forced(ev, *n.end));
  auto range = make_range_value(start, end, n.inclusive);
  if (!range.ok()) return error_outcome(std::move(range).error());
  return std::move(range).value();
}

// Awaiting anything but a task gives the value back unchanged, and a streaming result isn't forced
// here. For a task, the wait can also end through this evaluator's own cancellation.
[[gnu::noinline]] Outcome eval_await(Evaluator& ev, const ExprKind::Await& n) {
  VEMO_TRY(v, eval_expr_result(ev, *n.expr));
  if (!v.is(Tag::Task)) return v;
  // A task gives up its permit while it waits, so that the awaited task can get one. Otherwise,
  // waiting tasks could hold every permit and none would advance.
  if (ev.in_task) release_task_permit();
  TaskWait w = wait_task(v.as_task(), ev.cancel_token);
  // Cancelling the waiter cancels the awaited task too. The flag is set before the permit is taken
  // back, since that step may block.
  if (w.kind == TaskWait::Kind::Cancelled) v.as_task().cancel->store(true, std::memory_order_release);
  // Runs before the outcome is examined, so each way out below holds the permit again.
  if (ev.in_task) acquire_task_permit();
  switch (w.kind) {
    case TaskWait::Kind::Cancelled: return Signal::cancelled();
    case TaskWait::Kind::Value: return std::move(w.value);
    case TaskWait::Kind::Failed: break;
  }
  EvalError e;
  // The message is built from `error_value` before the next line moves it away.
  e.message = w.error_value ? error_message_text(*w.error_value) : std::move(w.message);
  e.value = std::move(w.error_value);
  e.position = Position{n.expr->span.line, n.expr->span.col};
  e.file = ev.file;
  return Signal::error(std::move(e));
}

// Only errors reach the catch block. Break, continue, cancellation and other signals skip it but
// still run the finally block, as does a signal raised by the catch block itself.
[[gnu::noinline]] Outcome eval_try(Evaluator& ev, const ExprKind::TryCatch& n) {
  Outcome o = eval_expr_result(ev, *n.try_block);
  if (!o.is_value() && o.signal().is_error()) {
    EvalError& caught = o.signal().err();
    EnvRef scope = new_child_env(ev.scope);
    if (n.catch_var) {
      // `caught` refers into `o`, so its contents are moved out here, before `o` is overwritten by
      // the catch block's outcome. A raised value is bound as it is; an error with only a message
      // is bound as a string.
      Value bound = caught.value ? std::move(*caught.value) : Value::string(std::move(caught.message));
      std::unique_lock lock(scope->lock);
      define_mutable(*scope, *n.catch_var, std::move(bound));
    }
    ScopeSwap swap(ev, std::move(scope));
    o = eval_expr_result(ev, *n.catch_block);
  }
  if (n.finally_block) {
    // The catch scope is gone by now, so this runs in the scope around the `try`. Its value is
    // dropped, but a signal from it replaces the pending outcome, even an error.
    Outcome f = eval_expr_result(ev, *n.finally_block);
    if (!f.is_value()) return f;
  }
  return o;
}

// Whether a loop goes on after its body's outcome `o`.
bool loop_goes_on(const Outcome& o) {
  return o.is_value() || o.signal().kind() == Signal::Kind::Continue;
}

[[gnu::noinline]] Outcome eval_while(Evaluator& ev, const ExprKind::While& n) {
  for (;;) {
    // Checked at the top of each turn, so a body that ends in `continue` passes it as well.
    if (cancel_requested(ev.cancel_token)) return Signal::cancelled();
    VEMO_TRY(c, eval_expr_forced(ev, *n.condition));
    if (!is_truthy(c)) return Value::null();
    Outcome o = eval_expr_result(ev, *n.body);
    if (loop_goes_on(o)) continue;
    if (o.signal().kind() == Signal::Kind::Break) return Value::null();
    return o;
  }
}

[[gnu::noinline]] Outcome eval_loop(Evaluator& ev, const ExprKind::Loop& n) {
  for (;;) {
    if (cancel_requested(ev.cancel_token)) return Signal::cancelled();
    Outcome o = eval_expr_result(ev, *n.body);
    if (loop_goes_on(o)) continue;
    // Unlike `while`, which gives null, `loop` results in the value carried by its `break`.
    if (o.signal().kind() == Signal::Kind::Break) return std::move(o.signal().value());
    return o;
  }
}

}  // namespace

Value make_function_value(Evaluator& ev, const std::vector<Param>& params, const std::vector<FnAttr>* attrs,
                          const Expr& body, bool is_async, const std::string* name) {
  auto* fn = new FunctionValue;
  if (ev.tree) {
    // These pointers share ownership of `ev.tree` while pointing at one node inside it, so nothing
    // is copied and the whole tree lives as long as the function. The arguments must therefore
    // belong to that tree. Without a shared tree, the other branch clones each part.
    fn->params = std::shared_ptr<const std::vector<Param>>(ev.tree, &params);
    if (attrs && !attrs->empty()) fn->attrs = std::shared_ptr<const std::vector<FnAttr>>(ev.tree, attrs);
    fn->body = std::shared_ptr<const Expr>(ev.tree, &body);
    if (name) fn->name = std::shared_ptr<const std::string>(ev.tree, name);
  } else {
    fn->params = std::make_shared<const std::vector<Param>>(clone_params(params));
    if (attrs && !attrs->empty()) fn->attrs = std::make_shared<const std::vector<FnAttr>>(clone_attrs(*attrs));
    fn->body = clone_expr(body);
    if (name) fn->name = std::make_shared<const std::string>(*name);
  }
  fn->scope = ev.scope;
  fn->file = ev.file;
  fn->package = current_package_context();
  fn->is_async = is_async;
  return Value::adopt(Tag::Function, fn);
}

// The case numbers are the positions of the alternatives in `ExprKind`, so reordering them there
// means renumbering here; `std::get` throws on a mismatch. A kind without a case evaluates to
// null.
Outcome eval_expr(Evaluator& ev, const Expr& expr) {
  const ExprKind& k = expr.kind;
  switch (k.index()) {
    case 0: return literal_value(std::get<ExprKind::Literal>(k).value);
    case 1: return eval_identifier(ev, std::get<ExprKind::Identifier>(k));
    case 2: return eval_list(ev, std::get<ExprKind::List>(k));
    case 3: return eval_struct(ev, std::get<ExprKind::Struct>(k));
    case 4: return eval_binary(ev, expr, std::get<ExprKind::Binary>(k));
    case 5: return eval_unary(ev, std::get<ExprKind::Unary>(k));
    case 6: return eval_call(ev, expr, std::get<ExprKind::Call>(k));
    case 7: return eval_pipeline(ev, std::get<ExprKind::Pipeline>(k));
    case 8: return eval_template(ev, std::get<ExprKind::TemplateString>(k));
    case 9: {
      const auto& n = std::get<ExprKind::Lambda>(k);
      return make_function_value(ev, n.params, nullptr, *n.body, n.async_);
    }
    case 10: return eval_if(ev, std::get<ExprKind::If>(k));
    case 11: return eval_match(ev, std::get<ExprKind::Match>(k));
    case 12: return eval_block(ev, std::get<ExprKind::Block>(k));
    case 13: return eval_index(ev, std::get<ExprKind::Index>(k));
    case 14: return eval_slice(ev, std::get<ExprKind::Slice>(k));
    case 15: return eval_field_access(ev, std::get<ExprKind::FieldAccess>(k));
    case 16: return eval_range(ev, std::get<ExprKind::Range>(k));
    case 17: return eval_await(ev, std::get<ExprKind::Await>(k));
    case 18: return eval_try(ev, std::get<ExprKind::TryCatch>(k));
    case 19: return eval_for(ev, std::get<ExprKind::For>(k));
    case 20: return eval_while(ev, std::get<ExprKind::While>(k));
    case 21: return eval_loop(ev, std::get<ExprKind::Loop>(k));
    case 22: return eval_interpolated(ev, std::get<ExprKind::InterpolatedString>(k));
    case 23: return eval_sql(ev, expr, std::get<ExprKind::SqlBlock>(k));
    case 24: return eval_ai_node(ev, expr, std::get<ExprKind::Ai>(k), std::nullopt);
    case 25: return call_py(ev, std::get<ExprKind::PyCall>(k));
  }
  return Value::null();
}

Outcome eval_expr_result(Evaluator& ev, const Expr& expr) {
  // Checked before dispatch, while there is still stack left to build the error.
  if (native_stack_below(kExprStackMargin)) [[unlikely]] return too_deep_error(ev, expr);
  Outcome o = eval_expr(ev, expr);
  if (!o.is_value()) stamp_error(ev, o.signal(), expr);
  return o;
}

// Forcing happens after `eval_expr_result` has returned, so a failure there has no position yet
// and takes that of the enclosing expression.
Outcome eval_expr_forced(Evaluator& ev, const Expr& expr) {
  Outcome o = eval_expr_result(ev, expr);
  if (o.is_value() && o.value().is(Tag::StreamingResult)) [[unlikely]] return force_stream(o.value());
  return o;
}

std::optional<Value> lookup_name(Evaluator& ev, std::string_view name) {
  // Shared, since tasks may read the scope at the same time. The value is returned by value, so it
  // stays usable after the lock is released.
  std::shared_lock lock(ev.scope->lock);
  return get_variable(*ev.scope, name);
}

Outcome undefined_name_outcome(Evaluator& ev, std::string_view name) {
  std::shared_lock lock(ev.scope->lock);
  return error_outcome(closest_name(name, *ev.scope));
}

void define_all_mutable(const EnvRef& scope, std::vector<std::pair<std::string, Value>>& bindings) {
  // One lock covers the whole set, so a thread that locks this scope sees all the bindings or
  // none. The values are moved out of `bindings`.
  std::unique_lock lock(scope->lock);
  for (auto& [name, value] : bindings) define_mutable(*scope, name, std::move(value));
}

}  // namespace vemo
