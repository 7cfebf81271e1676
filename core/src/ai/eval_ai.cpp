// `ai` expressions on the tree-walker, and the part of their evaluation that the
// machine's AiCall shares.
#include "ai/eval_ai.h"

#include "runtime/ai/ai_model.h"
#include "ai/ai_stream.h"
#include "ai/ai_tools.h"
#include "runtime/ai/ai_typed.h"
#include "runtime/caps.h"
#include "tree/eval_kinds.h"

namespace vemo {
namespace {

Outcome from_expected(Expected<Value> r) {
  if (!r) return error_outcome(std::move(r).error());
  return std::move(r).value();
}

}  // namespace

Outcome eval_ai_after_prompt(Evaluator& ev, const std::string& base_prompt, const TypeAnn* type, const Expr* tools,
                             bool stream, uint32_t votes, const std::optional<std::string>& feedback, uint32_t line,
                             uint32_t col) {
  if (tools) {
    std::vector<std::pair<std::string, Value>> resolved;
    Outcome r = ai_using_tools(ev, *tools, resolved);
    if (!r.is_value()) return r;
    return ai_tool_loop(ev, base_prompt, type, std::move(resolved), line, col);
  }
  std::string full_prompt = base_prompt;
  if (type) full_prompt += "\n\nRespond with ONLY valid JSON. Schema: " + type_json_schema(*ev.scope, *type, 0);
  if (stream) return ai_streamed_result(ev, full_prompt, base_prompt, type, line, col);
  if (votes > 1) {
    // One after the other, never from the cache; the first failure ends the expression.
    std::vector<Value> answers;
    answers.reserve(votes);
    for (uint32_t i = 0; i < votes; ++i) {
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
  if (auto allowed = check_capability(kAiUse); !allowed.ok()) return error_outcome(std::move(allowed).error());
  VEMO_TRY(prompt, eval_expr_result(ev, *node.prompt));
  const std::string base = ai_prompt_text(prompt, input);
  const TypeAnn* type = node.type_ann.get();
  if (node.images) {
    VEMO_TRY(images, eval_expr_result(ev, *node.images));
    return ai_with_images(ev, base, type, images);
  }
  if (node.session) {
    VEMO_TRY(session, eval_expr_result(ev, *node.session));
    return ai_with_session(ev, base, type, session, line, col);
  }
  return eval_ai_after_prompt(ev, base, type, node.tools.get(), node.stream, node.votes, feedback, line, col);
}

}  // namespace vemo
