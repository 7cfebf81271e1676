// An `ai` expression after its operands, for both engines: each evaluates the operands
// in its own way (the tree-walker from the syntax tree, the machine off its stack), then
// hands them here, where the path the expression takes is chosen once. Each path
// answers with a value or the error that ends the expression.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/engine_calls.h"
#include "runtime/environment.h"
#include "runtime/outcome.h"
#include "runtime/thread_state.h"
#include "parser/ast.h"

namespace vemo {

// Where an `ai` expression runs: the scope its types are read in and its tools called
// from, the cancellation token and task flag of the code running it, and the file it
// lies in, which names its tool calls' frames.
struct AiSite {
  const EnvRef& scope;
  const CancelToken& cancel_token;
  bool in_task;
  const SourceFileRef& file;

  CallContext call() const { return CallContext{scope, cancel_token, in_task}; }
};

// What the expression says beside its operands.
struct AiForm {
  const TypeAnn* type;
  const Expr* tools;  // the `using` operand, read here when the engine left it unresolved
  uint32_t votes;
  bool stream;
  uint32_t line;
  uint32_t col;
};

// The operands the engine evaluated: the prompt text (the piped input already folded
// in) and, as the expression has them, the session, the images or the tools resolved to
// (name, function) pairs in list order.
struct AiOperands {
  std::string prompt;
  std::optional<Value> session;
  std::optional<Value> images;
  std::optional<std::vector<std::pair<std::string, Value>>> tools;
};

// The expression's one choice of path: images, a session, tools, a stream, votes or
// one call, with `feedback` as the failure of a previous attempt when a postcondition
// sends the call back.
Outcome eval_ai(const AiSite& site, const AiForm& form, AiOperands&& ops, const std::optional<std::string>& feedback);

// `ai ... on images`.
Outcome ai_with_images(const AiSite& site, const std::string& prompt, const TypeAnn* type, const Value& images);
// `ai ... with session`.
Outcome ai_with_session(const AiSite& site, const std::string& prompt, const TypeAnn* type, const Value& session,
                        uint32_t line, uint32_t col);
// `ai ... using [tools]`, the tools resolved to (name, function) pairs in list order.
Outcome ai_tool_loop(const AiSite& site, const std::string& prompt, const TypeAnn* type,
                     std::vector<std::pair<std::string, Value>> tools, uint32_t line, uint32_t col);

// A streamed `ai` expression: `full_prompt` is sent, `base_prompt` traced; the value is
// the stream, at once.
Outcome ai_streamed_result(const AiSite& site, const std::string& full_prompt, const std::string& base_prompt,
                           const TypeAnn* type, uint32_t line, uint32_t col);

}  // namespace vemo
