// JSON text read one token at a time and written back, the one JSON syntax of the
// system: `json_decode` builds values with it, the project files read typed records with
// it. Every failure reads "{description} at line L column C".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.h"

namespace vemo {

enum class JsonKind : uint8_t { Null, Bool, Number, String, Array, Object };

// A number as written, already checked against the JSON grammar.
struct JsonNumber {
  std::string_view text;
  bool integral = true;  // no fraction and no exponent
};

// Reading rules:
// 1. `peek` skips white space and names the kind of the next value from its first byte;
//    nothing of the value is consumed.
// 2. Arrays and objects are opened with `open` and walked with `next_element` or
//    `next_key`, which consume the separators and, at the end, the closing bracket.
// 3. At most 127 arrays or objects are open at once, skipped ones included.
// 4. Positions count lines from 1 and bytes within the line from 1: an error names the
//    byte where reading stopped, or at the end of the text the last byte of the last line.
class JsonCursor {
 public:
  explicit JsonCursor(std::string_view text) : s_(text) {}

  Expected<JsonKind> peek() {
    skip_ws();
    if (pos_ < s_.size()) {
      switch (s_[pos_]) {
        case '"': return JsonKind::String;
        case '[': return JsonKind::Array;
        case '{': return JsonKind::Object;
        case 't':
        case 'f': return JsonKind::Bool;
        case 'n': return JsonKind::Null;
        default:
          if (s_[pos_] == '-' || (s_[pos_] >= '0' && s_[pos_] <= '9')) return JsonKind::Number;
          break;
      }
    }
    return no_value();
  }

  Expected<bool> read_bool() {
    bool value = s_[pos_] == 't';
    auto r = read_word(value ? "true" : "false");
    if (!r) return r;
    return value;
  }
  Expected<bool> read_null() { return read_word("null"); }
  // Appends the text of a string to `out`; malformed UTF-8 in it becomes U+FFFD.
  Expected<bool> read_string(std::string& out);
  Expected<JsonNumber> read_number();
  // The double nearest to a number just read: too small a magnitude rounds to zero, one
  // beyond the range fails ("number out of range").
  Expected<double> number_value(const JsonNumber& n) const;

  // Consumes the "[" or "{" that `peek` saw.
  Expected<bool> open() {
    if (--budget_ <= 0) return fail("recursion limit exceeded", pos_);
    ++pos_;
    return true;
  }
  // True when another element follows; false once the closing "]" is consumed.
  Expected<bool> next_element(bool first) {
    skip_ws();
    if (pos_ < s_.size()) {
      if (s_[pos_] == ']') {
        ++pos_;
        ++budget_;
        return false;
      }
      if (first) return true;
      if (s_[pos_] == ',') {
        ++pos_;
        skip_ws();
        if (pos_ >= s_.size() || s_[pos_] != ']') return true;
      }
    }
    return bad_separator(']');
  }
  // True with the key when another member follows (the cursor then stands before its
  // value); false once the closing "}" is consumed.
  Expected<bool> next_key(bool first, std::string& key) {
    skip_ws();
    if (pos_ < s_.size()) {
      if (s_[pos_] == '}') {
        ++pos_;
        ++budget_;
        return false;
      }
      if (!first) {
        if (s_[pos_] != ',') return bad_separator('}');
        ++pos_;
        skip_ws();
      }
      if (pos_ < s_.size() && s_[pos_] == '"') {
        key.clear();
        auto read = read_string(key);
        if (!read) return read;
        key_end_ = pos_ - 1;
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == ':') {
          ++pos_;
          return true;
        }
        return bad_colon();
      }
    }
    return bad_key();
  }

  // Reads and drops one whole value.
  Expected<bool> skip_value();
  // Only white space may follow the value.
  Expected<bool> finish();

  // "invalid type: {what was found}, expected {expected}". A scalar is consumed to name
  // it; an array or object is named at its opening bracket.
  ErrorText invalid_type(JsonKind found, std::string_view expected);

  ErrorText fail(std::string_view description, size_t at) const;
  // At the last byte consumed so far.
  ErrorText fail_here(std::string_view description) const { return fail(description, last()); }
  // At the closing quote of the key that `next_key` read last.
  ErrorText fail_at_key(std::string_view description) const { return fail(description, key_end_); }

  size_t last() const { return pos_ == 0 ? 0 : pos_ - 1; }
  // The byte the last failure names (the text's size at its end).
  size_t failed_at() const { return failed_at_; }

 private:
  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  ErrorText fail_eof(std::string_view description) const { return fail(description, s_.size()); }
  ErrorText no_value() const;
  // Why the separator after an element or member is wrong; `close` is "]" or "}".
  ErrorText bad_separator(char close) const;
  Expected<bool> read_word(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return bad_word(word);
    pos_ += word.size();
    return true;
  }
  ErrorText bad_word(std::string_view word) const;
  ErrorText bad_key() const;
  ErrorText bad_colon() const;
  Expected<uint32_t> read_hex4();

  std::string_view s_;
  size_t pos_ = 0;
  size_t key_end_ = 0;
  mutable size_t failed_at_ = 0;
  int budget_ = 128;
};

// A JSON string literal with the minimal escapes: the quotation mark, the backslash,
// \b \t \n \f \r, every other byte below 0x20 as \u00xx; the rest as it is.
void append_json_string(std::string& out, std::string_view s);
// The same escapes for a TOML basic string, with DEL escaped too and capital hex digits.
void append_toml_string(std::string& out, std::string_view s);

// The JSON text of a float: shortest round-trip digits, ".0" on integral values,
// exponent form outside 1e-5 .. 1e16, null for NaN and the infinities.
void append_json_float(std::string& out, double f);

// Pretty layout: each member or element on its own line, two spaces of indentation per
// level, "key": value, and an empty array or object as "[]" or "{}".
class JsonPrettyWriter {
 public:
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // Starts a member of the open object; its value comes next.
  void key(std::string_view k);
  // Starts an element of the open array; its value comes next.
  void element() { next_line(); }
  void string(std::string_view s) { append_json_string(out_, s); }
  void number(uint64_t n) { out_ += std::to_string(n); }

  std::string take() { return std::move(out_); }

 private:
  void open(char bracket);
  void close(char bracket);
  void next_line();

  std::string out_;
  std::vector<bool> has_items_;
};

}  // namespace vemo
