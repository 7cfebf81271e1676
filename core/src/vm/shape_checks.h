// What a struct's fields are checked against when a literal builds it or a field write
// changes it: its declared field types by the struct's shape, worked out once per thread.
// Internal to the VM; the dispatch loop reads it inline for a field write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "runtime/typecheck.h"
#include "runtime/value.h"
#include "vm/vm_state.h"

namespace vemo {

// Tags of `ShapeCheck::tags` besides a value's own: every value fits, or
// `types_compatible` decides.
inline constexpr uint8_t kAnyTag = 0xFE;
inline constexpr uint8_t kCheckTag = 0xFF;

// Whether `value` fits `type` (null: undeclared), `tag` being its exact tag.
[[gnu::always_inline]] inline bool fits_tag(uint8_t tag, const TypeAnn* type, const Value& value,
                                            const VmState& state) {
  if (static_cast<uint8_t>(value.tag()) == tag || tag == kAnyTag) return true;
  return tag == kCheckTag && types_compatible(value, *type, state.globals->types.get());
}

// What the fields of a struct of one shape are checked against, worked out once per
// thread and registry generation. Generations are unique across registries and every
// registration takes a new one, so while a registry's generation is the one recorded, the
// declaration recorded is still the one it holds; a shape (type name and field names)
// lives as long as the process. Plain data, so that a thread reaches its table without
// a guard; the declaration is held beside it (vm_struct.cpp), so that a check under way
// outlives another thread declaring the type anew.
struct ShapeCheck {
  static constexpr size_t kMaxFields = 12;
  const StructShape* shape;
  uint64_t generation;
  const TypeFields* declared;  // null: no declaration, every value fits
  // The declaration names each field once and the shape has at most kMaxFields, so a
  // field's type follows from its place: `tags` and `types` then hold them.
  bool by_place;
  uint8_t tags[kMaxFields];          // the one tag of each field's declared type, or as above
  const TypeAnn* types[kMaxFields];  // null when undeclared

  bool fits(size_t place, const Value& value, const VmState& state) const {
    return fits_tag(tags[place], types[place], value, state);
  }
};

inline thread_local ShapeCheck t_shape_checks[16];

// Fills `c` for `shape`, or, when the declaration cannot be kept, a check for one use.
[[gnu::noinline]] const ShapeCheck& fill_shape_check(ShapeCheck& c, VmState& state, const StructShape* shape,
                                                     uint64_t generation);

[[gnu::always_inline]] inline const ShapeCheck& shape_check(VmState& state, const StructShape* shape) {
  const uint64_t generation = state.globals->types->generation();
  ShapeCheck& c = t_shape_checks[(reinterpret_cast<uintptr_t>(shape) >> 4) % std::size(t_shape_checks)];
  if (c.shape == shape && c.generation == generation) [[likely]]
    return c;
  return fill_shape_check(c, state, shape, generation);
}

}  // namespace vemo
