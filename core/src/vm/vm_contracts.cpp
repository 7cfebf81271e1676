// Contracts written as sentences, decided by the model as the tree-walker decides them.
#include <mutex>

#include "runtime/prose_contracts.h"
#include "runtime/shared_cell.h"
#include "vm/vm_data.h"
#include "vm/vm_ops.h"

namespace vemo {
namespace {

Value local_value(ValueStack& stack, uint64_t at) {
  if (at >= stack.size()) return Value();
  const Value& slot = stack[at];
  return slot.is(Tag::Cell) ? slot.as_cell().get() : slot;
}

}  // namespace

VmExpected<bool> check_requires_prose(VmState& state, uint64_t base, const Value& contract, const Value& names) {
  if (!contract.is_string() || !names.is_list()) return vm_internal_error("bad prose contract operands");
  // The model sees the parameters as the tree-walker's call scope holds them: bound in
  // order into a fresh scope, listed in that scope's own order.
  EnvRef scope = new_child_env(state.globals);
  {
    std::unique_lock lock(scope->lock);
    const std::vector<Value>& list = names.as_list();
    for (size_t i = 0; i < list.size(); ++i) {
      if (!list[i].is_string()) return vm_internal_error("bad prose contract operands");
      define_mutable(*scope, std::string(list[i].as_string()), local_value(state.stack, base + i));
    }
  }
  const std::string text(contract.as_string());
  auto holds = check_prose_contract(ContractKind::Requires, text, *scope, Value());
  if (!holds.ok()) return vm_error_new(std::move(holds).error());
  if (!holds.value()) return vm_error_from_text("Precondition failed (@requires): " + text);
  return true;
}

VmExpected<bool> check_ensures_prose(VmState& state, uint64_t base, const Value& contract, uint64_t slot) {
  if (!contract.is_string()) return vm_internal_error("bad prose contract operands");
  const std::string text(contract.as_string());
  auto holds = check_prose_contract(ContractKind::Ensures, text, *state.globals, local_value(state.stack, base + slot));
  if (!holds.ok()) return vm_error_new(std::move(holds).error());
  if (!holds.value()) return vm_error_from_text("Postcondition failed (@ensures): " + text);
  return true;
}

}  // namespace vemo
