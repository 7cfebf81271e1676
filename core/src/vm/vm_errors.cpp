/*
 * Builds the machine's error records from texts and tree-walker outcomes, turns them back into
 * `EvalError` and `Signal`, and adds the context a report shows. On the error path
 * `attach_error_context` runs first, then `prefix_left_contracts`; both read the call frames, so
 * `catch_error` calls them before it unwinds any.
 */
#include <string>

#include <algorithm>
#include <iterator>
#include <memory>

#include "bytecode/opcodes.h"
#include "vm/vm_error.h"
#include "vm/vm_ops.h"
#include "vm/vm_state.h"

namespace vemo {

VmError vm_error_new(std::string message) {
  if (take_cancel_marker(message)) return cancelled_error();
  return vm_error_from_text(std::move(message));
}

VmError vm_error_from_text(std::string message) {
  VmError e;
  // Both calls are given `message`, so it is moved into the record only after them.
  e.value = take_error_value(message);
  e.cause = take_error_cause(message);
  e.message = std::move(message);
  return e;
}

VmError vm_internal_error(std::string_view detail) {
  VmError e;
  e.message = "VM internal error: ";
  e.message += detail;
  return e;
}

VmError cancelled_error() {
  VmError e;
  e.message = kVmCancelledText;
  // `catch_error` and `vm_error_to_signal` test this flag, not the text.
  e.cancelled = true;
  return e;
}

VmError vm_error_from_outcome(Signal signal) {
  if (signal.kind() == Signal::Kind::Cancelled) return cancelled_error();
  // Any other signal that is no error becomes a plain message, without value or position.
  if (!signal.is_error()) {
    VmError e;
    e.message = control_flow_error(std::move(signal));
    return e;
  }
  EvalError& err = signal.err();
  VmError e;
  e.message = std::move(err.message);
  e.value = std::move(err.value);
  e.cause = std::move(err.cause);
  if (error_leaves_main_file(err)) {
    e.position = err.position;
    e.file = std::move(err.file);
    e.frames = std::move(err.stack);
    // Set only with at least one frame, because `attach_error_context` takes the first one without
    // a test.
    e.callee_frames = !e.frames.empty();
  }
  return e;
}

std::pair<std::string, std::optional<Value>> vm_error_into_eval_error(VmError error) {
  return {std::move(error.message), std::move(error.value)};
}

EvalError eval_error_from_text(std::string message) {
  EvalError e;
  e.value = take_error_value(message);
  e.cause = take_error_cause(message);
  e.message = std::move(message);
  return e;
}

Signal vm_error_to_signal(VmError error) {
  if (error.cancelled) return Signal::cancelled();
  // Taken out first: the next call consumes the record and hands back only message and value.
  std::shared_ptr<const EvalError> cause = std::move(error.cause);
  auto [message, value] = vm_error_into_eval_error(std::move(error));
  EvalError e = eval_error_from_text(std::move(message));
  // The record's own value and cause replace whatever the text picked up, even when they are
  // empty.
  e.value = std::move(value);
  e.cause = std::move(cause);
  return Signal::error(std::move(e));
}

Value catch_value(const VmError& error) {
  if (error.value) return *error.value;
  return Value::string(error.message);
}

void attach_error_context(VmError& error, const Chunk& chunk, size_t index, std::span<const VmFrame> frames) {
  // A position already present is kept, even the blank one that `import_module` sets.
  if (!error.position && index < chunk.positions.size()) {
    error.position = error.at_callee ? frame_position(chunk, index) : chunk.positions[index];
    error.file = chunk.file;
  }
  // The calls that the other engine made, below the call failing here.
  std::vector<StackFrame> below;
  if (error.callee_frames) {
    error.callee_frames = false;
    below = std::move(error.frames);
    error.frames.clear();
    StackFrame& call = below.front();
    if (call.line == 0 && call.col == 0 && index < chunk.positions.size()) {
      const Position at = frame_position(chunk, index);
      call.line = at.line;
      call.col = at.col;
      call.file = chunk.file;
    }
  }
  if (error.frames.empty() && !frames.empty()) {
    error.frames.reserve(frames.size() + below.size() + 1);
    const Chunk* callee = &chunk;
    // Each frame holds the caller, so the name comes from the chunk one step further in. If main
    // calls f, f calls g and g fails, the walk yields g at its site in f, then f at its site in
    // main; the reversal puts f first.
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
      StackFrame entry{frame_name(*callee), 0, 0};
      const Chunk* caller = it->chunk;
      const uint64_t return_pc = it->return_pc();
      // The return address is one past the call: 8 gives 7. Zero stays zero, as the unsigned
      // subtraction would wrap.
      uint64_t call_index = return_pc == 0 ? 0 : return_pc - 1;
      if (caller && call_index < caller->positions.size()) {
        const Position at = frame_position(*caller, call_index);
        entry.name = frame_name(*caller, call_index, *callee);
        entry.line = at.line;
        entry.col = at.col;
        entry.file = caller->file;
      }
      error.frames.push_back(std::move(entry));
      if (caller) callee = caller;
    }
    std::reverse(error.frames.begin(), error.frames.end());
  }
  // A call that failed in its callee's frame (an unmet contract) shows that frame too.
  if (error.failed_call) {
    error.failed_call = false;
    if (index < chunk.positions.size() && error.failed_callee) {
      const Position at = frame_position(chunk, index);
      error.frames.push_back(StackFrame{frame_name(chunk, index, *error.failed_callee), at.line, at.col, chunk.file});
    }
    error.failed_callee = nullptr;
  }
  error.frames.insert(error.frames.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
}

namespace {

// Prefixes `error` for each contract expression of `chunk` around instruction `index`,
// innermost first, except those around `kept` too.
void prefix_regions(VmError& error, const Chunk& chunk, uint64_t index, std::optional<uint64_t> kept) {
  for (auto it = chunk.contract_regions.rbegin(); it != chunk.contract_regions.rend(); ++it) {
    auto inside = [&](uint64_t at) { return at >= it->begin && at < it->end; };
    if (!inside(index) || (kept && inside(*kept))) continue;
    // Each prefix goes in front of the earlier ones, so the outermost contract ends up leftmost.
    error.message.insert(0, it->ensures ? "@ensures error: " : "@requires error: ");
  }
}

}  // namespace

void prefix_left_contracts(VmError& error, const Chunk& chunk, size_t index, std::span<const VmFrame> frames,
                           const TryHandler* handler) {
  // Without a handler every frame is left, so the walk goes down to level 0.
  const size_t stop = handler ? handler->frame_count : 0;
  const std::optional<uint64_t> kept = handler ? std::optional<uint64_t>(handler->catch_pc) : std::nullopt;
  // `catch_pc` is an index into the handler's chunk, so it is compared only at the handler's own
  // depth. With three frames and a handler at depth 1, the running chunk and level 2 get no
  // exemption, while level 1, the handler's function, keeps the regions around its catch.
  if (!chunk.contract_regions.empty()) prefix_regions(error, chunk, index, frames.size() == stop ? kept : std::nullopt);
  for (size_t level = frames.size(); level-- > stop;) {
    const VmFrame& f = frames[level];
    if (!f.chunk || f.chunk->contract_regions.empty() || f.return_pc() == 0) continue;
    prefix_regions(error, *f.chunk, f.return_pc() - 1, level == stop ? kept : std::nullopt);
  }
}

// Opcode 200 reads "VM internal error: unknown opcode 200".
VmError unknown_opcode_error(uint8_t op) { return vm_internal_error("unknown opcode " + std::to_string(unsigned{op})); }

VmError jump_only_opcode_error(uint8_t op) {
  return vm_internal_error("'and' and 'or' are compiled to jumps, never to " + std::string(op_name(op)));
}

std::string step_budget_text(uint64_t budget) {
  return "step budget exceeded (" + std::to_string(budget) +
         " loop iterations, VEMO_MAX_STEPS) - a loop may not terminate";
}

}  // namespace vemo
