// Typed fields of the project files read off a JSON cursor, with the reader's messages
// for values of the wrong type, repeated fields and missing ones.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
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

// The members of an object read by name: `read_field(i)` reads the value of the field
// named `names[i]`; members of other names are skipped, a field given twice is refused.
// The result has bit i set for each field present.
template <class ReadField>
Expected<uint64_t> read_named_fields(JsonCursor& c, std::span<const std::string_view> names, ReadField read_field) {
  auto opened = c.open();
  if (!opened) return ErrorText{std::move(opened).error()};
  uint64_t seen = 0;
  std::string key;
  for (bool first = true;; first = false) {
    auto more = c.next_key(first, key);
    if (!more) return ErrorText{std::move(more).error()};
    if (!*more) return seen;
    size_t field = 0;
    while (field < names.size() && names[field] != key) ++field;
    if (field == names.size()) {
      auto skipped = c.skip_value();
      if (!skipped) return ErrorText{std::move(skipped).error()};
      continue;
    }
    if (seen & (uint64_t{1} << field)) return duplicate_field(c, key);
    seen |= uint64_t{1} << field;
    auto read = read_field(field);
    if (!read) return ErrorText{std::move(read).error()};
  }
}

// An object read as a map: `read_member(name)` reads the value under each name, in order.
template <class ReadMember>
Expected<bool> read_json_map(JsonCursor& c, ReadMember read_member) {
  auto kind = c.peek();
  if (!kind) return ErrorText{std::move(kind).error()};
  if (*kind != JsonKind::Object) return c.invalid_type(*kind, "a map");
  auto opened = c.open();
  if (!opened) return opened;
  std::string name;
  for (bool first = true;; first = false) {
    auto more = c.next_key(first, name);
    if (!more) return more;
    if (!*more) return true;
    auto read = read_member(std::move(name));
    if (!read) return read;
  }
}

}  // namespace vemo
