// The entries of `ai` evaluation that both engines reach: the tree-walker from its `ai`
// expressions, the machine's AiCall through its bridge, each with operands it has
// already evaluated. Each answers with a value or the error that ends the expression.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tree/evaluator.h"
#include "parser/ast.h"

namespace vemo {

// `ai ... on images`.
Outcome ai_with_images(Evaluator& ev, const std::string& prompt, const TypeAnn* type, const Value& images);
// `ai ... with session`.
Outcome ai_with_session(Evaluator& ev, const std::string& prompt, const TypeAnn* type, const Value& session,
                        uint32_t line, uint32_t col);
// `ai ... using [tools]`, the tools resolved to (name, function) pairs in list order.
Outcome ai_tool_loop(Evaluator& ev, const std::string& prompt, const TypeAnn* type,
                     std::vector<std::pair<std::string, Value>> tools, uint32_t line, uint32_t col);

// A streamed `ai` expression: `full_prompt` is sent, `base_prompt` traced; the value is
// the stream, at once.
Outcome ai_streamed_result(Evaluator& ev, const std::string& full_prompt, const std::string& base_prompt,
                           const TypeAnn* type, uint32_t line, uint32_t col);

// An `ai` expression: `input` is the piped value of `x |> ai ...`, `feedback` the
// failure of a previous attempt when a postcondition sends the call back.
Outcome eval_ai_expr(Evaluator& ev, const ExprKind::Ai& node, std::optional<Value> input,
                     std::optional<std::string> feedback, uint32_t line, uint32_t col);

// Everything after the prompt of an `ai` expression without images or a session: the
// `using` operand when there is one (resolved in `ev`'s scope), else a streamed result,
// votes or one call, with `feedback` as the previous attempt's failure.
Outcome eval_ai_after_prompt(Evaluator& ev, const std::string& base_prompt, const TypeAnn* type,
                             const Expr* tools, bool stream, uint32_t votes,
                             const std::optional<std::string>& feedback, uint32_t line, uint32_t col);

}  // namespace vemo
