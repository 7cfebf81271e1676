#include "driver/module_body.h"

#include <variant>

#include "compiler/compiler.h"
#include "modules/imported_variants.h"
#include "parser/ast.h"
#include "parser/visit.h"
#include "driver/runner.h"
#include "vm/tree_bridge.h"
#include "vm/vm_data.h"

namespace vemo {
namespace {

// Whether `pick` chooses a statement of the module's own code outside every function,
// the top-level statements themselves among them or not.
template <class Pick>
bool found_outside_functions(const std::vector<Stmt>& program, bool top_level_too, Pick pick) {
  for (const Stmt& stmt : program) {
    const bool found = !walk_syntax(&stmt, Overloaded{
                                               [&](const Stmt& s) {
                                                 if (std::holds_alternative<StmtKind::Fn>(s.kind)) return Walk::Skip;
                                                 if (&s == &stmt && !top_level_too) return Walk::Descend;
                                                 return pick(s) ? Walk::Stop : Walk::Descend;
                                               },
                                               [](const Expr& e) {
                                                 return std::holds_alternative<ExprKind::Lambda>(e.kind) ? Walk::Skip
                                                                                                        : Walk::Descend;
                                               },
                                               [](const auto&) { return Walk::Descend; },
                                           });
    if (found) return true;
  }
  return false;
}

// A `return` outside every function ends the main program's code, but fails a module's
// load on the tree-walker, and only when it runs.
bool returns_outside_functions(const std::vector<Stmt>& program) {
  return found_outside_functions(program, true,
                                 [](const Stmt& s) { return std::holds_alternative<StmtKind::Return>(s.kind); });
}

// A `type` in a block outside every function declares its variants for that block
// alone on the tree-walker, for the whole module in compiled code. (A function holding
// one stays on the tree-walker by itself.)
bool types_in_blocks(const std::vector<Stmt>& program) {
  return found_outside_functions(program, false,
                                 [](const Stmt& s) { return std::holds_alternative<StmtKind::TypeDef>(s.kind); });
}

// What the tree-walker's `export` statements record as they run, for a module that ran
// to its end.
void record_exports(Environment& scope, const std::vector<Stmt>& program) {
  std::vector<Value> names;
  for (const Stmt& s : program)
    if (s.exported)
      for (std::string& name : defined_names(s)) names.push_back(Value::string(std::move(name)));
  if (names.empty()) return;
  std::unique_lock lock(scope.lock);
  define_mutable(scope, "__exports__", Value::list(std::move(names)));
}

}  // namespace

Outcome run_module_on_vm(const ModuleBody& body) {
  // A module keeps its bindings in its scope for the export table, except one without
  // functions or exports, whose top-level variables nothing outside can reach.
  if (returns_outside_functions(body.program) || types_in_blocks(body.program)) return tree_bridge::run_module(body);
  auto compiled = compile_program(body.program, {}, {}, true, body.file, current_package_context(),
                                  variants_imports_may_bring(body.program, body.path));
  if (!compiled.ok()) return tree_bridge::run_module(body);
  VmState state = new_interpreter_state(body.scope);
  state.source_path = body.path;
  VmResult result = run_compiled_program(state, compiled->main, compiled->functions);
  // An uncaught error leaves the frames it went through on the stack.
  release_frame_cycles(state.stack, 0);
  if (result.ok()) {
    record_exports(*body.scope, body.program);
    return Value::null();
  }
  VmError& e = result.error();
  if (e.cancelled) return Signal::cancelled();
  return Signal::error(EvalError{std::move(e.message), std::move(e.frames), std::move(e.value), e.position,
                                 std::move(e.file), std::move(e.cause)});
}

}  // namespace vemo
