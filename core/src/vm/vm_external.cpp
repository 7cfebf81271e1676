// The opcodes that reach outside the machine: modules, the language model, another
// task's outcome and the Python worker.
#include "interpreter/ai_hooks.h"
#include "interpreter/caps.h"
#include "interpreter/py/py_bridge.h"
#include "interpreter/tasks/task_wait.h"
#include "interpreter/value_helpers.h"
#include "vm/tree_bridge.h"
#include "vm/vm_data.h"
#include "vm/vm_ops.h"

namespace vemo {

Expected<bool> import_module(VmState&, const Value& meta) {
  if (!meta.is_list()) return error_text("VM internal error: bad import meta");
  return error_text(tree_bridge::imports_unavailable_text());
}

VmExpected<Value> ai_call_op(VmState& state, const AiDescriptor& d) {
  // The operands go whatever the answer, so a caught failure leaves the stack as the
  // compiler counted it.
  uint64_t operands = 1 + uint64_t{d.has_input} + d.has_session + d.has_images;
  if (d.tool_names) operands += d.tool_names->size();
  if (operands > state.stack.size()) return vm_internal_error("value stack too short");
  state.stack.truncate(state.stack.size() - operands);
  return vm_error_new(ai_unavailable_text());
}

VmExpected<Value> await_value(VmState& state, Value awaited) {
  if (!awaited.is(Tag::Task)) return awaited;
  // A task thread gives its permit back while it waits, so the task it waits for can
  // get one; never hold the permit pool and the task's lock together.
  if (state.in_task) release_task_permit();
  TaskWait w = wait_task(awaited.as_task(), state.cancel_token);
  if (w.kind == TaskWait::Kind::Cancelled) awaited.as_task().cancel->store(true, std::memory_order_release);
  if (state.in_task) acquire_task_permit();
  awaited = Value();
  switch (w.kind) {
    case TaskWait::Kind::Value: return std::move(w.value);
    case TaskWait::Kind::Cancelled: return cancelled_error();
    case TaskWait::Kind::Failed: break;
  }
  VmError e = vm_error_from_text(w.error_value ? error_message_text(*w.error_value) : std::move(w.message));
  e.value = std::move(w.error_value);
  return e;
}

VmExpected<Value> call_python(VmState& state, uint64_t argc) {
  if (auto allowed = check_capability("exec", "`py()`"); !allowed.ok()) return vm_error_new(std::move(allowed).error());
  std::vector<Value> args = take_top(state.stack, argc);
  Value name = pop_or_null(state.stack);
  auto r = py_call(name, std::move(args));
  if (!r.ok()) return vm_error_new(std::move(r).error());
  return std::move(r).value();
}

}  // namespace vemo
