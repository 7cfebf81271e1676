// Global names: each opcode takes the globals scope's lock for one scope operation and
// never holds it while other code runs.
#include <mutex>
#include <shared_mutex>

#include "interpreter/assign_fast_path.h"
#include "vm/vm_ops.h"

namespace vemo {

std::optional<Value> load_global(VmState& state, std::string_view name) {
  std::shared_lock lock(state.globals->lock);
  return get_variable(*state.globals, name);
}

std::string undefined_name_text(VmState& state, const Chunk& chunk, std::string_view name) {
  std::shared_lock lock(state.globals->lock);
  return closest_name(name, *state.globals, chunk.declared_names);
}

Expected<bool> store_global(VmState& state, std::string_view name, Value value) {
  std::unique_lock lock(state.globals->lock);
  return assign_or_define(*state.globals, name, std::move(value));
}

void define_global(VmState& state, std::string_view name, Value value, bool is_mutable) {
  std::unique_lock lock(state.globals->lock);
  if (is_mutable) {
    define_mutable(*state.globals, std::string(name), std::move(value));
  } else {
    define_immutable(*state.globals, std::string(name), std::move(value));
  }
}

std::optional<Value> take_global(VmState& state, std::string_view name) {
  {
    std::unique_lock lock(state.globals->lock);
    if (auto taken = take_variable(*state.globals, name)) return taken;
  }
  return load_global(state, name);
}

Expected<bool> add_to_global(VmState& state, const Chunk& chunk, std::string_view name, Value value) {
  std::optional<Value> taken;
  {
    std::unique_lock lock(state.globals->lock);
    taken = take_variable(*state.globals, name);
  }
  if (taken) {
    InPlaceSum sum = add_in_place(std::move(*taken), std::move(value));
    std::unique_lock lock(state.globals->lock);
    if (sum.error) {
      // The taken value goes back whatever the put-back says: the add's error wins.
      (void)assign_or_define(*state.globals, name, std::move(sum.value));
      return error_text(std::move(*sum.error));
    }
    return assign_or_define(*state.globals, name, std::move(sum.value));
  }
  std::optional<Value> current = load_global(state, name);
  if (!current) return error_text(undefined_name_text(state, chunk, name));
  InPlaceSum sum = add_in_place(std::move(*current), std::move(value));
  if (sum.error) return error_text(std::move(*sum.error));
  std::unique_lock lock(state.globals->lock);
  return assign_or_define(*state.globals, name, std::move(sum.value));
}

}  // namespace vemo
