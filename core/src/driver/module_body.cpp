#include "driver/module_body.h"

#include <variant>

#include "compiler/compiler.h"
#include "parser/ast.h"
#include "parser/visit.h"
#include "driver/runner.h"
#include "vm/vm_data.h"

namespace vemo {
namespace {

// A `return` outside every function ends the main program's code, but fails a module's
// load on the tree-walker, and only when it runs.
bool returns_outside_functions(const std::vector<Stmt>& program) {
  for (const Stmt& stmt : program) {
    const bool found = !walk_syntax(&stmt, Overloaded{
                                               [](const Stmt& s) {
                                                 if (std::holds_alternative<StmtKind::Fn>(s.kind)) return Walk::Skip;
                                                 return std::holds_alternative<StmtKind::Return>(s.kind) ? Walk::Stop
                                                                                                        : Walk::Descend;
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

}  // namespace

std::optional<Outcome> run_module_on_vm(const std::vector<Stmt>& program, const EnvRef& scope, const std::string& path,
                                        const SourceFileRef& file) {
  // A module keeps its bindings in its scope for the export table, except one without
  // functions or exports, whose top-level variables nothing outside can reach.
  if (returns_outside_functions(program)) return std::nullopt;
  auto compiled = compile_program(program, {}, {}, true, file, current_package_context());
  if (!compiled.ok()) return std::nullopt;
  VmState state = new_interpreter_state(scope);
  state.source_path = path;
  VmResult result = run_compiled_program(state, compiled->main, compiled->functions);
  // An uncaught error leaves the frames it went through on the stack.
  release_frame_cycles(state.stack, 0);
  if (result.ok()) return Outcome(Value::null());
  VmError& e = result.error();
  if (e.cancelled) return Outcome(Signal::cancelled());
  return Outcome(Signal::error(EvalError{std::move(e.message), std::move(e.frames), std::move(e.value), e.position,
                                         std::move(e.file), std::move(e.cause)}));
}

}  // namespace vemo
