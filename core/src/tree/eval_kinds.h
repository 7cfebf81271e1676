// The expression and statement kinds that live in their own files, and the small
// helpers those files share. Only the tree-walker's own files include this.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "runtime/scope_rings.h"
#include "tree/tree_walker.h"

namespace vemo {

// Evaluates into `var`, or returns the signal from the enclosing function.
#define VEMO_TRY(var, expr)                      \
  Value var;                                     \
  {                                              \
    Outcome try_outcome_ = (expr);               \
    if (!try_outcome_.is_value()) return try_outcome_; \
    var = try_outcome_.take_value();             \
  }

// Makes `scope` current until the end of the enclosing block, on every way out. With
// `statements`, the scope is released through `release_scope` afterwards.
class ScopeSwap {
 public:
  ScopeSwap(Evaluator& ev, EnvRef scope, bool statements = false)
      : ev_(ev), saved_(std::exchange(ev.scope, std::move(scope))), statements_(statements) {}
  ~ScopeSwap() {
    EnvRef mine = std::exchange(ev_.scope, std::move(saved_));
    if (statements_) release_scope(std::move(mine));
  }
  ScopeSwap(const ScopeSwap&) = delete;
  ScopeSwap& operator=(const ScopeSwap&) = delete;

 private:
  Evaluator& ev_;
  EnvRef saved_;
  bool statements_;
};

// Defines each (name, value) as a reassignable variable of `scope`, in order.
void define_all_mutable(const EnvRef& scope, std::vector<std::pair<std::string, Value>>& bindings);
// The undefined-variable error for `name`, with a suggestion from the current scope.
Outcome undefined_name_outcome(Evaluator& ev, std::string_view name);
// Reads `name` through the current scope chain.
std::optional<Value> lookup_name(Evaluator& ev, std::string_view name);

// A failure of calls made on another evaluator or machine state (a callee of the other
// engine, an `ai` expression's tools) brings the calls it made; this evaluator's own
// calls go before them.
[[gnu::cold, gnu::noinline]] void put_calls_before(const Evaluator& ev, Signal& s);

// Stamps an error that left `node` (or the code at `span`) without a position, as
// `eval_expr_result` would.
void stamp_error(Evaluator& ev, Signal& s, const Expr& node);
void stamp_error(Evaluator& ev, Signal& s, const Span& span);

// Statements (exec_stmt.cpp, assign.cpp).
Outcome exec_assign(Evaluator& ev, const AssignTarget& target, const Expr& value);
// `name`: a `fn` statement's, null for a lambda.
Value make_function_value(Evaluator& ev, const std::vector<Param>& params, const std::vector<FnAttr>* attrs,
                          const Expr& body, bool is_async, const std::string* name = nullptr);

// Access (index.cpp).
Outcome eval_index(Evaluator& ev, const ExprKind::Index& node);
Outcome eval_slice(Evaluator& ev, const ExprKind::Slice& node);
Outcome eval_field_access(Evaluator& ev, const ExprKind::FieldAccess& node);

// Matching (patterns.cpp).
Outcome eval_match(Evaluator& ev, const ExprKind::Match& node);

// Text (templates.cpp).
Outcome eval_template(Evaluator& ev, const ExprKind::TemplateString& node);
Outcome eval_interpolated(Evaluator& ev, const ExprKind::InterpolatedString& node);

// Calls and iteration (calls.cpp).
Outcome eval_call(Evaluator& ev, const Expr& expr, const ExprKind::Call& node);
Outcome eval_pipeline(Evaluator& ev, const ExprKind::Pipeline& node);
Outcome eval_for(Evaluator& ev, const ExprKind::For& node);
Outcome call_or_spawn(Evaluator& ev, Value callee, std::vector<Value> args, NamedArgs named, StackFrame frame);

// Embedded work (sql.cpp, py_call.cpp, eval_expr.cpp).
Outcome eval_sql(Evaluator& ev, const Expr& expr, const ExprKind::SqlBlock& node);
Outcome call_py(Evaluator& ev, const ExprKind::PyCall& node);
// An `ai` expression (ai_operands.cpp): `input` is the piped value of `x |> ai ...`,
// `feedback` the failure of a previous attempt when a postcondition sends the call back.
Outcome eval_ai_node(Evaluator& ev, const Expr& expr, const ExprKind::Ai& node, std::optional<Value> input,
                     const std::optional<std::string>& feedback = std::nullopt);

}  // namespace vemo
