// Indexing, slicing and field access. Texts count characters, byte strings bytes and
// lists elements; a negative index counts from the end.
#include <limits>
#include <variant>

#include "interpreter/eval_kinds.h"
#include "interpreter/value_helpers.h"
#include "parser/ast.h"
#include "support/utf8.h"

namespace vemo {
namespace {

Outcome cant_index(const Value& object, const Value& index) {
  return error_outcome("Can't index " + std::string(type_name(object)) + " with " + std::string(type_name(index)));
}

// The byte offset of character `k` of `text` (its size when `k` is the length).
size_t char_offset(const std::string& text, int64_t k) {
  // Characters vary in byte length, so the text is walked from its start. In "né!" character 2 is
  // at byte 3, because "é" takes two bytes.
  size_t i = 0;
  for (int64_t c = 0; c < k && i < text.size(); ++c) utf8_decode(text, i);
  return i;
}

// The element position of index `i` in a sequence of `n`, or nothing when outside.
std::optional<int64_t> element_at(int64_t i, int64_t n) {
  // With n = 5, index -1 becomes 4, while -6 becomes -1 and is refused. The sum cannot overflow,
  // since it adds a length to a negative number.
  int64_t at = i < 0 ? i + n : i;
  if (at < 0 || at >= n) return std::nullopt;
  return at;
}

// Looks up a text key in a map, struct or module. `missing` ends with an opening quote, which is
// closed after the key.
Outcome keyed(const Value& object, const Value& index, const char* missing) {
  if (!index.is_string()) return cant_index(object, index);
  const ValueMap& m = object.is(Tag::Struct) ? object.as_struct().fields : object.as_map();
  if (const Value* v = m.find(index.as_string())) return *v;
  return error_outcome(missing + index.as_string() + "'");
}

// The default stands for modules, as the callers pass only maps, structs and modules.
const char* missing_member_text(Tag t) {
  switch (t) {
    case Tag::Map: return "map has no key '";
    case Tag::Struct: return "struct has no field '";
    default: return "Module has no export '";
  }
}

// Unlike element_at this allows n itself, because a slice bound may lie just past the last
// element.
int64_t clamp_index(int64_t i, int64_t n) { return i < 0 ? 0 : (i > n ? n : i); }

}  // namespace

// The object is evaluated before the index, and the index type is checked only once the object's
// kind is known. Sequences need an integer, keyed values a string.
Outcome eval_index(Evaluator& ev, const ExprKind::Index& node) {
  VEMO_TRY(object, eval_expr_forced(ev, *node.object));
  VEMO_TRY(index, eval_expr_result(ev, *node.index));
  switch (object.tag()) {
    case Tag::String: {
      if (!index.is_int()) return cant_index(object, index);
      const std::string& text = object.as_string();
      auto n = static_cast<int64_t>(utf8_length(text));
      auto at = element_at(index.as_int(), n);
      // The message gets the index as written, so a negative one is reported before n is added.
      if (!at) return error_outcome(index_out_of_bounds_text(index.as_int(), n));
      size_t offset = char_offset(text, *at);
      // Decoding moves `next` past one character, so the difference is its byte length: index 1 of
      // "né" spans bytes 1 to 3.
      size_t next = offset;
      utf8_decode(text, next);
      return Value::string(text.substr(offset, next - offset));
    }
    case Tag::Bytes: {
      if (!index.is_int()) return cant_index(object, index);
      const std::string& data = object.as_bytes();
      auto at = element_at(index.as_int(), static_cast<int64_t>(data.size()));
      if (!at) return error_outcome(index_out_of_bounds_text(index.as_int(), static_cast<int64_t>(data.size())));
      // Without the cast, a byte of 0x80 or more would come out negative where char is signed.
      return Value::integer(static_cast<unsigned char>(data[static_cast<size_t>(*at)]));
    }
    case Tag::List: {
      if (!index.is_int()) return cant_index(object, index);
      const auto& items = object.as_list();
      auto at = element_at(index.as_int(), static_cast<int64_t>(items.size()));
      if (!at) return error_outcome(index_out_of_bounds_text(index.as_int(), static_cast<int64_t>(items.size())));
      return items[static_cast<size_t>(*at)];
    }
    case Tag::Map:
    case Tag::Struct:
    case Tag::Module: return keyed(object, index, missing_member_text(object.tag()));
    default: return cant_index(object, index);
  }
}

// Bounds outside the sequence are clamped rather than refused, so slicing never gives an
// out-of-bounds error as indexing does.
Outcome eval_slice(Evaluator& ev, const ExprKind::Slice& node) {
  VEMO_TRY(object, eval_expr_forced(ev, *node.object));
  int64_t n;
  // The length is needed to resolve negative bounds. An object that cannot be sliced fails here,
  // before either bound is evaluated.
  switch (object.tag()) {
    case Tag::String: n = static_cast<int64_t>(utf8_length(object.as_string())); break;
    case Tag::Bytes: n = static_cast<int64_t>(object.as_bytes().size()); break;
    case Tag::List: n = static_cast<int64_t>(object.as_list().size()); break;
    default: return error_outcome("Can't slice " + std::string(type_name(object)));
  }
  int64_t start = 0;
  if (node.start) {
    VEMO_TRY(s, eval_expr_result(ev, *node.start));
    if (!s.is_int()) return error_outcome("Slice start must be an integer");
    start = s.as_int();
    // With n = 5, a start of -2 becomes 3, while -7 becomes -2 and is then clamped to 0.
    if (start < 0) start += n;
    start = clamp_index(start, n);
  }
  int64_t end = n;
  if (node.end) {
    VEMO_TRY(e, eval_expr_result(ev, *node.end));
    if (!e.is_int()) return error_outcome("Slice end must be an integer");
    end = e.as_int();
    if (end < 0) end += n;
    // The step comes after the negative shift: with n = 5, an inclusive end of -1 becomes 4, then
    // 5, and takes in the last element. The largest integer is left alone because adding one would
    // overflow.
    if (node.inclusive && end != std::numeric_limits<int64_t>::max()) ++end;
    end = clamp_index(end, n);
  }
  // Crossed bounds give an empty slice. Without this, `to - from` would wrap round to a huge
  // unsigned length.
  if (end < start) end = start;
  auto from = static_cast<size_t>(start), to = static_cast<size_t>(end);
  switch (object.tag()) {
    case Tag::String: {
      const std::string& text = object.as_string();
      size_t a = char_offset(text, start);
      // The end is found by decoding on from the start, so the earlier text is not walked again.
      // For "héllo" from 1 to 3, `a` is 1 and `b` reaches 4, which gives "él".
      size_t b = a;
      for (int64_t c = start; c < end && b < text.size(); ++c) utf8_decode(text, b);
      return Value::string(text.substr(a, b - a));
    }
    case Tag::Bytes: return Value::bytes(object.as_bytes().substr(from, to - from));
    // Only lists get here, since the first switch has already refused every other kind.
    default: {
      const auto& items = object.as_list();
      return Value::list(std::vector<Value>(items.begin() + static_cast<ptrdiff_t>(from),
                                            items.begin() + static_cast<ptrdiff_t>(to)));
    }
  }
}

// Works like indexing with a text key, except that the name comes straight from the syntax tree
// and nothing is evaluated for it.
Outcome eval_field_access(Evaluator& ev, const ExprKind::FieldAccess& node) {
  VEMO_TRY(object, eval_expr_forced(ev, *node.object));
  switch (object.tag()) {
    case Tag::Map:
    case Tag::Struct:
    case Tag::Module: {
      // A struct keeps its fields in a map of its own, while maps and modules are read through
      // as_map.
      const ValueMap& m = object.is(Tag::Struct) ? object.as_struct().fields : object.as_map();
      if (const Value* v = m.find(node.field)) return *v;
      return error_outcome(missing_member_text(object.tag()) + node.field + "'");
    }
    default:
      return error_outcome("Can't access field '" + node.field + "' of " + std::string(type_name(object)));
  }
}

}  // namespace vemo
