// Builtins for programs that call language models: tokens, cost, cosine, embed,
// embed_all, session and retry.
#include <array>
#include <chrono>
#include <cmath>
#include <thread>

#include "runtime/ai/ai_hooks.h"
#include "runtime/builtins/bodies.h"
#include "runtime/builtins/callbacks.h"
#include "runtime/builtins/embedding.h"
#include "runtime/builtins/tokenizer.h"
#include "runtime/caps.h"
#include "runtime/shared_cell.h"
#include "runtime/value_text.h"
#include "support/env.h"

namespace vemo {
namespace {

struct Price {
  std::string_view model;
  double input;   // per million tokens
  double output;  // per million tokens
};

// Model names are matched exactly, and the order here is the order in the unknown-model message.
// The size must follow the rows: too many rows do not compile, while too few leave zeroed entries
// with an empty name, which would be listed in that message.
constexpr std::array<Price, 15> kPrices = {{
    {"gpt-4o", 2.5, 10.0},
    {"gpt-4o-mini", 0.15, 0.6},
    {"gpt-4.1", 2.0, 8.0},
    {"gpt-4.1-mini", 0.4, 1.6},
    {"gpt-4.1-nano", 0.1, 0.4},
    {"gpt-4-turbo", 10.0, 30.0},
    {"gpt-3.5-turbo", 0.5, 1.5},
    {"o3", 2.0, 8.0},
    {"o4-mini", 1.1, 4.4},
    {"claude-opus-4", 15.0, 75.0},
    {"claude-sonnet-4", 3.0, 15.0},
    {"claude-3-5-sonnet", 3.0, 15.0},
    {"claude-3-5-haiku", 0.8, 4.0},
    {"claude-3-opus", 15.0, 75.0},
    {"claude-3-haiku", 0.25, 1.25},
}};

std::string unknown_model_text(std::string_view model) {
  std::string text = "cost: unknown model '" + std::string(model) + "'; known models: ";
  for (size_t i = 0; i < kPrices.size(); ++i) {
    if (i) text += ", ";
    text += kPrices[i].model;
  }
  return text;
}

// A token count or a price: an Int or a Float that is not negative (NaN is refused).
Expected<double> non_negative(const Value& v) {
  if (v.is(Tag::Int) && v.as_int() >= 0) return static_cast<double>(v.as_int());
  // A comparison with NaN is false, which is how NaN falls through to the error. Positive infinity
  // passes.
  if (v.is_float() && v.as_float() >= 0.0) return v.as_float();
  return error_text("cost needs non-negative token counts, got " + std::string(type_name(v)));
}

// A vector argument in single precision.
Expected<std::vector<float>> vector_arg(const BuiltinClosure& self, const Value* args, size_t argc, size_t index) {
  // The index counts from 0 but the message counts from 1, so a missing second vector reads "needs
  // at least 2". Only a real List is accepted after this; a Range is refused, unlike in
  // copy_list_arg.
  if (argc <= index) return error_text(needs_at_least_text(self.name, index + 1));
  const Value& v = args[index];
  if (!v.is(Tag::List)) return error_text(needs_type_text(self.name, "list", v));
  std::vector<float> out;
  out.reserve(v.as_list().size());
  for (const Value& x : v.as_list()) {
    if (x.is(Tag::Int)) {
      out.push_back(static_cast<float>(x.as_int()));
    } else if (x.is_float()) {
      out.push_back(static_cast<float>(x.as_float()));
    } else {
      return error_text("cosine: vector elements must be numbers, got " + std::string(type_name(x)));
    }
  }
  return out;
}

Value vector_value(const std::vector<float>& v) {
  std::vector<Value> items;
  items.reserve(v.size());
  for (float x : v) items.push_back(Value::floating(static_cast<double>(x)));
  return Value::list(std::move(items));
}

// There are three outcomes: no answer from the hook means the local embedding is used, a hook that
// answers with a failure ends in that error, and a hook that succeeds supplies the vector. A
// failed hook does not fall back to the local embedding, so vectors from two sources are not mixed
// silently.
Expected<Value> embed_text(std::string_view text) {
  if (auto hooked = ai_embed(text)) {
    if (!*hooked) return error_text(std::move(*hooked).error());
    return vector_value(**hooked);
  }
  return vector_value(local_text_embedding(text));
}

constexpr uint64_t kDefaultRetryBaseMs = 50;
constexpr uint64_t kMaxRetryWaitMs = 30'000;

uint64_t retry_base_ms() {
  auto text = env_get("VEMO_RETRY_BASE_MS");
  // A variable that cannot be read, is not set, or does not parse as an unsigned decimal gives the
  // default base of 50 ms.
  if (!text || !*text) return kDefaultRetryBaseMs;
  return parse_unsigned_decimal(**text).value_or(kDefaultRetryBaseMs);
}

// The wait after failed attempt `attempt` (from 0): the base doubled per attempt up to
// 2^20 times, at most 30 s.
uint64_t retry_wait_ms(uint64_t base, uint64_t attempt) {
  // Capping the exponent keeps the shift well inside 64 bits however many attempts have been made.
  uint64_t factor = uint64_t{1} << std::min<uint64_t>(attempt, 20);
  // Compares by division because base * factor could overflow for a large base. With base 50,
  // attempt 9 has factor 512 and 30000 / 512 is 58, so the wait is 25600 ms; attempt 10 has factor
  // 1024 and a quotient of 29, so the wait is the full 30000 ms.
  if (base > kMaxRetryWaitMs / factor) return kMaxRetryWaitMs;
  return std::min(base * factor, kMaxRetryWaitMs);
}

}  // namespace

Expected<Value> builtin_tokens(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  auto count = cl100k_token_count(*text);
  if (!count) return error_text(std::move(count).error());
  return Value::integer(static_cast<int64_t>(*count));
}

// Has two forms, chosen by the argument count alone. Four arguments are input tokens, output
// tokens, input price and output price; otherwise the first is a model name looked up in kPrices.
// Arguments are checked from left to right, and the model is looked up last, so a bad token count
// is reported before an unknown model.
Expected<Value> builtin_cost(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc == 4) {
    std::array<double, 4> n{};
    for (size_t i = 0; i < 4; ++i) {
      auto x = non_negative(args[i]);
      if (!x) return error_text(std::move(x).error());
      n[i] = *x;
    }
    // Prices are per million tokens: 1000 input and 500 output tokens at 2.5 and 10.0 cost 0.0025
    // + 0.005 = 0.0075.
    return Value::floating(n[0] * n[2] / 1'000'000.0 + n[1] * n[3] / 1'000'000.0);
  }
  auto model = string_arg(args, argc, 0, self.name);
  if (!model) return error_text(std::move(model).error());
  if (argc < 2) return error_text(needs_at_least_text(self.name, 2));
  auto input = non_negative(args[1]);
  if (!input) return error_text(std::move(input).error());
  if (argc < 3) return error_text(needs_at_least_text(self.name, 3));
  auto output = non_negative(args[2]);
  if (!output) return error_text(std::move(output).error());
  for (const Price& p : kPrices) {
    if (p.model == *model) return Value::floating(*input * p.input / 1'000'000.0 + *output * p.output / 1'000'000.0);
  }
  return error_text(unknown_model_text(*model));
}

// Divides the dot product by the product of the two lengths, all in single precision. For [3, 4]
// and [4, 3] the dot product is 24 and both squared lengths are 25, so the result is about 0.96.
// Inputs with no meaningful angle give 0.0 instead of an error.
Expected<Value> builtin_cosine(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto a = vector_arg(self, args, argc, 0);
  if (!a) return error_text(std::move(a).error());
  auto b = vector_arg(self, args, argc, 1);
  if (!b) return error_text(std::move(b).error());
  // The loop below indexes both vectors by the size of the first, so unequal sizes have to leave
  // here.
  if (a->empty() || a->size() != b->size()) return Value::floating(0.0);
  float dot = 0.0f, na = 0.0f, nb = 0.0f;
  for (size_t i = 0; i < a->size(); ++i) {
    float x = (*a)[i], y = (*b)[i];
    dot += x * y;
    na += x * x;
    nb += y * y;
  }
  // Prevents a division by zero. Besides all-zero vectors this catches elements so small that
  // their squares underflow, such as 1e-30.
  if (na == 0.0f || nb == 0.0f) return Value::floating(0.0);
  float r = dot / (std::sqrt(na) * std::sqrt(nb));
  // Large elements can overflow the sums to infinity, and infinity divided by infinity is NaN.
  // Elements around 1e30 take this path, since their squares exceed the float range.
  if (!std::isfinite(r)) return Value::floating(0.0);
  return Value::floating(static_cast<double>(r));
}

Expected<Value> builtin_embed(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  // Asked even when the embedding is made locally: a package's rights must not depend on
  // whether a provider happens to be configured.
  auto allowed = check_capability("net", "embed");
  if (!allowed) return error_text(std::move(allowed).error());
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  return embed_text(*text);
}

// The right is checked once, before the arguments are looked at. Vectors come back in the order of
// the items, a Range is accepted and expanded, and the first item that fails ends the call and
// discards the vectors already made.
Expected<Value> builtin_embed_all(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto allowed = check_capability("net", "embed_all");
  if (!allowed) return error_text(std::move(allowed).error());
  auto items = copy_list_arg(args, argc, 0, self.name);
  if (!items) return error_text(std::move(items).error());
  std::vector<Value> out;
  out.reserve(items->size());
  for (const Value& item : *items) {
    // Items that are not strings are embedded by their display text, whereas embed refuses them.
    auto v = item.is(Tag::String) ? embed_text(item.as_string()) : embed_text(display_value(item));
    if (!v) return v;
    out.push_back(std::move(*v));
  }
  return Value::list(std::move(out));
}

// A session is a new shared cell holding an empty list, so each call starts a separate one.
// Arguments are ignored.
Expected<Value> builtin_session(const BuiltinClosure&, Value*, size_t, const EnvRef&) {
  return make_cell(Value::list({}));
}

// Calls the function until it succeeds or the attempts run out, blocking the current thread
// between tries. With 3 attempts and a base of 50 ms, failures are followed by waits of 50 ms and
// 100 ms, and the third result is returned whatever it is.
Expected<Value> builtin_retry(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef& scope) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  // The loop stops on i + 1 == attempts, so a count of zero would not end it after the first
  // failure, and a negative count would turn into a huge unsigned one.
  if (!args[0].is(Tag::Int) || args[0].as_int() <= 0)
    return error_text("retry needs a positive attempt count as its first argument");
  auto f = sync_function_arg(args, argc, self.name);
  if (!f) return f;
  const uint64_t attempts = static_cast<uint64_t>(args[0].as_int());
  const uint64_t base = retry_base_ms();
  for (uint64_t i = 0;; ++i) {
    auto result = call_back(*f, {}, scope);
    // Tested before the wait, so the last failure is returned at once and keeps the callee's own
    // error text.
    if (result || i + 1 == attempts) return result;
    if (uint64_t wait = retry_wait_ms(base, i)) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  }
}

}  // namespace vemo
