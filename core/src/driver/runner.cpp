#include "driver/runner.h"

#include <functional>
#include <map>
#include <vector>

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <mutex>

#include "compiler/compiler.h"
#include "diagnostics/diagnostic.h"
#include "driver/module_body.h"
#include "modules/imported_variants.h"
#include "runtime/builtins/registry.h"
#include "runtime/main_file.h"
#include "runtime/scope_rings.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "support/huge_pages.h"
#include "support/stack_thread.h"
#include "support/system_text.h"
#include "support/utf8.h"
#include "vm/vm_data.h"

namespace vemo {
namespace {

// A front-end or compiler message with its trailing position becomes a caret report.
std::string render_message(const std::string& message, std::string_view source) {
  return render_diagnostic(diagnostic_from_message(message), source);
}

EvalError as_eval_error(VmError error) {
  return EvalError{std::move(error.message), std::move(error.frames), std::move(error.value),
                   error.position,           std::move(error.file),   std::move(error.cause)};
}

// The lines of a text, split at every "\n": line 1 is the text before the first one.
// Functions bound in the global scope hold the scope that holds them; emptying it at
// the end of the run frees both. The bindings are released after the lock is dropped.
void release_globals(const EnvRef& globals) {
  DroppedBindings bindings;
  {
    std::unique_lock lock(globals->lock);
    bindings = take_bindings_locked(*globals);
  }
}

// Lex and parse; `for_file` chooses how a failure reads.
Expected<std::vector<Stmt>> parse_for(std::string_view source, bool for_file) {
  Lexer lexer(source);
  auto tokens = tokenize(lexer);
  if (!tokens.ok()) return error_text(for_file ? render_message(tokens.error(), source) : tokens.error());
  auto parsed = parse_program(tokens.value());
  if (!parsed.ok()) return error_text(for_file ? render_message(parsed.error(), source) : parsed.error());
  return std::move(parsed).value();
}

// Compile and run a parsed program; `for_file` chooses how failures read.
Expected<Value> run_program(std::vector<Stmt> stmts, std::string_view source, std::optional<std::string> path,
                            bool for_file) {
  auto fail = [&](const std::string& message) {
    return error_text(for_file ? render_message(message, source) : message);
  };
  if (for_file) {
    set_main_source(std::string(source));
    set_main_file(path);
  }
  auto program = compile_program(stmts, {}, {}, true, nullptr, nullptr, variants_imports_may_bring(stmts, path));
  if (!program.ok()) return fail(program.error());
  VmResult result = [&] {
    VmState state = new_interpreter_with_builtins();
    state.source_path = std::move(path);
    VmResult r = run_compiled_program(state, program->main, program->functions);
    // An uncaught error leaves the frames it went through on the stack.
    release_frame_cycles(state.stack, 0);
    release_globals(state.globals);
    sweep_escaped_closure_rings();
    sweep_escaped_scopes();
    return r;
  }();
  if (result.ok()) return std::move(result.value());
  if (for_file) return error_text(render_runtime_error_for_file(std::move(result.error()), source));
  return error_text(render_vm_error(std::move(result.error())));
}

Expected<Value> run_pipeline(std::string_view source, std::optional<std::string> path, bool for_file) {
  auto stmts = parse_for(source, for_file);
  if (!stmts.ok()) return error_text(std::move(stmts).error());
  return run_program(std::move(stmts).value(), source, std::move(path), for_file);
}

}  // namespace

std::string render_vm_error(VmError error) { return render_runtime_error(as_eval_error(std::move(error))); }

std::string render_runtime_error_for_file(VmError error, std::string_view source) {
  return render_error_for_reader(as_eval_error(std::move(error)), source);
}

VmState new_interpreter_with_builtins() {
  EnvRef globals = new_root_env();
  {
    std::unique_lock lock(globals->lock);
    register_builtins(*globals);
  }
  return new_interpreter_state(std::move(globals));
}

VmResult run_compiled_program(VmState& state, ChunkRef main, FunctionTableRef functions) {
  constexpr size_t kStackHeadroom = 256;
  if (state.stack.capacity() - state.stack.size() < kStackHeadroom) state.stack.reserve(state.stack.size() + kStackHeadroom);
  const size_t count = functions ? functions->size() : 0;
  state.program = std::move(functions);
  state.filled_flags = new_filled_flags(count);
  ModuleRunnerGuard modules(&run_module_on_vm);
  return run_vm_function(state, std::move(main), Value(), SuppliedArgs{});
}

Expected<Value> run_source(std::string_view source, std::optional<std::string> path) {
  return run_pipeline(source, std::move(path), false);
}

Expected<Value> run_file(std::string_view source, std::optional<std::string> path) {
  return run_pipeline(source, std::move(path), true);
}

Expected<std::vector<Stmt>> parse_file(std::string_view source) { return parse_for(source, true); }

Expected<Value> run_parsed_file(std::vector<Stmt> stmts, std::string_view source, std::optional<std::string> path) {
  return run_program(std::move(stmts), source, std::move(path), true);
}

int run_on_evaluation_thread(const std::function<void()>& body) {
  std::exception_ptr fault;
  int unused = 0;
  int err = start_stack_thread(
      kEvaluationStackBytes,
      [&] {
        open_thread_heap();
        try {
          body();
        } catch (...) {
          // A broken invariant surfaces on the waiting thread as if it had happened there.
          fault = std::current_exception();
        }
        return 0;
      },
      unused);
  if (err != 0) return err;
  if (fault) std::rethrow_exception(fault);
  return 0;
}

int run_on_evaluation_stack(const std::function<void()>& body) {
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer follows no switch of stacks.
  return run_on_evaluation_thread(body);
#else
  return run_on_own_stack(kEvaluationStackBytes, [&] {
    if (::gettid() == ::getpid())
      open_main_heap();
    else
      open_thread_heap();
    body();
  });
#endif
}

}  // namespace vemo
