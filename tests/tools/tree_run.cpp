#include "tree_run.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "runtime/builtins/registry.h"
#include "runtime/builtins/stdout.h"
#include "modules/module_loader.h"
#include "runtime/main_file.h"
#include "runtime/scope_rings.h"
#include "tree/tree_walker.h"
#include "lexer/lexer.h"
#include "parser/parser.h"

namespace vemo {

std::optional<std::string> run_tree_source(const std::string& source, const std::optional<std::string>& path) {
  Lexer lexer(source);
  auto tokens = tokenize(lexer);
  if (!tokens) return tokens.error();
  auto parsed = parse_program(tokens.value());
  if (!parsed) return parsed.error();
  auto program = std::make_shared<const std::vector<Stmt>>(std::move(parsed).value());
  // An error met away from the run (a server's handler) is shown against the script, as
  // `vemo run` shows it.
  if (path) {
    set_main_source(source);
    set_main_file(path);
  }
  EnvRef root = new_root_env();
  register_builtins(*root);
  Evaluator ev = new_evaluator(new_child_env(root));
  if (path) ev.module_dir = module_parent_dir(*path);
  ev.tree = program;
  Outcome o = exec_statement(ev, *program);
  (void)flush_stdout();
  auto lost = take_stdout_failure();
  // Top-level functions hold the module scope that holds them; clearing it frees both.
  {
    std::unordered_map<std::string, Binding, TextHash, std::equal_to<>> bindings;
    std::unique_lock lock(ev.scope->lock);
    bindings.swap(ev.scope->vars);
  }
  sweep_escaped_scopes();
  if (o.is_value()) return lost;
  EvalError error;
  if (o.signal().is_error()) {
    error = std::move(o.signal().err());
  } else {
    error.message = control_flow_error(o.take_signal());
  }
  return render_runtime_error(error);
}

}  // namespace vemo
