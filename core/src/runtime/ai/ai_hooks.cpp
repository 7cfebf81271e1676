/*
 * Connects the runtime to AI provider functions installed while it runs, and takes a call from the
 * budget check to its trace record. The hook table and the image hook sit in atomic pointers, so
 * readers need no lock. Where the table or a function in it is absent, callers get a fallback:
 * placeholder labels, an error text or an empty optional. The call count and the mock warning flag
 * are shared by the whole process.
 */
#include "runtime/ai/ai_hooks.h"

#include <atomic>
#include <cstdio>
#include <limits>
#include <mutex>

#include "runtime/ai/ai_trace.h"
#include "runtime/outcome.h"
#include "runtime/value.h"
#include "support/env.h"
#include "support/utf8.h"

namespace vemo {
namespace {

std::atomic<const AiProviderHooks*> g_hooks{nullptr};
std::atomic<AiImageHook> g_image_hook{nullptr};
std::atomic<uint64_t> AI_CALL_COUNT{0};
std::atomic<bool> g_mock_warned{false};

}  // namespace

// An unset variable, a failed read and text that is not valid UTF-8 all give none, so callers fall
// back to their defaults.
std::optional<std::string> ai_env_setting(const std::string& name) {
  auto text = env_get(name);
  if (!text.ok() || !*text || !utf8_valid(**text)) return std::nullopt;
  return **text;
}

std::string_view ai_provider_label(AiProvider p) {
  switch (p) {
    case AiProvider::OpenAI: return "openai";
    case AiProvider::Anthropic: return "anthropic";
    case AiProvider::Ollama: return "ollama";
  }
  return "openai";
}

std::string_view ai_provider_display_name(AiProvider p) {
  switch (p) {
    case AiProvider::OpenAI: return "OpenAI";
    case AiProvider::Anthropic: return "Anthropic";
    case AiProvider::Ollama: return "Ollama";
  }
  return "OpenAI";
}

// The first table installed stays, and later calls change nothing. It is copied into static
// storage, so the caller's own need not outlive the call.
void set_ai_provider_hooks(const AiProviderHooks& hooks) {
  static std::mutex setting;
  static AiProviderHooks installed;
  std::lock_guard guard(setting);
  // Tested under the lock, so two first callers cannot both write `installed`.
  if (g_hooks.load(std::memory_order_acquire)) return;
  installed = hooks;
  // Stored after the copy is complete. The release pairs with the acquire in ai_provider_hooks(),
  // so a thread that sees the pointer also sees a filled table.
  g_hooks.store(&installed, std::memory_order_release);
}

const AiProviderHooks* ai_provider_hooks() { return g_hooks.load(std::memory_order_acquire); }

// Keeps the pointer itself and no copy, so the table must live as long as it is in use. Null
// removes the table, after which set_ai_provider_hooks can install one again.
void replace_ai_provider_hooks_for_testing(const AiProviderHooks* hooks) {
  g_hooks.store(hooks, std::memory_order_release);
}

void set_image_hook(AiImageHook hook) {
  AiImageHook none = nullptr;
  // Succeeds only while no hook is set, so the first one stays.
  g_image_hook.compare_exchange_strong(none, hook, std::memory_order_acq_rel);
}

AiImageHook ai_image_hook() { return g_image_hook.load(std::memory_order_acquire); }

void replace_image_hook_for_testing(AiImageHook hook) { g_image_hook.store(hook, std::memory_order_release); }

bool ai_is_configured() {
  const AiProviderHooks* t = ai_provider_hooks();
  return t && t->ai_is_configured && t->ai_is_configured();
}

bool ai_provider_answers() {
  if (ai_is_configured()) return true;
  const AiProviderHooks* t = ai_provider_hooks();
  // Reading the flag first avoids asking for a reason once the warning was given. It is only a
  // shortcut: the exchange in warn_mock_answers decides which thread prints.
  if (t && t->ai_unusable_reason && !g_mock_warned.load(std::memory_order_relaxed)) {
    if (auto reason = t->ai_unusable_reason()) warn_mock_answers(*reason);
  }
  return false;
}

void warn_mock_answers(std::string_view reason) {
  // The exchange returns the former value, so of several threads arriving together one goes on to
  // print.
  if (g_mock_warned.exchange(true, std::memory_order_relaxed)) return;
  std::string line = "warning: " + std::string(reason);
  // A reason that already ends in a full stop gets just a space, so the stop is not doubled.
  line += reason.ends_with('.') ? " " : ". ";
  line += "The mock provider answers instead.\n";
  // One write, so that the line never interleaves with another thread's output.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void reset_mock_warning_for_testing() { g_mock_warned.store(false, std::memory_order_relaxed); }

Expected<bool> ai_call_budget() {
  // Every check counts, also one that fails and also when no budget is set.
  uint64_t n = AI_CALL_COUNT.fetch_add(1, std::memory_order_relaxed) + 1;
  auto text = ai_env_setting("VEMO_AI_MAX_CALLS");
  if (!text) return true;
  auto max = parse_unsigned_decimal(*text);
  // Text that is no number, and 0, both mean no limit. With a maximum of 2 the first two checks
  // pass, and the third has n = 3 and fails.
  if (!max || *max == 0 || n <= *max) return true;
  // Integer values are signed, so a count beyond the signed 64-bit range is held at its maximum
  // instead of turning negative.
  auto as_int = [](uint64_t v) {
    return Value::integer(v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                              ? std::numeric_limits<int64_t>::max()
                              : static_cast<int64_t>(v));
  };
  return error_text(make_error_value(
      "budget",
      "AI call budget exceeded: " + std::to_string(n) + " calls made, VEMO_AI_MAX_CALLS=" + std::to_string(*max),
      {{"calls", as_int(n)}, {"max", as_int(*max)}}));
}

uint32_t ai_max_retries() {
  auto text = ai_env_setting("VEMO_AI_MAX_RETRIES");
  if (!text) return 3;
  auto v = parse_unsigned_decimal(*text);
  // A number too large for 32 bits falls back to 3 like unreadable text, while 0 is kept and
  // returned.
  if (!v || *v > std::numeric_limits<uint32_t>::max()) return 3;
  return static_cast<uint32_t>(*v);
}

std::string ai_no_provider_table_text() {
  return "live AI providers are not compiled into this build (vemo-std feature 'net')";
}

// The labels serve the trace record. No table at all reads as the mock, while a table that cannot
// resolve its configuration gives question marks.
AiLabels ai_call_labels() {
  const AiProviderHooks* t = ai_provider_hooks();
  if (!t) return {"openai", "mock"};
  if (!t->ai_resolve_config) return {"?", "?"};
  auto config = t->ai_resolve_config();
  if (!config) return {"?", "?"};
  return {std::string(ai_provider_label(config->provider)), std::move(config->model)};
}

Expected<std::string> ai_call(std::string_view site, const std::optional<std::string>& system, std::string_view prompt,
                              const std::optional<std::string>& model) {
  // A call over budget returns here, before it takes a trace id, so it leaves no trace record.
  if (auto allowed = ai_call_budget(); !allowed) return error_text(std::move(allowed).error());
  // Started before the labels are resolved, so the latency includes that work as well as the
  // provider's reply.
  auto start = AiClock::now();
  AiTraceRecord record;
  record.id = next_ai_trace_id();
  AiLabels labels = ai_call_labels();
  record.provider = std::move(labels.provider);
  record.model = model ? *model : std::move(labels.model);
  const AiProviderHooks* t = ai_provider_hooks();
  // A missing hook becomes an ordinary failed reply, so it is traced and returned like a
  // provider's own failure.
  Expected<std::string> reply = t && t->ai_complete_with_model ? t->ai_complete_with_model(system, prompt, model)
                                                              : Expected<std::string>(error_text(ai_no_provider_table_text()));
  // The site prefix goes into the trace only; the provider was given the bare prompt.
  record.prompt = "[" + std::string(site) + "] " + std::string(prompt);
  record.latency_ms = ai_latency_ms(start);
  record.ok = reply.ok();
  if (reply.ok()) {
    record.response = *reply;
  } else {
    record.failure = reply.error();
  }
  ai_trace(record);
  return reply;
}

// An empty optional means there is no embedding hook, which callers can tell apart from a hook
// that ran and failed.
std::optional<Expected<std::vector<float>>> ai_embed(std::string_view text) {
  const AiProviderHooks* t = ai_provider_hooks();
  if (!t || !t->ai_embed) return std::nullopt;
  return t->ai_embed(text);
}

}  // namespace vemo
