#include "runtime/prose_contracts.h"

#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "runtime/ai/ai_hooks.h"
#include "runtime/caps.h"
#include "runtime/value_text.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// Whether the model confirmed the contract: the trimmed answer starts with "true" in
// any letter case. A failed call gives its error text.
Expected<bool> judge_prose(const std::string& prompt) {
  auto answer = ai_call("contract", std::nullopt, prompt, std::nullopt);
  if (!answer) return error_text(std::move(answer).error());
  std::u32string chars = decode_utf8(answer.value());
  size_t i = 0;
  while (i < chars.size() && is_unicode_whitespace(chars[i])) ++i;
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
    std::shared_lock lock(scope.lock);
    bindings = collect_bindings(scope);
  }
  std::string lines;
  for (const auto& [name, value] : bindings) {
    if (name.starts_with("__")) continue;
    if (!lines.empty()) lines += '\n';
    lines += "  " + name + ": " + display_value(value);
  }
  return "Verify this precondition holds. Answer ONLY 'true' or 'false'.\n\nValues:\n" + lines +
         "\nContract: " + contract;
}

}  // namespace

Expected<bool> check_prose_contract(ContractKind kind, const std::string& contract, Environment& scope,
                                    const Value& result) {
  // A sentence is judged by the model, so a package needs the network for it as for `ai`,
  // whether or not a provider happens to be configured.
  const bool precondition = kind == ContractKind::Requires;
  if (auto allowed = check_capability("net", precondition ? "prose `@requires`" : "prose `@ensures`"); !allowed)
    return error_text(std::move(allowed).error());
  if (!ai_provider_answers()) return true;
  if (precondition) return judge_prose(requires_prompt(scope, contract));
  return judge_prose("Verify this value satisfies the contract. Answer ONLY 'true' or 'false'.\n\nValue: " +
                     display_value(result) + "\nContract: " + contract);
}

}  // namespace vemo
