// For the standard library's tests: runs a piece of source on each engine with values bound as
// globals, the way an import binds a module, and reads the result as a debug text.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "compiler/compiler.h"
#include "runtime/builtins/registry.h"
#include "runtime/scope_rings.h"
#include "tree/tree_walker.h"
#include "runtime/value_text.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "driver/runner.h"
#include "vm/vm_data.h"

namespace vemo::test {

using Globals = std::vector<std::pair<std::string, Value>>;

struct EngineResults {
  std::string vm;
  std::string tree;
};

namespace detail {

inline Expected<std::vector<Stmt>> parse_source(const std::string& source) {
  Lexer lexer(source);
  auto tokens = tokenize(lexer);
  if (!tokens) return error_text(tokens.error());
  return parse_program(tokens.value());
}

// Functions bound in a scope hold the scope: emptying it frees both.
inline void release_bindings(const EnvRef& scope) {
  DroppedBindings bindings;
  std::unique_lock lock(scope->lock);
  bindings = take_bindings_locked(*scope);
}

inline void bind_globals(const EnvRef& scope, const Globals& globals) {
  std::unique_lock lock(scope->lock);
  for (const auto& [name, value] : globals) define_immutable(*scope, name, value);
}

inline std::string run_vm(const std::vector<Stmt>& stmts, const Globals& globals) {
  std::unordered_set<std::string> known;
  for (const auto& g : globals) known.insert(g.first);
  auto program = compile_program(stmts, known, {}, true);
  if (!program) return "compile error: " + program.error();
  VmState state = new_interpreter_with_builtins();
  bind_globals(state.globals, globals);
  VmResult r = run_compiled_program(state, program->main, program->functions);
  release_frame_cycles(state.stack, 0);
  release_bindings(state.globals);
  sweep_escaped_closure_rings();
  return r.ok() ? debug_value(r.value()) : "error: " + r.error().message;
}

inline std::string run_tree(const std::vector<Stmt>& stmts, const Globals& globals) {
  auto program = std::make_shared<const std::vector<Stmt>>(clone_stmts(stmts));
  EnvRef root = new_root_env();
  register_builtins(*root);
  EnvRef scope = new_child_env(root);
  bind_globals(scope, globals);
  std::string out;
  {
    Evaluator ev = new_evaluator(scope);
    ev.tree = program;
    Outcome o = exec_statement(ev, *program);
    if (o.is_value()) {
      out = debug_value(o.value());
    } else {
      out = "error: " + (o.signal().is_error() ? o.signal().err().message : control_flow_error(o.take_signal()));
    }
  }
  release_bindings(scope);
  sweep_escaped_scopes();
  return out;
}

}  // namespace detail

// The program's last value on the virtual machine and on the tree-walker, or
// "error: <message>".
inline EngineResults run_on_both_engines(const std::string& source, const Globals& globals) {
  auto stmts = detail::parse_source(source);
  if (!stmts) return {"parse error: " + stmts.error(), "parse error: " + stmts.error()};
  return {detail::run_vm(*stmts, globals), detail::run_tree(*stmts, globals)};
}

}  // namespace vemo::test
