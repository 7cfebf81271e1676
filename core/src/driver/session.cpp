/*
 * Carries names from one snippet to the next through the session's global scope. Each run parses
 * the text, gathers the bindings already in that scope, and hands them to the compiler as known
 * globals and types before executing over the same scope. Frames and stack belong to a single run,
 * so only what reached the scope survives it. Destruction empties the scope first and sweeps
 * escaped closures and scopes afterwards.
 */
#include "driver/session.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "compiler/compiler.h"
#include "modules/imported_variants.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "driver/runner.h"
#include "runtime/scope_rings.h"
#include "vm/vm_data.h"

namespace vemo {
namespace {

constexpr std::string_view kVariantFieldsPrefix = "__variant_fields__";

void add_user_names(Environment& scope, std::vector<std::string>& names) {
  for (const auto& [name, binding] : scope.vars)
    if (!binding.builtin) names.push_back(name);
}

}  // namespace

VmSession::~VmSession() {
  // A default-constructed session has no scope to empty.
  if (!globals) return;
  DroppedBindings bindings;
  {
    std::unique_lock lock(globals->lock);
    bindings = take_bindings_locked(*globals);
  }
  // Cleared by hand after the lock is dropped; left to its destructor, the bindings would outlive
  // both sweeps.
  bindings.clear();
  sweep_escaped_closure_rings();
  sweep_escaped_scopes();
}

VmSession new_vm_session() {
  VmSession session;
  session.globals = new_interpreter_with_builtins().globals;
  return session;
}

std::vector<std::string> collect_global_bindings(Environment& scope) {
  std::vector<std::string> names;
  add_user_names(scope, names);
  for (Environment* above = scope.parent.get(); above; above = above->parent.get()) {
    // Only the scopes above are locked here, because the caller already holds the lock of the
    // first one.
    std::shared_lock lock(above->lock);
    add_user_names(*above, names);
  }
  return names;
}

Expected<Value> run_snippet(VmSession& session, std::string_view source) {
  std::vector<Stmt> stmts;
  {
    Lexer lexer(source);
    auto tokens = tokenize(lexer);
    if (!tokens.ok()) return error_text(tokens.error());
    auto parsed = parse_program(tokens.value());
    if (!parsed.ok()) return error_text(parsed.error());
    stmts = std::move(parsed).value();
  }
  std::unordered_set<std::string> known_globals, known_types;
  {
    std::unique_lock lock(session.globals->lock);
    for (std::string& name : collect_global_bindings(*session.globals)) {
      // A binding `__variant_fields__Shape` yields the known type `Shape` and also stays a known
      // global under its full name. The suffix is copied out before the next line moves the string
      // away.
      if (name.starts_with(kVariantFieldsPrefix)) known_types.insert(name.substr(kVariantFieldsPrefix.size()));
      known_globals.insert(std::move(name));
    }
  }
  // Without top-level locals every binding of the snippet is a global of the session:
  // nothing it defines may live in the snippet's own frame.
  auto program = compile_program(stmts, known_globals, known_types, false, nullptr, nullptr,
                                 variants_imports_may_bring(stmts, session.source_path));
  if (!program.ok()) return error_text(program.error());
  VmState state = new_interpreter_state(session.globals);
  state.source_path = session.source_path;
  VmResult result = run_compiled_program(state, program->main, program->functions);
  // An uncaught error leaves the frames it went through on the stack.
  release_frame_cycles(state.stack, 0);
  if (result.ok()) return std::move(result.value());
  return error_text(render_vm_error(std::move(result.error())));
}

}  // namespace vemo
