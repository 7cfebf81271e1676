// Typed fields of the project files read off a JSON cursor, with the reader's messages
// for values of the wrong type, repeated fields and missing ones.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_text.h"

namespace vemo {

Expected<std::string> read_json_string(JsonCursor& c);
// JSON null reads as none.
Expected<std::optional<std::string>> read_json_optional_string(JsonCursor& c);
Expected<std::vector<std::string>> read_json_string_list(JsonCursor& c);

// At the repeated key.
inline ErrorText duplicate_field(const JsonCursor& c, std::string_view field) {
  return c.fail_at_key("duplicate field `" + std::string(field) + "`");
}

// At the closing brace of the record.
inline ErrorText missing_field(const JsonCursor& c, std::string_view field) {
  return c.fail_here("missing field `" + std::string(field) + "`");
}

}  // namespace vemo
