/*
 * Builds the single export chat, which sends one prompt to the configured AI provider and returns
 * the reply as a string. The request map is checked first; then a mock answer or ai_call produces
 * the result, and a failure of ai_call is prefixed so a script can tell where it came from.
 */
#include "llm/llm_module.h"

#include "runtime/ai/ai_hooks.h"
#include "native/exports.h"
#include "parser/ast_debug.h"

namespace vemo {
namespace {

// A member of another type counts as absent, so {user: 1} gives an empty prompt rather than an
// error.
std::optional<std::string> string_member(const ValueMap& request, std::string_view name) {
  const Value* v = request.find(name);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->as_string());
}

// Without a provider the answer echoes what it was given, so scripts run offline.
std::string mock_answer(const std::optional<std::string>& system, const std::string& user) {
  std::string out = "[LLM Mock] System: ";
  if (system) {
    out += "Some(";
    debug_quoted(out, *system);
    out += ')';
  } else {
    out += "None";
  }
  out += ", User: ";
  out += user;
  return out;
}

Expected<Value> chat(NativeCall& call) {
  auto request_arg = call.map(0, "a map with user (and optional system/model) fields");
  if (!request_arg) return ErrorText{std::move(request_arg).error()};
  const ValueMap& request = **request_arg;
  std::string user = string_member(request, "user").value_or("");
  std::optional<std::string> system = string_member(request, "system");
  std::optional<std::string> model = string_member(request, "model");
  // The mock returns before ai_call, so it uses up none of the call budget.
  if (!ai_provider_answers()) return Value::string(mock_answer(system, user));
  auto answer = ai_call("std.llm.chat", system, user, model);
  if (!answer) return error_text("LLM call failed: " + std::move(answer).error());
  return Value::string(std::move(answer).value());
}

}  // namespace

void module_init_llm(ValueMap& exports) {
  ExportBuilder llm(exports, "llm");
  llm.function("chat", 1, chat);
}

}  // namespace vemo
