// The slow paths of the dispatch loop: everything a handler calls once its inline fast
// path does not apply. Internal to the virtual machine.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/engine_calls.h"
#include "parser/operators.h"
#include "support/expected.h"
#include "bytecode/chunk.h"
#include "bytecode/program.h"
#include "vm/vm_state.h"

namespace vemo {

// --- values and operators --------------------------------------------------------

// Equality of two short texts such as field names, without a call of memcmp.
// Up to 16 bytes are compared as two words that may overlap, longer ones by memcmp.
inline bool same_short_text(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  auto same = [&](auto word, size_t at) {
    decltype(word) u, v;
    std::memcpy(&u, x + at, sizeof u);
    std::memcpy(&v, y + at, sizeof v);
    return u == v;
  };
  if (n >= 8) {
    if (n > 16) return std::memcmp(x, y, n) == 0;
    return same(uint64_t{}, 0) && same(uint64_t{}, n - 8);
  }
  if (n >= 4) return same(uint32_t{}, 0) && same(uint32_t{}, n - 4);
  if (n >= 2) return same(uint16_t{}, 0) && same(uint16_t{}, n - 2);
  return n == 0 || *x == *y;
}

// The name an instruction's name operand stands for: a `String` constant, else "".
inline std::string_view constant_name(const Value& c) {
  return c.is_string() ? std::string_view(c.as_string()) : std::string_view();
}

inline Value pop_or_null(ValueStack& stack) {
  if (stack.empty()) return Value();
  Value v = std::move(stack.back());
  stack.pop_back();
  return v;
}

// Moves the top `n` values off the stack, in push order.
std::vector<Value> take_top(ValueStack& stack, size_t n);

// The integer fast path of the arithmetic codes; false when `binary_op` must decide
// (overflow, a zero divisor, the smallest integer divided by -1).
inline bool int_arith(uint8_t code, int64_t a, int64_t b, int64_t& out) {
  switch (code) {
    case 0: return !__builtin_add_overflow(a, b, &out);
    case 1: return !__builtin_sub_overflow(a, b, &out);
    case 2: return !__builtin_mul_overflow(a, b, &out);
    case 3:
      if (b == 0 || (a == INT64_MIN && b == -1)) return false;
      out = a / b;
      return true;
    default:
      if (b == 0 || (a == INT64_MIN && b == -1)) return false;
      out = a % b;
      return true;
  }
}

inline bool int_compare(uint64_t kind, int64_t a, int64_t b) {
  switch (kind) {
    case 0: return a < b;
    case 1: return a > b;
    case 2: return a <= b;
    case 3: return a >= b;
    case 4: return a == b;
    default: return a != b;
  }
}

BinaryOp arith_code_op(uint8_t code);

// Opcodes 4 to 21 after the fast path: forces a pending stream on either side (left
// first), then `binary_op`.
Expected<Value> vm_binary_op(BinaryOp op, Value left, Value right);
// `l + r` of two texts, left in `l`, with `r` emptied: a payload that only its stack
// slot holds is written in place. False, with both as they were, when memory runs out.
bool add_texts_in_place(Value& l, Value& r);
// The arithmetic of the fused opcodes (codes above 4 act as Mod).
Expected<Value> fused_arith(const Value& left, const Value& right, uint8_t code);
// A comparison of the compare-and-jump opcodes on operands that are not both `Int`.
Expected<bool> compare_values(uint64_t kind, const Value& left, const Value& right);

// --- names -------------------------------------------------------------------------

// `site`, when given, is the global-name instruction's own cache of the binding.
std::optional<Value> load_global(VmState& state, std::string_view name, const GlobalSite* site = nullptr);
// LoadName's `load_global`, or the undefined-variable error.
VmExpected<Value> global_value(VmState& state, const Chunk& chunk, std::string_view name, const GlobalSite* site);
// The callee of CallName by `name`; a name that is not bound is the undefined-variable
// error at the callee's place, where the tree-walker reports it.
VmExpected<Value> global_callee(VmState& state, const Chunk& chunk, std::string_view name, const GlobalSite* site);
// The callee of CallNameSite by `name` where `site` keeps none: a native found is kept
// there until a builtin is bound anew.
VmExpected<Value> call_site_callee(VmState& state, const Chunk& chunk, const CallSite& site, std::string_view name);
// The undefined-variable text, suggesting globals and the chunk's declared names.
std::string undefined_name_text(VmState& state, const Chunk& chunk, std::string_view name);
// That text as the error of a call of the name, placed at its callee.
VmError undefined_callee_error(VmState& state, const Chunk& chunk, std::string_view name);
Expected<bool> store_global(VmState& state, std::string_view name, Value value, const GlobalSite* site = nullptr);
void define_global(VmState& state, std::string_view name, Value value, bool is_mutable);
// Moves the value out of a reassignable binding, else copies it.
std::optional<Value> take_global(VmState& state, std::string_view name, const GlobalSite* site = nullptr);
// Runs `write` on the value of a global that a plain store may replace, under the locks
// that guard it (the scope's, its cell's), so no other thread sees it half written;
// false, without running it, when there is no such binding. `write` must not run script
// code nor take scope locks.
bool update_global(VmState& state, std::string_view name, const GlobalSite* site,
                   const std::function<void(Value&)>& write);
// The Take* instruction `at` of `chunk`, on the frame at `base`, of a list update
// (`x = push(x, ...)` and its siblings) whose variable threads beside this one may read:
// the whole update made under the variable's lock, the value going into the builtin's
// arguments and its result back in one step, so none of them reads it emptied; else
// (another holder shares the value, the builtin fails) the Take* as it goes alone. The
// instructions done: the take, the call and the store, or the take alone.
VmExpected<size_t> take_beside(VmState& state, const Chunk& chunk, size_t at, uint64_t base);
// `name += value` on a global, appending in place when the binding held the only copy. A
// failed addition is raised at the operator (`failed_sum`), a failed store at the statement.
VmExpected<bool> add_to_global(VmState& state, const Chunk& chunk, std::string_view name, Value value,
                               const GlobalSite* site = nullptr);
// The failure of a sum that is stored to a variable, raised at the operator (`at_callee`).
VmError failed_sum(std::string text);

// --- calls ---------------------------------------------------------------------------

// Calls a native on the `argc` arguments on top of the stack (read in place) and drops
// them. The builtin `error` raises its first argument instead. `depth` is the number of
// compiled calls active on this thread, for natives that run function values back.
VmResult call_native(VmState& state, const Value& native, size_t argc, uint64_t depth);
// The same for the call at instruction `call` of `chunk`, running on the frame at `base`:
// when the native fails, a variable the call's code moved into an argument gets its
// value back.
VmResult call_native_at(VmState& state, const Value& native, size_t argc, uint64_t depth, const Chunk& chunk,
                        size_t call, uint64_t base);
// The builtin `push` of `item` onto `list` (a List) in place; false, with both left as
// they were, when memory runs out, so that the call itself gives its error.
bool append_in_place(Value& list, Value& item);
// The builtin `string` of an Int or a text, written over the argument; false, with the
// argument as it was, for any other value or when memory runs out.
bool stringify_in_place(Value& arg);
// A native called with named arguments: the positional values and one map of the names.
VmResult call_native_named(VmState& state, const Value& native, std::vector<Value> positional, Value named_map,
                           uint64_t depth);
// Runs a tree-walker function on a new evaluator, or starts an async one as a task.
VmResult call_tree_walker(VmState& state, Value callee, std::vector<Value> args, NamedArgs named,
                          std::string_view frame_name, uint64_t depth);

// A tree-walker function (or an async one's task) on the `argc` arguments on top of the
// stack, which it takes.
VmResult call_tree_walker_on_stack(VmState& state, Value callee, size_t argc, std::string_view frame_name,
                                   uint64_t depth);
// A call of an async compiled function: the task that runs it on the `argc` arguments
// on top of the stack, which it takes.
VmResult start_task_on_stack(VmState& state, const Value& callee, size_t argc);
// "Can't call <type>": a call of a value that is no function.
VmError not_callable_error(const Value& callee);
// A call whose arguments `fn` refuses fails inside its frame. The message names the
// function as it was defined; the frame keeps the name the call writes. Not marked cold:
// how its calls look to the optimiser moves the dispatch loop's register use, and with
// it the cost of every call (`fib` and `pipeline` 2 to 4 % either way).
VmError failed_in_callee(VmError error, const CompiledFunction& fn);

// CallValueNamed `ins` of `chunk`: the callee below its positional arguments and the
// values of the names of its constant x on top. A compiled function that is not async
// is given a slot for each parameter, named values in theirs, and comes back to be
// entered with its bitset; anything else is called here, its result pushed, and the
// answer has no function.
struct NamedCall {
  Value callee;
  const CompiledFunction* function = nullptr;
  SuppliedArgs args;
};
VmExpected<NamedCall> call_value_named(VmState& state, const Chunk& chunk, const Instruction& ins, uint64_t depth);

// Matches the named values (on top of the stack, above `positional` arguments) to the
// parameters of a compiled callee, leaving its `param_count` argument slots on the
// stack and returning the supplied-arguments bitset. Failures name the function as it
// was defined.
VmExpected<SuppliedArgs> bind_named_arguments(VmState& state, const CompiledFunction& fn, uint64_t positional,
                                              const std::vector<std::string>& names);

// The record a `VmFunction` value names, or null when its program lacks it.
inline const CompiledFunction* closure_function(const VmClosure& closure) {
  if (closure.function) [[likely]] return closure.function;
  if (!closure.program || closure.function_index >= closure.program->size()) [[unlikely]] return nullptr;
  return &(*closure.program)[closure.function_index];
}

// --- errors ----------------------------------------------------------------------------

// Gives `error` the position of instruction `index` of `chunk` and a call stack built
// from `frames`, unless it has them already.
void attach_error_context(VmError& error, const Chunk& chunk, size_t index, std::span<const VmFrame> frames);
// Gives `error`, raised at instruction `index` of `chunk` under `frames`, the prefix of
// every contract expression it leaves on its way to `handler` (null: out of the run).
// The handler's own frame is left at its catch target: a contract around both keeps
// the error.
void prefix_left_contracts(VmError& error, const Chunk& chunk, size_t index, std::span<const VmFrame> frames,
                           const TryHandler* handler);

// "VM internal error: unknown opcode N".
VmError unknown_opcode_error(uint8_t op);
// `and` and `or`, which the compiler turns into jumps, met as opcodes.
VmError jump_only_opcode_error(uint8_t op);

// --- frames (vm_frames.cpp) ----------------------------------------------------------------

// A call from `caller`'s code into the function of `callee`, another program's, whose
// chunk is `callee_chunk`: the caller's program, flags and (when the callee's differ)
// globals are saved in `saved` and the callee's put in force, its package's grants too.
void enter_program(VmState& state, const VmClosure& callee, VmFrame& caller, const Chunk& callee_chunk,
                   FunctionTableRef& program, FilledFlags& flags, std::vector<SavedProgram>& saved);
// The return from such a call into `running`, the caller's context again, from the
// function of chunk `left`: what `enter_program` saved is put back.
void leave_program(VmState& state, VmFrame& running, const Chunk& left, FunctionTableRef& program, FilledFlags& flags,
                   std::vector<SavedProgram>& saved);
// The error path of `error`, raised at instruction `at` of the running function: its
// position and call stack, then the newest try handler of this run (those from
// `handler_floor` on), whose frame, context, program and flags become the running ones,
// with the caught value pushed. The handler's catch target; none when the error leaves
// the run, a cancellation always.
std::optional<uint64_t> catch_error(VmState& state, VmFrame& running, FrameStack& frames,
                                    std::vector<SavedProgram>& saved, FunctionTableRef& program, FilledFlags& flags,
                                    size_t handler_floor, size_t at, VmError& error);
// The end of a run that failed in chunk `running`: its handlers go, the entry's package
// and the globals the run began with are put back.
void leave_failed_run(VmState& state, const Chunk& running, const PackageContextRef& entry_package,
                      std::vector<SavedProgram>& saved, size_t handler_floor);

}  // namespace vemo
