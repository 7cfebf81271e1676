// Reading the parameters of requests and notifications: a wrong shape is the client's
// error and is answered as invalid parameters, before any handler runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/expected.h"
#include "support/json_tree.h"

namespace vemo::lsp {

struct TextPosition {
  std::string uri;
  uint32_t line = 0;
  uint32_t character = 0;
};

// The member `name` of `object` as a string; an error naming `where` when it is missing
// or of another type.
Expected<std::string> string_member(const JsonValue& object, std::string_view name, std::string_view where);
// A non-negative integer that fits 32 bits.
Expected<uint32_t> uint_member(const JsonValue& object, std::string_view name, std::string_view where);
// An integer version when present; an error when present with another type.
Expected<std::optional<int64_t>> optional_int_member(const JsonValue& object, std::string_view name,
                                                     std::string_view where);

// params.textDocument.uri as the URL Standard serialises it; an error when it is no URI.
Expected<std::string> document_uri(const JsonValue& params);
// params.textDocument.uri and params.position.
Expected<TextPosition> text_position(const JsonValue& params);

}  // namespace vemo::lsp
