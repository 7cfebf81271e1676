// Capability texts as manifests write them: a word ("net", "fs:read", "fs:write", "env",
// "exec"), and for the two fs words an optional ":<path>" scope.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/expected.h"

namespace vemo {

struct Capability {
  std::string name;
  // The path after the word and a colon, exactly as written; none means every path.
  std::optional<std::string> scope;

  bool operator==(const Capability&) const = default;
};

// One capability text as a record, or the reason it is not one.
Expected<Capability> parse_capability(std::string_view text);

// True exactly for the five capability words.
bool is_known_capability(std::string_view text);

}  // namespace vemo
