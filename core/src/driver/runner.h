// The one road from a script's text to the virtual machine: lex, parse, compile, run on
// a fresh state over a new global scope, and report what went wrong.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.h"
#include "vm/vm_state.h"

namespace vemo {

struct Stmt;

// A state over a new global scope in which the builtins are registered.
VmState new_interpreter_with_builtins();

// Installs the program (a new function table and zeroed filled flags) and runs its main
// chunk.
VmResult run_compiled_program(VmState& state, ChunkRef main, FunctionTableRef functions);

// `path` is the script's own path: its relative imports resolve against the script's
// directory. It is never read. Errors come back as the bare messages of the front end and the compiler
// and the standard rendering of runtime errors.
Expected<Value> run_source(std::string_view source, std::optional<std::string> path);
// The same, with every error rendered for a reader: carets under the failing source,
// the call stack with its source lines.
Expected<Value> run_file(std::string_view source, std::optional<std::string> path);
// `run_file` in two steps, so that a caller can look at the program between them: the
// parsed program or its failure as `run_file` shows it, then the run of that program.
Expected<std::vector<Stmt>> parse_file(std::string_view source);
Expected<Value> run_parsed_file(std::vector<Stmt> stmts, std::string_view source, std::optional<std::string> path);
// How `run_file` shows a runtime error: a caret at its position, then the calls,
// most recent first, each with its trimmed source line.
std::string render_runtime_error_for_file(VmError error, std::string_view source);
// The standard rendering of a runtime error: "Runtime error: ..." and the call stack.
std::string render_vm_error(VmError error);

// `body` on a thread of its own with the 256 MiB stack every program runs on, waited for;
// an exception thrown in it is rethrown here. The system's error number when the thread
// cannot start, else 0.
int run_on_evaluation_thread(const std::function<void()>& body);

// The same for a process that runs one program, on the calling thread, the first: over a
// stack of its own of the same size, its heap opened as the evaluation thread's is, with
// no second thread to start and hand over to. The system's error number when the stack
// cannot be mapped, else 0.
int run_on_evaluation_stack(const std::function<void()>& body);

}  // namespace vemo
