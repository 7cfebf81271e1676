// Global names: each opcode takes the globals scope's lock for one scope operation and
// never holds it while other code runs.
#include <mutex>
#include <shared_mutex>

#include "runtime/assign_fast_path.h"
#include "runtime/builtins/registry.h"
#include "runtime/shared_cell.h"
#include "vm/vm_ops.h"

namespace vemo {

namespace {

// The globals scope's own binding of `name`: the site's while the scope keeps the shape
// it had when the site was filled, else found by name and remembered. Null when the
// scope itself has none (an enclosing scope may). The caller holds the scope's lock.
Binding* own_binding(Environment& env, const GlobalSite* site, std::string_view name) {
  const uint64_t shape = env.shape.load(std::memory_order_relaxed);
  if (site) {
    if (Binding* b = site->find(shape)) return b;
  }
  auto it = env.vars.find(name);
  if (it == env.vars.end()) return nullptr;
  if (site) site->fill(shape, &it->second);
  return &it->second;
}

// A binding that a plain write replaces the value of, as `assign_or_define` would.
bool plainly_assignable(const Binding& b) { return b.is_mutable && !b.builtin && !holds_native(b); }

// `update_global` for a caller that holds the scope's write lock.
template <class Write>
bool update_global_locked(Environment& env, const GlobalSite* site, std::string_view name, Write&& write) {
  if (Binding* b = own_binding(env, site, name)) {
    if (!plainly_assignable(*b)) return false;
    if (b->is_cell) {
      b->slot.as_cell().with_value(write);
    } else {
      write(b->slot);
    }
    return true;
  }
  return update_variable(env, name, write);
}

}  // namespace

bool update_global(VmState& state, std::string_view name, const GlobalSite* site,
                   const std::function<void(Value&)>& write) {
  std::unique_lock lock(state.globals->lock);
  return update_global_locked(*state.globals, site, name, write);
}

std::optional<Value> load_global(VmState& state, std::string_view name, const GlobalSite* site) {
  Environment& env = *state.globals;
  std::shared_lock lock(env.lock);
  if (Binding* b = own_binding(env, site, name)) return binding_value(*b);
  return get_variable(env, name);
}

VmExpected<Value> global_value(VmState& state, const Chunk& chunk, std::string_view name, const GlobalSite* site) {
  auto v = load_global(state, name, site);
  if (!v) return vm_error_new(undefined_name_text(state, chunk, name));
  return std::move(*v);
}

VmError undefined_callee_error(VmState& state, const Chunk& chunk, std::string_view name) {
  VmError e = vm_error_new(undefined_name_text(state, chunk, name));
  e.at_callee = true;
  return e;
}

VmExpected<Value> global_callee(VmState& state, const Chunk& chunk, std::string_view name, const GlobalSite* site) {
  auto v = load_global(state, name, site);
  if (!v) return undefined_callee_error(state, chunk, name);
  return std::move(*v);
}

VmExpected<Value> call_site_callee(VmState& state, const Chunk& chunk, const CallSite& site, std::string_view name) {
  const uint64_t looked_up_at = builtin_rebinds();
  auto v = global_callee(state, chunk, name, nullptr);
  if (v.ok() && v.value().is(Tag::NativeFn))
    site.fill(clone_value(v.value()), looked_up_at, is_builtin_push(v.value()), is_builtin_string(v.value()));
  return v;
}

std::string undefined_name_text(VmState& state, const Chunk& chunk, std::string_view name) {
  std::shared_lock lock(state.globals->lock);
  if (!chunk.top_slot_names) return closest_name(name, *state.globals, chunk.declared_names);
  std::vector<std::string> known = chunk.declared_names;
  known.insert(known.end(), chunk.top_slot_names->begin(), chunk.top_slot_names->end());
  return closest_name(name, *state.globals, known);
}

Expected<bool> store_global(VmState& state, std::string_view name, Value value, const GlobalSite* site) {
  Environment& env = *state.globals;
  // The old value is released after the lock is dropped.
  Value old;
  std::unique_lock lock(env.lock);
  Binding* b = own_binding(env, site, name);
  if (b && plainly_assignable(*b)) {
    old = b->is_cell ? b->slot.as_cell().swap(std::move(value)) : std::exchange(b->slot, std::move(value));
    return true;
  }
  return assign_or_define(env, name, std::move(value));
}

void define_global(VmState& state, std::string_view name, Value value, bool is_mutable) {
  std::unique_lock lock(state.globals->lock);
  if (is_mutable) {
    define_mutable(*state.globals, std::string(name), std::move(value));
  } else {
    define_immutable(*state.globals, std::string(name), std::move(value));
  }
}

namespace {

// `take_variable` on the globals scope (locked for writing by the caller).
std::optional<Value> take_locked(Environment& env, std::string_view name, const GlobalSite* site) {
  if (!threads_side_by_side()) {
    Binding* b = own_binding(env, site, name);
    if (b && b->is_mutable) {
      if (b->is_cell) return b->slot.as_cell().swap(Value());
      if (holds_native(*b)) note_builtin_rebound();
      return std::exchange(b->slot, Value());
    }
  }
  return take_variable(env, name);
}

}  // namespace

std::optional<Value> take_global(VmState& state, std::string_view name, const GlobalSite* site) {
  {
    std::unique_lock lock(state.globals->lock);
    if (auto taken = take_locked(*state.globals, name, site)) return taken;
  }
  return load_global(state, name, site);
}

VmError failed_sum(std::string text) {
  VmError e = vm_error_new(std::move(text));
  e.at_callee = true;
  return e;
}

namespace {

VmExpected<bool> stored(Expected<bool> r) {
  if (!r.ok()) return vm_error_new(std::move(r).error());
  return true;
}

}  // namespace

VmExpected<bool> add_to_global(VmState& state, const Chunk& chunk, std::string_view name, Value value,
                               const GlobalSite* site) {
  std::optional<Value> taken;
  {
    std::unique_lock lock(state.globals->lock);
    // Two Ints add where they are.
    Binding* b = own_binding(*state.globals, site, name);
    int64_t sum;
    if (b && plainly_assignable(*b) && !b->is_cell && b->slot.is_int() && value.is_int() &&
        !__builtin_add_overflow(b->slot.as_int(), value.as_int(), &sum)) {
      b->slot = Value::integer(sum);
      return true;
    }
    if (threads_side_by_side()) {
      // Threads beside this one may read the variable: the sum is made in its own value
      // under its locks, so none of them finds it emptied. A payload another holder
      // shares is copied to be changed, outside the lock, below.
      std::optional<std::string> refused;
      bool added = false;
      update_global_locked(*state.globals, site, name, [&](Value& own) {
        if (!own.is_unique()) return;
        InPlaceSum in_place = add_in_place(std::move(own), std::move(value));
        own = std::move(in_place.value);
        refused = std::move(in_place.error);
        added = true;
      });
      if (added) {
        lock.unlock();
        if (refused) return failed_sum(std::move(*refused));
        return true;
      }
    } else {
      taken = take_locked(*state.globals, name, site);
    }
  }
  if (taken) {
    InPlaceSum sum = add_in_place(std::move(*taken), std::move(value));
    if (sum.error) {
      // The taken value goes back whatever the put-back says: the add's error wins.
      (void)store_global(state, name, std::move(sum.value), site);
      return failed_sum(std::move(*sum.error));
    }
    return stored(store_global(state, name, std::move(sum.value), site));
  }
  std::optional<Value> current = load_global(state, name, site);
  if (!current) return vm_error_new(undefined_name_text(state, chunk, name));
  InPlaceSum sum = add_in_place(std::move(*current), std::move(value));
  if (sum.error) return failed_sum(std::move(*sum.error));
  return stored(store_global(state, name, std::move(sum.value), site));
}

}  // namespace vemo
