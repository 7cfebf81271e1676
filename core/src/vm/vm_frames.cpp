// The running context's slow changes: a call into another program's function and the
// return from it, the unwinding of frames to a try handler, and the end of a run that
// failed. The dispatch loop's own calls and returns stay inside it.
#include "vm/vm_data.h"
#include "vm/vm_ops.h"

namespace vemo {

void enter_program(VmState& state, const VmClosure& callee, VmFrame& caller, const Chunk& callee_chunk,
                   FunctionTableRef& program, FilledFlags& flags, std::vector<SavedProgram>& saved) {
  EnvRef caller_globals;
  if (callee.globals && callee.globals != state.globals) caller_globals = std::exchange(state.globals, callee.globals);
  saved.push_back(SavedProgram{std::move(program), std::move(flags), std::move(caller_globals)});
  caller.switched_program = true;
  program = callee.program;
  flags = callee.filled_flags;
  if (callee_chunk.package != caller.chunk->package) [[unlikely]]
    set_package_context(callee_chunk.package);
}

void leave_program(VmState& state, VmFrame& running, const Chunk& left, FunctionTableRef& program, FilledFlags& flags,
                   std::vector<SavedProgram>& saved) {
  running.switched_program = false;
  program = std::move(saved.back().program);
  flags = std::move(saved.back().filled_flags);
  if (saved.back().globals) state.globals = std::move(saved.back().globals);
  saved.pop_back();
  if (running.chunk->package != left.package) [[unlikely]]
    set_package_context(running.chunk->package);
}

std::optional<uint64_t> catch_error(VmState& state, VmFrame& running, FrameStack& frames,
                                    std::vector<SavedProgram>& saved, FunctionTableRef& program, FilledFlags& flags,
                                    size_t handler_floor, size_t at, VmError& error) {
  attach_error_context(error, *running.chunk, at, frames);
  if (error.cancelled) return std::nullopt;
  if (state.try_handlers.size() <= handler_floor) {
    prefix_left_contracts(error, *running.chunk, at, frames, nullptr);
    return std::nullopt;
  }
  prefix_left_contracts(error, *running.chunk, at, frames, &state.try_handlers.back());
  TryHandler h = std::move(state.try_handlers.back());
  state.try_handlers.pop_back();
  while (h.frame_count < frames.size()) {
    if (frames.back().switched_program) saved.pop_back();
    frames.pop_back();
  }
  if (running.borrowed) running.closure.forget();
  running.closure = std::move(h.closure);
  running.borrowed = false;
  ValueStack& stack = state.stack;
  if (h.stack_depth <= stack.size()) {
    // Rings of closures and cells in the frames being left are freed with them.
    release_frame_cycles(stack, h.stack_depth);
    stack.truncate(h.stack_depth);
  }
  if (h.caught_depth <= state.caught_errors.size()) state.caught_errors.resize(h.caught_depth);
  if (h.chunk->package != running.chunk->package) [[unlikely]]
    set_package_context(h.chunk->package);
  running.chunk = h.chunk;
  running.code = h.chunk->code.data();
  running.constants = h.chunk->constants.data();
  running.base = h.base;
  running.args = std::move(h.args);
  program = std::move(h.program);
  flags = std::move(h.filled_flags);
  if (h.globals) state.globals = std::move(h.globals);
  Value caught = catch_value(error);
  state.caught_errors.push_back(std::move(error));
  error = VmError();
  stack.push_back(std::move(caught));
  return h.catch_pc;
}

void leave_failed_run(VmState& state, const Chunk& running, const PackageContextRef& entry_package,
                      std::vector<SavedProgram>& saved, size_t handler_floor) {
  if (state.try_handlers.size() > handler_floor) state.try_handlers.resize(handler_floor);
  if (running.package != entry_package) [[unlikely]]
    set_package_context(entry_package);
  // The first call that changed the globals saved the ones the run began with.
  for (SavedProgram& s : saved) {
    if (s.globals) {
      state.globals = std::move(s.globals);
      break;
    }
  }
}

}  // namespace vemo
