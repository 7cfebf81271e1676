// The path of an `ai` expression, chosen once for both engines.
#include "ai/eval_ai.h"

#include "ai/ai_tools.h"
#include "runtime/ai/ai_model.h"
#include "runtime/ai/ai_typed.h"

namespace vemo {
namespace {

Outcome from_expected(Expected<Value> r) {
  if (!r) return error_outcome(std::move(r).error());
  return std::move(r).value();
}

}  // namespace

Outcome eval_ai(const AiSite& site, const AiForm& form, AiOperands&& ops, const std::optional<std::string>& feedback) {
  const TypeAnn* type = form.type;
  // The tests run in order of precedence: images win over a session, a session over tools, tools
  // over a stream and a stream over votes. The paths that return before the schema text is built
  // get the bare prompt and the type.
  if (ops.images) return ai_with_images(site, ops.prompt, type, *ops.images);
  if (ops.session) return ai_with_session(site, ops.prompt, type, *ops.session, form.line, form.col);
  // emplace() engages an empty list for ai_using_tools to fill, so the test below then sends the
  // expression to the tool loop. An outcome that is not a value ends it here.
  if (!ops.tools && form.tools) {
    Outcome r = ai_using_tools(site.scope, *form.tools, ops.tools.emplace());
    if (!r.is_value()) return r;
  }
  if (ops.tools) return ai_tool_loop(site, ops.prompt, type, std::move(*ops.tools), form.line, form.col);
  const std::string& base_prompt = ops.prompt;
  std::string full_prompt = base_prompt;
  if (type) full_prompt += "\n\nRespond with ONLY valid JSON. Schema: " + type_json_schema(*site.scope, *type, 0);
  if (form.stream) return ai_streamed_result(site, full_prompt, base_prompt, type, form.line, form.col);
  if (form.votes > 1) {
    // One after the other, never from the cache; the first failure ends the expression.
    std::vector<Value> answers;
    answers.reserve(form.votes);
    for (uint32_t i = 0; i < form.votes; ++i) {
      // A vote passes no feedback, even when the caller gave some; only the single call below
      // carries it.
      auto r = ai_typed_call(base_prompt, full_prompt, type, std::nullopt, form.line, form.col, *site.scope, false);
      if (!r) return error_outcome(std::move(r).error());
      answers.push_back(std::move(r).value());
    }
    return majority_vote(answers);
  }
  return from_expected(
      ai_typed_call(base_prompt, full_prompt, type, feedback, form.line, form.col, *site.scope, true));
}

}  // namespace vemo
