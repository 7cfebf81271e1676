// `match` on the tree-walker. A matched pattern yields named bindings, which the arm's
// own scope receives; a failed attempt's bindings are dropped with it. Guards run their
// condition in a scope of their own, and a bare name is a variant when a declaration of
// it is visible from the current scope.
#include <optional>
#include <shared_mutex>

#include "tree/eval_kinds.h"
#include "runtime/match.h"
#include "runtime/value_helpers.h"
#include "parser/ast.h"

namespace vemo {
namespace {

using Bindings = std::vector<std::pair<std::string, Value>>;

class TreeMatch final : public MatchHooks {
 public:
  TreeMatch(Evaluator& ev, Bindings& out) : MatchHooks(true), ev_(ev), out_(out) {}

  const std::vector<std::string>* variant_fields(const std::string& variant,
                                                 std::vector<std::string>& names) override {
    std::shared_lock lock(ev_.scope->lock);
    return declared_variant_fields(*ev_.scope, variant, names) ? &names : nullptr;
  }

  void bind(const std::string& name, const Value& value) override { out_.emplace_back(name, value); }

  [[gnu::noinline]] MatchResult guard(const Pattern::Guard& guard, const Value& subject) override {
    Bindings inner;
    TreeMatch inner_match(ev_, inner);
    MatchResult r = match_pattern(*guard.pattern, subject, inner_match);
    if (r == MatchResult::Failed) stopped_ = std::move(inner_match.stopped_);
    if (r != MatchResult::Matched) return r;
    EnvRef scope = new_child_env(ev_.scope);
    Bindings defined = inner;
    define_all_mutable(scope, defined);
    Outcome cond = [&] {
      ScopeSwap swap(ev_, std::move(scope));
      return eval_expr_result(ev_, *guard.condition);
    }();
    if (!cond.is_value()) {
      stopped_ = cond.take_signal();
      return MatchResult::Failed;
    }
    if (!is_truthy(cond.value())) return MatchResult::NotMatched;
    for (auto& b : inner) out_.push_back(std::move(b));
    return MatchResult::Matched;
  }

  void fail(std::string message) override { stopped_ = error_outcome(std::move(message)); }

  Signal take_stopped() { return std::move(*stopped_); }

 private:
  Evaluator& ev_;
  Bindings& out_;
  std::optional<Signal> stopped_;
};

}  // namespace

Outcome eval_match(Evaluator& ev, const ExprKind::Match& node) {
  VEMO_TRY(subject, eval_expr_forced(ev, *node.expr));
  for (const MatchArm& arm : node.arms) {
    Bindings bindings;
    TreeMatch hooks(ev, bindings);
    MatchResult r = match_pattern(arm.pattern, subject, hooks);
    if (r == MatchResult::Failed) return hooks.take_stopped();
    if (r == MatchResult::NotMatched) continue;
    EnvRef scope = new_child_env(ev.scope);
    define_all_mutable(scope, bindings);
    ScopeSwap swap(ev, std::move(scope));
    return eval_expr_result(ev, *arm.body);
  }
  return error_outcome("Non-exhaustive match: no pattern matched");
}

}  // namespace vemo
