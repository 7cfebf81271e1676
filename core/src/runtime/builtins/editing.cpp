// Map and list editing: keys, values, range, empty_map, insert, set, remove.
#include <algorithm>

#include "runtime/builtins/bodies.h"
#include "runtime/value_helpers.h"

namespace vemo {
namespace {

// Entries in ascending byte order of their keys; struct fields named "__..." left out.
Expected<std::vector<const ValueMap::Entry*>> sorted_entries(const Value& v, std::string_view what) {
  // The result is pointers to entries rather than copies, so the callers copy keys or values out
  // while args[0] still holds the collection.
  if (v.is_map()) return v.as_map().sorted_entries();
  if (v.is(Tag::Struct)) {
    std::vector<const ValueMap::Entry*> out;
    for (const ValueMap::Entry* e : v.as_struct().fields.sorted_entries()) {
      // compare stops at the key's end, so a field named "_" stays. Maps took the return above and
      // keep their "__" keys.
      if (e->key.compare(0, 2, "__") != 0) out.push_back(e);
    }
    return out;
  }
  return error_text("Can't get " + std::string(what) + " of " + std::string(type_name(v)));
}

std::string map_or_list_text(std::string_view name, const Value& v) {
  return std::string(name) + " needs a map or list, got " + std::string(type_name(v));
}

std::string index_text(std::string_view name) { return std::string(name) + " on a list needs an integer index"; }

}  // namespace

Expected<Value> builtin_keys(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  auto entries = sorted_entries(args[0], "keys");
  if (!entries) return error_text(std::move(entries).error());
  std::vector<Value> out;
  out.reserve(entries->size());
  for (const auto* e : *entries) out.push_back(Value::string(e->key));
  return Value::list(std::move(out));
}

Expected<Value> builtin_values(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  auto entries = sorted_entries(args[0], "values");
  if (!entries) return error_text(std::move(entries).error());
  std::vector<Value> out;
  out.reserve(entries->size());
  for (const auto* e : *entries) out.push_back(e->value);
  return Value::list(std::move(out));
}

Expected<Value> builtin_range(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  // The first argument's type is checked before the second is known to exist, so range("a")
  // reports the type and not the missing argument.
  if (!args[0].is_int()) return error_text("range needs integer arguments");
  if (argc < 2) return error_text(needs_at_least_text(self.name, 2));
  if (!args[1].is_int()) return error_text("range needs integer arguments");
  return make_range_value(args[0], args[1], false);
}

Expected<Value> builtin_empty_map(const BuiltinClosure&, Value*, size_t, const EnvRef&) { return Value::map({}); }

// insert and set share everything but where a list index may point.
static Expected<Value> insert_or_set(const BuiltinClosure& self, Value* args, size_t argc, bool is_set) {
  if (argc < 3) return error_text(needs_at_least_text(self.name, 3));
  auto collection = range_to_list(args[0]);
  if (!collection) return collection;
  Value& c = *collection;
  // Stays valid through the edit, because only args[0] and args[2] are emptied below.
  const Value& key = args[1];
  if (c.is_list()) {
    if (!key.is_int()) return error_text(index_text(self.name));
    int64_t i = key.as_int();
    size_t n = c.as_list().size();
    // set neither appends nor counts from the end: for a list of 3 it takes 0 to 2. Testing i < 0
    // first keeps a negative index out of the unsigned cast.
    if (is_set && (i < 0 || static_cast<uint64_t>(i) >= n)) {
      return error_text("set: index " + std::to_string(i) + " is out of range for a list of " + std::to_string(n));
    }
    args[0] = Value();  // the collection's own reference, so an unshared list is edited in place
    auto& items = c.list_mut();
    if (is_set) {
      items[static_cast<size_t>(i)] = std::move(args[2]);
    } else {
      // insert clamps instead of failing: in a list of 3, index -5 inserts at the front and 99
      // appends. It does not count from the end as remove does.
      size_t p = i < 0 ? 0 : std::min(static_cast<size_t>(i), n);
      items.insert(items.begin() + static_cast<ptrdiff_t>(p), std::move(args[2]));
    }
    return std::move(c);
  }
  if (c.is_map()) {
    if (!key.is_string()) return error_text(needs_type_text(self.name, "string", key));
    // For a map, insert and set do the same thing. All checks come before args[0] is released, so
    // a refused call leaves the arguments as they were.
    std::string k(key.as_string());
    args[0] = Value();
    c.map_mut().set(std::move(k), std::move(args[2]));
    return std::move(c);
  }
  return error_text(map_or_list_text(self.name, c));
}

Expected<Value> builtin_insert(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  return insert_or_set(self, args, argc, false);
}

Expected<Value> builtin_set(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  return insert_or_set(self, args, argc, true);
}

Expected<Value> builtin_remove(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  auto collection = range_to_list(args[0]);
  if (!collection) return collection;
  Value& c = *collection;
  // Checked ahead of the argument count, so remove(5) reports the wrong type and not the missing
  // key.
  if (!c.is_list() && !c.is_map()) return error_text(map_or_list_text(self.name, c));
  if (argc < 2) return error_text(needs_at_least_text(self.name, 2));
  const Value& key = args[1];
  if (c.is_list()) {
    if (!key.is_int()) return error_text(index_text(self.name));
    // Signed 128-bit holds both a 64-bit index and the size, so the sum and the comparisons below
    // mix no signed with unsigned numbers.
    __int128 i = key.as_int();
    __int128 n = static_cast<__int128>(c.as_list().size());
    // A negative index counts from the end: in a list of 3, -1 becomes 2, while -4 becomes -1 and
    // is still out of range.
    if (i < 0) i += n;
    // An index outside the list is no error; the list comes back unchanged.
    if (i < 0 || i >= n) return std::move(c);
    args[0] = Value();
    auto& items = c.list_mut();
    items.erase(items.begin() + static_cast<ptrdiff_t>(i));
    return std::move(c);
  }
  if (!key.is_string()) return error_text(needs_type_text(self.name, "string", key));
  // An absent key returns the map unchanged, before args[0] is released or write access is asked
  // for.
  if (!c.as_map().contains(key.as_string())) return std::move(c);
  // Drops the argument's reference first, as insert_or_set does, so an unshared map is edited in
  // place.
  args[0] = Value();
  c.map_mut().erase(key.as_string());
  return std::move(c);
}

}  // namespace vemo
