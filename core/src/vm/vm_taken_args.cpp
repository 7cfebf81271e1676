// `x = push(x, v)` and its siblings move the variable's value into the builtin's
// arguments, so the builtin holds it alone and updates it in place. When the builtin
// fails it leaves its arguments untouched, and the variable gets its value back.
//
// The compiler emits the move right before the call: `Take* x; Call...` when the moved
// value is the last argument, `Take* x; StoreLocal t; Call...` when it goes to the
// argument slot t. Nothing else puts a Take or a Take and a store of an argument slot
// right before a call with arguments. Where a later argument may call a function that
// assigns the variable, its value is read at its own place into slot t, and the
// Take*Held before the call moves it out only if the variable still holds it then.
//
// Where threads beside this one may read the variable, a move would let them read null:
// the Take* instruction then makes the whole update itself, under the variable's lock,
// and the call and the store after it are skipped.
#include <mutex>
#include <optional>

#include "runtime/assign_fast_path.h"
#include "runtime/shared_cell.h"
#include "vm/vm_data.h"
#include "vm/vm_ops.h"

namespace vemo {
namespace {

bool is_take(Op op) {
  return op == Op::TakeLocal || op == Op::TakeLocalCell || op == Op::TakeName || op == Op::TakeLocalCellHeld ||
         op == Op::TakeNameHeld;
}

}  // namespace

void give_back_taken_argument(VmState& state, const Chunk& chunk, size_t call, uint64_t base, uint64_t argc) {
  ValueStack& stack = state.stack;
  if (argc == 0 || call == 0 || argc > stack.size()) return;
  const size_t first_arg = stack.size() - argc;
  const Instruction* take = &chunk.code[call - 1];
  size_t from = stack.size() - 1;
  if (take->op == Op::StoreLocal && call >= 2) {
    from = base + take->x;
    take = &chunk.code[call - 2];
    if (from < first_arg || from >= stack.size()) return;
  }
  if (!is_take(take->op)) return;
  // A variable given another value by a later argument kept it.
  if ((take->op == Op::TakeLocalCellHeld || take->op == Op::TakeNameHeld) && !state.held_taken) return;
  Value value = std::move(stack[from]);
  switch (take->op) {
    case Op::TakeLocal:
      if (base + take->x < first_arg) stack[base + take->x] = std::move(value);
      break;
    case Op::TakeLocalCell:
    case Op::TakeLocalCellHeld:
      if (base + take->x < first_arg && stack[base + take->x].is(Tag::Cell))
        stack[base + take->x].as_cell().set(std::move(value));
      break;
    default:
      if (take->x < chunk.constants.size()) {
        // A binding the move could not empty kept its value; storing to it is refused.
        (void)store_global(state, constant_name(chunk.constants[take->x]), std::move(value));
      }
      break;
  }
}

Value take_cell_held(VmState& state, const Value& cell, const Value& held) {
  std::optional<Value> taken;
  if (held.is_heap() && (cell.is_unique() || !threads_side_by_side())) taken = cell.as_cell().take_if_sharing(held);
  state.held_taken = taken.has_value();
  return taken ? std::move(*taken) : held;
}

Value take_global_held(VmState& state, std::string_view name, const Value& held) {
  std::optional<Value> taken;
  {
    std::unique_lock lock(state.globals->lock);
    taken = take_variable_holding(*state.globals, name, held);
  }
  state.held_taken = taken.has_value();
  return taken ? std::move(*taken) : held;
}

namespace {

// The whole update of `take_beside`: the instructions it stood for, or 0.
size_t update_list_beside(VmState& state, const Chunk& chunk, size_t at, uint64_t base) {
  const std::vector<Instruction>& code = chunk.code;
  const Instruction& take = code[at];
  const bool global = take.op == Op::TakeName || take.op == Op::TakeNameHeld;
  const bool read_before = take.op == Op::TakeLocalCellHeld || take.op == Op::TakeNameHeld;
  // The shapes the compiler gives a list update: `Take* x; Call...; Store x` when the
  // taken value is the last argument, `Take* x; StoreLocal t; Call...; Store x` when it
  // goes to the argument slot t.
  size_t next = at + 1;
  std::optional<uint64_t> arg_slot;
  if (next < code.size() && code[next].op == Op::StoreLocal) arg_slot = code[next++].x;
  if (read_before && arg_slot != take.y) return 0;
  if (next + 1 >= code.size()) return 0;
  const Instruction& call = code[next];
  const Instruction& store = code[next + 1];
  uint64_t argc;
  uint64_t callee_constant;
  const Value* cached = nullptr;
  if (call.op == Op::CallNameSite && call.x < chunk.name_call_sites.size()) {
    argc = call.z;
    callee_constant = call.y;
    cached = chunk.name_call_sites[call.x].cached();
  } else if (call.op == Op::CallName) {
    argc = call.y;
    callee_constant = call.x;
  } else {
    return 0;
  }
  if (callee_constant >= chunk.constants.size() || (global && take.x >= chunk.constants.size())) return 0;
  const Op store_op = global ? Op::StoreName : Op::StoreLocalCell;
  if (store.op != store_op || store.x != take.x) return 0;
  // The builtin itself, as the call would find it, never a function bound to its name.
  const std::string_view callee_name = constant_name(chunk.constants[callee_constant]);
  if (!is_list_update_name(callee_name)) return 0;
  Value callee = cached ? *cached : load_global(state, callee_name).value_or(Value());
  if (!callee.is(Tag::NativeFn) || callee.as_native().name != callee_name) return 0;

  ValueStack& stack = state.stack;
  // The arguments, the taken one's place among them included.
  if (!arg_slot) stack.push_back(Value());
  const size_t first = stack.size() >= argc ? stack.size() - argc : 0;
  const size_t slot = arg_slot ? base + *arg_slot - first : argc - 1;
  const bool cell_slot = global || (base + take.x < stack.size() && stack[base + take.x].is(Tag::Cell));
  if (argc == 0 || stack.size() < argc || (arg_slot && (base + *arg_slot < first || slot >= argc)) || !cell_slot) {
    if (!arg_slot) stack.pop_back();
    return 0;
  }
  Value* args = stack.data() + first;
  bool made = false;
  auto write = [&](Value& own) {
    made = update_list_in_place(own, callee, args, argc, slot, read_before, state.globals);
  };
  if (global) {
    update_global(state, constant_name(chunk.constants[take.x]),
                  &chunk.global_sites.at(at * sizeof(Instruction), chunk.code), write);
  } else {
    stack[base + take.x].as_cell().with_value(write);
  }
  if (!made) {
    if (!arg_slot) stack.pop_back();
    return 0;
  }
  // The arguments let go after the lock.
  stack.truncate(first);
  return next + 2 - at;
}

}  // namespace

VmExpected<size_t> take_beside(VmState& state, const Chunk& chunk, size_t at, uint64_t base) {
  if (size_t done = update_list_beside(state, chunk, at, base)) return done;
  const Instruction& take = chunk.code[at];
  ValueStack& stack = state.stack;
  switch (take.op) {
    case Op::TakeLocalCell:
      // The cell keeps its value, and the update works on a copy.
      stack.push_back(stack[base + take.x].as_cell().get());
      break;
    case Op::TakeLocalCellHeld:
      stack.push_back(take_cell_held(state, stack[base + take.x], stack[base + take.y]));
      break;
    case Op::TakeName: {
      const std::string_view name = constant_name(chunk.constants[take.x]);
      std::optional<Value> v = take_global(state, name, &chunk.global_sites.at(at * sizeof(Instruction), chunk.code));
      if (!v) return vm_error_new(undefined_name_text(state, chunk, name));
      stack.push_back(std::move(*v));
      break;
    }
    default: {
      Value held = stack[base + take.y];
      stack.push_back(take_global_held(state, constant_name(chunk.constants[take.x]), held));
      break;
    }
  }
  return size_t{1};
}

}  // namespace vemo
