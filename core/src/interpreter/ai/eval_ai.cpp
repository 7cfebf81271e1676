// `ai` expressions on the tree-walker, and the part of their evaluation that the
// machine's AiCall shares.
#include "interpreter/ai/eval_ai.h"

#include "interpreter/ai/ai_model.h"
#include "interpreter/ai/ai_typed.h"
#include "interpreter/caps.h"
#include "interpreter/eval_kinds.h"

namespace vemo {
namespace {

constexpr const char* kUsingNeedsNames = "ai `using` needs a list of function names, e.g. using [weather, docs]";

// The `using` operand as (name, function) pairs: a list literal of bare names, each bound
// in the current scope.
Outcome resolve_tools(Evaluator& ev, const Expr& tools, std::vector<std::pair<std::string, Value>>& out) {
  const auto* list = std::get_if<ExprKind::List>(&tools.kind);
  if (!list) return error_outcome(kUsingNeedsNames);
  for (const ExprPtr& item : list->items) {
    const auto* id = std::get_if<ExprKind::Identifier>(&item->kind);
    if (!id) return error_outcome(kUsingNeedsNames);
    std::optional<Value> fn = get_variable(*ev.scope, id->name);
    if (!fn) return error_outcome("ai tool '" + id->name + "' is not defined");
    out.emplace_back(id->name, std::move(*fn));
  }
  // The default value carries nothing; it only makes is_value() true for the caller.
  return Value();
}

Outcome from_expected(Expected<Value> r) {
  if (!r) return error_outcome(std::move(r).error());
  return std::move(r).value();
}

}  // namespace

Outcome ai_with_images(Evaluator&, const std::string&, const TypeAnn*, const Value&) {
  return error_outcome(ai_form_unavailable_text("images (`on`)"));
}

Outcome ai_with_session(Evaluator&, const std::string&, const TypeAnn*, const Value&, uint32_t, uint32_t) {
  return error_outcome(ai_form_unavailable_text("sessions (`with`)"));
}

Outcome ai_tool_loop(Evaluator&, const std::string&, const TypeAnn*, std::vector<std::pair<std::string, Value>>,
                     uint32_t, uint32_t) {
  return error_outcome(ai_form_unavailable_text("tools (`using`)"));
}

Outcome ai_streamed_result(Evaluator&, const std::string&, const std::string&, const TypeAnn*, uint32_t, uint32_t) {
  return error_outcome(ai_form_unavailable_text("streamed results"));
}

// Picks one way to ask, in a fixed order: tools, then streaming, then votes, then a single call. A
// `using` operand therefore wins over the other two. Only the single call passes `feedback` on.
Outcome eval_ai_after_prompt(Evaluator& ev, const std::string& base_prompt, const TypeAnn* type, const Expr* tools,
                             bool stream, uint32_t votes, const std::optional<std::string>& feedback, uint32_t line,
                             uint32_t col) {
  if (tools) {
    std::vector<std::pair<std::string, Value>> resolved;
    Outcome r = resolve_tools(ev, *tools, resolved);
    if (!r.is_value()) return r;
    // This branch returns before the schema text is added, so the tool loop gets the bare prompt
    // and the type separately.
    return ai_tool_loop(ev, base_prompt, type, std::move(resolved), line, col);
  }
  std::string full_prompt = base_prompt;
  if (type) full_prompt += "\n\nRespond with ONLY valid JSON. Schema: " + type_json_schema(*ev.scope, *type, 0);
  if (stream) return ai_streamed_result(ev, full_prompt, base_prompt, type, line, col);
  // Votes of 0 and 1 both fall through to the single call below.
  if (votes > 1) {
    // One after the other, never from the cache; the first failure ends the expression.
    std::vector<Value> answers;
    answers.reserve(votes);
    for (uint32_t i = 0; i < votes; ++i) {
      // Each round sends the same prompt with no earlier failure attached, so no answer depends on
      // the one before it.
      auto r = ai_typed_call(base_prompt, full_prompt, type, std::nullopt, line, col, *ev.scope, false);
      if (!r) return error_outcome(std::move(r).error());
      answers.push_back(std::move(r).value());
    }
    return majority_vote(answers);
  }
  return from_expected(ai_typed_call(base_prompt, full_prompt, type, feedback, line, col, *ev.scope, true));
}

Outcome eval_ai_expr(Evaluator& ev, const ExprKind::Ai& node, std::optional<Value> input,
                     std::optional<std::string> feedback, uint32_t line, uint32_t col) {
  // The capability is checked before any operand is evaluated, so a refused `ai` runs none of the
  // script code inside its prompt.
  if (auto allowed = check_capability("net", "`ai`"); !allowed.ok()) return error_outcome(std::move(allowed).error());
  VEMO_TRY(prompt, eval_expr_result(ev, *node.prompt));
  const std::string base = ai_prompt_text(prompt, input);
  const TypeAnn* type = node.type_ann.get();
  // Images are tested before the session. When a node has both, the session operand is never
  // evaluated; with either one, the tools, stream, votes and feedback play no part.
  if (node.images) {
    VEMO_TRY(images, eval_expr_result(ev, *node.images));
    return ai_with_images(ev, base, type, images);
  }
  if (node.session) {
    VEMO_TRY(session, eval_expr_result(ev, *node.session));
    return ai_with_session(ev, base, type, session, line, col);
  }
  // A null tools pointer means there is no `using` operand.
  return eval_ai_after_prompt(ev, base, type, node.tools.get(), node.stream, node.votes, feedback, line, col);
}

}  // namespace vemo
