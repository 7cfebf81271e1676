/*
 * Checks a function's @requires and @ensures attributes in their listed order and stops at the
 * first one that fails. A contract written as a plain string literal is put to the AI model as a
 * prompt, and anything else is evaluated as an expression and tested for truth. The two checks
 * report differently: preconditions give one optional signal, while postconditions keep a contract
 * that did not hold apart from one that could not be evaluated.
 */
#include "interpreter/contracts.h"

#include <mutex>
#include <shared_mutex>
#include <variant>

#include "interpreter/ai/ai_hooks.h"
#include "interpreter/eval_kinds.h"
#include "interpreter/value_text.h"
#include "parser/ast.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// The text of a prose contract (a plain string literal), or null for an expression.
const std::string* prose_text(const Expr& e) {
  // The returned pointer refers into the syntax tree, so it is valid only as long as the tree is.
  const auto* lit = std::get_if<ExprKind::Literal>(&e.kind);
  if (!lit) return nullptr;
  const auto* s = std::get_if<Literal::String>(&lit->value);
  return s ? &s->value : nullptr;
}

// Whether the model confirmed the contract: the trimmed answer starts with "true" in
// any letter case. A failed call gives its error text.
Expected<bool> judge_prose(const std::string& prompt) {
  auto answer = ai_call("contract", std::nullopt, prompt, std::nullopt);
  if (!answer) return error_text(std::move(answer).error());
  std::u32string chars = decode_utf8(answer.value());
  size_t i = 0;
  while (i < chars.size() && is_unicode_whitespace(chars[i])) ++i;
  // Only the first four characters after the whitespace count: "TRUE." and "true, because"
  // confirm, while "yes" and the cut-off "tru" do not.
  static constexpr char32_t kTrue[] = U"true";
  for (size_t j = 0; j < 4; ++j, ++i) {
    if (i >= chars.size()) return false;
    char32_t c = chars[i];
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c != kTrue[j]) return false;
  }
  return true;
}

std::string requires_prompt(Environment& scope, const std::string& contract) {
  std::vector<std::pair<std::string, Value>> bindings;
  {
    // The lock is held only while the bindings are gathered. Rendering the values and asking the
    // model happen after it is released.
    std::shared_lock lock(scope.lock);
    bindings = collect_bindings(scope);
  }
  std::string lines;
  for (const auto& [name, value] : bindings) {
    // Names that start with two underscores are kept out of the prompt.
    if (name.starts_with("__")) continue;
    if (!lines.empty()) lines += '\n';
    lines += "  " + name + ": " + display_value(value);
  }
  return "Verify this precondition holds. Answer ONLY 'true' or 'false'.\n\nValues:\n" + lines +
         "\nContract: " + contract;
}

// Only errors get the prefix. Other signals, such as a cancellation, have no message to extend and
// pass through unchanged.
Signal wrap_contract_error(Signal s, const char* prefix) {
  if (s.is_error()) s.err().message = prefix + s.err().message;
  return s;
}

}  // namespace

Expected<bool> check_prose_contract(ContractKind kind, const std::string& contract, Environment& scope,
                                    const Value& result) {
  // Without a provider that answers, prose contracts count as met, so only expression contracts
  // can then fail.
  if (!ai_provider_answers()) return true;
  if (kind == ContractKind::Requires) return judge_prose(requires_prompt(scope, contract));
  return judge_prose("Verify this value satisfies the contract. Answer ONLY 'true' or 'false'.\n\nValue: " +
                     display_value(result) + "\nContract: " + contract);
}

Signal wrap_requires_error(Signal s) { return wrap_contract_error(std::move(s), "@requires error: "); }
Signal wrap_ensures_error(Signal s) { return wrap_contract_error(std::move(s), "@ensures error: "); }

// An empty result means that every precondition held.
std::optional<Signal> check_requires(Evaluator& ev, const std::vector<FnAttr>& attrs) {
  for (const FnAttr& attr : attrs) {
    const auto* req = std::get_if<FnAttr::Requires>(&attr);
    if (!req) continue;
    if (const std::string* text = prose_text(*req->expr)) {
      auto ok = check_prose_contract(ContractKind::Requires, *text, *ev.scope, Value());
      // The model call itself failed, so its error is passed on without the "Precondition failed"
      // wording.
      if (!ok) return error_outcome(std::move(ok).error());
      if (!ok.value()) return error_outcome("Precondition failed (@requires): " + *text);
      continue;
    }
    Outcome o = eval_expr_result(ev, *req->expr);
    // A signal raised while evaluating the expression is not a false contract, so it gets the
    // @requires prefix instead of the failure text.
    if (!o.is_value()) return wrap_requires_error(o.take_signal());
    if (!is_truthy(o.value())) return error_outcome("Precondition failed (@requires)");
  }
  return std::nullopt;
}

// The first member carries the text of a postcondition that did not hold, the second a signal from
// a check that could not finish. Both are empty when all of them pass.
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
    // Each expression gets its own child scope, so "result" is not defined in the function's scope
    // and hides a variable of the same name there.
    EnvRef scope = new_child_env(ev.scope);
    {
      std::unique_lock lock(scope->lock);
      define_mutable(*scope, "result", result);
    }
    // The lambda limits the scope swap to this one evaluation, so it has ended before the outcome
    // is examined.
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
