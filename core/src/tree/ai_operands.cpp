// An `ai` expression on the tree-walker: its capability is asked for and its operands
// evaluated here, in the tree-walker's order; the path it then takes is chosen in ai/.
#include "ai/eval_ai.h"
#include "runtime/ai/ai_model.h"
#include "runtime/caps.h"
#include "tree/eval_kinds.h"

namespace vemo {

Outcome eval_ai_node(Evaluator& ev, const Expr& expr, const ExprKind::Ai& node, std::optional<Value> input,
                     const std::optional<std::string>& feedback) {
  if (auto allowed = check_capability(kAiUse); !allowed.ok()) return error_outcome(std::move(allowed).error());
  VEMO_TRY(prompt, eval_expr_result(ev, *node.prompt));
  AiOperands ops{ai_prompt_text(prompt, input), std::nullopt, std::nullopt, std::nullopt};
  if (node.images) {
    VEMO_TRY(images, eval_expr_result(ev, *node.images));
    ops.images = std::move(images);
  } else if (node.session) {
    VEMO_TRY(session, eval_expr_result(ev, *node.session));
    ops.session = std::move(session);
  }
  const AiForm form{node.type_ann.get(), node.tools.get(), node.votes, node.stream, expr.span.line, expr.span.col};
  Outcome o = eval_ai(AiSite{ev.scope, ev.cancel_token, ev.in_task, ev.file}, form, std::move(ops), feedback);
  if (!o.is_value()) [[unlikely]] put_calls_before(ev, o.signal());
  return o;
}

}  // namespace vemo
