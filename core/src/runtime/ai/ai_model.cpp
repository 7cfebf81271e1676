/*
 * Renders prompt and input values as text, answers for the mock by echoing the prompt, and picks a
 * majority by comparing each vote with the distinct values met so far.
 */
#include "runtime/ai/ai_model.h"

#include "runtime/ai/ai_hooks.h"
#include "runtime/value_compare.h"
#include "runtime/value_text.h"

namespace vemo {
namespace {

std::string text_of(const Value& v) { return v.is_string() ? std::string(v.as_string()) : display_value(v); }

bool same_vote(const Value& a, const Value& b) {
  // Int 1 and Float 1.0 share a row because the Int is widened to double before the comparison.
  if (a.is_int() && b.is_float()) return static_cast<double>(a.as_int()) == b.as_float();
  if (a.is_float() && b.is_int()) return a.as_float() == static_cast<double>(b.as_int());
  return values_equal(a, b);
}

}  // namespace

std::string ai_prompt_text(const Value& prompt, const std::optional<Value>& input) {
  std::string text = text_of(prompt);
  if (input) text += "\n\nInput:\n" + text_of(*input);
  return text;
}

std::string ai_mock_text(std::string_view prompt) { return "[AI Mock] " + std::string(prompt); }

Value majority_vote(const std::vector<Value>& values) {
  std::vector<std::pair<const Value*, size_t>> table;
  for (const Value& v : values) {
    bool seen = false;
    for (auto& [first, count] : table) {
      if (same_vote(*first, v)) {
        ++count;
        seen = true;
        break;
      }
    }
    if (!seen) table.emplace_back(&v, 1);
  }
  const Value* best = nullptr;
  size_t best_count = 0;
  for (const auto& [first, count] : table) {
    // With >= a later row wins a tie: votes 1, 2, 2, 1 give both rows a count of 2, and 2 wins
    // because its first vote came later.
    if (count >= best_count) {
      best = first;
      best_count = count;
    }
  }
  return best ? *best : Value();
}

}  // namespace vemo
