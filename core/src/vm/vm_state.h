// What one run of the dispatch loop shares with the rest of the system: the value stack,
// the try-handler and caught-error stacks, the globals, the running program's function
// table and filled flags, the step budget, the call-depth limit and the task context.
// A state and a run of the loop belong to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/call_depth.h"
#include "runtime/environment.h"
#include "runtime/thread_state.h"
#include "bytecode/chunk.h"
#include "bytecode/program.h"
#include "bytecode/supplied_args.h"
#include "vm/value_stack.h"
#include "vm/vm_error.h"

namespace vemo {

struct TryHandler {
  FunctionTableRef program;
  FilledFlags filled_flags;
  uint64_t catch_pc = 0;
  const Chunk* chunk = nullptr;  // kept alive by the program, the closure or the run's entry
  uint64_t base = 0;
  SuppliedArgs args;
  Value closure;  // the running `VmFunction`, or null
  uint64_t stack_depth = 0;
  uint64_t frame_count = 0;
  // Errors caught before this handler was installed: unwinding to it drops any caught
  // later, so a `Rethrow` after it raises the error of its own block.
  uint64_t caught_depth = 0;
  EnvRef globals;  // of the code that installed it: a module's own scope
};

// Where a function runs: its chunk (with the chunk's code and constants at hand), the
// value-stack index of its local 0, its supplied-arguments bitset and its closure. The
// loop's running context is one of these, and a call copies it into a frame, which keeps
// it with the caller's next instruction until the return copies it back. A frame's own
// code and constants are never read: its chunk gives them. A call
// into another program's function also saves the caller's program and flags; the loop
// keeps those beside the frames, so that an ordinary call touches no shared pointer for
// them.
struct VmFrame {
  VmFrame() = default;
  VmFrame(SuppliedArgs&& args, const Chunk* chunk, const Instruction* resume, uint64_t base, Value&& closure,
          bool borrowed)
      : resume(resume), code(chunk ? chunk->code.data() : nullptr),
        constants(chunk ? chunk->constants.data() : nullptr), chunk(chunk), base(base), args(std::move(args)),
        closure(std::move(closure)), borrowed(borrowed) {}
  VmFrame(VmFrame&&) noexcept = default;
  VmFrame& operator=(VmFrame&&) = delete;
  ~VmFrame() {
    if (borrowed) closure.forget();
  }

  // The index in the caller's code of the instruction after the call; 0 for none.
  uint64_t return_pc() const { return chunk && resume ? static_cast<uint64_t>(resume - chunk->code.data()) : 0; }

  // In a frame, the caller's next instruction (into its code, which never changes).
  const Instruction* resume = nullptr;
  const Instruction* code = nullptr;
  const Value* constants = nullptr;
  const Chunk* chunk = nullptr;  // kept alive by the program, the closure or the run's entry
  uint64_t base = 0;
  SuppliedArgs args;
  // Held without a count when `borrowed` (a function called through an immutable global,
  // which keeps it alive).
  Value closure;
  bool switched_program = false;
  bool borrowed = false;
};

// The suspended callers of one run of the loop, as one array that grows out of line, so
// that a call's push and a return's pop stay a few instructions each.
class FrameStack {
 public:
  // `room`: the frames the depth limit allows.
  explicit FrameStack(size_t room = SIZE_MAX) : room_(room) {}
  FrameStack(const FrameStack&) = delete;
  FrameStack& operator=(const FrameStack&) = delete;
  ~FrameStack() {
    while (top_ != begin_) pop_back();
    ::operator delete(begin_);
  }

  size_t size() const { return static_cast<size_t>(top_ - begin_); }
  bool empty() const { return top_ == begin_; }
  // Whether a call here would pass the depth limit; room for its frame is made when it
  // would not, so that the push itself checks nothing. One comparison while the array
  // has room.
  [[gnu::always_inline]] bool at_limit() { return __builtin_expect(top_ == limit_, 0) && !make_room(); }
  VmFrame& back() { return top_[-1]; }
  const VmFrame& operator[](size_t i) const { return begin_[i]; }
  operator std::span<const VmFrame>() const { return {begin_, size()}; }

  template <class... A>
  [[gnu::always_inline]] VmFrame& emplace_back(A&&... a) {
    if (__builtin_expect(top_ == end_, 0)) grow();
    ::new (static_cast<void*>(top_)) VmFrame(std::forward<A>(a)...);
    return *top_++;
  }
  void pop_back() {
    --top_;
    top_->~VmFrame();
  }
  // A call: `running` copied into a new frame with `resume`, the caller's next
  // instruction; the frame holds its bitset words and closure from then on (the caller
  // overwrites them in `running` without a release). Its code and constants are not
  // copied: the return takes them from the chunk again, two loads where the copy cost a
  // load and a store each way.
  // `at_limit` came first and found room.
  [[gnu::always_inline]] VmFrame& push_call(const VmFrame& running, const Instruction* resume) {
    top_->resume = resume;
    copy_kept_words(top_, &running);
    return *top_++;
  }
  // A return: the newest frame copied over `running`, whose bitset words and closure the
  // caller let go of first; gives the caller's next instruction.
  [[gnu::always_inline]] const Instruction* pop_into(VmFrame& running) {
    --top_;
    copy_kept_words(&running, top_);
    running.code = running.chunk->code.data();
    running.constants = running.chunk->constants.data();
    return top_->resume;
  }

 private:
  // A frame copied a word at a time: the running context's parts were just written a
  // word at a time, and a 16-byte read of two words still on their way to memory waits
  // until both have landed, which cost a call more than the rest of its push.
  // The frame's words from its chunk on: all but the resume point, code and constants.
  static constexpr size_t kKeptFrom = 3 * sizeof(uint64_t);
  [[gnu::always_inline]] static void copy_kept_words(VmFrame* to, const VmFrame* from) {
    static_assert(sizeof(VmFrame) % sizeof(uint64_t) == 0 && offsetof(VmFrame, chunk) == kKeptFrom);
    auto* d = reinterpret_cast<char*>(to);
    const auto* s = reinterpret_cast<const char*>(from);
#pragma GCC unroll 16
    for (size_t i = kKeptFrom; i < sizeof(VmFrame); i += sizeof(uint64_t)) {
      uint64_t w;
      std::memcpy(&w, s + i, sizeof w);
      // Through a general register, so that the compiler does not pair the moves again.
      asm("" : "+r"(w));
      std::memcpy(d + i, &w, sizeof w);
    }
  }
  [[gnu::noinline]] void grow();
  // Grows the array when the limit allows another frame; false at the limit.
  [[gnu::noinline]] bool make_room();

  VmFrame* begin_ = nullptr;
  VmFrame* top_ = nullptr;
  VmFrame* end_ = nullptr;
  // `end_`, or the frame the depth limit refuses when that comes first.
  VmFrame* limit_ = nullptr;
  size_t room_;
};

// The caller's program and flags of a frame whose call switched programs, and its
// globals when the callee's differ (a module's function).
struct SavedProgram {
  FunctionTableRef program;
  FilledFlags filled_flags;
  EnvRef globals;
};

class CallbackLoop;

// Lets one run of the loop call its entry function again and again, as a builtin calls
// its callback for each element: at each return of the entry function the loop takes the
// result and either writes the next call's arguments or ends the run (vm/run_feed.h).
struct RunFeed {
  CallbackLoop* loop = nullptr;
  // Looked at before each call: `cancelled` tells that it ended the run.
  const CancelToken* cancel_token = nullptr;
  bool cancelled = false;
};

struct VmState {
  std::optional<uint64_t> step_budget;
  ValueStack stack;
  std::vector<TryHandler> try_handlers;
  std::vector<VmError> caught_errors;
  // The running script, whose directory its file and package imports start from (a
  // session that runs no file gives its working directory).
  std::optional<std::string> source_path;
  EnvRef globals;
  FunctionTableRef program;
  FilledFlags filled_flags;
  CancelToken cancel_token;
  uint64_t max_depth = 2000;
  bool in_task = false;
  // Taken by the next run of the loop on this state; runs nested in it never see it.
  RunFeed* feed = nullptr;
};

// A state over `globals` with the budget of VEMO_MAX_STEPS, the depth limit of
// VEMO_MAX_DEPTH and the calling thread's cancellation token and in-task flag.
VmState new_interpreter_state(EnvRef globals);
// VEMO_MAX_STEPS: absent when unset, unparsable or 0.
std::optional<uint64_t> step_budget_from_env();

// Checks `given` arguments (on top of the state's stack) against [minimum, maximum],
// pushes Null placeholders up to `maximum` and returns the bitset of the given ones.
VmExpected<SuppliedArgs> check_arity_and_pad(VmState& state, uint64_t given, std::string_view name,
                                             uint64_t minimum, uint64_t maximum);

// One run of the dispatch loop. The entry function's arguments (placeholders included)
// are on the stack from index 0. `program` and `flags` hold the running function's table
// and flags when the run ends. The caller keeps the entry chunk alive for the run.
VmResult vm_run(VmState& state, const ChunkRef& chunk, Value closure, SuppliedArgs args, FunctionTableRef& program,
                FilledFlags& flags);
// Runs with the state's program and flags (empty ones when it has none) and puts the
// slots back afterwards.
VmResult run_vm_function(VmState& state, ChunkRef chunk, Value closure, SuppliedArgs args);

// The entry for natives that call a compiled function value back: runs `callee` (a
// `VmFunction`) with positional `args` on `state` and leaves the stack as it found it.
VmResult call_vm_closure(VmState& state, const Value& callee, std::span<const Value> args);
inline VmResult call_vm_closure1(VmState& state, const Value& callee, const Value& a) {
  return call_vm_closure(state, callee, std::span<const Value>(&a, 1));
}
inline VmResult call_vm_closure2(VmState& state, const Value& callee, const Value& a, const Value& b) {
  const Value args[2] = {a, b};
  return call_vm_closure(state, callee, args);
}

std::string step_budget_text(uint64_t budget);

}  // namespace vemo
