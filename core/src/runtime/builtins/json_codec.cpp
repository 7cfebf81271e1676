/*
 * Turns runtime values into JSON text or a JSON tree, and JSON text back into values. Writing goes
 * through one walk that sends events to a sink, so both outputs share the same rules for ordering,
 * numbers and cells; the sinks differ only in what they build. Reading is a recursive descent over
 * one cursor and makes plain values directly, with no tree in between. The two directions are not
 * inverses: structs come back as maps, bytes and decimals as strings or numbers.
 */
#include "runtime/builtins/json_codec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <vector>

#include "runtime/cells_in_progress.h"
#include "runtime/shared_cell.h"
#include "runtime/value_text.h"
#include "support/base64.h"
#include "support/float_text.h"
#include "support/json_text.h"

namespace vemo {

// --- writing -------------------------------------------------------------------

namespace {

// The writing mapping, once for the text and the tree: the walk hands `sink` the JSON
// form of a value as events. It keeps its own stack, so no nesting of the value can
// exhaust the thread's; a sink refuses to open a level by returning false, which ends the
// walk with false.
//
// Sink: null(), boolean(b), integer(int64_t), unsigned_integer(uint64_t), number(finite
// double), string(text), open(is_object) -> bool, close(is_object), element(first) before
// each element of an array, key(name, first) before each member of an object.
template <class Sink>
bool walk_json(const Value& root, Sink& sink) {
  // One piece of pending work. Visit uses value, Key uses name and flag, Element and Close use
  // flag alone. Both value and name only borrow, so what they refer to must live until the step is
  // popped.
  struct Step {
    enum Kind : uint8_t { Visit, Element, Key, Close, EndCell } kind;
    bool flag;  // the first element or member; for Close, an object
    const Value* value;
    std::string_view name;
  };
  std::vector<Step> stack;
  CellsInProgress cells;
  // A deque, because push_back leaves earlier elements where they are, and pending steps hold
  // pointers to them.
  std::deque<Value> held;  // what cells and struct names hand over must outlive the walk

  using Entries = std::vector<std::pair<std::string_view, const Value*>>;
  // Pushes an object's remaining events in reverse, since the stack hands back the last one first.
  // For members b and a the pops are key a, its value, key b, its value, then the close. The
  // sink's open must already have succeeded.
  auto push_members = [&](Entries& entries) {
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    stack.push_back({Step::Close, true, nullptr, {}});
    for (size_t i = entries.size(); i-- > 0;) {
      stack.push_back({Step::Visit, false, entries[i].second, {}});
      stack.push_back({Step::Key, i == 0, nullptr, entries[i].first});
    }
  };

  stack.push_back({Step::Visit, false, &root, {}});
  while (!stack.empty()) {
    // Copied rather than referenced, because the pop and the pushes below would invalidate a
    // reference into the stack.
    const Step step = stack.back();
    stack.pop_back();
    switch (step.kind) {
      case Step::Element: sink.element(step.flag); continue;
      case Step::Key: sink.key(step.name, step.flag); continue;
      case Step::Close: sink.close(step.flag); continue;
      case Step::EndCell: cells.leave(); continue;
      case Step::Visit: break;
    }
    const Value& v = *step.value;
    switch (v.tag()) {
      case Tag::Null: sink.null(); break;
      case Tag::Bool: sink.boolean(v.as_bool()); break;
      case Tag::Int: sink.integer(v.as_int()); break;
      case Tag::Float:
        // JSON has no notation for NaN or infinity.
        if (std::isfinite(v.as_float())) {
          sink.number(v.as_float());
        } else {
          sink.null();
        }
        break;
      case Tag::Decimal: {
        // The number its text reads as: an integer while it fits 64 bits, else a float.
        const std::string text = v.as_decimal().to_string();
        const char* end = text.data() + text.size();
        // A text with a decimal point goes straight to the float below. Otherwise the signed parse
        // is tried first, and the check on r.ptr accepts it only if the whole text was used.
        if (text.find('.') == std::string::npos) {
          int64_t i;
          if (auto r = std::from_chars(text.data(), end, i); r.ec == std::errc() && r.ptr == end) {
            sink.integer(i);
            break;
          }
          // Catches 2^63 up to 2^64 - 1. A number below INT64_MIN fails here too, since from_chars
          // takes no minus sign for unsigned types, and becomes a float.
          uint64_t u;
          if (auto r = std::from_chars(text.data(), end, u); r.ec == std::errc() && r.ptr == end) {
            sink.unsigned_integer(u);
            break;
          }
        }
        const double f = v.as_decimal().to_double();
        if (std::isfinite(f)) {
          sink.number(f);
        } else {
          sink.null();
        }
        break;
      }
      case Tag::String: sink.string(v.as_string()); break;
      case Tag::Bytes: sink.string(encode_base64(v.as_bytes())); break;
      case Tag::List: {
        // Asked before any step is pushed, so a refusing sink ends the walk with its levels still
        // open and its output incomplete.
        if (!sink.open(false)) return false;
        const auto& items = v.as_list();
        // The close goes in first and the items last to first, so [x, y] pops as element, x,
        // element, y, close.
        stack.push_back({Step::Close, false, nullptr, {}});
        for (size_t i = items.size(); i-- > 0;) {
          stack.push_back({Step::Visit, false, &items[i], {}});
          stack.push_back({Step::Element, i == 0, nullptr, {}});
        }
        break;
      }
      case Tag::Map: {
        if (!sink.open(true)) return false;
        Entries entries;
        entries.reserve(v.as_map().size());
        for (const auto& e : v.as_map()) entries.emplace_back(e.key, &e.value);
        push_members(entries);
        break;
      }
      case Tag::Struct: {
        if (!sink.open(true)) return false;
        const StructObj& s = v.as_struct();
        Entries entries;
        entries.reserve(s.fields.size() + 1);
        // The struct's name stands under "__type__", in place of any field of that name.
        held.push_back(Value::string(s.name));
        // Steps point at values, so the struct's name is wrapped in one that `held` owns. It is
        // sorted among the fields by push_members and need not come first.
        entries.emplace_back("__type__", &held.back());
        for (const auto& e : s.fields)
          if (e.key != "__type__") entries.emplace_back(e.key, &e.value);
        push_members(entries);
        break;
      }
      case Tag::Cell: {
        // A cell reached again from inside itself is written as null, which is what ends a cycle.
        if (!cells.enter(&v.as_cell())) {
          sink.null();
          break;
        }
        held.push_back(v.as_cell().get());
        // Lies beneath the content, so the cell is left only after everything within it is
        // written. A list holding the same cell twice thus writes it out both times.
        stack.push_back({Step::EndCell, false, nullptr, {}});
        stack.push_back({Step::Visit, false, &held.back(), {}});
        break;
      }
      default: sink.string(display_value(v)); break;
    }
  }
  return true;
}

// Writes events as compact text onto the end of the caller's string, which must outlive the sink.
// It never refuses a level.
class TextSink {
 public:
  explicit TextSink(std::string& out) : out_(out) {}
  void null() { out_ += "null"; }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void integer(int64_t i) { out_ += std::to_string(i); }
  void unsigned_integer(uint64_t u) { out_ += std::to_string(u); }
  void number(double f) { append_json_float(out_, f); }
  void string(std::string_view s) { append_json_string(out_, s); }
  bool open(bool object) {
    out_ += object ? '{' : '[';
    return true;
  }
  void close(bool object) { out_ += object ? '}' : ']'; }
  void element(bool first) {
    if (!first) out_ += ',';
  }
  void key(std::string_view name, bool first) {
    if (!first) out_ += ',';
    append_json_string(out_, name);
    out_ += ':';
  }

 private:
  std::string& out_;
};

// Builds the tree from the inside out: open_ holds the unfinished containers, outermost first, and
// each is moved into its parent when it closes. For {"a":[1]}, key stores "a", open puts it aside
// with the new array, 1 goes into the array, and close brings "a" back to attach the array to the
// object.
class TreeSink {
 public:
  explicit TreeSink(size_t max_depth) : max_depth_(max_depth) {}
  void null() { put(JsonValue()); }
  void boolean(bool b) { put(JsonValue::boolean(b)); }
  void integer(int64_t i) { put(JsonValue::integer(i)); }
  void unsigned_integer(uint64_t u) { put(JsonValue::unsigned_integer(u)); }
  void number(double f) { put(JsonValue::number(f)); }
  void string(std::string_view s) { put(JsonValue::string(std::string(s))); }
  bool open(bool object) {
    // Counts the levels already open: with a limit of 2, [[1]] passes and [[[1]]] is refused. A
    // limit of 0 still admits a plain value.
    if (open_.size() >= max_depth_) return false;
    open_.push_back({object ? JsonValue::object() : JsonValue::array({}), std::move(key_)});
    return true;
  }
  void close(bool) {
    // The level leaves open_ before put runs, because put takes the last open level as the parent.
    Level level = std::move(open_.back());
    open_.pop_back();
    key_ = std::move(level.key);
    put(std::move(level.value));
  }
  void element(bool) {}
  // The walk gives the names in ascending order, so appending keeps an object sorted.
  void key(std::string_view name, bool) { key_ = name; }

  // Moves the tree out, so call it once, after the walk has returned true.
  JsonValue take() { return std::move(root_); }

 private:
  struct Level {
    JsonValue value;
    std::string key;  // its name in the object around it
  };

  // Places a finished value: as the root when nothing is open, else at the end of the innermost
  // container. In an object it uses up key_, so a key event must come before each member.
  void put(JsonValue v) {
    if (open_.empty()) {
      root_ = std::move(v);
    } else if (auto* items = open_.back().value.as_array()) {
      items->push_back(std::move(v));
    } else {
      std::get<JsonValue::Object>(open_.back().value.v).emplace_back(std::move(key_), std::move(v));
    }
  }

  size_t max_depth_;
  std::vector<Level> open_;
  std::string key_;
  JsonValue root_;
};

}  // namespace

void encode_json_text(const Value& v, std::string& out) {
  TextSink sink(out);
  // The result can be ignored, as a refused open is the only thing that ends the walk with false.
  walk_json(v, sink);
}

std::string value_to_json_text(const Value& v) {
  std::string out;
  out.reserve(128);
  encode_json_text(v, out);
  return out;
}

Expected<JsonValue> value_to_json(const Value& v, size_t max_depth) {
  TreeSink sink(max_depth);
  if (!walk_json(v, sink)) return error_text("recursion limit exceeded");
  return sink.take();
}

// --- reading -------------------------------------------------------------------

namespace {

// Reads one document; read_value, read_array and read_object call each other and share the cursor,
// each starting where the last one stopped. The first error is passed up unchanged and drops
// whatever was built so far.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : c_(text) {}

  Expected<Value> read_document() {
    auto v = read_value();
    if (!v.ok()) return v;
    // A complete value is not enough: anything but whitespace after it makes the document fail.
    auto end = c_.finish();
    if (!end) return ErrorText{std::move(end).error()};
    return v;
  }

 private:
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

  // Integers in the signed 64-bit range stay integers and everything else becomes a float:
  // 9223372036854775807 is an int, 9223372036854775808 a float.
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
        if (r.ec == std::errc()) {
          if (v <= static_cast<uint64_t>(INT64_MAX)) return Value::integer(static_cast<int64_t>(v));
          return Value::floating(static_cast<double>(v));
        }
      }
    }
    // Reached by fractions, exponents and integers too long for the parses above, such as a
    // negative one below INT64_MIN.
    auto d = c_.number_value(*number);
    if (!d) return ErrorText{std::move(d).error()};
    return Value::floating(*d);
  }

  Expected<Value> read_array() {
    auto opened = c_.open();
    // Must succeed before the elements are read, so the nesting limit also bounds this recursion.
    if (!opened) return ErrorText{std::move(opened).error()};
    std::vector<Value> items;
    for (bool first = true;; first = false) {
      // Two different outcomes: a failed `more` is a syntax error, a false one is the end of the
      // array.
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
      // The key is moved out only once its value has been read; next_key fills the string again on
      // the next round.
      map.set(std::move(key), std::move(v).value());
    }
    return Value::map(std::move(map));
  }

  JsonCursor c_;
};

}  // namespace

Expected<Value> parse_json_value(std::string_view text) { return JsonReader(text).read_document(); }

}  // namespace vemo
