// Programs in a scratch directory, run on either engine the way the runners run a
// script file: the script's directory is where its imports start.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "../project/temp_dir.h"
#include "compiler/compiler.h"
#include "modules/imported_variants.h"
#include "runtime/builtins/registry.h"
#include "runtime/builtins/stdout.h"
#include "modules/module_loader.h"
#include "runtime/scope_rings.h"
#include "tree/tree_walker.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "driver/runner.h"
#include "vm/vm_data.h"

namespace vemo::test {

enum class Engine { Tree, Vm };

inline std::string engine_name(const testing::TestParamInfo<Engine>& info) {
  return info.param == Engine::Tree ? "Tree" : "Vm";
}

// What a run printed, and the message of the error that ended it ("" when none).
struct RunResult {
  std::string out;
  std::string error;
};

inline void clear_scope(const EnvRef& scope) {
  std::unordered_map<std::string, Binding, TextHash, std::equal_to<>> bindings;
  std::unique_lock lock(scope->lock);
  bindings.swap(scope->vars);
}

inline RunResult run_tree_file(const std::string& path, const std::string& source) {
  Lexer lexer(source);
  auto tokens = tokenize(lexer);
  if (!tokens) return {"", tokens.error()};
  auto parsed = parse_program(tokens.value());
  if (!parsed) return {"", parsed.error()};
  auto program = std::make_shared<const std::vector<Stmt>>(std::move(parsed).value());
  EnvRef root = new_root_env();
  {
    std::unique_lock lock(root->lock);
    register_builtins(*root);
  }
  Evaluator ev = new_evaluator(new_child_env(root));
  ev.module_dir = module_parent_dir(path);
  ev.tree = program;
  testing::internal::CaptureStdout();
  Outcome o = exec_statement(ev, *program);
  (void)flush_stdout();
  RunResult result{testing::internal::GetCapturedStdout(), ""};
  if (!o.is_value()) result.error = control_flow_error(o.take_signal());
  clear_scope(ev.scope);
  sweep_escaped_scopes();
  return result;
}

inline RunResult run_vm_file(const std::string& path, const std::string& source) {
  Lexer lexer(source);
  auto tokens = tokenize(lexer);
  if (!tokens) return {"", tokens.error()};
  auto parsed = parse_program(tokens.value());
  if (!parsed) return {"", parsed.error()};
  auto program =
      compile_program(parsed.value(), {}, {}, true, nullptr, nullptr, variants_imports_may_bring(parsed.value(), path));
  if (!program) return {"", program.error()};
  VmState state = new_interpreter_with_builtins();
  state.source_path = path;
  testing::internal::CaptureStdout();
  VmResult r = run_compiled_program(state, program->main, program->functions);
  (void)flush_stdout();
  RunResult result{testing::internal::GetCapturedStdout(), ""};
  if (!r.ok()) result.error = r.error().message;
  release_frame_cycles(state.stack, 0);
  clear_scope(state.globals);
  sweep_escaped_closure_rings();
  sweep_escaped_scopes();
  return result;
}

// A scratch project: files written under the directory, the main script run from it.
class Project : public TempDir {
 public:
  RunResult run(Engine engine, std::string_view main = "main.vemo") const {
    std::string p = path(main);
    std::string source = read(main);
    return engine == Engine::Tree ? run_tree_file(p, source) : run_vm_file(p, source);
  }
  // The text with every "{dir}" replaced by the project's directory.
  std::string at(std::string text) const {
    for (size_t i; (i = text.find("{dir}")) != std::string::npos;) text.replace(i, 5, path());
    return text;
  }
};

}  // namespace vemo::test
