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
#include <mutex>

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

}  // namespace vemo
