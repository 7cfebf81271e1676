/*
 * Builds a JSON tree from text and writes a tree back as compact text. `parse_json_tree` runs a
 * `TreeReader`, which pulls tokens from a `JsonCursor` by recursive descent and tags a failure
 * with its kind and offset where it arises; outer levels hand it up unchanged. Objects are sorted
 * vectors: `set` keeps the order by binary search and `find` relies on it. Writing visits each
 * node's variant and recurses into arrays and objects.
 */
#include "support/json_tree.h"

#include <algorithm>
#include <charconv>

#include "support/json_text.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// The same ordering must serve `find` and `set`; if they differed, the binary search would miss
// members that are present.
bool name_before(const std::pair<std::string, JsonValue>& m, std::string_view name) { return m.first < name; }

class TreeReader {
 public:
  TreeReader(std::string_view text, JsonTreeProblem* problem) : c_(text), problem_(problem) {}

  Expected<JsonValue> read_document() {
    auto value = read_value();
    if (!value) return value;
    auto done = c_.finish();
    if (!done) return failed(std::move(done).error(), JsonTreeFault::Syntax);
    return value;
  }

 private:
  ErrorText failed(std::string message, JsonTreeFault fault) {
    // Takes the offset from the cursor's latest failure, so it must run before the cursor can fail
    // again. Call it once per failure: a second call from an outer level would replace the first
    // fault kind.
    if (problem_) *problem_ = JsonTreeProblem{fault, c_.failed_at()};
    return error_text(std::move(message));
  }
  template <class T>
  ErrorText syntax(Expected<T>& r) {
    return failed(std::move(r).error(), JsonTreeFault::Syntax);
  }

  Expected<JsonValue> read_number() {
    auto n = c_.read_number();
    if (!n) return syntax(n);
    const char* first = n->text.data();
    const char* last = first + n->text.size();
    if (n->integral) {
      int64_t i = 0;
      auto [end, ec] = std::from_chars(first, last, i);
      // Signed is tried first, then unsigned, then double. 9223372036854775808 is one too large
      // for int64_t and is kept as uint64_t; -9223372036854775809 fits neither, as the unsigned
      // parse takes no minus sign, and becomes a double.
      if (ec == std::errc() && end == last) return JsonValue::integer(i);
      uint64_t u = 0;
      auto [uend, uec] = std::from_chars(first, last, u);
      if (uec == std::errc() && uend == last) return JsonValue::unsigned_integer(u);
    }
    auto d = c_.number_value(*n);
    if (!d) return failed(std::move(d).error(), JsonTreeFault::OutOfRange);
    return JsonValue::number(*d);
  }

  Expected<bool> open() {
    auto opened = c_.open();
    // The depth limit is the one way the cursor's `open` fails, so the fault can be named without
    // looking at the message.
    if (!opened) return failed(std::move(opened).error(), JsonTreeFault::TooDeep);
    return true;
  }

  Expected<JsonValue> read_value() {
    auto kind = c_.peek();
    if (!kind) return syntax(kind);
    switch (*kind) {
      case JsonKind::Null: {
        auto r = c_.read_null();
        if (!r) return syntax(r);
        return JsonValue();
      }
      case JsonKind::Bool: {
        auto r = c_.read_bool();
        if (!r) return syntax(r);
        return JsonValue::boolean(*r);
      }
      case JsonKind::Number: return read_number();
      case JsonKind::String: {
        std::string s;
        auto r = c_.read_string(s);
        if (!r) return syntax(r);
        return JsonValue::string(std::move(s));
      }
      case JsonKind::Array: {
        // Passed on without `syntax`, which would overwrite the TooDeep fault already recorded. A
        // failed item or member below is returned as it is for the same reason.
        if (auto r = open(); !r) return ErrorText{std::move(r).error()};
        JsonValue::Array items;
        for (bool first = true;; first = false) {
          auto more = c_.next_element(first);
          if (!more) return syntax(more);
          if (!*more) break;
          auto item = read_value();
          if (!item) return item;
          items.push_back(std::move(*item));
        }
        return JsonValue::array(std::move(items));
      }
      case JsonKind::Object: {
        if (auto r = open(); !r) return ErrorText{std::move(r).error()};
        JsonValue obj = JsonValue::object();
        std::string key;
        for (bool first = true;; first = false) {
          auto more = c_.next_key(first, key);
          if (!more) return syntax(more);
          if (!*more) break;
          auto member = read_value();
          if (!member) return member;
          // `key` is copied because the next `next_key` call clears and refills it. A repeated
          // name replaces the earlier value, so the last one in the text wins.
          obj.set(key, std::move(*member));
        }
        return obj;
      }
    }
    return JsonValue();
  }

  JsonCursor c_;
  JsonTreeProblem* problem_;
};

void append_text(std::string& out, const std::string& s) {
  // Text from `parse_json_tree` is already valid; this matters for strings that code put into the
  // tree, so that the output is valid UTF-8 too.
  if (utf8_valid(s)) {
    append_json_string(out, s);
  } else {
    append_json_string(out, lossy_text(s));
  }
}

}  // namespace

JsonValue JsonValue::object(std::initializer_list<std::pair<std::string_view, JsonValue>> members) {
  JsonValue obj = object();
  // Values are copied, since an initializer list gives only const access to its elements.
  for (const auto& [name, value] : members) obj.set(std::string(name), value);
  return obj;
}

double JsonValue::to_double() const {
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  // Integers beyond 2^53 may be rounded to the nearest double here.
  if (const auto* u = std::get_if<uint64_t>(&v)) return static_cast<double>(*u);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  return 0;
}

// The pointer refers into this tree: adding a member to the same object can move its members and
// leave the pointer dangling.
const JsonValue* JsonValue::find(std::string_view name) const {
  const Object* o = as_object();
  if (!o) return nullptr;
  auto it = std::lower_bound(o->begin(), o->end(), name, name_before);
  return it != o->end() && it->first == name ? &it->second : nullptr;
}

void JsonValue::set(std::string name, JsonValue value) {
  Object* o = std::get_if<Object>(&v);
  // On anything but an object the call does nothing and the value is dropped; a null value is not
  // turned into an object.
  if (!o) return;
  auto it = std::lower_bound(o->begin(), o->end(), std::string_view(name), name_before);
  if (it != o->end() && it->first == name) {
    it->second = std::move(value);
  } else {
    // Inserting at the lower bound keeps the names sorted but shifts the later members, so adding
    // names in ascending order is cheapest.
    o->emplace(it, std::move(name), std::move(value));
  }
}

Expected<JsonValue> parse_json_tree(std::string_view text, JsonTreeProblem* problem) {
  return TreeReader(text, problem).read_document();
}

void append_json_tree(std::string& out, const JsonValue& j) {
  struct Writer {
    std::string& out;
    void operator()(std::monostate) { out += "null"; }
    void operator()(bool b) { out += b ? "true" : "false"; }
    void operator()(int64_t i) { out += std::to_string(i); }
    void operator()(uint64_t u) { out += std::to_string(u); }
    // Whole doubles keep their ".0", so 1.0 is read back as a float and not as an integer; NaN and
    // the infinities come out as null.
    void operator()(double d) { append_json_float(out, d); }
    void operator()(const std::string& s) { append_text(out, s); }
    void operator()(const JsonValue::Array& a) {
      out += '[';
      for (size_t i = 0; i < a.size(); ++i) {
        if (i) out += ',';
        append_json_tree(out, a[i]);
      }
      out += ']';
    }
    void operator()(const JsonValue::Object& o) {
      out += '{';
      for (size_t i = 0; i < o.size(); ++i) {
        if (i) out += ',';
        // Names get the same UTF-8 repair as values. It happens only on writing, so the order
        // follows the stored bytes, not the repaired ones.
        append_text(out, o[i].first);
        out += ':';
        append_json_tree(out, o[i].second);
      }
      out += '}';
    }
  };
  std::visit(Writer{out}, j.v);
}

std::string json_tree_text(const JsonValue& j) {
  std::string out;
  append_json_tree(out, j);
  return out;
}

}  // namespace vemo
