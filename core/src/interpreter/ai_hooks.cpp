/*
 * Holds the one provider table of the process and forwards AI requests to its functions. Each
 * entry point loads the table, checks the function it needs and has its own answer when that is
 * missing: false, an error text or no value.
 */
#include "interpreter/ai_hooks.h"

#include <atomic>
#include <limits>

#include "support/env.h"

namespace vemo {
namespace {
// Only the pointer is kept, so the table must outlive its use.
std::atomic<const AiProviderTable*> g_table{nullptr};
}  // namespace

// The release store pairs with the acquire loads, so a thread that sees the pointer also sees the
// table's contents.
void install_ai_provider_table(const AiProviderTable* table) { g_table.store(table, std::memory_order_release); }

bool ai_is_configured() {
  const AiProviderTable* t = g_table.load(std::memory_order_acquire);
  return t && t->is_configured && t->is_configured();
}

Expected<std::string> ai_call(std::string_view label, const std::optional<std::string>& system,
                              std::string_view prompt, const std::optional<std::string>& model) {
  const AiProviderTable* t = g_table.load(std::memory_order_acquire);
  if (!t || !t->call) return error_text("No AI provider is configured");
  return t->call(label, system, prompt, model);
}

std::optional<Expected<std::vector<float>>> ai_embed(std::string_view text) {
  const AiProviderTable* t = g_table.load(std::memory_order_acquire);
  if (!t || !t->embed) return std::nullopt;
  return t->embed(text);
}

uint32_t ai_max_retries() {
  auto text = env_get("VEMO_AI_MAX_RETRIES");
  if (!text || !*text) return 3;
  auto v = parse_unsigned_decimal(**text);
  // 4294967296 no longer fits and gives 3, the same as text that does not parse.
  if (!v || *v > std::numeric_limits<uint32_t>::max()) return 3;
  return static_cast<uint32_t>(*v);
}

std::string ai_unavailable_text() { return "`ai` expressions need the AI integration, which is not available yet"; }

}  // namespace vemo
