// Index reads of maps and lists without a result wrapper, and index assignment on a map
// or list held in a local, written in the local itself.
#include "vm/vm_data.h"

namespace vemo {

bool index_in_place(ValueStack& stack) {
  if (stack.size() < 2) return false;
  const Value& object = stack[stack.size() - 2];
  const Value& index = stack.back();
  const Value* found = nullptr;
  if (object.is_map() && index.is_string()) {
    found = object.as_map().find(index.as_string());
  } else if (object.is_list() && index.is_int()) {
    const auto& items = object.as_list();
    const auto n = static_cast<int64_t>(items.size());
    const int64_t i = index.as_int() < 0 ? index.as_int() + n : index.as_int();
    if (i >= 0 && i < n) found = &items[static_cast<size_t>(i)];
  }
  if (!found) return false;
  // Copied before the container is let go: the stack may hold its last reference.
  Value v = *found;
  stack.pop_back();
  stack.back() = std::move(v);
  return true;
}

bool assign_index_of_local(VmState& state, const Value& path_kinds, const Chunk& chunk, size_t at, uint64_t base) {
  if (!path_kinds.is_list() || path_kinds.as_list().size() != 1 || !path_kinds.as_list()[0].is_null()) return false;
  if (root_home(chunk, at) != RootHome::Local) return false;
  const Instruction& load = chunk.code[at - 1];
  ValueStack& stack = state.stack;
  // The value, the key and the stack's copy of the root sit above the local.
  if (stack.size() < 3 || base + load.x >= stack.size() - 3) return false;
  const Value& key = stack[stack.size() - 2];
  const Value& root = stack[base + load.x];
  size_t element = 0;
  if (root.is_map()) {
    if (!key.is_string()) return false;
  } else if (root.is_list()) {
    if (!key.is_int()) return false;
    const auto n = static_cast<int64_t>(root.as_list().size());
    const int64_t i = key.as_int() < 0 ? key.as_int() + n : key.as_int();
    if (i < 0 || i >= n) return false;
    element = static_cast<size_t>(i);
  } else {
    return false;
  }
  // The copy on the stack goes first, so that the local's payload is written in place
  // when nothing else holds it.
  stack.pop_back();
  Value key_taken = std::move(stack.back());
  stack.pop_back();
  Value value = std::move(stack.back());
  stack.pop_back();
  Value& slot = stack[base + load.x];
  if (slot.is_map()) {
    bool added = false;
    slot.map_mut().slot(key_taken.as_string(), added) = std::move(value);
  } else {
    slot.list_mut()[element] = std::move(value);
  }
  return true;
}

}  // namespace vemo
