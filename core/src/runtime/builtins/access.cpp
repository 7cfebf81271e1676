// Measuring and element access: len, get, push, pop.
#include "runtime/builtins/bodies.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// A negative index counts from the end; nullopt when outside 0..length.
std::optional<uint64_t> element_index(int64_t index, uint64_t length) {
  // Widened to 128 bits so that adding the length cannot overflow for any index. With length 5,
  // index -2 becomes 3 and -5 becomes 0, while -6 becomes -1 and is refused. With length 0 every
  // index is refused.
  __int128 i = index;
  if (i < 0) i += static_cast<__int128>(length);
  if (i < 0 || i >= static_cast<__int128>(length)) return std::nullopt;
  return static_cast<uint64_t>(i);
}

// Walks the text twice, once to count its characters and once to reach the wanted one, so the cost
// grows with the length of the text. An index outside the text gives a default Value, not an
// error.
Value char_at(std::string_view text, int64_t index) {
  auto i = element_index(index, utf8_length(text));
  if (!i) return Value();
  size_t pos = 0;
  // Each decode moves pos past one character, so pos ends as the byte offset of character *i. In
  // "aé" index 1 starts at byte 1, the next decode moves pos to 3, and the substring is bytes 1
  // and 2.
  for (uint64_t n = 0; n < *i; ++n) utf8_decode(text, pos);
  size_t start = pos;
  utf8_decode(text, pos);
  return Value::string(std::string_view(text).substr(start, pos - start));
}

}  // namespace

// Text is measured in the same units that char_at indexes, so valid indexes run from 0 to len - 1.
// "é" has length 1 as a String, while its two UTF-8 bytes count as 2 in a Bytes value.
Expected<Value> builtin_len(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  const Value& v = args[0];
  switch (v.tag()) {
    case Tag::String: return Value::integer(static_cast<int64_t>(utf8_length(v.as_string())));
    case Tag::Bytes: return Value::integer(static_cast<int64_t>(v.as_bytes().size()));
    case Tag::List: return Value::integer(static_cast<int64_t>(v.as_list().size()));
    case Tag::Map: return Value::integer(static_cast<int64_t>(v.as_map().size()));
    case Tag::Range: return Value::integer(v.range_count());
    default: return error_text("Can't get length of " + std::string(type_name(v)));
  }
}

// Only a missing argument is an error. An index out of range, an absent key or a key whose kind
// does not suit the container gives a default Value. The kind of the key is tested first, so an
// Int key on a Map finds nothing.
Expected<Value> builtin_get(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  if (argc < 2) return error_text(needs_at_least_text(self.name, 2));
  const Value& c = args[0];
  const Value& key = args[1];
  if (key.is_int()) {
    switch (c.tag()) {
      case Tag::String: return char_at(c.as_string(), key.as_int());
      case Tag::List: {
        auto i = element_index(key.as_int(), c.as_list().size());
        return i ? c.as_list()[*i] : Value();
      }
      case Tag::Range: {
        auto i = element_index(key.as_int(), static_cast<uint64_t>(c.range_count()));
        return i ? Value::integer(c.range_start() + static_cast<int64_t>(*i)) : Value();
      }
      default: return Value();
    }
  }
  if (key.is_string()) {
    const Value* found = nullptr;
    if (c.is_map()) found = c.as_map().find(key.as_string());
    if (c.is(Tag::Struct)) found = c.as_struct().fields.find(key.as_string());
    return found ? *found : Value();
  }
  return Value();
}

// The count is checked before the list is taken, so a refused call leaves args[0] in place. Taking
// the list out of args drops one holder, which lets the write below happen without a copy when
// nothing else holds it.
Expected<Value> builtin_push(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 2) return error_text(needs_at_least_text(self.name, 2));
  auto list = take_shared_list_arg(args, argc, self.name);
  if (!list) return list;
  push_list_item(list->list_mut(), std::move(args[1]));
  return list;
}

Expected<Value> builtin_pop(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto list = take_shared_list_arg(args, argc, self.name);
  if (!list) return list;
  // The result is the shortened list, not the removed element. Emptiness is tested through the
  // read-only view, so an empty list comes back as it is, without list_mut being asked for a
  // private copy.
  if (!list->as_list().empty()) list->list_mut().pop_back();
  return list;
}

}  // namespace vemo
