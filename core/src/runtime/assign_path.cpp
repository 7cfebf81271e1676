/*
 * Writes a value at the end of a path of indexes and fields, or leaves the root's contents as they
 * were. `write_path` descends with `open_slot`, keeping one `Level` per step, swaps the value into
 * the last slot, then goes back outwards checking declared field types; on failure it restores the
 * old value and removes inserted entries. The two `assign_path` overloads differ in where struct
 * declarations come from: the scope, under its lock, or a list that `struct_declarations_on_path`
 * gathered before the write.
 */
#include "runtime/assign_path.h"

#include <mutex>
#include <shared_mutex>

#include "runtime/typecheck.h"
#include "parser/ast.h"

namespace vemo {
namespace {

// One level of the descent: the container written at this level and what must be undone
// there when a later step fails.
struct Level {
  // The `Value` that holds the container: the root, or the slot of the level above.
  Value* container;
  Value* slot;             // the element, entry or field that the next level writes
  std::string added_key;   // a map key or struct field that this level inserted
  bool added = false;
};

// Finds (inserting a null entry when missing) the slot that segment `s` addresses in
// `*c`, after making `*c` exclusive.
std::optional<std::string> open_slot(Value* c, const PathSegment& s, Level& level) {
  level.container = c;
  if (const Value* index = std::get_if<Value>(&s)) {
    if (c->is_list() && index->is_int()) {
      int64_t i = index->as_int();
      int64_t n = static_cast<int64_t>(c->as_list().size());
      // A negative index counts from the end: with three elements, -1 becomes 2, while -4 becomes
      // -1 and fails. An index equal to the length fails too, so assignment never extends a list.
      int64_t at = i < 0 ? i + n : i;
      if (at < 0 || at >= n) {
        return "Index " + std::to_string(i) + " out of bounds for list of length " + std::to_string(n);
      }
      level.slot = &c->list_mut()[static_cast<size_t>(at)];
      return std::nullopt;
    }
    if (c->is_map() && index->is_string()) {
      std::string_view key = index->as_string();
      // `level.added` is set by the map itself, and the key is kept only for an entry that an undo
      // has to erase.
      level.slot = &c->map_mut().slot(key, level.added);
      if (level.added) level.added_key = key;
      return std::nullopt;
    }
    return "Can't index-assign " + std::string(type_name(*c)) + " with " + std::string(type_name(*index));
  }
  const std::string& field = std::get<std::string>(s);
  if (c->is_map() || c->is(Tag::Struct)) {
    if (c->is_map()) {
      level.slot = &c->map_mut().slot(field, level.added);
      if (level.added) level.added_key = field;
    } else {
      StructFields& fields = c->struct_mut().fields;
      // Asked before `slot` is called, since that call inserts the field and the answer would then
      // be lost.
      level.added = !fields.contains(field);
      if (level.added) level.added_key = field;
      level.slot = &fields.slot(field);
    }
    return std::nullopt;
  }
  return "Can't assign field '" + field + "' on " + std::string(type_name(*c));
}

// Goes from the deepest level up, because erasing an outer entry would destroy the containers that
// deeper levels point into. Entries that existed before the write are left alone.
void undo_insertions(std::vector<Level>& levels) {
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    if (!it->added) continue;
    Value& c = *it->container;
    if (c.is_map()) c.map_mut().erase(it->added_key);
    else c.struct_mut().fields.erase(it->added_key);
  }
}

// The declared type of `field` in the struct `c`, if its declaration lists it.
template <class Lookup>
const TypeAnn* declared_field_type(const Value& c, const std::string& field, Lookup& lookup, TypeFieldsRef& keep) {
  // `keep` holds the field list that the returned pointer points into, so the caller must keep it
  // alive while it uses the type. Null means no declaration or an undeclared field, and the field
  // then goes unchecked.
  keep = lookup(c.as_struct().name);
  if (!keep) return nullptr;
  for (const auto& [name, type] : *keep) {
    if (name == field) return &type;
  }
  return nullptr;
}

// `lookup` maps a struct name to its declared fields, or to null. It is called only on the way
// back, once the value is already in place.
template <class Lookup>
std::optional<std::string> write_path(Value& root, const std::vector<PathSegment>& path, Value value,
                                      const TypeRegistry* types, Lookup&& lookup) {
  // With no steps the root itself is replaced, and no field type is checked.
  if (path.empty()) {
    root = std::move(value);
    return std::nullopt;
  }
  std::vector<Level> levels(path.size());
  Value* c = &root;
  for (size_t i = 0; i < path.size(); ++i) {
    if (auto err = open_slot(c, path[i], levels[i])) {
      // Drops the level that failed and those not reached; only completed levels can have inserted
      // something. When `b` is missing from map `a`, `a.b.c = v` inserts a null `b`, fails at `c`,
      // and erases `b` again.
      levels.resize(i);
      undo_insertions(levels);
      return err;
    }
    c = levels[i].slot;
  }
  // The old value is kept until all checks have passed. For a newly inserted slot it is the null
  // entry.
  Value old = std::exchange(*c, std::move(value));
  // Each struct on the way back checks the new value of the field it holds.
  for (size_t i = path.size(); i-- > 0;) {
    const Value& container = *levels[i].container;
    const auto* field = std::get_if<std::string>(&path[i]);
    // Index steps and map fields have no declared type. For `a.b[0].c = v` with structs at `a` and
    // `a.b[0]`, the checks are `c` in the inner struct, then `b` in `a` with the changed list.
    if (!field || !container.is(Tag::Struct)) continue;
    TypeFieldsRef keep;
    const TypeAnn* type = declared_field_type(container, *field, lookup, keep);
    if (type && !types_compatible(*levels[i].slot, *type, types)) {
      // The text is built before the old value goes back, since it describes the value that was
      // refused.
      std::string err = field_type_error_text(container.as_struct().name, *field, *type, *levels[i].slot);
      *c = std::move(old);
      undo_insertions(levels);
      return err;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> assign_path(Value& root, const std::vector<PathSegment>& path, Value value,
                                       const EnvRef& scope) {
  return write_path(root, path, std::move(value), scope->types.get(), [&](const std::string& name) {
    // The read lock is taken anew for each lookup and released before the type is checked.
    std::shared_lock lock(scope->lock);
    return lookup_typedef(*scope, name);
  });
}

std::optional<std::string> assign_path(Value& root, const std::vector<PathSegment>& path, Value value,
                                       const StructDeclarations& declarations, const TypeRegistry& registry) {
  return write_path(root, path, std::move(value), &registry, [&](const std::string& name) {
    // A name found here ends the search even when its field list is null; only names that are not
    // in the list go to the registry.
    for (const auto& [declared, fields] : declarations.found) {
      if (declared == name) return fields;
    }
    return registry.lookup(name);
  });
}

// Follows the path as `write_path` would, but reads only: nothing is copied or inserted. It stops
// where a step cannot be followed and returns what it found up to there.
StructDeclarations struct_declarations_on_path(const Value& root, const std::vector<PathSegment>& path,
                                               const EnvRef& scope) {
  StructDeclarations out;
  const Value* c = &root;
  for (const PathSegment& step : path) {
    if (const Value* key = std::get_if<Value>(&step)) {
      if (c->is_list() && key->is_int()) {
        const auto& items = c->as_list();
        const auto n = static_cast<int64_t>(items.size());
        const int64_t at = key->as_int() < 0 ? key->as_int() + n : key->as_int();
        if (at < 0 || at >= n) break;
        c = &items[static_cast<size_t>(at)];
        continue;
      }
      if (!c->is_map() || !key->is_string()) break;
      c = c->as_map().find(key->as_string());
    } else if (c->is(Tag::Struct)) {
      const std::string& name = c->as_struct().name;
      // A path may pass through several structs of one name, as in nested nodes of a tree; the
      // name is looked up once, which also saves taking the lock again.
      bool known = false;
      for (const auto& entry : out.found) known = known || entry.first == name;
      if (!known) {
        std::shared_lock lock(scope->lock);
        out.found.emplace_back(name, lookup_typedef(*scope, name));
      }
      c = c->as_struct().fields.find(std::get<std::string>(step));
    } else if (c->is_map()) {
      c = c->as_map().find(std::get<std::string>(step));
    } else {
      break;
    }
    // A missing entry is written as null: a later step fails before any check.
    if (!c) break;
  }
  return out;
}

}  // namespace vemo
