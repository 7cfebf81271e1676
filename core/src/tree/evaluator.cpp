// Calls: the one entry through which the tree-walker runs a function value, with its
// argument binding, contracts and depth limits.
//
// Every call runs through several C++ frames per script call, so deep script recursion
// uses native stack in proportion: the setup, the body run and the contract checks are
// kept in separate functions so that each frame stays small, and a call that finds
// the native stack nearly used up fails with the recursion message.
#include "tree/evaluator.h"

#include <mutex>
#include <shared_mutex>
#include <variant>

#include "runtime/ai/ai_hooks.h"
#include "runtime/arg_binding.h"
#include "runtime/call_depth.h"
#include "tree/contracts.h"
#include "tree/eval_kinds.h"
#include "runtime/function_value.h"
#include "parser/ast.h"
#include "support/env.h"
#include "support/native_stack.h"

namespace vemo {

void put_calls_before(const Evaluator& ev, Signal& s) {
  if (!s.is_error() || s.err().stack.empty() || ev.frames.empty()) return;
  std::vector<StackFrame>& stack = s.err().stack;
  stack.insert(stack.begin(), ev.frames.begin(), ev.frames.end());
}

namespace {

// Failures are built out of line, so that the frames of a deep recursion stay small.
[[gnu::cold, gnu::noinline]] Outcome frame_limit_error(uint64_t limit) {
  return error_outcome(frame_limit_text(limit));
}

[[gnu::cold, gnu::noinline]] Outcome stray_signal_error(Signal::Kind kind) {
  return error_outcome(kind == Signal::Kind::Break ? "'break' outside of a loop" : "'continue' outside of a loop");
}

[[gnu::cold, gnu::noinline]] void fill_stack(Evaluator& ev, Signal& s) {
  if (s.is_error() && s.err().stack.empty()) s.err().stack = ev.frames;
}

// What a closure call changes for its duration: the package context, the current scope
// (the callee's own, released through `release_scope` afterwards), the syntax tree that
// new functions share and the file the code is in. One object keeps the call's frame
// small.
class CalleeContext {
 public:
  CalleeContext(Evaluator& ev, const FunctionValue& fn)
      : ev_(ev),
        package_(set_package_context(fn.package)),
        scope_(std::exchange(ev.scope, new_child_env(fn.scope))),
        tree_(std::exchange(ev.tree, fn.body)),
        file_(std::exchange(ev.file, fn.file)) {}
  ~CalleeContext() {
    ev_.file = std::move(file_);
    ev_.tree = std::move(tree_);
    EnvRef callee_scope = std::exchange(ev_.scope, std::move(scope_));
    release_scope(std::move(callee_scope));
    set_package_context(std::move(package_));
  }
  CalleeContext(const CalleeContext&) = delete;
  CalleeContext& operator=(const CalleeContext&) = delete;

 private:
  Evaluator& ev_;
  PackageContextRef package_;
  EnvRef scope_;
  std::shared_ptr<const void> tree_;
  SourceFileRef file_;
};

// A closure's parameters as the shared binder reads them.
class ClosureParams final : public ParamList {
 public:
  explicit ClosureParams(const std::vector<Param>& params)
      : ParamList(params.size(), count_required(params)), params_(params) {}
  std::string_view name(size_t i) const override { return params_[i].name; }
  bool has_default(size_t i) const override { return static_cast<bool>(params_[i].default_); }

 private:
  static size_t count_required(const std::vector<Param>& params) {
    size_t n = 0;
    for (size_t i = 0; i < params.size(); ++i) {
      if (!params[i].default_) n = i + 1;
    }
    return n;
  }
  const std::vector<Param>& params_;
};

// Defines each parameter in the (current) callee scope as the binder hands it over, one
// left to its default as null. The defaults run once every parameter is bound, so one
// may read a later parameter: its argument, or null when the call gave none.
class ScopeBinder final : public ArgumentSink {
 public:
  ScopeBinder(Evaluator& ev, const std::vector<Param>& params, std::vector<Value>& args, NamedArgs& named)
      : ev_(ev), params_(params), args_(args), named_(named) {}

  bool bind(size_t param, ArgSource source) override {
    Value v;
    switch (source.kind) {
      case ArgSource::Kind::Positional: v = std::move(args_[param]); break;
      case ArgSource::Kind::Named: v = std::move(named_[source.named].second); break;
      case ArgSource::Kind::Default: defaulted_.push_back(param); break;
    }
    std::unique_lock lock(ev_.scope->lock);
    define_mutable(*ev_.scope, params_[param].name, std::move(v));
    return true;
  }

  // The defaults of the parameters the call left out, in declaration order.
  std::optional<Signal> run_defaults() {
    for (size_t param : defaulted_) {
      Outcome d = eval_expr_result(ev_, *params_[param].default_);
      if (!d.is_value()) return d.take_signal();
      std::unique_lock lock(ev_.scope->lock);
      define_mutable(*ev_.scope, params_[param].name, d.take_value());
    }
    return std::nullopt;
  }

 private:
  Evaluator& ev_;
  const std::vector<Param>& params_;
  std::vector<Value>& args_;
  NamedArgs& named_;
  std::vector<size_t> defaulted_;
};

// Checks names and counts, binds every parameter in the (current) callee scope and runs
// the defaults. The failures name the function as it was defined, whatever name the
// call reached it by.
[[gnu::noinline]] std::optional<Signal> bind_parameters(Evaluator& ev, const FunctionValue& fn,
                                                         std::vector<Value>& args, NamedArgs& named) {
  CallNames names;
  for (const auto& entry : named) names.add(entry.first);
  ClosureParams params(*fn.params);
  ScopeBinder binder(ev, *fn.params, args, named);
  CallArguments call{function_name(fn), args.size(), names.view()};
  if (auto failed = bind_arguments(params, call, binder)) return error_outcome(std::move(*failed));
  return binder.run_defaults();
}

// The common call: exactly one positional argument per parameter, nothing named.
[[gnu::noinline]] void bind_positional(Evaluator& ev, const FunctionValue& fn, std::vector<Value>& args) {
  const std::vector<Param>& params = *fn.params;
  std::unique_lock lock(ev.scope->lock);
  for (size_t i = 0; i < params.size(); ++i) define_mutable(*ev.scope, params[i].name, std::move(args[i]));
}

// One run of a closure's body: its value, or a signal that ends the call.
[[gnu::noinline]] Outcome eval_body(Evaluator& ev, const Expr& body, const std::optional<std::string>& feedback) {
  if (const auto* block = std::get_if<ExprKind::Block>(&body.kind)) return exec_statement(ev, block->stmts);
  if (const auto* ai = std::get_if<ExprKind::Ai>(&body.kind); ai && !ai->stream) {
    return eval_ai_node(ev, body, *ai, std::nullopt, feedback);
  }
  return eval_expr_result(ev, body);
}

[[gnu::noinline]] Outcome run_body(Evaluator& ev, const Expr& body, const std::optional<std::string>& feedback) {
  Outcome o = eval_body(ev, body, feedback);
  if (o.is_value()) return o;
  Signal::Kind kind = o.signal().kind();
  if (kind == Signal::Kind::Return) return std::move(o.signal().value());
  if (kind == Signal::Kind::Break || kind == Signal::Kind::Continue) return stray_signal_error(kind);
  return o;
}

// A body with contracts: preconditions, then the body and its postconditions, again
// with the failure as feedback while an `ai` body has retries left.
[[gnu::noinline]] Outcome run_with_contracts(Evaluator& ev, const FunctionValue& fn) {
  const std::vector<FnAttr>& attrs = *fn.attrs;
  if (auto failed = check_requires(ev, attrs)) return std::move(*failed);
  const auto* ai = std::get_if<ExprKind::Ai>(&fn.body->kind);
  bool retryable = ai && !ai->stream;
  uint32_t max_retries = ai_max_retries();
  std::optional<std::string> feedback;
  for (uint32_t attempt = 0;; ++attempt) {
    Outcome o = run_body(ev, *fn.body, feedback);
    if (!o.is_value()) return o;
    EnsuresCheck check = check_ensures(ev, attrs, o.value());
    if (check.signal) return std::move(*check.signal);
    if (!check.failure) return o;
    if (!retryable || attempt >= max_retries) return error_outcome(std::move(*check.failure));
    feedback = std::move(check.failure);
  }
}

[[gnu::noinline]] Outcome run_closure(Evaluator& ev, const FunctionValue& fn, std::vector<Value>& args,
                                      NamedArgs& named) {
  if (!named.empty() || args.size() != fn.params->size()) {
    if (auto failed = bind_parameters(ev, fn, args, named)) return std::move(*failed);
  } else {
    bind_positional(ev, fn, args);
  }
  if (fn.attrs && !fn.attrs->empty()) return run_with_contracts(ev, fn);
  return run_body(ev, *fn.body, std::nullopt);
}

[[gnu::noinline]] Outcome call_closure(Evaluator& ev, const Value& callee, std::vector<Value>& args,
                                       NamedArgs& named, StackFrame& frame, uint64_t limit) {
  const FunctionValue& fn = callee.as_function();
  CalleeContext context(ev, fn);
  if (ev.frames.size() >= limit) {
    Outcome full = frame_limit_error(limit);
    fill_stack(ev, full.signal());
    return full;
  }
  ev.frames.push_back(std::move(frame));
  Outcome result = run_closure(ev, fn, args, named);
  if (!result.is_value()) fill_stack(ev, result.signal());
  ev.frames.pop_back();
  return result;
}

}  // namespace

Evaluator new_evaluator(EnvRef scope) {
  install_tree_walker();
  native_stack_low();
  Evaluator ev;
  ev.scope = std::move(scope);
  ev.cancel_token = current_cancel_token();
  ev.in_task = current_in_task();
  return ev;
}

Outcome call_function_keep_args(Evaluator& ev, const Value& callee, std::vector<Value>& args, NamedArgs named,
                                StackFrame frame) {
  if (ev.file && !frame.file) frame.file = ev.file;
  if (!callee.is(Tag::Function)) {
    Outcome out = call_value(CallContext{ev.scope, ev.cancel_token, ev.in_task}, callee, args, std::move(named),
                             std::move(frame));
    if (!out.is_value()) [[unlikely]] put_calls_before(ev, out.signal());
    return out;
  }
  const uint64_t depth = call_nesting_depth();
  const uint64_t limit = max_call_depth();
  if (auto refused = refuse_call(ev.cancel_token, depth, limit)) return std::move(*refused);
  CallDepthScope nesting(depth + 1);
  CancelTokenGuard token(ev.cancel_token);
  return call_closure(ev, callee, args, named, frame, limit);
}

Outcome call_function(Evaluator& ev, Value callee, std::vector<Value> args, NamedArgs named, StackFrame frame) {
  return call_function_keep_args(ev, callee, args, std::move(named), std::move(frame));
}

}  // namespace vemo
