/*
 * Walks a function's attributes in order, checks those of the wanted kind and stops at the first
 * that doesn't hold. A contract written as a plain string literal goes to `check_prose_contract`;
 * any other expression is evaluated and tested for truth. An unmet precondition comes back as an
 * error signal, while an unmet postcondition comes back as text in `failure`, kept apart from
 * signals raised by the check itself.
 */
#include "tree/contracts.h"

#include <mutex>
#include <shared_mutex>
#include <variant>

#include "tree/eval_kinds.h"
#include "parser/ast.h"

namespace vemo {
namespace {

// The text of a prose contract (a plain string literal), or null for an expression.
const std::string* prose_text(const Expr& e) {
  const auto* lit = std::get_if<ExprKind::Literal>(&e.kind);
  if (!lit) return nullptr;
  const auto* s = std::get_if<Literal::String>(&lit->value);
  return s ? &s->value : nullptr;
}

Signal wrap_contract_error(Signal s, const char* prefix) {
  if (s.is_error()) s.err().message = prefix + s.err().message;
  return s;
}

}  // namespace

Signal wrap_requires_error(Signal s) { return wrap_contract_error(std::move(s), "@requires error: "); }
Signal wrap_ensures_error(Signal s) { return wrap_contract_error(std::move(s), "@ensures error: "); }

std::optional<Signal> check_requires(Evaluator& ev, const std::vector<FnAttr>& attrs) {
  for (const FnAttr& attr : attrs) {
    const auto* req = std::get_if<FnAttr::Requires>(&attr);
    if (!req) continue;
    if (const std::string* text = prose_text(*req->expr)) {
      auto ok = check_prose_contract(ContractKind::Requires, *text, *ev.scope, Value());
      if (!ok) return error_outcome(std::move(ok).error());
      if (!ok.value()) return error_outcome("Precondition failed (@requires): " + *text);
      continue;
    }
    Outcome o = eval_expr_result(ev, *req->expr);
    // Takes in any signal, not just errors: the wrapper prefixes an error's message and hands the
    // rest on.
    if (!o.is_value()) return wrap_requires_error(o.take_signal());
    if (!is_truthy(o.value())) return error_outcome("Precondition failed (@requires)");
  }
  return std::nullopt;
}

EnsuresCheck check_ensures(Evaluator& ev, const std::vector<FnAttr>& attrs, const Value& result) {
  for (const FnAttr& attr : attrs) {
    const auto* ens = std::get_if<FnAttr::Ensures>(&attr);
    if (!ens) continue;
    if (const std::string* text = prose_text(*ens->expr)) {
      auto ok = check_prose_contract(ContractKind::Ensures, *text, *ev.scope, result);
      if (!ok) return {std::nullopt, error_outcome(std::move(ok).error())};
      if (!ok.value()) return {"Postcondition failed (@ensures): " + *text, std::nullopt};
      continue;
    }
    // `result` is bound in a fresh child scope for each expression, so the callee's own scope
    // isn't written to.
    EnvRef scope = new_child_env(ev.scope);
    {
      std::unique_lock lock(scope->lock);
      define_mutable(*scope, "result", result);
    }
    // The swap ends with the lambda, so the callee's scope is back before the next attribute
    // builds its child from `ev.scope`.
    Outcome o = [&] {
      ScopeSwap swap(ev, std::move(scope));
      return eval_expr_result(ev, *ens->expr);
    }();
    if (!o.is_value()) return {std::nullopt, wrap_ensures_error(o.take_signal())};
    if (!is_truthy(o.value())) return {"Postcondition failed (@ensures)", std::nullopt};
  }
  return {};
}

}  // namespace vemo
