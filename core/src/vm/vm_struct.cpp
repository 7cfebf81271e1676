// Struct literals with their declared field types, and assignment through a path of
// fields and indexes below a variable.
#include <mutex>
#include <shared_mutex>

#include "interpreter/assign_path.h"
#include "interpreter/shared_cell.h"
#include "interpreter/typecheck.h"
#include "vm/vm_data.h"
#include "vm/vm_ops.h"

namespace vemo {

Expected<Value> make_struct(VmState& state, const StructLiteral& literal, uint64_t count) {
  std::vector<Value> values = take_top(state.stack, count);
  ValueMap fields;
  fields.reserve(values.size());
  for (size_t i = 0; i < values.size() && i < literal.field_names.size(); ++i)
    fields.set(literal.field_names[i], std::move(values[i]));
  if (literal.type_name.empty()) return Value::map(std::move(fields));
  std::optional<std::string> wrong;
  {
    std::shared_lock lock(state.globals->lock);
    wrong = struct_literal_error(*state.globals, literal.type_name, fields);
  }
  if (wrong) return error_text(std::move(*wrong));
  return Value::structure(literal.type_name, std::move(fields));
}

namespace {

// The variable whose value AssignPath updates in place, when the instructions around
// it load and store one and the same variable.
enum class RootHome { None, Local, Cell, Upvalue, Global };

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

// Writes through a value moved out of a cell, which gets it back either way.
Expected<Value> assign_in_cell(SharedCell& cell, const std::vector<PathSegment>& steps, Value value,
                               const EnvRef& globals) {
  Value root = cell.swap(Value());
  if (auto err = assign_path(root, steps, std::move(value), globals)) {
    cell.set(std::move(root));
    return error_text(std::move(*err));
  }
  cell.set(root);
  return root;
}

}  // namespace

Expected<Value> assign_path_op(VmState& state, const Value& path_kinds, const Chunk& chunk, size_t at, uint64_t base,
                               const Value& closure) {
  if (!path_kinds.is_list()) return error_text("VM internal error: bad path kinds");
  Value root = pop_or_null(state.stack);
  std::vector<PathSegment> steps;
  steps.reserve(path_kinds.as_list().size());
  for (const Value& kind : path_kinds.as_list()) {
    if (kind.is_null()) {
      steps.emplace_back(pop_or_null(state.stack));
    } else if (kind.is_string()) {
      steps.emplace_back(kind.as_string());
    } else {
      return error_text("VM internal error: bad path kind");
    }
  }
  Value value = pop_or_null(state.stack);

  // The root on the stack is a copy that shares the variable's container; writing
  // through it would copy the container on every assignment. When the variable itself
  // is at hand, the copy is dropped and the write happens in the variable, in place
  // when nothing else holds its container; a failed write leaves it as it was.
  const Instruction& load = chunk.code[at > 0 ? at - 1 : at];
  switch (root_home(chunk, at)) {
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
        root = Value();
        return assign_in_cell(state.stack[base + load.x].as_cell(), steps, std::move(value), state.globals);
      }
      break;
    case RootHome::Upvalue:
      if (closure.is(Tag::VmFunction) && load.x < closure.as_vm_function().cells.size() &&
          closure.as_vm_function().cells[load.x].is(Tag::Cell)) {
        root = Value();
        return assign_in_cell(closure.as_vm_function().cells[load.x].as_cell(), steps, std::move(value),
                              state.globals);
      }
      break;
    case RootHome::Global:
      if (load.x < chunk.constants.size()) {
        std::string_view name = constant_name(chunk.constants[load.x]);
        root = Value();
        std::optional<Value> taken;
        {
          std::unique_lock lock(state.globals->lock);
          taken = take_variable(*state.globals, name);
        }
        if (!taken) {
          // Unbound or immutable: the ordinary write below, and the store reports it.
          auto current = load_global(state, name);
          root = current ? std::move(*current) : Value();
          break;
        }
        auto err = assign_path(*taken, steps, std::move(value), state.globals);
        auto put_back = store_global(state, name, *taken);
        if (err) return error_text(std::move(*err));
        if (!put_back.ok()) return error_text(std::move(put_back).error());
        return std::move(*taken);
      }
      break;
    case RootHome::None:
      break;
  }
  return check_declared_type(std::move(root), steps, std::move(value), state.globals);
}

}  // namespace vemo
