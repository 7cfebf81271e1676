// `ai` expressions on the tree-walker.
#include "interpreter/ai_hooks.h"
#include "interpreter/eval_kinds.h"

namespace vemo {

Outcome eval_ai_expr(Evaluator&, const ExprKind::Ai&, std::optional<Value>, std::optional<std::string>, uint32_t,
                     uint32_t) {
  return error_outcome(ai_unavailable_text());
}

}  // namespace vemo
