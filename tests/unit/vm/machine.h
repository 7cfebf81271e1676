// A test harness that installs a function table and runs a main chunk the way the
// runner does, reading results as debug texts.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "assembler.h"
#include "runtime/environment.h"
#include "runtime/value_text.h"
#include "vm/vm_state.h"

namespace vemo::test {

// A machine with its own globals. `run` installs a program the way the runner does and
// runs its main chunk; results read as debug texts, errors as "error: {message}".
struct Machine {
  EnvRef globals = new_root_env();
  VmState state = new_interpreter_state(globals);
  FunctionTableRef table = std::make_shared<const FunctionTable>();
  FilledFlags flags = new_filled_flags(0);

  // Closures bound in the globals hold the globals: break the cycle.
  ~Machine() {
    DroppedBindings bindings;
    std::unique_lock lock(globals->lock);
    bindings = take_bindings_locked(*globals);
  }

  void install(std::vector<CompiledFunction> functions, bool all_defined = true) {
    table = std::make_shared<const FunctionTable>(std::move(functions));
    flags = new_filled_flags(table->size());
    if (all_defined)
      for (auto& f : *flags) f.store(1);
    state.program = table;
    state.filled_flags = flags;
  }

  VmResult run(ChunkRef main) {
    if (!state.program) {
      state.program = table;
      state.filled_flags = flags;
    }
    return run_vm_function(state, std::move(main), Value(), SuppliedArgs{});
  }

  std::string text(ChunkRef main) { return describe(run(std::move(main))); }

  static std::string describe(const VmResult& r) {
    return r.ok() ? debug_value(r.value()) : "error: " + r.error().message;
  }

  // A `VmFunction` value for entry `index` of the installed table.
  Value closure(uint64_t index, std::vector<Value> cells = {}) const {
    auto* c = new VmClosure;
    c->cells = std::move(cells);
    c->program = table;
    c->filled_flags = flags;
    c->globals = globals;
    c->function_index = index;
    c->param_names = (*table)[index].param_names;
    return Value::adopt(Tag::VmFunction, c);
  }

  void define(const std::string& name, Value v, bool is_mutable = false) {
    std::unique_lock lock(globals->lock);
    if (is_mutable) {
      define_mutable(*globals, name, std::move(v));
    } else {
      define_immutable(*globals, name, std::move(v));
    }
  }
  void builtin(const std::string& name, Value v) {
    std::unique_lock lock(globals->lock);
    define_builtin(*globals, name, std::move(v));
  }
  std::string global_text(const std::string& name) {
    std::shared_lock lock(globals->lock);
    auto v = get_variable(*globals, name);
    return v ? debug_value(*v) : "<unbound>";
  }
};

}  // namespace vemo::test
