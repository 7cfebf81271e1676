#include "interpreter/builtins/json_codec.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <vector>

#include "interpreter/builtins/base64.h"
#include "interpreter/shared_cell.h"
#include "interpreter/value_text.h"
#include "support/float_text.h"
#include "support/utf8.h"

namespace vemo {

// --- writing -------------------------------------------------------------------

void append_json_float(std::string& out, double f) {
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  if (f == 0.0) {
    out += std::signbit(f) ? "-0.0" : "0.0";
    return;
  }
  ShortestDigits d = shortest_digits(f);
  int exp = d.exponent;
  if (exp >= -5 && exp <= 15) {
    append_plain_digits(out, d);
    if (exp + 1 >= static_cast<int>(d.digits.size())) out += ".0";
    return;
  }
  append_mantissa(out, d);
  out += 'e';
  out += exp < 0 ? '-' : '+';
  out += std::to_string(exp < 0 ? -exp : exp);
}

namespace {

void append_json_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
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
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(s.substr(run));
  out += '"';
}

void append_json_decimal(std::string& out, const Decimal& d) {
  std::string text = d.to_string();
  if (text.find('.') == std::string::npos) {
    // An integer text stays an integer when it fits 64 bits.
    if (text[0] == '-') {
      int64_t v;
      auto r = std::from_chars(text.data(), text.data() + text.size(), v);
      if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
        out += text;
        return;
      }
    } else {
      uint64_t v;
      auto r = std::from_chars(text.data(), text.data() + text.size(), v);
      if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
        out += text;
        return;
      }
    }
  }
  append_json_float(out, d.to_double());
}

bool hidden_type_field(const std::string& key) { return key == "__type__"; }

}  // namespace

void encode_json_text(const Value& root, std::string& out) {
  struct Item {
    enum Kind : uint8_t { Visit, Text, Key, EndCell } kind;
    const Value* value;
    std::string_view text;
  };
  std::vector<Item> stack;
  std::vector<const SharedCell*> cells;
  std::deque<Value> cell_copies;  // cell contents are copied out and must outlive the walk

  auto push_object = [&](std::vector<std::pair<std::string_view, const Value*>>& entries) {
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out += '{';
    stack.push_back({Item::Text, nullptr, "}"});
    for (size_t i = entries.size(); i-- > 0;) {
      stack.push_back({Item::Visit, entries[i].second, {}});
      stack.push_back({Item::Key, nullptr, entries[i].first});
      if (i > 0) stack.push_back({Item::Text, nullptr, ","});
    }
  };

  stack.push_back({Item::Visit, &root, {}});
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    switch (item.kind) {
      case Item::Text: out += item.text; continue;
      case Item::Key:
        append_json_string(out, item.text);
        out += ':';
        continue;
      case Item::EndCell: cells.pop_back(); continue;
      case Item::Visit: break;
    }
    const Value& v = *item.value;
    switch (v.tag()) {
      case Tag::Null: out += "null"; break;
      case Tag::Bool: out += v.as_bool() ? "true" : "false"; break;
      case Tag::Int: out += std::to_string(v.as_int()); break;
      case Tag::Float: append_json_float(out, v.as_float()); break;
      case Tag::Decimal: append_json_decimal(out, v.as_decimal()); break;
      case Tag::String: append_json_string(out, v.as_string()); break;
      case Tag::Bytes: append_json_string(out, encode_base64(v.as_bytes())); break;
      case Tag::List: {
        const auto& items = v.as_list();
        out += '[';
        stack.push_back({Item::Text, nullptr, "]"});
        for (size_t i = items.size(); i-- > 0;) {
          stack.push_back({Item::Visit, &items[i], {}});
          if (i > 0) stack.push_back({Item::Text, nullptr, ","});
        }
        break;
      }
      case Tag::Map: {
        std::vector<std::pair<std::string_view, const Value*>> entries;
        entries.reserve(v.as_map().size());
        for (const auto& e : v.as_map()) entries.emplace_back(e.key, &e.value);
        push_object(entries);
        break;
      }
      case Tag::Struct: {
        const StructObj& s = v.as_struct();
        std::vector<std::pair<std::string_view, const Value*>> entries;
        entries.reserve(s.fields.size() + 1);
        // The struct's name stands under "__type__", in place of any field of that name.
        cell_copies.push_back(Value::string(s.name));
        entries.emplace_back("__type__", &cell_copies.back());
        for (const auto& e : s.fields)
          if (!hidden_type_field(e.key)) entries.emplace_back(e.key, &e.value);
        push_object(entries);
        break;
      }
      case Tag::Cell: {
        const SharedCell* cell = &v.as_cell();
        bool cycle = false;
        for (const auto* c : cells) cycle = cycle || c == cell;
        if (cycle) {
          out += "null";
          break;
        }
        cells.push_back(cell);
        cell_copies.push_back(cell->get());
        stack.push_back({Item::EndCell, nullptr, {}});
        stack.push_back({Item::Visit, &cell_copies.back(), {}});
        break;
      }
      default: append_json_string(out, display_value(v)); break;
    }
  }
}

std::string value_to_json_text(const Value& v) {
  std::string out;
  out.reserve(128);
  encode_json_text(v, out);
  return out;
}

// --- reading -------------------------------------------------------------------

namespace {

constexpr int kNestingBudget = 128;

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : s_(text) {}

  Expected<Value> read_document() {
    auto v = read_value();
    if (!v.ok()) return v;
    skip_ws();
    if (pos_ < s_.size()) return fail("trailing characters", pos_);
    return v;
  }

 private:
  // The column counts the bytes of the line up to and including the one where reading
  // stopped; at the end of the text, the bytes of the last line.
  ErrorText fail(const char* description, size_t at) {
    size_t line = 1, line_start = 0;
    size_t end = std::min(at, s_.size());
    for (size_t i = 0; i < end; ++i) {
      if (s_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    size_t column = at < s_.size() ? at - line_start + 1 : s_.size() - line_start;
    return error_text(std::string(description) + " at line " + std::to_string(line) + " column " +
                      std::to_string(column));
  }
  ErrorText fail_eof(const char* description) { return fail(description, s_.size()); }

  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  Expected<Value> read_value() {
    skip_ws();
    if (pos_ >= s_.size()) return fail_eof("EOF while parsing a value");
    char c = s_[pos_];
    switch (c) {
      case '"': {
        std::string text;
        auto r = read_string(text);
        if (!r.ok()) return ErrorText{std::move(r).error()};
        return Value::string(std::move(text));
      }
      case '[': return read_array();
      case '{': return read_object();
      case 't': return read_ident("true", Value::boolean(true));
      case 'f': return read_ident("false", Value::boolean(false));
      case 'n': return read_ident("null", Value::null());
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return read_number();
        return fail("expected value", pos_);
    }
  }

  Expected<Value> read_ident(std::string_view word, Value v) {
    for (size_t i = 0; i < word.size(); ++i) {
      if (pos_ + i >= s_.size()) return fail_eof("EOF while parsing a value");
      if (s_[pos_ + i] != word[i]) return fail("expected ident", pos_ + i);
    }
    pos_ += word.size();
    return v;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  Expected<Value> read_number() {
    size_t start = pos_;
    bool negative = s_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ >= s_.size()) return fail_eof("EOF while parsing a value");
    if (!is_digit(s_[pos_])) return fail("invalid number", pos_);
    if (s_[pos_] == '0') {
      ++pos_;
      if (pos_ < s_.size() && is_digit(s_[pos_])) return fail("invalid number", pos_);
    } else {
      while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
    }
    bool is_float = false;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      is_float = true;
      ++pos_;
      if (pos_ >= s_.size()) return fail_eof("EOF while parsing a value");
      if (!is_digit(s_[pos_])) return fail("invalid number", pos_);
      while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ >= s_.size()) return fail_eof("EOF while parsing a value");
      if (!is_digit(s_[pos_])) return fail("invalid number", pos_);
      while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
    }
    std::string_view text = s_.substr(start, pos_ - start);
    if (!is_float) {
      if (negative) {
        int64_t v;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc()) return Value::integer(v);
      } else {
        uint64_t v;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc()) {
          if (v <= static_cast<uint64_t>(INT64_MAX)) return Value::integer(static_cast<int64_t>(v));
          return Value::floating(static_cast<double>(v));
        }
      }
    }
    double d = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
      // Too small a magnitude rounds to zero; too large is refused.
      std::string copy(text);
      double approx = std::strtod(copy.c_str(), nullptr);
      if (std::isinf(approx)) return fail("number out of range", pos_ - 1);
      d = approx;
    }
    return Value::floating(d);
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads the four hex digits after "\u".
  Expected<uint32_t> read_hex4() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= s_.size()) return fail_eof("EOF while parsing a string");
      int d = hex_digit(s_[pos_]);
      if (d < 0) return fail("invalid escape", pos_);
      v = v * 16 + static_cast<uint32_t>(d);
      ++pos_;
    }
    return v;
  }

  Expected<bool> read_string(std::string& out) {
    ++pos_;  // the opening quote
    while (true) {
      size_t run = pos_;
      while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\\' && static_cast<unsigned char>(s_[pos_]) >= 0x20)
        ++pos_;
      out.append(s_.substr(run, pos_ - run));
      if (pos_ >= s_.size()) return fail_eof("EOF while parsing a string");
      char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        if (!utf8_valid(out)) {
          // Malformed bytes in the text are replaced so every string value is valid UTF-8.
          out = encode_utf8(decode_utf8(out));
        }
        return true;
      }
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
          if (!hi.ok()) return ErrorText{std::move(hi).error()};
          uint32_t cp = *hi;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
              if (pos_ >= s_.size()) return fail_eof("EOF while parsing a string");
              return fail("unexpected end of hex escape", pos_);
            }
            pos_ += 2;
            auto lo = read_hex4();
            if (!lo.ok()) return ErrorText{std::move(lo).error()};
            if (*lo < 0xDC00 || *lo > 0xDFFF) return fail("lone leading surrogate in hex escape", pos_ - 1);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail("invalid unicode code point", pos_ - 1);
          }
          append_utf8(out, cp);
          break;
        }
        default: return fail("invalid escape", pos_ - 1);
      }
    }
  }

  Expected<Value> read_array() {
    if (--budget_ <= 0) return fail("recursion limit exceeded", pos_);
    ++pos_;
    std::vector<Value> items;
    skip_ws();
    if (pos_ >= s_.size()) return fail_eof("EOF while parsing a list");
    if (s_[pos_] == ']') {
      ++pos_;
      ++budget_;
      return Value::list(std::move(items));
    }
    while (true) {
      auto v = read_value();
      if (!v.ok()) return v;
      items.push_back(std::move(v).value());
      skip_ws();
      if (pos_ >= s_.size()) return fail_eof("EOF while parsing a list");
      char c = s_[pos_];
      if (c == ']') {
        ++pos_;
        break;
      }
      if (c != ',') return fail("expected `,` or `]`", pos_);
      ++pos_;
      skip_ws();
      if (pos_ < s_.size() && s_[pos_] == ']') return fail("trailing comma", pos_);
    }
    ++budget_;
    return Value::list(std::move(items));
  }

  Expected<Value> read_object() {
    if (--budget_ <= 0) return fail("recursion limit exceeded", pos_);
    ++pos_;
    ValueMap map;
    skip_ws();
    if (pos_ >= s_.size()) return fail_eof("EOF while parsing an object");
    if (s_[pos_] == '}') {
      ++pos_;
      ++budget_;
      return Value::map(std::move(map));
    }
    while (true) {
      if (s_[pos_] != '"') return fail("key must be a string", pos_);
      std::string key;
      auto k = read_string(key);
      if (!k.ok()) return ErrorText{std::move(k).error()};
      skip_ws();
      if (pos_ >= s_.size()) return fail_eof("EOF while parsing an object");
      if (s_[pos_] != ':') return fail("expected `:`", pos_);
      ++pos_;
      auto v = read_value();
      if (!v.ok()) return v;
      map.set(std::move(key), std::move(v).value());
      skip_ws();
      if (pos_ >= s_.size()) return fail_eof("EOF while parsing an object");
      char c = s_[pos_];
      if (c == '}') {
        ++pos_;
        break;
      }
      if (c != ',') return fail("expected `,` or `}`", pos_);
      ++pos_;
      skip_ws();
      if (pos_ >= s_.size()) return fail_eof("EOF while parsing an object");
      if (s_[pos_] == '}') return fail("trailing comma", pos_);
    }
    ++budget_;
    return Value::map(std::move(map));
  }

  std::string_view s_;
  size_t pos_ = 0;
  int budget_ = kNestingBudget;
};

}  // namespace

Expected<Value> parse_json_value(std::string_view text) { return JsonReader(text).read_document(); }

}  // namespace vemo
