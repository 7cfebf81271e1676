/*
 * Turns a JSON tree into YAML text by walking it recursively and appending to one string. Writer
 * sends non-empty arrays and objects to block and everything else to append_scalar, with is_block
 * making the choice. Strings, keys included, go through append_string, which asks plain_safe
 * whether they can stand unquoted and otherwise escapes them. That check ends in the reader's
 * resolve_yaml_plain, so a change to how plain text resolves there also changes what is quoted
 * here.
 */
#include "yaml/yaml_writer.h"

#include <cstdio>
#include <string_view>

#include "runtime/builtins/json_codec.h"
#include "yaml/yaml_reader.h"

namespace vemo {
namespace {

// Words that YAML 1.1 readers take for booleans, a merge key or a default value.
bool old_special(std::string_view s) {
  static constexpr std::string_view kWords[] = {"y", "Y", "yes", "Yes", "YES", "n",  "N",  "no", "No",
                                                 "NO", "on", "On", "ON", "off", "Off", "OFF", "<<", "="};
  for (std::string_view w : kWords)
    if (s == w) return true;
  return false;
}

// Errs towards quoting: "-x" and "3rd" are refused on their first byte alone, though neither is a
// number.
bool plain_safe(std::string_view s) {
  if (s.empty() || old_special(s)) return false;
  const unsigned char first = s[0];
  // Indicators, and starts that some reader takes for a number, date or time.
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`.+ ").find(first) != std::string_view::npos) return false;
  if (first >= '0' && first <= '9') return false;
  // A trailing space would be lost on reading, and a trailing colon would make the text look like
  // a key.
  if (s.back() == ' ' || s.back() == ':') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = s[i];
    if (c < 0x20 || c == 0x7f) return false;
    if (c == ':' && i + 1 < s.size() && s[i + 1] == ' ') return false;
    // The index i - 1 cannot wrap, because a leading '#' was refused above. "a#b" passes, while "a
    // #b" would lose its end to a comment.
    if (c == '#' && s[i - 1] == ' ') return false;
    // U+0085, U+2028, U+2029 break lines; U+FEFF is a byte-order mark.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return false;
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
      return false;
    if (c == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBB &&
        static_cast<unsigned char>(s[i + 2]) == 0xBF)
      return false;
  }
  // Catches words the tests above let through, such as null or true, that resolve to something
  // other than a string.
  return resolve_yaml_plain(s).is_string();
}

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = s[i];
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      // Two hex digits are enough, as c is below 0x20 or equal to 0x7f here: byte 0x1B becomes
      // \x1B.
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) {
      out += "\\N";
      // Steps over the second byte, which the escape already covers; the loop's own increment
      // passes the first.
      ++i;
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\L" : "\\P";
      i += 2;
    } else if (c == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBB &&
               static_cast<unsigned char>(s[i + 2]) == 0xBF) {
      out += "\\uFEFF";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void append_string(std::string& out, std::string_view s) {
  if (plain_safe(s))
    out += s;
  else
    append_quoted(out, s);
}

// A float always shows a point before any exponent, as YAML 1.1 readers require.
void append_float(std::string& out, double f) {
  std::string text;
  append_json_float(text, f);
  size_t e = text.find('e');
  // Only text with an exponent and no point changes: "1e+20" becomes "1.0e+20".
  if (e != std::string::npos && text.find('.') == std::string::npos) text.insert(e, ".0");
  out += text;
}

// Empty collections count as scalars, since block style has no way to show them.
bool is_block(const JsonValue& j) {
  if (const auto* a = j.as_array()) return !a->empty();
  if (const auto* o = j.as_object()) return !o->empty();
  return false;
}

void append_scalar(std::string& out, const JsonValue& j) {
  // The case numbers follow the order of the alternatives in JsonValue::v, so reordering that
  // variant means renumbering here. Collections that get this far are empty, because the callers
  // test is_block first.
  switch (j.v.index()) {
    case 0: out += "null"; break;
    case 1: out += std::get<bool>(j.v) ? "true" : "false"; break;
    case 2: out += std::to_string(std::get<int64_t>(j.v)); break;
    case 3: out += std::to_string(std::get<uint64_t>(j.v)); break;
    case 4: append_float(out, std::get<double>(j.v)); break;
    case 5: append_string(out, std::get<std::string>(j.v)); break;
    case 6: out += "[]"; break;
    default: out += "{}"; break;
  }
}

// A key longer than an implicit key may be is written as an explicit "? key".
constexpr size_t kImplicitKeyMax = 1000;

class Writer {
 public:
  std::string document(const JsonValue& root) {
    if (is_block(root)) {
      block(root, 0, false);
    } else {
      append_scalar(out_, root);
      out_ += '\n';
    }
    // Moves the text out, so one Writer serves one document.
    return std::move(out_);
  }

 private:
  void indent(size_t n) { out_.append(n, ' '); }

  // After "key:" or "-": a scalar on the same line, a collection on the lines below.
  void value_after(const JsonValue& v, size_t level) {
    if (is_block(v)) {
      out_ += '\n';
      block(v, level + 2, false);
    } else {
      out_ += ' ';
      append_scalar(out_, v);
      out_ += '\n';
    }
  }

  // `hanging`: the first line continues one that "- " already began.
  void block(const JsonValue& j, size_t level, bool hanging) {
    // The value must satisfy is_block, since whatever is not an array is dereferenced as an object
    // below. For {"a": [1, {"b": 2}]} the root runs at level 0, the array at 2 and the inner
    // object at 4, giving the lines "a:", "  - 1" and "  - b: 2".
    bool first = true;
    if (const auto* items = j.as_array()) {
      for (const JsonValue& item : *items) {
        if (!(first && hanging)) indent(level);
        first = false;
        out_ += '-';
        if (is_block(item)) {
          out_ += ' ';
          // The "- " takes two columns, so the item's first line already stands at level + 2,
          // where its later lines are indented to.
          block(item, level + 2, true);
        } else {
          value_after(item, level);
        }
      }
      return;
    }
    for (const auto& [key, value] : *j.as_object()) {
      if (!(first && hanging)) indent(level);
      first = false;
      std::string k;
      append_string(k, key);
      if (k.size() > kImplicitKeyMax) {
        out_ += "? ";
        out_ += k;
        out_ += '\n';
        // The ":" of an explicit key has to stand in the same column as its "?".
        indent(level);
      } else {
        out_ += k;
      }
      out_ += ':';
      value_after(value, level);
    }
  }

  std::string out_;
};

}  // namespace

std::string write_yaml_document(const JsonValue& root) { return Writer().document(root); }

}  // namespace vemo
