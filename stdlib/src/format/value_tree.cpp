/*
 * Turns a runtime value into a JSON tree by recursive descent. Lists, maps and structs pass a
 * growing depth down and check it before visiting their contents, and the first failure inside
 * them ends the whole build. Object members are sorted by key, so the order of insertion doesn't
 * show in the tree. Each call gets its own builder, because the builder tracks the cells it is
 * currently inside.
 */
#include "format/value_tree.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "interpreter/cells_in_progress.h"
#include "interpreter/shared_cell.h"
#include "interpreter/value_text.h"
#include "support/base64.h"

namespace vemo {
namespace {

// Keeps whole numbers exact where 64 bits hold them: text without a point is tried as signed, then
// as unsigned, so 18446744073709551615 stays exact while one more falls through to a double.
JsonValue decimal_tree(const Decimal& d) {
  std::string text = d.to_string();
  if (text.find('.') == std::string::npos) {
    const char* end = text.data() + text.size();
    int64_t i;
    if (auto r = std::from_chars(text.data(), end, i); r.ec == std::errc() && r.ptr == end)
      return JsonValue::integer(i);
    uint64_t u;
    if (auto r = std::from_chars(text.data(), end, u); r.ec == std::errc() && r.ptr == end) {
      JsonValue j;
      j.v = u;
      return j;
    }
  }
  double f = d.to_double();
  return std::isfinite(f) ? JsonValue::number(f) : JsonValue();
}

class TreeBuilder {
 public:
  Expected<JsonValue> build(const Value& v, size_t depth) {
    switch (v.tag()) {
      case Tag::Null: return JsonValue();
      case Tag::Bool: return JsonValue::boolean(v.as_bool());
      case Tag::Int: return JsonValue::integer(v.as_int());
      case Tag::Float: return std::isfinite(v.as_float()) ? JsonValue::number(v.as_float()) : JsonValue();
      case Tag::Decimal: return decimal_tree(v.as_decimal());
      case Tag::String: return JsonValue::string(std::string(v.as_string()));
      case Tag::Bytes: return JsonValue::string(encode_base64(v.as_bytes()));
      case Tag::List: {
        // The outermost container has depth 0, so 128 nested levels pass and the 129th fails, even
        // when it is empty.
        if (depth >= kFormatMaxDepth) return too_deep();
        JsonValue::Array items;
        items.reserve(v.as_list().size());
        for (const Value& item : v.as_list()) {
          auto j = build(item, depth + 1);
          if (!j) return j;
          items.push_back(std::move(*j));
        }
        return JsonValue::array(std::move(items));
      }
      case Tag::Map: {
        if (depth >= kFormatMaxDepth) return too_deep();
        JsonValue::Object members;
        members.reserve(v.as_map().size());
        for (const auto& e : v.as_map()) {
          auto j = build(e.value, depth + 1);
          if (!j) return j;
          members.emplace_back(e.key, std::move(*j));
        }
        return object(std::move(members));
      }
      case Tag::Struct: {
        if (depth >= kFormatMaxDepth) return too_deep();
        const StructObj& s = v.as_struct();
        JsonValue::Object members;
        members.emplace_back("__type__", JsonValue::string(s.name));
        for (const auto& e : s.fields) {
          // The struct's name already holds this key; a field called the same would put it in the
          // object twice.
          if (e.key == "__type__") continue;
          auto j = build(e.value, depth + 1);
          if (!j) return j;
          members.emplace_back(e.key, std::move(*j));
        }
        return object(std::move(members));
      }
      case Tag::Cell: {
        // A cell adds no nesting to the output, so the depth stays as it is; this check is what
        // ends a cycle.
        if (!cells_.enter(&v.as_cell())) return JsonValue();
        Value held = v.as_cell().get();
        auto j = build(held, depth);
        // Left on failure too, so that the same cell met again as a sibling is built in full.
        cells_.leave();
        return j;
      }
      default: return JsonValue::string(display_value(v));
    }
  }

 private:
  static ErrorText too_deep() { return error_text("recursion limit exceeded"); }

  static JsonValue object(JsonValue::Object members) {
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    JsonValue j = JsonValue::object();
    j.v = std::move(members);
    return j;
  }

  CellsInProgress cells_;
};

}  // namespace

Expected<JsonValue> value_to_json_tree(const Value& v) { return TreeBuilder().build(v, 0); }

}  // namespace vemo
