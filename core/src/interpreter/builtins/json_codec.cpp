/*
 * Turns runtime values into JSON text and JSON text back into runtime values. Writing walks the
 * value with an explicit stack of pending work, so deep nesting uses heap memory rather than
 * native stack. Reading is a recursive descent over a single cursor, in which each method takes up
 * where the last one stopped and the first failure is passed straight up. The two directions are
 * not exact inverses: bytes, structs and cells are written as strings, objects and their contents,
 * and come back as those plain forms.
 */
#include "interpreter/builtins/json_codec.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <vector>

#include "interpreter/cells_in_progress.h"
#include "interpreter/shared_cell.h"
#include "interpreter/value_text.h"
#include "support/base64.h"
#include "support/float_text.h"
#include "support/json_text.h"

namespace vemo {

// --- writing -------------------------------------------------------------------

namespace {

// A decimal whose text has no point is copied digit for digit if it fits, since going through a
// double could lose digits. So 18446744073709551615 is written exactly, while 18446744073709551616
// is one too large for uint64_t and is written as a float, like any decimal with a point.
void append_json_decimal(std::string& out, const Decimal& d) {
  std::string text = d.to_string();
  if (text.find('.') == std::string::npos) {
    // An integer text stays an integer when it fits 64 bits.
    if (text[0] == '-') {
      int64_t v;
      auto r = std::from_chars(text.data(), text.data() + text.size(), v);
      // The pointer test makes sure the whole text was read as digits; a text that only starts
      // with an integer goes on to the float form.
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

// Items are popped last in, first out, so the parts of a container are pushed in reverse. For the
// list [1,2] the code writes `[`, then pushes `]`, 2, a comma and 1, which come off as 1, comma, 2
// and `]`. The output is appended to `out`, and what it already holds is kept.
void encode_json_text(const Value& root, std::string& out) {
  struct Item {
    enum Kind : uint8_t { Visit, Text, Key, EndCell } kind;
    // A borrowed pointer, set only for Visit: it points into the root value or into cell_copies,
    // so neither may change or move during the walk.
    const Value* value;
    std::string_view text;
  };
  std::vector<Item> stack;
  CellsInProgress cells;
  // It must be a deque: adding at the end leaves references to earlier elements valid, and the
  // stack holds such pointers. A vector could move its elements when it grows.
  std::deque<Value> cell_copies;  // cell contents are copied out and must outlive the walk

  // Shared by maps and structs. The caller's entries are sorted in place, which makes the output
  // independent of the order in which the fields are stored.
  auto push_object = [&](std::vector<std::pair<std::string_view, const Value*>>& entries) {
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out += '{';
    stack.push_back({Item::Text, nullptr, "}"});
    for (size_t i = entries.size(); i-- > 0;) {
      // Pushed as value, key, comma, so they come off as comma, key, value. The first entry gets
      // no comma.
      stack.push_back({Item::Visit, entries[i].second, {}});
      stack.push_back({Item::Key, nullptr, entries[i].first});
      if (i > 0) stack.push_back({Item::Text, nullptr, ","});
    }
  };

  stack.push_back({Item::Visit, &root, {}});
  while (!stack.empty()) {
    // Copied before the pop, since the pushes below may reallocate the stack.
    Item item = stack.back();
    stack.pop_back();
    switch (item.kind) {
      case Item::Text: out += item.text; continue;
      case Item::Key:
        append_json_string(out, item.text);
        out += ':';
        continue;
      // Reached only after the cell's whole content has been written, because this item was pushed
      // beneath it.
      case Item::EndCell: cells.leave(); continue;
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
      // JSON has no byte type, so bytes become a base64 string; reading that text back gives a
      // string.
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
        // A field with the reserved key is skipped, as the object would otherwise hold `__type__`
        // twice.
        for (const auto& e : s.fields)
          if (!hidden_type_field(e.key)) entries.emplace_back(e.key, &e.value);
        push_object(entries);
        break;
      }
      case Tag::Cell: {
        // A refused cell is written as null and its content is not visited, which ends the walk
        // for a cell that contains itself.
        if (!cells.enter(&v.as_cell())) {
          out += "null";
          break;
        }
        cell_copies.push_back(v.as_cell().get());
        // Pushed before the content so that it is popped after it. The cell thus counts as in
        // progress just while its content is written, and the same cell can appear again beside
        // itself in full.
        stack.push_back({Item::EndCell, nullptr, {}});
        stack.push_back({Item::Visit, &cell_copies.back(), {}});
        break;
      }
      // Values without a JSON form, such as functions and secrets, are written as a string of
      // their display text, which is how writing gets by without a failure result.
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

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : c_(text) {}

  // The end check comes after the value, so an input like `1 2` is refused although its first
  // value is well formed.
  Expected<Value> read_document() {
    auto v = read_value();
    if (!v.ok()) return v;
    auto end = c_.finish();
    if (!end) return ErrorText{std::move(end).error()};
    return v;
  }

 private:
  // Calls itself through read_array and read_object, one level for each open container, so the
  // native stack it uses depends on the nesting limit promised in the header.
  Expected<Value> read_value() {
    auto kind = c_.peek();
    if (!kind) return ErrorText{std::move(kind).error()};
    switch (*kind) {
      case JsonKind::String: {
        std::string text;
        auto read = c_.read_string(text);
        if (!read) return ErrorText{std::move(read).error()};
        return Value::string(std::move(text));
      }
      case JsonKind::Array: return read_array();
      case JsonKind::Object: return read_object();
      case JsonKind::Bool: {
        auto b = c_.read_bool();
        if (!b) return ErrorText{std::move(b).error()};
        return Value::boolean(*b);
      }
      case JsonKind::Null: {
        auto n = c_.read_null();
        if (!n) return ErrorText{std::move(n).error()};
        return Value::null();
      }
      case JsonKind::Number: return read_number();
    }
    return Value::null();
  }

  // Whole numbers become integers when they fit int64_t and floats otherwise; numbers not marked
  // integral are always floats. For example, 9223372036854775807 stays an integer, while
  // 9223372036854775808 fits only uint64_t and becomes a float.
  Expected<Value> read_number() {
    auto number = c_.read_number();
    if (!number) return ErrorText{std::move(number).error()};
    std::string_view text = number->text;
    if (number->integral) {
      if (text[0] == '-') {
        int64_t v;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc()) return Value::integer(v);
      } else {
        uint64_t v;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        // A whole number too large even for uint64_t leaves this branch without a result and is
        // parsed as a double below.
        if (r.ec == std::errc()) {
          if (v <= static_cast<uint64_t>(INT64_MAX)) return Value::integer(static_cast<int64_t>(v));
          return Value::floating(static_cast<double>(v));
        }
      }
    }
    double d = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    // from_chars reports overflow and underflow with the same code and leaves d unchanged, so
    // strtod, which needs a terminated copy, tells them apart: 1e400 gives infinity and is
    // refused, 1e-400 gives zero and is accepted.
    if (r.ec == std::errc::result_out_of_range) {
      // Too small a magnitude rounds to zero; too large is refused.
      std::string copy(text);
      double approx = std::strtod(copy.c_str(), nullptr);
      if (std::isinf(approx)) return c_.fail_here("number out of range");
      d = approx;
    }
    return Value::floating(d);
  }

  Expected<Value> read_array() {
    auto opened = c_.open();
    if (!opened) return ErrorText{std::move(opened).error()};
    std::vector<Value> items;
    for (bool first = true;; first = false) {
      // The flag is true only in the first round, where no comma is due before an element. A false
      // answer means that the array has ended.
      auto more = c_.next_element(first);
      if (!more) return ErrorText{std::move(more).error()};
      if (!*more) break;
      auto v = read_value();
      if (!v.ok()) return v;
      items.push_back(std::move(v).value());
    }
    return Value::list(std::move(items));
  }

  Expected<Value> read_object() {
    auto opened = c_.open();
    if (!opened) return ErrorText{std::move(opened).error()};
    ValueMap map;
    std::string key;
    for (bool first = true;; first = false) {
      auto more = c_.next_key(first, key);
      if (!more) return ErrorText{std::move(more).error()};
      if (!*more) break;
      auto v = read_value();
      if (!v.ok()) return v;
      // The key is moved out only after its value was read, and next_key fills the string again in
      // the next round. A nested object has a key of its own, so reading the value can't overwrite
      // this one.
      map.set(std::move(key), std::move(v).value());
    }
    return Value::map(std::move(map));
  }

  JsonCursor c_;
};

}  // namespace

Expected<Value> parse_json_value(std::string_view text) { return JsonReader(text).read_document(); }

}  // namespace vemo
