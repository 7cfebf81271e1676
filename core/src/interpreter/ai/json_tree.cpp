/*
 * Reads JSON text into a tree, writes a tree back as text and converts it to script values. All
 * three directions recurse once per nested value. Parsing pulls tokens from a JsonCursor and
 * passes its first error straight up. Objects are sorted vectors: `set` keeps the order that the
 * binary search in `find` needs, so members must not be appended by other means.
 */
#include "interpreter/ai/json_tree.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "interpreter/builtins/json_codec.h"
#include "support/json_text.h"

namespace vemo {
namespace {

// Evaluates `expr` once, returns its error from the enclosing function or declares `var` with the
// value. It expands to several statements, so it cannot be the body of an `if` without braces, and
// the same `var` cannot be used twice in one scope.
#define VEMO_TRY_EXPECTED(var, expr)             \
  auto var##_r = (expr);                         \
  if (!var##_r) return error_text(std::move(var##_r).error()); \
  auto var = std::move(var##_r).value()

bool name_before(const std::pair<std::string, JsonValue>& m, std::string_view name) { return m.first < name; }

// Tries int64, then uint64, then double, and keeps the first that fits. 9223372036854775807 stays
// signed, 9223372036854775808 becomes unsigned, and 18446744073709551616 becomes a double. An
// integer below the signed range also ends as a double, since the unsigned parse takes no minus
// sign.
Expected<JsonValue> read_number(JsonCursor& c) {
  VEMO_TRY_EXPECTED(n, c.read_number());
  if (n.integral) {
    int64_t i = 0;
    auto [end, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), i);
    if (ec == std::errc() && end == n.text.data() + n.text.size()) return JsonValue::integer(i);
    uint64_t u = 0;
    auto [uend, uec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), u);
    if (uec == std::errc() && uend == n.text.data() + n.text.size()) {
      JsonValue j;
      j.v = u;
      return j;
    }
  }
  // The grammar is checked already; strtod needs its own terminated copy.
  std::string text(n.text);
  double d = std::strtod(text.c_str(), nullptr);
  // A number such as 1e400 overflows to infinity, which JSON text could not express again, so it
  // is an error.
  if (!std::isfinite(d)) return c.fail_here("number out of range");
  return JsonValue::number(d);
}

Expected<JsonValue> read_value(JsonCursor& c) {
  VEMO_TRY_EXPECTED(kind, c.peek());
  switch (kind) {
    case JsonKind::Null: {
      VEMO_TRY_EXPECTED(ok, c.read_null());
      (void)ok;
      return JsonValue();
    }
    case JsonKind::Bool: {
      VEMO_TRY_EXPECTED(b, c.read_bool());
      return JsonValue::boolean(b);
    }
    case JsonKind::Number: return read_number(c);
    case JsonKind::String: {
      std::string s;
      VEMO_TRY_EXPECTED(ok, c.read_string(s));
      (void)ok;
      return JsonValue::string(std::move(s));
    }
    case JsonKind::Array: {
      VEMO_TRY_EXPECTED(opened, c.open());
      (void)opened;
      JsonValue::Array items;
      // `first` is true only in the first round, which lets the cursor tell the start of the array
      // from a later element.
      for (bool first = true;; first = false) {
        VEMO_TRY_EXPECTED(more, c.next_element(first));
        if (!more) break;
        VEMO_TRY_EXPECTED(item, read_value(c));
        items.push_back(std::move(item));
      }
      return JsonValue::array(std::move(items));
    }
    case JsonKind::Object: {
      VEMO_TRY_EXPECTED(opened, c.open());
      (void)opened;
      JsonValue obj = JsonValue::object();
      std::string key;
      for (bool first = true;; first = false) {
        VEMO_TRY_EXPECTED(more, c.next_key(first, key));
        if (!more) break;
        VEMO_TRY_EXPECTED(member, read_value(c));
        // The key is copied because the next round reuses its buffer. For a repeated name the
        // later value wins: {"a":1,"a":2} yields a = 2.
        obj.set(key, std::move(member));
      }
      return obj;
    }
  }
  return JsonValue();
}

void write(const JsonValue& j, std::string& out) {
  struct Writer {
    std::string& out;
    void operator()(std::monostate) { out += "null"; }
    void operator()(bool b) { out += b ? "true" : "false"; }
    void operator()(int64_t i) { out += std::to_string(i); }
    void operator()(uint64_t u) { out += std::to_string(u); }
    void operator()(double d) { append_json_float(out, d); }
    void operator()(const std::string& s) { append_json_string(out, s); }
    void operator()(const JsonValue::Array& a) {
      out += '[';
      for (size_t i = 0; i < a.size(); ++i) {
        if (i) out += ',';
        write(a[i], out);
      }
      out += ']';
    }
    void operator()(const JsonValue::Object& o) {
      out += '{';
      for (size_t i = 0; i < o.size(); ++i) {
        if (i) out += ',';
        append_json_string(out, o[i].first);
        out += ':';
        write(o[i].second, out);
      }
      out += '}';
    }
  };
  std::visit(Writer{out}, j.v);
}

}  // namespace

const JsonValue* JsonValue::find(std::string_view name) const {
  const Object* o = as_object();
  if (!o) return nullptr;
  auto it = std::lower_bound(o->begin(), o->end(), name, name_before);
  // lower_bound gives the first member not less than the name, which may be a different one, hence
  // the comparison. The pointer leads into the tree, and a later `set` on this object can
  // invalidate it.
  return it != o->end() && it->first == name ? &it->second : nullptr;
}

void JsonValue::set(std::string name, JsonValue value) {
  Object* o = std::get_if<Object>(&v);
  // On anything but an object the call has no effect.
  if (!o) return;
  auto it = std::lower_bound(o->begin(), o->end(), std::string_view(name), name_before);
  if (it != o->end() && it->first == name) {
    it->second = std::move(value);
  } else {
    // `it` is the place where the name belongs: adding b to members a and c inserts it at index 1,
    // before c.
    o->emplace(it, std::move(name), std::move(value));
  }
}

Expected<JsonValue> parse_json_tree(std::string_view text) {
  JsonCursor c(text);
  VEMO_TRY_EXPECTED(j, read_value(c));
  VEMO_TRY_EXPECTED(done, c.finish());
  (void)done;
  return j;
}

std::string json_tree_text(const JsonValue& j) {
  std::string out;
  write(j, out);
  return out;
}

Value json_to_value(const JsonValue& j) {
  struct Convert {
    Value operator()(std::monostate) { return Value(); }
    Value operator()(bool b) { return Value::boolean(b); }
    Value operator()(int64_t i) { return Value::integer(i); }
    Value operator()(uint64_t u) {
      // The parser makes a uint64 only above the signed range, but a tree filled by hand may hold
      // a small one, which still becomes an integer. Above the range the double may round.
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Value::integer(static_cast<int64_t>(u));
      return Value::floating(static_cast<double>(u));
    }
    Value operator()(double d) { return Value::floating(d); }
    Value operator()(const std::string& s) { return Value::string(s); }
    Value operator()(const JsonValue::Array& a) {
      std::vector<Value> items;
      items.reserve(a.size());
      for (const JsonValue& e : a) items.push_back(json_to_value(e));
      return Value::list(std::move(items));
    }
    Value operator()(const JsonValue::Object& o) {
      ValueMap m;
      m.reserve(o.size());
      for (const auto& [k, e] : o) m.set(k, json_to_value(e));
      return Value::map(std::move(m));
    }
  };
  return std::visit(Convert{}, j.v);
}

}  // namespace vemo
