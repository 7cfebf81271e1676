/*
 * Reads strings, nullable strings and lists of strings off a `JsonCursor`. Each reader peeks at
 * the kind first, so a wrong type gets its own message, and hands the cursor's other errors on
 * unchanged; the nullable and list readers take their text through `read_json_string`.
 */
#include "project/json_fields.h"

namespace vemo {

Expected<std::string> read_json_string(JsonCursor& c) {
  auto kind = c.peek();
  if (!kind) return ErrorText{std::move(kind).error()};
  if (*kind != JsonKind::String) return c.invalid_type(*kind, "a string");
  std::string text;
  auto read = c.read_string(text);
  if (!read) return ErrorText{std::move(read).error()};
  return text;
}

Expected<std::optional<std::string>> read_json_optional_string(JsonCursor& c) {
  auto kind = c.peek();
  if (!kind) return ErrorText{std::move(kind).error()};
  if (*kind == JsonKind::Null) {
    auto n = c.read_null();
    if (!n) return ErrorText{std::move(n).error()};
    return std::optional<std::string>();
  }
  // Null is already handled, so a number here fails as not being "a string".
  auto text = read_json_string(c);
  if (!text) return ErrorText{std::move(text).error()};
  return std::optional<std::string>(std::move(*text));
}

Expected<std::vector<std::string>> read_json_string_list(JsonCursor& c) {
  auto kind = c.peek();
  if (!kind) return ErrorText{std::move(kind).error()};
  if (*kind != JsonKind::Array) return c.invalid_type(*kind, "a sequence");
  auto opened = c.open();
  if (!opened) return ErrorText{std::move(opened).error()};
  std::vector<std::string> items;
  for (bool first = true;; first = false) {
    auto more = c.next_element(first);
    if (!more) return ErrorText{std::move(more).error()};
    if (!*more) return items;
    // Null is no element: `["a", null]` fails, and the items read so far are dropped with it.
    auto text = read_json_string(c);
    if (!text) return ErrorText{std::move(text).error()};
    items.push_back(std::move(*text));
  }
}

}  // namespace vemo
