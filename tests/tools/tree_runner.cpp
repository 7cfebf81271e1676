// Runs a script on the tree-walking evaluator alone, for the language's script tests:
// lex, parse and evaluate one file; an uncaught error goes to standard error and the
// exit status is 1.
#include <fstream>
#include <iostream>
#include <sstream>

#include "lib/std_modules.h"
#include "support/process_exit.h"
#include "support/stack_thread.h"
#include "tree_run.h"

int main(int argc, char** argv) {
  vemo::register_std_modules();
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
  int status = vemo::run_on_stack_thread(vemo::kEvaluationStackBytes, [&] {
    auto error = vemo::run_tree_source(source, std::string(argv[1]));
    if (!error) return 0;
    std::cerr << *error << "\n";
    return 1;
  });
  // Task threads may still run: no static destructors.
  std::cout.flush();
  vemo::exit_process(status);
}
