// Struct literals with their declared field types, and assignment through a path of
// fields and indexes below a variable.
#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "runtime/assign_path.h"
#include "runtime/shared_cell.h"
#include "runtime/typecheck.h"
#include "parser/ast.h"
#include "vm/shape_checks.h"
#include "vm/vm_data.h"
#include "vm/vm_ops.h"

namespace vemo {

namespace {

// The declared fields of a struct type, remembered per thread until the type registry
// changes: the registry's answer otherwise costs two locks and a hash per literal. The
// fields stay alive while their entry is remembered, which outlasts the caller's use.
const TypeFields* declared_fields(VmState& state, const std::string& type_name) {
  struct Remembered {
    const TypeRegistry* registry = nullptr;
    uint64_t generation = 0;
    std::string name;
    TypeFieldsRef fields;
  };
  thread_local std::array<Remembered, 16> remembered;
  thread_local const Remembered* last = nullptr;
  const TypeRegistry& registry = *state.globals->types;
  const uint64_t generation = registry.generation();
  // A loop over one struct type asks for the same one again.
  if (last && last->registry == &registry && last->generation == generation && same_short_text(last->name, type_name))
    return last->fields.get();
  Remembered& r = remembered[hash_text(type_name) % remembered.size()];
  if (r.registry == &registry && r.generation == generation && r.name == type_name) {
    last = &r;
    return r.fields.get();
  }
  TypeFieldsRef fields = registry.lookup(type_name);
  if (!fields) {
    std::shared_lock lock(state.globals->lock);
    fields = lookup_typedef(*state.globals, type_name);
    // Kept for the caller only: a declaration found this way has just been registered,
    // which moved the generation on.
    if (!fields) return nullptr;
  }
  r = Remembered{&registry, generation, type_name, std::move(fields)};
  last = &r;
  return r.fields.get();
}

// The declared type of `field`, found at `index` of the struct; null when the
// declaration does not list it.
const TypeAnn* declared_field_type(const TypeFields& declared, size_t index, std::string_view field) {
  // A declaration usually lists its fields in the order the literal gave them.
  if (index < declared.size() && same_short_text(declared[index].first, field)) return &declared[index].second;
  for (const auto& [name, type] : declared) {
    if (same_short_text(name, field)) return &type;
  }
  return nullptr;
}

// The one tag a value of `type` has, when its type asks for exactly one; kAnyTag when
// every value fits; kCheckTag when `types_compatible` decides.
uint8_t exact_tag(const TypeAnn* type) {
  if (!type) return kAnyTag;  // a field the declaration does not list
  const auto* named = std::get_if<TypeAnn::Named>(type);
  if (!named) return kCheckTag;
  const std::string& n = named->name;
  if (n == "Int") return static_cast<uint8_t>(Tag::Int);
  if (n == "String") return static_cast<uint8_t>(Tag::String);
  if (n == "Bool") return static_cast<uint8_t>(Tag::Bool);
  if (n == "_" || n == "json" || n == "Json") return kAnyTag;
  return kCheckTag;
}

bool names_once(const TypeFields& declared) {
  for (size_t i = 0; i < declared.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (declared[j].first == declared[i].first) return false;
    }
  }
  return true;
}

// The declarations of `t_shape_checks`, held beside them.
thread_local TypeFieldsRef t_shape_check_holds[std::size(t_shape_checks)];

}  // namespace

// A declaration that is missing is not kept: one may be found through the scope later
// without the registry changing.
const ShapeCheck& fill_shape_check(ShapeCheck& c, VmState& state, const StructShape* shape, uint64_t generation) {
  thread_local ShapeCheck once;
  const TypeRegistry& registry = *state.globals->types;
  const TypeFields* declared = declared_fields(state, shape->type_name);
  TypeFieldsRef held = declared ? registry.lookup(shape->type_name) : nullptr;
  if (!declared || held.get() != declared || registry.generation() != generation) {
    // Missing, found through the scope (which moved the generation on), or changed
    // meanwhile. `declared` lives until the next lookup, after the caller's use.
    once = ShapeCheck{};
    once.declared = declared;
    return once;
  }
  c = ShapeCheck{};
  c.declared = declared;
  t_shape_check_holds[&c - t_shape_checks] = std::move(held);
  const std::vector<std::string>& names = shape->field_names;
  c.by_place = names.size() <= ShapeCheck::kMaxFields && names_once(*declared);
  if (c.by_place) {
    for (size_t i = 0; i < names.size(); ++i) {
      c.types[i] = declared_field_type(*declared, i, names[i]);
      c.tags[i] = exact_tag(c.types[i]);
    }
  }
  c.generation = generation;
  c.shape = shape;
  return c;
}

namespace {

// Whether the values a literal of `check`'s shape gives fit, decided by the check alone.
bool literal_fits(const ShapeCheck& check, const Value* values, size_t n, const VmState& state) {
  if (!check.declared) return true;
  if (!check.by_place) return false;
  for (size_t i = 0; i < n; ++i) {
    if (!check.fits(i, values[i], state)) return false;
  }
  return true;
}

}  // namespace

Expected<Value> make_struct(VmState& state, const StructLiteral& literal, uint64_t count) {
  ValueStack& stack = state.stack;
  const size_t first = count <= stack.size() ? stack.size() - count : 0;
  const size_t n = std::min(stack.size() - first, literal.field_names.size());
  if (literal.type_name.empty()) {
    ValueMap fields;
    fields.reserve(n);
    for (size_t i = 0; i < n; ++i) fields.set(literal.field_names[i], std::move(stack[first + i]));
    stack.truncate(first);
    return Value::map(std::move(fields));
  }
  // Built in the object the value will hold, so the struct costs one object at most
  // (none when this thread freed one lately). One of the same shape has the name and keys
  // already: only the values go in.
  const bool whole = literal.shape && n == literal.field_names.size();  // no name repeats
  // A literal of its shape is checked on the stack, by the tags its declaration asks for.
  const ShapeCheck* check = whole ? &shape_check(state, literal.shape) : nullptr;
  const bool fits = check && literal_fits(*check, &stack[first], n, state);
  StructObj* reused = whole ? reuse_struct_obj(literal.shape) : nullptr;
  std::unique_ptr<StructObj, StructObjDelete> obj(reused ? reused : new_struct_obj());
  StructFields& fields = obj->fields;
  if (reused) {
    for (size_t i = 0; i < n; ++i) fields.value_at(i) = std::move(stack[first + i]);
  } else if (!literal.repeats_name) [[likely]] {
    fields.reserve(n);
    for (size_t i = 0; i < n; ++i) fields.append(literal.field_names[i], std::move(stack[first + i]));
  } else {
    // A name given twice keeps its first place and its last value, as in a map.
    fields.reserve(n);
    for (size_t i = 0; i < n; ++i) fields.set(literal.field_names[i], std::move(stack[first + i]));
  }
  stack.truncate(first);
  if (!fits && !fields.empty()) {
    const TypeFields* declared = check ? check->declared : declared_fields(state, literal.type_name);
    if (declared) {
      if (auto wrong = struct_fields_error(literal.type_name, *declared, fields, state.globals->types.get()))
        return error_text(std::move(*wrong));
    }
  }
  if (!reused) {
    obj->name = literal.type_name;
    if (whole) fields.set_shape(literal.shape);
  }
  return Value::adopt(Tag::Struct, obj.release());
}

RootHome root_home(const Chunk& chunk, size_t at) {
  if (at == 0 || at + 1 >= chunk.code.size()) return RootHome::None;
  const Instruction& load = chunk.code[at - 1];
  const Instruction& store = chunk.code[at + 1];
  if (load.x != store.x) return RootHome::None;
  if (load.op == Op::LoadLocal && store.op == Op::StoreLocal) return RootHome::Local;
  if (load.op == Op::LoadLocalCell && store.op == Op::StoreLocalCell) return RootHome::Cell;
  if (load.op == Op::LoadUpvalue && store.op == Op::StoreUpvalue) return RootHome::Upvalue;
  if (load.op == Op::LoadName && store.op == Op::StoreName) return RootHome::Global;
  return RootHome::None;
}

namespace {

// The write in the variable's own value, under the lock that guards the variable, so
// that other threads see the old value or the new one, never a value taken out. The
// struct declarations it checks were found before the lock was taken.
Expected<Value> write_in_place(Value& root, const std::vector<PathSegment>& steps, Value& value,
                               const StructDeclarations& declarations, const EnvRef& globals) {
  if (auto err = assign_path(root, steps, std::move(value), declarations, *globals->types))
    return error_text(std::move(*err));
  return root;
}

Expected<Value> write_in_cell(SharedCell& cell, const std::vector<PathSegment>& steps, Value& value,
                              const StructDeclarations& declarations, const EnvRef& globals) {
  return cell.with_value([&](Value& root) { return write_in_place(root, steps, value, declarations, globals); });
}

// A global bound in the globals scope itself, written under its write lock.
std::optional<Expected<Value>> write_in_global(VmState& state, std::string_view name,
                                               const std::vector<PathSegment>& steps, Value& value,
                                               const StructDeclarations& declarations) {
  std::unique_lock lock(state.globals->lock);
  auto it = state.globals->vars.find(name);
  if (it == state.globals->vars.end() || !it->second.is_mutable || it->second.builtin) return std::nullopt;
  Binding& binding = it->second;
  if (binding.is_cell) return write_in_cell(binding.slot.as_cell(), steps, value, declarations, state.globals);
  return write_in_place(binding.slot, steps, value, declarations, state.globals);
}

std::optional<size_t> field_index(const StructFields& fields, std::string_view name) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (same_short_text(fields.entry_at(i).key, name)) return i;
  }
  return std::nullopt;
}

// Whether `value` fits the declared type of `field`, found at `index` of the struct.
bool fits_declared_field(const VmState& state, const TypeFields& declared, size_t index, std::string_view field,
                         const Value& value) {
  const TypeAnn* type = declared_field_type(declared, index, field);
  return fits_tag(exact_tag(type), type, value, state);
}

// What one field-writing instruction found last on this thread: the field's place in
// the struct and its declared type. It holds while the type registry is unchanged and
// the struct has the same type name and that field at that place.
struct FieldWriteSite {
  const void* site = nullptr;
  const TypeRegistry* registry = nullptr;
  uint64_t generation = 0;
  std::string type_name;
  size_t index = 0;
  TypeFieldsRef declared;            // null when the type has no declaration
  const TypeAnn* type = nullptr;     // the field's declared type, null when none
  uint8_t tag = kAnyTag;             // `exact_tag` of `type`
};

FieldWriteSite& field_write_site(const void* site) {
  thread_local std::array<FieldWriteSite, 32> sites;
  return sites[(reinterpret_cast<uintptr_t>(site) >> 5) % sites.size()];
}

// Fills `entry` for a struct named `type_name` whose field `field` is at `index`.
void fill_field_write_site(FieldWriteSite& entry, const void* site, VmState& state, const std::string& type_name,
                           size_t index, std::string_view field) {
  const TypeRegistry& registry = *state.globals->types;
  entry.site = nullptr;
  entry.generation = registry.generation();
  entry.registry = &registry;
  entry.type_name = type_name;
  entry.index = index;
  entry.declared = nullptr;
  entry.type = nullptr;
  entry.tag = kAnyTag;
  if (const TypeFields* declared = declared_fields(state, type_name)) {
    // A declaration found through the scope has moved the generation on: it is kept for
    // this write only.
    if (registry.generation() != entry.generation) return;
    entry.declared = registry.lookup(type_name);
    if (entry.declared.get() != declared) return;
    const TypeAnn* type = declared_field_type(*declared, index, field);
    entry.type = type;
    entry.tag = exact_tag(type);
  }
  entry.site = site;
}

}  // namespace

bool set_field_in_place(VmState& state, const Chunk& chunk, const Instruction* at, Value& slot,
                        std::string_view field, Value& value) {
  if (!slot.is(Tag::Struct)) return false;
  const StructObj& s = slot.as_struct();
  if (const StructShape* shape = s.fields.shape()) {
    // A struct of the shape this instruction wrote last has the field at the same place.
    std::atomic<uint64_t>& site = chunk.field_sites.at(static_cast<size_t>(at - chunk.code.data()), chunk.code.size());
    const uint64_t seen = site.load(std::memory_order_relaxed);
    size_t place = field_site_place(seen);
    if (field_site_shape(seen) != shape) [[unlikely]] {
      const std::optional<size_t> index = field_index(s.fields, field);
      if (!index) return false;
      place = *index;
      if (place <= kMaxFieldSitePlace) site.store(pack_field_site(shape, place), std::memory_order_relaxed);
    }
    const ShapeCheck& check = shape_check(state, shape);
    if (check.declared && !(check.by_place ? check.fits(place, value, state)
                                           : fits_declared_field(state, *check.declared, place, field, value)))
      return false;
    std::swap(slot.struct_mut().fields.value_at(place), value);
    return true;
  }
  // A struct without a shape: the place and type that this instruction found last on this
  // thread, kept with the type name.
  const void* at_site = at;
  FieldWriteSite& entry = field_write_site(at_site);
  const TypeRegistry& registry = *state.globals->types;
  // The key is still compared, since a site's address may come back in another chunk.
  if (entry.site == at_site && entry.registry == &registry && entry.generation == registry.generation() &&
      entry.index < s.fields.size() && same_short_text(s.name, entry.type_name) &&
      same_short_text(s.fields.entry_at(entry.index).key, field)) {
    if (!fits_tag(entry.tag, entry.type, value, state)) return false;
    std::swap(slot.struct_mut().fields.value_at(entry.index), value);
    return true;
  }
  const std::optional<size_t> index = field_index(s.fields, field);
  if (!index) return false;
  if (const TypeFields* declared = declared_fields(state, s.name)) {
    if (!fits_declared_field(state, *declared, *index, field, value)) return false;
  }
  fill_field_write_site(entry, at_site, state, s.name, *index, field);
  std::swap(slot.struct_mut().fields.value_at(*index), value);
  return true;
}

std::optional<std::string> assign_field(VmState& state, Value& slot, std::string_view field, Value value) {
  std::vector<PathSegment> steps;
  steps.emplace_back(std::string(field));
  return assign_path(slot, steps, std::move(value), state.globals);
}

bool assign_field_of_local(VmState& state, const Value& path_kinds, const Chunk& chunk, size_t at, uint64_t base) {
  if (!path_kinds.is_list() || path_kinds.as_list().size() != 1 || !path_kinds.as_list()[0].is_string()) return false;
  if (root_home(chunk, at) != RootHome::Local) return false;
  ValueStack& stack = state.stack;
  const uint64_t local = chunk.code[at - 1].x;
  if (stack.size() < 2 || base + local >= stack.size() - 2) return false;
  const Value& root = stack[base + local];
  if (!root.is(Tag::Struct)) return false;
  std::string_view field = path_kinds.as_list()[0].as_string();
  const std::optional<size_t> index = field_index(root.as_struct().fields, field);
  if (!index) return false;
  const Value& value = stack[stack.size() - 2];
  if (const TypeFields* declared = declared_fields(state, root.as_struct().name)) {
    if (!fits_declared_field(state, *declared, *index, field, value)) return false;
  }
  // The copy on the stack goes first, so the local's struct is written in place when
  // nothing else holds it; a copy keeps the order of the fields.
  stack.pop_back();
  Value incoming = std::move(stack.back());
  stack.pop_back();
  Value& slot = stack[base + local];
  std::swap(slot.struct_mut().fields.value_at(*index), incoming);
  return true;
}

Expected<Value> assign_path_op(VmState& state, const Value& path_kinds, const Chunk& chunk, size_t at, uint64_t base,
                               const Value& closure) {
  if (!path_kinds.is_list()) return error_text("VM internal error: bad path kinds");
  Value root = pop_or_null(state.stack);
  // The keys lie beneath, pushed as they were evaluated from the last bracket back to
  // the first: the root's own on top. The value lies beneath them.
  const auto& kinds = path_kinds.as_list();
  std::vector<PathSegment> steps;
  steps.reserve(kinds.size());
  for (const Value& kind : kinds) {
    if (kind.is_string()) {
      steps.emplace_back(std::string(kind.as_string()));
    } else if (kind.is_null()) {
      steps.emplace_back(pop_or_null(state.stack));
    } else {
      return error_text("VM internal error: bad path kind");
    }
  }
  Value value = pop_or_null(state.stack);

  // The root on the stack is a copy that shares the variable's container; writing
  // through it would copy the container on every assignment. When the variable itself
  // is at hand, the copy is dropped and the write happens in the variable, in place
  // when nothing else holds its container; a failed write leaves it as it was. Cells
  // and globals may be shared with other threads: their writes hold their lock, and the
  // struct declarations they check are found from the copy before it is dropped.
  const Instruction& load = chunk.code[at > 0 ? at - 1 : at];
  const RootHome home = root_home(chunk, at);
  StructDeclarations declarations;
  if (home == RootHome::Cell || home == RootHome::Upvalue || home == RootHome::Global)
    declarations = struct_declarations_on_path(root, steps, state.globals);
  std::optional<Expected<Value>> done;
  switch (home) {
    case RootHome::Local:
      if (base + load.x < state.stack.size()) {
        root = Value();
        Value& slot = state.stack[base + load.x];
        if (auto err = assign_path(slot, steps, std::move(value), state.globals)) return error_text(std::move(*err));
        return slot;
      }
      break;
    case RootHome::Cell:
      if (base + load.x < state.stack.size() && state.stack[base + load.x].is(Tag::Cell)) {
        const Value cell = state.stack[base + load.x];
        root = Value();
        done = write_in_cell(cell.as_cell(), steps, value, declarations, state.globals);
      }
      break;
    case RootHome::Upvalue:
      if (closure.is(Tag::VmFunction) && load.x < closure.as_vm_function().cells.size() &&
          closure.as_vm_function().cells[load.x].is(Tag::Cell)) {
        const Value& cell = closure.as_vm_function().cells[load.x];
        root = Value();
        done = write_in_cell(cell.as_cell(), steps, value, declarations, state.globals);
      }
      break;
    case RootHome::Global:
      if (load.x < chunk.constants.size()) {
        std::string_view name = constant_name(chunk.constants[load.x]);
        root = Value();
        done = write_in_global(state, name, steps, value, declarations);
        if (!done) {
          // Unbound or immutable: through a copy, and the store reports what is wrong
          // with the name.
          auto current = load_global(state, name);
          root = current ? std::move(*current) : Value();
        }
      }
      break;
    case RootHome::None:
      break;
  }
  if (done) return std::move(*done);
  return check_declared_type(std::move(root), steps, std::move(value), state.globals);
}

}  // namespace vemo
