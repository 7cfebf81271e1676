// Calls, pipelines and `for` loops.
#include <mutex>
#include <shared_mutex>
#include <variant>

#include "runtime/builtins/registry.h"
#include "runtime/destructure.h"
#include "tree/eval_kinds.h"
#include "runtime/function_value.h"
#include "runtime/iteration.h"
#include "runtime/tasks/task_runtime.h"
#include "runtime/value_helpers.h"
#include "runtime/vm_function_value.h"
#include "parser/ast.h"

namespace vemo {
namespace {

StackFrame call_site(const Expr& callee, const char* unnamed) {
  const auto* id = std::get_if<ExprKind::Identifier>(&callee.kind);
  return StackFrame{id ? id->name : unnamed, callee.span.line, callee.span.col};
}

// Evaluates the call's own arguments after any already in `args`.
std::optional<Signal> eval_arguments(Evaluator& ev, const ExprKind::Call& call, std::vector<Value>& args,
                                      NamedArgs& named) {
  args.reserve(args.size() + call.args.size());
  for (const auto& a : call.args) {
    Outcome o = eval_expr_result(ev, *a);
    if (!o.is_value()) return o.take_signal();
    args.push_back(o.take_value());
  }
  named.reserve(call.named.size());
  for (const auto& [name, expr] : call.named) {
    Outcome o = eval_expr_result(ev, *expr);
    if (!o.is_value()) return o.take_signal();
    named.emplace_back(name, o.take_value());
  }
  return std::nullopt;
}

// Binds the loop variables for one item in the loop's own scope.
std::optional<Signal> bind_loop_vars(const EnvRef& scope, const std::vector<std::string>& vars, Value item) {
  if (vars.size() == 1) {
    std::unique_lock lock(scope->lock);
    define_mutable(*scope, vars[0], std::move(item));
    return std::nullopt;
  }
  auto parts = destructure_list(std::move(item), vars.size());
  if (!parts) return error_outcome(std::move(parts).error());
  std::unique_lock lock(scope->lock);
  for (size_t i = 0; i < vars.size(); ++i) define_mutable(*scope, vars[i], std::move(parts.value()[i]));
  return std::nullopt;
}

// One item of a loop. `stop` ends the loop, with `signal` as its result when set and
// null otherwise (a `break`).
struct LoopStep {
  bool stop = false;
  std::optional<Signal> signal;
};

LoopStep loop_item(Evaluator& ev, const ExprKind::For& node, const EnvRef& scope, Value item) {
  if (auto failed = bind_loop_vars(scope, node.vars, std::move(item))) return {true, std::move(failed)};
  Outcome o = eval_expr_result(ev, *node.body);
  if (o.is_value()) return {};
  switch (o.signal().kind()) {
    case Signal::Kind::Continue: return {};
    case Signal::Kind::Break: return {true, std::nullopt};
    default: return {true, o.take_signal()};
  }
}

Outcome loop_result(LoopStep& step) {
  if (step.signal) return std::move(*step.signal);
  return Value::null();
}

// Walks `iter` through the shared loop step in one child scope. Collections look at the
// cancellation flag before each item; channels and streams watch it while they wait.
[[gnu::noinline]] Outcome walk_items(Evaluator& ev, const ExprKind::For& node, const Value& iter) {
  const bool receives = iter.is(Tag::Channel) || iter.is(Tag::StreamingResult);
  EnvRef scope = new_child_env(ev.scope);
  ScopeSwap swap(ev, scope);
  IterCursor cursor;
  for (uint64_t position = 0;; ++position) {
    IterStep next = iter_element(iter, position, ev.cancel_token, cursor);
    switch (next.kind) {
      case IterStep::Kind::Item: break;
      case IterStep::Kind::End: return Value::null();
      case IterStep::Kind::Cancelled: return Signal::cancelled();
      case IterStep::Kind::NotIterable: return error_outcome(cant_iterate_text(iter));
      case IterStep::Kind::Failed: return error_outcome(std::string(next.item.as_string()));
    }
    if (!receives && cancel_requested(ev.cancel_token)) return Signal::cancelled();
    LoopStep step = loop_item(ev, node, scope, std::move(next.item));
    if (step.stop) return loop_result(step);
  }
}

// Whether a call of `fn` starts a task: a tree-walker or compiled function declared
// async.
inline bool starts_task(const Value& fn) {
  if (fn.is(Tag::Function)) return fn.as_function().is_async;
  return fn.is(Tag::VmFunction) && fn.as_vm_function().is_async;
}

// An async call runs on a task thread of its own; the caller gets the `Task` at once.
[[gnu::noinline]] Outcome spawn(Evaluator& ev, const Value& callee, std::vector<Value> args, NamedArgs named,
                                StackFrame frame) {
  return spawn_task(callee, std::move(args), std::move(named), std::move(frame), ev.scope);
}

// `error(v)` raises `v` itself as the error's value, at the callee's position `at`: the
// first argument, null when there is none, as compiled code raises it.
[[gnu::noinline]] Outcome raise_value(const Evaluator& ev, Position at, std::vector<Value> args) {
  Value v = args.empty() ? Value() : std::move(args[0]);
  EvalError e;
  e.message = error_message_text(v);
  e.value = std::move(v);
  e.position = at;
  e.file = ev.file;
  return Signal::error(std::move(e));
}

}  // namespace

Outcome call_or_spawn(Evaluator& ev, Value callee, std::vector<Value> args, NamedArgs named, StackFrame frame) {
  if (raises_its_argument(callee, !named.empty())) [[unlikely]] {
    return raise_value(ev, Position{frame.line, frame.col}, std::move(args));
  }
  if (starts_task(callee)) [[unlikely]] {
    return spawn(ev, callee, std::move(args), std::move(named), std::move(frame));
  }
  return call_function_keep_args(ev, callee, args, std::move(named), std::move(frame));
}

Outcome eval_call(Evaluator& ev, const Expr&, const ExprKind::Call& node) {
  Outcome callee = eval_expr_result(ev, *node.callee);
  if (!callee.is_value()) return callee;
  std::vector<Value> args;
  NamedArgs named;
  if (auto failed = eval_arguments(ev, node, args, named)) return std::move(*failed);
  const Value& fn = callee.value();
  if (raises_its_argument(fn, !named.empty())) [[unlikely]] {
    return raise_value(ev, Position{node.callee->span.line, node.callee->span.col}, std::move(args));
  }
  if (starts_task(fn)) [[unlikely]] {
    return spawn(ev, fn, std::move(args), std::move(named),
                 StackFrame{"<expr>", node.callee->span.line, node.callee->span.col});
  }
  return call_function_keep_args(ev, fn, args, std::move(named), call_site(*node.callee, "<expr>"));
}

Outcome eval_pipeline(Evaluator& ev, const ExprKind::Pipeline& node) {
  VEMO_TRY(piped, eval_expr_forced(ev, *node.left));
  const Expr& right = *node.right;
  if (const auto* call = std::get_if<ExprKind::Call>(&right.kind)) {
    VEMO_TRY(callee, eval_expr_result(ev, *call->callee));
    std::vector<Value> args;
    args.push_back(std::move(piped));
    NamedArgs named;
    if (auto failed = eval_arguments(ev, *call, args, named)) return std::move(*failed);
    return call_or_spawn(ev, std::move(callee), std::move(args), std::move(named), call_site(*call->callee, "<expr>"));
  }
  if (const auto* ai = std::get_if<ExprKind::Ai>(&right.kind)) return eval_ai_node(ev, right, *ai, std::move(piped));
  VEMO_TRY(fn, eval_expr_result(ev, right));
  if (!fn.is(Tag::Function) && !fn.is(Tag::NativeFn)) {
    return error_outcome("Pipeline right-hand side must be a function or ai expression");
  }
  std::vector<Value> args;
  args.push_back(std::move(piped));
  return call_or_spawn(ev, std::move(fn), std::move(args), {}, call_site(right, "<pipe>"));
}

Outcome eval_for(Evaluator& ev, const ExprKind::For& node) {
  VEMO_TRY(iter, eval_expr_result(ev, *node.iter));
  // A stream is read as its text arrives; any other pending value is forced first.
  if (!iter.is(Tag::StreamingResult)) {
    auto forced = force_value(iter);
    if (!forced) return error_outcome(std::move(forced).error());
    iter = std::move(forced).value();
  }
  return walk_items(ev, node, iter);
}

}  // namespace vemo
