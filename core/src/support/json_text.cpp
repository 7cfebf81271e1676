/*
 * Turns JSON text into tokens and values, and turns values back into text. On the reading side one
 * cursor position moves forward through the text; callers peek a kind, then call the matching
 * reader, and each failure in the cursor ends in `fail`, which works out line and column only
 * then. Containers are walked by `open` and the `next_` methods, which share a nesting budget with
 * `skip_value`. On the writing side, free functions append literals to a caller's string, and the
 * pretty writer adds layout from a stack holding one flag per open bracket.
 */
#include "support/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "support/ascii.h"
#include "support/float_text.h"
#include "support/utf8.h"

namespace vemo {

// --- reading -------------------------------------------------------------------

ErrorText JsonCursor::fail(std::string_view description, size_t at) const {
  // Kept in a mutable field so that const error helpers can record it; `failed_at` then gives the
  // byte offset behind the message, until the next failure overwrites it.
  failed_at_ = std::min(at, s_.size());
  size_t line = 1, line_start = 0;
  size_t end = std::min(at, s_.size());
  for (size_t i = 0; i < end; ++i) {
    if (s_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  // At the end of the text there is no byte to name, so the column is that of the last byte: for
  // "[1," the offset is 3 and the column 3, not 4. A text ending in a newline gives column 0 of
  // the line after it.
  size_t column = at < s_.size() ? at - line_start + 1 : s_.size() - line_start;
  std::string text(description);
  text += " at line ";
  text += std::to_string(line);
  text += " column ";
  text += std::to_string(column);
  return error_text(std::move(text));
}

ErrorText JsonCursor::no_value() const {
  if (pos_ >= s_.size()) return fail_eof("EOF while parsing a value");
  return fail("expected value", pos_);
}

// A list reaches the trailing comma case after `next_element` has passed a comma and found the
// bracket. An object's trailing comma is reported by `bad_key` instead, because `next_key` goes on
// to look for a key once it has passed the comma.
ErrorText JsonCursor::bad_separator(char close) const {
  bool list = close == ']';
  if (pos_ >= s_.size()) return fail_eof(list ? "EOF while parsing a list" : "EOF while parsing an object");
  if (s_[pos_] == close) return fail("trailing comma", pos_);
  return fail(list ? "expected `,` or `]`" : "expected `,` or `}`", pos_);
}

// Runs only after `read_word` found a mismatch, and walks the word again to find the exact byte:
// "nul" at the end of the text is an EOF error, while "nulx" fails at the "x".
ErrorText JsonCursor::bad_word(std::string_view word) const {
  for (size_t i = 0; i < word.size(); ++i) {
    if (pos_ + i >= s_.size()) return fail_eof("EOF while parsing a value");
    if (s_[pos_ + i] != word[i]) return fail("expected ident", pos_ + i);
  }
  return fail("expected ident", pos_);
}

ErrorText JsonCursor::bad_key() const {
  if (pos_ >= s_.size()) return fail_eof("EOF while parsing an object");
  // `next_key` consumes a closing brace itself when it comes first, so one seen here must follow a
  // comma.
  if (s_[pos_] == '}') return fail("trailing comma", pos_);
  return fail("key must be a string", pos_);
}

ErrorText JsonCursor::bad_colon() const {
  if (pos_ >= s_.size()) return fail_eof("EOF while parsing an object");
  return fail("expected `:`", pos_);
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Needs the cursor on the "-" or digit that `peek` saw, since the first byte is read without a
// bounds check. Only the grammar is checked here; the result is a view into the input, to be
// converted later, and so must not outlive that text.
Expected<JsonNumber> JsonCursor::read_number() {
  size_t start = pos_;
  if (s_[pos_] == '-') ++pos_;
  if (pos_ >= s_.size()) return fail_eof("EOF while parsing a value");
  if (!is_digit(s_[pos_])) return fail("invalid number", pos_);
  if (s_[pos_] == '0') {
    // A leading zero stands alone: "0" and "0.5" pass, "01" fails at the "1".
    ++pos_;
    if (pos_ < s_.size() && is_digit(s_[pos_])) return fail("invalid number", pos_);
  } else {
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
  }
  bool integral = true;
  if (pos_ < s_.size() && s_[pos_] == '.') {
    integral = false;
    ++pos_;
    if (pos_ >= s_.size()) return fail_eof("EOF while parsing a value");
    if (!is_digit(s_[pos_])) return fail("invalid number", pos_);
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
  }
  if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    // An exponent makes the number non-integral even when its value is whole, so "1e2" is treated
    // as a float.
    integral = false;
    ++pos_;
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    if (pos_ >= s_.size()) return fail_eof("EOF while parsing a value");
    if (!is_digit(s_[pos_])) return fail("invalid number", pos_);
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
  }
  return JsonNumber{s_.substr(start, pos_ - start), integral};
}

// Call it right after `read_number`: the range error is placed at the last byte consumed, which is
// the number's last byte only while the cursor has not moved on.
Expected<double> JsonCursor::number_value(const JsonNumber& n) const {
  const char* first = n.text.data();
  const char* last = first + n.text.size();
  double d = 0;
  auto [end, ec] = std::from_chars(first, last, d);
  // `from_chars` reports overflow and underflow alike and leaves `d` untouched, so `strtod` tells
  // them apart: "1e-400" becomes 0 and is accepted, "1e400" becomes infinity and fails below. The
  // copy supplies the terminating NUL that `strtod` needs and the view lacks.
  if (ec == std::errc::result_out_of_range) d = std::strtod(std::string(n.text).c_str(), nullptr);
  if (!std::isfinite(d)) return fail_here("number out of range");
  return d;
}

Expected<uint32_t> JsonCursor::read_hex4() {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= s_.size()) return fail_eof("EOF while parsing a string");
    int d = hex_digit_value(s_[pos_]);
    if (d < 0) return fail("invalid escape", pos_);
    // Each digit shifts the earlier ones up by four bits: "00e9" gives 0, 0, 14, then 14 * 16 + 9
    // = 233.
    v = v * 16 + static_cast<uint32_t>(d);
    ++pos_;
  }
  return v;
}

Expected<bool> JsonCursor::read_string(std::string& out) {
  // `out` may already hold text; remembering where this string begins keeps the UTF-8 repair at
  // the end away from it. On failure, the part decoded so far stays in `out`.
  size_t start = out.size();
  ++pos_;  // the opening quote
  while (true) {
    // Plain bytes are copied as whole runs, up to a quote, a backslash or a control byte; the code
    // after the copy handles whichever stopped the run.
    size_t run = pos_;
    while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\\' && static_cast<unsigned char>(s_[pos_]) >= 0x20)
      ++pos_;
    out.append(s_.substr(run, pos_ - run));
    if (pos_ >= s_.size()) return fail_eof("EOF while parsing a string");
    char c = s_[pos_];
    if (c == '"') {
      ++pos_;
      // Malformed bytes are replaced so every string read is valid UTF-8.
      std::string_view text = std::string_view(out).substr(start);
      // Checked once over the whole string, not per run.
      if (!utf8_valid(text)) out.replace(start, std::string::npos, lossy_text(text));
      return true;
    }
    // A raw newline or tab inside a string ends up here; it has to be written as an escape.
    if (c != '\\') return fail("control character (\\u0000-\\u001F) found while parsing a string", pos_);
    ++pos_;
    if (pos_ >= s_.size()) return fail_eof("EOF while parsing a string");
    char e = s_[pos_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto hi = read_hex4();
        if (!hi) return ErrorText{std::move(hi).error()};
        uint32_t cp = *hi;
        // Characters above U+FFFF are written as two escapes, a high surrogate and then a low one.
        // Neither half is a character, so a half without its partner fails rather than reaching
        // `append_utf8`.
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
            if (pos_ >= s_.size()) return fail_eof("EOF while parsing a string");
            return fail("unexpected end of hex escape", pos_);
          }
          pos_ += 2;
          auto lo = read_hex4();
          if (!lo) return ErrorText{std::move(lo).error()};
          if (*lo < 0xDC00 || *lo > 0xDFFF) return fail("lone leading surrogate in hex escape", pos_ - 1);
          // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
          // 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return fail("invalid unicode code point", pos_ - 1);
        }
        append_utf8(out, cp);
        break;
      }
      // The cursor has already passed the escape letter, so one back names that letter.
      default: return fail("invalid escape", pos_ - 1);
    }
  }
}

// Skipped text still has to be well formed, but numbers are not converted, so a skipped "1e999"
// passes although `number_value` would refuse it. The recursion is bounded by the budget that
// `open` takes from and the closing bracket gives back.
Expected<bool> JsonCursor::skip_value() {
  auto kind = peek();
  if (!kind) return ErrorText{std::move(kind).error()};
  switch (*kind) {
    case JsonKind::Null: return read_null();
    case JsonKind::Bool: {
      auto r = read_bool();
      if (!r) return r;
      return true;
    }
    case JsonKind::Number: {
      auto r = read_number();
      if (!r) return ErrorText{std::move(r).error()};
      return true;
    }
    case JsonKind::String: {
      // Decoded into a scratch string only so that bad escapes and control bytes are still found.
      std::string text;
      return read_string(text);
    }
    case JsonKind::Array: {
      auto r = open();
      if (!r) return r;
      for (bool first = true;; first = false) {
        auto more = next_element(first);
        if (!more) return more;
        if (!*more) return true;
        auto v = skip_value();
        if (!v) return v;
      }
    }
    case JsonKind::Object: {
      auto r = open();
      if (!r) return r;
      std::string key;
      for (bool first = true;; first = false) {
        auto more = next_key(first, key);
        if (!more) return more;
        if (!*more) return true;
        auto v = skip_value();
        if (!v) return v;
      }
    }
  }
  return true;
}

Expected<bool> JsonCursor::finish() {
  skip_ws();
  if (pos_ < s_.size()) return fail("trailing characters", pos_);
  return true;
}

// `found` must be what `peek` just returned, as it selects the reader. A scalar that turns out
// malformed reports its own syntax error instead of the type mismatch. Otherwise the position is
// the scalar's last byte: 12 at the start of a text is reported at column 2.
ErrorText JsonCursor::invalid_type(JsonKind found, std::string_view expected) {
  std::string what;
  size_t at = pos_;
  switch (found) {
    case JsonKind::Null: {
      auto r = read_null();
      if (!r) return ErrorText{std::move(r).error()};
      what = "null";
      at = last();
      break;
    }
    case JsonKind::Bool: {
      auto r = read_bool();
      if (!r) return ErrorText{std::move(r).error()};
      what = *r ? "boolean `true`" : "boolean `false`";
      at = last();
      break;
    }
    case JsonKind::Number: {
      auto r = read_number();
      if (!r) return ErrorText{std::move(r).error()};
      what = r->integral ? "integer `" : "floating point `";
      what += r->text;
      what += '`';
      at = last();
      break;
    }
    case JsonKind::String: {
      std::string text;
      auto r = read_string(text);
      if (!r) return ErrorText{std::move(r).error()};
      what = "string ";
      // Quoted again, so control characters in the input appear as escapes in the message.
      append_json_string(what, text);
      at = last();
      break;
    }
    case JsonKind::Array: what = "sequence"; break;
    case JsonKind::Object: what = "map"; break;
  }
  return fail("invalid type: " + what + ", expected " + std::string(expected), at);
}

// --- writing -------------------------------------------------------------------

namespace {

// TOML's basic strings take JSON's escapes, and escape DEL as well, in capital hex digits.
template <bool kToml>
void append_quoted(std::string& out, std::string_view s) {
  static constexpr const char* hex = kToml ? "0123456789ABCDEF" : "0123456789abcdef";
  out += '"';
  // Bytes from `run` up to `i` need no escape and are not yet written; they are flushed before
  // each escape and once after the loop. Bytes from 0x80 up pass unchanged, so the caller must
  // supply valid UTF-8 if the output is to be valid.
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && (!kToml || c != 0x7F)) continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        // Only bytes below 0x20, or 0x7F for TOML, get here, so the first two hex digits are 00:
        // byte 0x1F ends as "1f" in JSON and "1F" in TOML.
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(s.substr(run));
  out += '"';
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) { append_quoted<false>(out, s); }

void append_toml_string(std::string& out, std::string_view s) { append_quoted<true>(out, s); }

void append_json_float(std::string& out, double f) {
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  // Zero is settled before the digits are computed; -0.0 compares equal to 0.0, so only the sign
  // bit can keep its minus.
  if (f == 0.0) {
    out += std::signbit(f) ? "-0.0" : "0.0";
    return;
  }
  ShortestDigits d = shortest_digits(f);
  int exp = d.exponent;
  if (exp >= -5 && exp <= 15) {
    append_plain_digits(out, d);
    // The value is whole when the digits end at or before the decimal point: 1500 has digits "15"
    // and exponent 3, and 4 >= 2 adds ".0". For 1.5 the exponent is 0, and 1 >= 2 is false.
    if (exp + 1 >= static_cast<int>(d.digits.size())) out += ".0";
    return;
  }
  append_mantissa(out, d);
  out += 'e';
  // The exponent's sign is written in both directions, as in "e+16" and "e-7".
  out += exp < 0 ? '-' : '+';
  out += std::to_string(exp < 0 ? -exp : exp);
}

void JsonPrettyWriter::open(char bracket) {
  out_ += bracket;
  has_items_.push_back(false);
}

void JsonPrettyWriter::close(char bracket) {
  bool had_items = has_items_.back();
  // Popped before indenting, so the closing bracket lines up with the line that opened it. A
  // container with no items skips the line break, which yields "[]" or "{}".
  has_items_.pop_back();
  if (had_items) {
    out_ += '\n';
    out_.append(2 * has_items_.size(), ' ');
  }
  out_ += bracket;
}

// Needs an open bracket, as it reads the top of the stack. The flag decides between a comma for a
// later item and a bare newline for the first.
void JsonPrettyWriter::next_line() {
  out_ += has_items_.back() ? ",\n" : "\n";
  has_items_.back() = true;
  out_.append(2 * has_items_.size(), ' ');
}

void JsonPrettyWriter::key(std::string_view k) {
  next_line();
  append_json_string(out_, k);
  out_ += ": ";
}

}  // namespace vemo
