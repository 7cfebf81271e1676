// Runs a script on the tree-walking evaluator alone, for the language's script tests:
// lex, parse and evaluate one file; an uncaught error goes to standard error and the
// exit status is 1.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "interpreter/builtins/registry.h"
#include "interpreter/builtins/stdout.h"
#include "interpreter/tree_walker.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "support/stack_thread.h"

namespace {

int run(const std::string& source) {
  using namespace vemo;
  Lexer lexer(source);
  auto tokens = tokenize(lexer);
  if (!tokens) {
    std::cerr << tokens.error() << "\n";
    return 1;
  }
  auto parsed = parse_program(tokens.value());
  if (!parsed) {
    std::cerr << parsed.error() << "\n";
    return 1;
  }
  auto program = std::make_shared<const std::vector<Stmt>>(std::move(parsed).value());
  EnvRef root = new_root_env();
  register_builtins(*root);
  Evaluator ev = new_evaluator(new_child_env(root));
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
  if (o.is_value()) {
    if (!lost) return 0;
    std::cerr << *lost << "\n";
    return 1;
  }
  EvalError error;
  if (o.signal().is_error()) {
    error = std::move(o.signal().err());
  } else {
    error.message = control_flow_error(o.take_signal());
  }
  std::cerr << render_runtime_error(error) << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vemo_tree <file.vemo>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "can't read " << argv[1] << "\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string source = text.str();
  // Scripts run on an evaluation thread with a deep stack, as `vemo run` runs them.
  return vemo::run_on_stack_thread(vemo::kEvaluationStackBytes, [&] { return run(source); });
}
