// Reading a spec map: keys of the wrong kind count as absent, and both parsing and the
// help text read them the same way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/value.h"
#include "support/expected.h"

namespace vemo {

// The String under `key`, or null when it is absent or of another kind.
const Value* spec_string(const ValueMap& spec, std::string_view key);
// The map elements of the List under `key`, in order; other elements are ignored.
std::vector<const ValueMap*> spec_maps(const ValueMap& spec, std::string_view key);
bool spec_truthy(const ValueMap& spec, std::string_view key);

// The parse result for `words`: options, args, rest, help and command.
Expected<Value> cli_parse_words(const ValueMap& spec, const std::vector<std::string>& words);
std::string cli_help_text(const ValueMap& spec);

}  // namespace vemo
