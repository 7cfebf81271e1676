/*
 * Turns loosely typed JSON into checked values for the handlers. Each reader returns either the
 * value or an error text that names the offending member, and the larger readers are built from
 * the smaller ones and pass on the first error they meet. No reader changes any state, so a
 * handler can stop on an error with nothing to undo.
 */
#include "lsp/params.h"

#include <limits>

#include "lsp/uris.h"

namespace vemo::lsp {
namespace {

// Builds texts such as "position.line must be an integer from 0 to 4294967295".
ErrorText missing(std::string_view where, std::string_view name, std::string_view what) {
  return error_text(std::string(where) + "." + std::string(name) + " must be " + std::string(what));
}

// Success is reported through `ok`, not through the returned Expected, which holds 0 on failure.
// Callers therefore have to test `ok` before using the number. An unsigned value above the int64_t
// maximum fails instead of wrapping to a negative one.
Expected<int64_t> integer_value(const JsonValue& v, bool& ok) {
  ok = true;
  if (const auto* i = std::get_if<int64_t>(&v.v)) return *i;
  if (const auto* u = std::get_if<uint64_t>(&v.v)) {
    if (*u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(*u);
  }
  ok = false;
  return int64_t{0};
}

}  // namespace

Expected<std::string> string_member(const JsonValue& object, std::string_view name, std::string_view where) {
  const JsonValue* v = object.find(name);
  const std::string* s = v ? v->as_string() : nullptr;
  if (!s) return missing(where, name, "a string");
  return *s;
}

Expected<uint32_t> uint_member(const JsonValue& object, std::string_view name, std::string_view where) {
  const JsonValue* v = object.find(name);
  bool ok = false;
  if (v) {
    auto n = integer_value(*v, ok);
    // The comparison is made in 64 bits before the cast, so 4294967296 is refused and does not
    // turn into 0.
    if (ok && *n >= 0 && *n <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(*n);
  }
  return missing(where, name, "an integer from 0 to 4294967295");
}

Expected<std::optional<int64_t>> optional_int_member(const JsonValue& object, std::string_view name,
                                                     std::string_view where) {
  const JsonValue* v = object.find(name);
  // An explicit null counts as absent.
  if (!v || v->is_null()) return std::optional<int64_t>{};
  bool ok = false;
  auto n = integer_value(*v, ok);
  if (!ok) return missing(where, name, "an integer");
  return std::optional<int64_t>{*n};
}

Expected<std::string> document_uri(const JsonValue& params) {
  const JsonValue* doc = params.find("textDocument");
  if (!doc || !doc->as_object()) return error_text("params.textDocument must be an object");
  auto uri = string_member(*doc, "uri", "textDocument");
  if (!uri) return uri;
  auto normal = read_uri(*uri);
  if (!normal) return error_text("textDocument.uri is not a URI: " + normal.error());
  // Handlers get the normalised URI, not the client's spelling, and use it to look up the
  // document.
  return std::move(normal).value();
}

Expected<TextPosition> text_position(const JsonValue& params) {
  auto uri = document_uri(params);
  if (!uri) return error_text(std::move(uri).error());
  const JsonValue* pos = params.find("position");
  if (!pos || !pos->as_object()) return error_text("params.position must be an object");
  auto line = uint_member(*pos, "line", "position");
  if (!line) return error_text(std::move(line).error());
  auto character = uint_member(*pos, "character", "position");
  if (!character) return error_text(std::move(character).error());
  return TextPosition{std::move(*uri), *line, *character};
}

}  // namespace vemo::lsp
