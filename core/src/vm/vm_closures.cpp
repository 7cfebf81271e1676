// Closures: compiled and tree-walker functions built at run time, sharing the cells of
// the variables they capture with the frames that made them.
#include <mutex>

#include "runtime/function_value.h"
#include "runtime/shared_cell.h"
#include "runtime/thread_state.h"
#include "vm/vm_data.h"
#include "vm/vm_ops.h"

namespace vemo {

// Builds function values at run time, for compiled records and for tree-walker prototypes. A
// captured variable is shared through its cell: box_top and box_locals put slots into cells, and
// copying such a slot into a closure then shares the variable instead of its present value. Both
// builders find a capture either in the frame, at base plus its index, or among the cells of the
// running closure. The define functions build the same values and then bind them to a global name.
VmExpected<Value> make_vm_function(VmState& state, const FunctionTableRef& program, const FilledFlags& flags,
                                   uint64_t index, uint64_t base, const Value& closure) {
  if (!program || index >= program->size()) return vm_internal_error("function index out of range");
  const CompiledFunction& fn = (*program)[index];
  auto* made = new VmClosure;
  // Adopted at once, so that the error returns below release the half-filled closure.
  Value result = Value::adopt(Tag::VmFunction, made);
  made->cells.reserve(fn.upvalues.size());
  for (const UpvalueDescriptor& up : fn.upvalues) {
    if (up.is_local) {
      if (base + up.index >= state.stack.size()) return vm_internal_error("local slot out of range");
      // Cells are kept in the order of fn.upvalues, since a closure made inside this one finds
      // them by that index.
      made->cells.push_back(state.stack[base + up.index]);
      continue;
    }
    // The variable belongs to a function further out, so its cell comes from the closure now
    // running.
    if (!closure.is(Tag::VmFunction)) return vm_internal_error("upvalue without closure");
    const VmClosure& running = closure.as_vm_function();
    if (up.index >= running.cells.size()) return vm_internal_error("upvalue index out of range");
    made->cells.push_back(running.cells[up.index]);
  }
  made->param_names = fn.param_names;
  made->program = program;
  made->filled_flags = flags;
  made->globals = state.globals;
  made->function_index = index;
  // A plain pointer into the table, which is why the closure also holds `program`.
  made->function = &fn;
  made->attrs = fn.attrs.get();
  made->is_async = fn.is_async;
  return result;
}

VmExpected<bool> define_vm_function(VmState& state, const FunctionTableRef& program, const FilledFlags& flags,
                                    uint64_t index, uint64_t base, const Value& closure) {
  auto made = make_vm_function(state, program, flags, index, base, closure);
  if (!made.ok()) return std::move(made.error());
  // Done only after make_vm_function has checked `index` against the table. The release store lets
  // a thread that sees the flag through an acquire load also see the writes made before it.
  if (flags && index < flags->size()) (*flags)[index].store(1, std::memory_order_release);
  define_global(state, (*program)[index].name, std::move(made.value()), false);
  return true;
}

VmExpected<Value> make_ast_function(VmState& state, const AstPrototype& proto, uint64_t base, const Value& closure,
                                    SourceFileRef file) {
  EnvRef scope = state.globals;
  // Without captures the function runs directly in the globals; a child scope is made only to hold
  // captured cells.
  if (!proto.captures.empty()) {
    scope = new_child_env(state.globals);
    std::unique_lock lock(scope->lock);
    for (const AstCapture& capture : proto.captures) {
      Value cell;
      if (capture.kind == 0) {
        if (base + capture.index >= state.stack.size()) return vm_internal_error("local slot out of range");
        cell = state.stack[base + capture.index];
      } else {
        if (!closure.is(Tag::VmFunction)) return vm_internal_error("AST capture without closure");
        const VmClosure& running = closure.as_vm_function();
        if (capture.index >= running.cells.size()) return vm_internal_error("upvalue index out of range");
        cell = running.cells[capture.index];
      }
      // A bare value here would give the function its own copy, and later assignments would not
      // reach the frame's variable.
      if (!cell.is(Tag::Cell)) return vm_internal_error("AST capture is not a lexical cell");
      define_cell(*scope, capture.name, std::move(cell), capture.mutable_ != 0);
    }
  }
  auto* fn = new FunctionValue;
  Value result = Value::adopt(Tag::Function, fn);
  fn->params = proto.params;
  if (proto.attrs && !proto.attrs->empty()) fn->attrs = proto.attrs;
  fn->body = proto.body;
  fn->scope = std::move(scope);
  fn->package = current_package_context();
  fn->file = std::move(file);
  // A lambda's name stays unset.
  if (proto.name != "<lambda>") fn->name = std::make_shared<const std::string>(proto.name);
  fn->is_async = proto.is_async;
  return result;
}

VmExpected<bool> define_ast_function(VmState& state, const AstPrototype& proto, uint64_t base, const Value& closure,
                                     SourceFileRef file) {
  auto made = make_ast_function(state, proto, base, closure, std::move(file));
  if (!made.ok()) return std::move(made.error());
  define_global(state, proto.name, std::move(made.value()), false);
  return true;
}

void box_top(ValueStack& stack, uint64_t n) {
  // Either all n slots are boxed or none: a count beyond the stack changes nothing.
  if (n == 0 || n > stack.size()) return;
  for (size_t i = stack.size() - n; i < stack.size(); ++i) stack[i] = make_cell(std::move(stack[i]));
}

void box_locals(ValueStack& stack, uint64_t base, uint64_t n) {
  // Stops at the end of the stack instead: with base 8, n = 4 and ten values, slots 8 and 9 are
  // boxed.
  for (uint64_t i = 0; i < n && base + i < stack.size(); ++i) stack[base + i] = make_cell(std::move(stack[base + i]));
}

}  // namespace vemo
