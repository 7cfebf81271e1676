// What every `ai` path shares: the prompt text, the mock provider's untyped answer, and
// the majority of votes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.h"
#include "runtime/value.h"

namespace vemo {

// The prompt's text (a string as it is, any other value as its display text), with the
// piped input's text after it when there is one: "{prompt}\n\nInput:\n{input}".
std::string ai_prompt_text(const Value& prompt, const std::optional<Value>& input);

// The mock provider's answer to an untyped call: "[AI Mock] {prompt}".
std::string ai_mock_text(std::string_view prompt);

// The value given most often; a tie goes to the value that appeared last. An Int and a
// Float of the same number count as one value.
Value majority_vote(const std::vector<Value>& values);

}  // namespace vemo
