/*
 * Turns a JSON tree into TOML by a depth-first walk that appends to one string. Each table is
 * written in two passes, key lines first and then the sections of its nested tables, because a key
 * line placed after a header would belong to that header's table. Arrays that do not consist of
 * tables alone are written inline, with any objects inside them. The first value TOML cannot hold
 * stops the walk, and its error is returned in place of the text.
 */
#include "toml/toml_writer.h"

#include <string_view>
#include <vector>

#include "runtime/builtins/json_codec.h"
#include "support/json_text.h"

namespace vemo {
namespace {

// The cases follow the order of the alternatives in JsonValue's variant, as does the switch in
// append_inline; a change to that order must reach both.
std::string_view kind_name(const JsonValue& j) {
  switch (j.v.index()) {
    case 0: return "unit";
    case 1: return "bool";
    case 2:
    case 3: return "integer";
    case 4: return "float";
    case 5: return "string";
    case 6: return "array";
    default: return "table";
  }
}

ErrorText unsupported(const JsonValue& j) { return error_text("unsupported " + std::string(kind_name(j)) + " type"); }

// A dot is not a bare character, so the key a.b gets quoted and stays one key instead of naming b
// inside a. The empty key needs quotes too.
bool bare_key(std::string_view k) {
  if (k.empty()) return false;
  for (char c : k)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

void append_key(std::string& out, std::string_view k) {
  if (bare_key(k))
    out += k;
  else
    append_toml_string(out, k);
}

bool is_table(const JsonValue& j) { return j.as_object() != nullptr; }

// A non-empty array of objects only: written as [[...]] sections.
bool is_table_array(const JsonValue& j) {
  const JsonValue::Array* a = j.as_array();
  // An empty array is left to the inline form, "[]"; as sections it would have no header to write
  // and its key would vanish.
  if (!a || a->empty()) return false;
  for (const JsonValue& e : *a)
    if (!is_table(e)) return false;
  return true;
}

// On failure `out` keeps what was appended so far, so a caller must drop it.
Expected<bool> append_inline(std::string& out, const JsonValue& j) {
  switch (j.v.index()) {
    case 0: return unsupported(j);
    case 1: out += std::get<bool>(j.v) ? "true" : "false"; return true;
    case 2: out += std::to_string(std::get<int64_t>(j.v)); return true;
    case 3:
      // TOML integers are signed 64-bit; as a float it would read back as another number.
      return error_text("integer " + std::to_string(std::get<uint64_t>(j.v)) + " is out of range for TOML");
    case 4: append_json_float(out, std::get<double>(j.v)); return true;
    case 5: append_toml_string(out, std::get<std::string>(j.v)); return true;
    case 6: {
      out += '[';
      bool first = true;
      for (const JsonValue& e : std::get<JsonValue::Array>(j.v)) {
        if (!first) out += ", ";
        first = false;
        auto ok = append_inline(out, e);
        if (!ok) return ok;
      }
      out += ']';
      return true;
    }
    default: {
      // Objects arrive here only from inside an inline array: [1,{"a":2}] is written as [1, { a =
      // 2 }].
      const JsonValue::Object& o = std::get<JsonValue::Object>(j.v);
      if (o.empty()) {
        out += "{}";
        return true;
      }
      out += "{ ";
      bool first = true;
      for (const auto& [k, v] : o) {
        if (!first) out += ", ";
        first = false;
        append_key(out, k);
        out += " = ";
        auto ok = append_inline(out, v);
        if (!ok) return ok;
      }
      out += " }";
      return true;
    }
  }
}

class Writer {
 public:
  Expected<std::string> document(const JsonValue& root) {
    if (!is_table(root)) return unsupported(root);
    auto ok = body(*root.as_object(), "");
    if (!ok) return ErrorText{std::move(ok).error()};
    // The buffer is moved out, so a Writer serves for one document.
    return std::move(out_);
  }

 private:
  // The plain keys of a table, then its sections.
  Expected<bool> body(const JsonValue::Object& table, const std::string& path) {
    for (const auto& [k, v] : table) {
      if (is_table(v) || is_table_array(v)) continue;
      append_key(out_, k);
      out_ += " = ";
      auto ok = append_inline(out_, v);
      if (!ok) return ok;
      out_ += '\n';
    }
    for (const auto& [k, v] : table) {
      // The exact opposite of the first loop's test, so each member is written once.
      if (!is_table(v) && !is_table_array(v)) continue;
      std::string sub = path;
      if (!sub.empty()) sub += '.';
      append_key(sub, k);
      if (is_table(v)) {
        // The header is written even for an empty table, which keeps its key in the document.
        section("[", sub, "]");
        auto ok = body(*v.as_object(), sub);
        if (!ok) return ok;
        continue;
      }
      for (const JsonValue& e : *v.as_array()) {
        // The header is repeated for each element; a nested header such as [users.address] then
        // belongs to the latest [[users]].
        section("[[", sub, "]]");
        auto ok = body(*e.as_object(), sub);
        if (!ok) return ok;
      }
    }
    return true;
  }

  void section(std::string_view open, const std::string& path, std::string_view close) {
    if (!out_.empty()) out_ += '\n';
    out_ += open;
    out_ += path;
    out_ += close;
    out_ += '\n';
  }

  std::string out_;
};

}  // namespace

Expected<std::string> write_toml_document(const JsonValue& root) { return Writer().document(root); }

}  // namespace vemo
