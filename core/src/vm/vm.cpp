// The dispatch loop. Rules for anyone editing it:
//
// 1. The loop keeps the value stack's top in `sp` and the running frame's first slot in
//    `fp`, both in registers; `stack`, the state's own, is up to date only from
//    SAVE_SP() to LOAD_SP(), which bracket every call out of the loop that may read or
//    change the stack, or run code. Outside a bracket `sp` is the truth: push and pop
//    only through the loop's macros (PUSH, POP, POP_OR_NULL, DROP_TO), and never fail,
//    jump or dispatch inside one.
// 2. The stack moves when a push finds it full (PUSH grows it and takes `fp` again) and in
//    calls out of the loop: never keep a pointer or reference into it across either; take
//    LOCAL(n) or TOP() again afterwards.
// 3. `ins` is the executing instruction until the handler ends: the error path reads its
//    index for the error's position. A jump (JUMP) moves `ins` to its target and dispatches
//    it at once, after everything in the handler that can fail. There is no separate
//    next-instruction pointer: the loop's state stays small enough for registers.
// 4. Every failure takes the one error path (FAIL, FAIL_TEXT); a handler leaves the loop
//    only through ReturnValue, the error path or a cancellation point.
// 5. Fast paths finish only the cases they are sure of (two Ints, no overflow) and hand
//    everything else, every error included, to the shared helper (`binary_op`,
//    `fused_arith`, `add_in_place`), so both engines give the same results and messages.
//    A handler reads as its fast path, then the call: slow paths, rare instructions and
//    error texts live in functions beside the loop (the vm_*.cpp file of their family),
//    and none of them is written into the loop twice.
// 6. Compiled calls never recurse in C++: they push a VmFrame and go on in this loop.
//    Arity and depth are checked before the frame is pushed, so a failed call leaves none.
// 7. Calls out of the loop (natives, tree-walker functions) pass DEPTH(), the calls
//    active on this thread, so nested runs count against the depth limit.
// 8. The running chunk, frame base, closure, bitset, program and flags change together
//    (enter, return, unwind); ENTER_CHUNK refreshes `code` and `k` from the chunk,
//    `sync_slots` the slot pointers from the program and flags. The slow changes
//    (another program's function entered or left, an unwinding to a handler) are made in
//    vm_frames.cpp on the frames themselves, and the loop calls `sync_slots` after each
//    (entering and leaving a program touch no stack and run no code).
// 9. No heap allocation or lock per instruction or per compiled call on the fast paths.
// 10. A computed goto out of a scope skips the destructors of its locals: DISPATCH and
//    DISPATCH_AT only where every local in scope is trivially destructible (ints,
//    pointers, references), DISPATCH_SCOPED, JUMP or another plain goto everywhere else.
// 11. Nothing the loop's state lives in is captured by a lambda: a captured local lives
//    in memory for the whole loop, and every handler pays for it.

#include <algorithm>
#include <cstring>
#include <utility>

#include "runtime/assign_fast_path.h"
#include "runtime/binary_op.h"
#include "runtime/builtins/registry.h"
#include "runtime/shared_cell.h"
#include "runtime/tasks/task_runtime.h"
#include "runtime/unary_op.h"
#include "runtime/value_helpers.h"
#include "runtime/access.h"
#include "runtime/destructure.h"
#include "vm/run_feed.h"
#include "vm/shape_checks.h"
#include "bytecode/verifier.h"
#include "vm/vm_data.h"
#include "vm/vm_ops.h"
#include "vm/vm_state.h"

#if defined(__GNUC__) && !defined(VEMO_VM_SWITCH_DISPATCH)
#define VEMO_VM_COMPUTED_GOTO 1
#else
#define VEMO_VM_COMPUTED_GOTO 0
#endif

#define LIKELY(x) __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace vemo {
namespace {

// Puts the entry's package context in force for a run of the loop and the caller's back
// after it. The loop itself switches at calls and returns that cross into another
// package's code, and leaves the entry's in force when it ends.
class RunPackage {
 public:
  explicit RunPackage(const PackageContextRef& entry) {
    if (LIKELY(entry == thread_state_detail::package_slot())) return;
    previous_ = set_package_context(entry);
    swapped_ = true;
  }
  ~RunPackage() {
    if (swapped_) set_package_context(std::move(previous_));
  }
  RunPackage(const RunPackage&) = delete;
  RunPackage& operator=(const RunPackage&) = delete;

 private:
  PackageContextRef previous_;
  bool swapped_ = false;
};

// The field that the read at instruction `index` of `chunk` found last in a struct of the
// same shape as `fields`, or null.
[[gnu::always_inline]] inline const Value* remembered_field(const Chunk& chunk, size_t index,
                                                            const StructFields& fields) {
  // The site's word first: the shape is not kept across the call that makes the chunk's
  // sites the first time.
  const uint64_t word = chunk.field_sites.at(index, chunk.code.size()).load(std::memory_order_relaxed);
  const StructShape* shape = fields.shape();
  if (!shape || field_site_shape(word) != shape) return nullptr;
  return &fields.entry_at(field_site_place(word)).value;
}

void remember_field(const Chunk& chunk, size_t index, const StructFields& fields, size_t place) {
  if (const StructShape* shape = fields.shape(); shape && place <= kMaxFieldSitePlace)
    chunk.field_sites.at(index, chunk.code.size()).store(pack_field_site(shape, place), std::memory_order_relaxed);
}

// The field `name` of a struct read at instruction `index` of `chunk` whose shape has no
// remembered place there: a usual struct's few fields are scanned (cheaper than hashing
// the name) and the place found is remembered. Null when it is not found so: the general
// path decides.
[[gnu::noinline]] const Value* scan_field(const Chunk& chunk, size_t index, const StructFields& fields,
                                          const Value& name) {
  if (fields.size() > 8) return nullptr;
  const std::string_view text = constant_name(name);
  for (size_t i = 0; i < fields.size(); ++i) {
    if (same_short_text(fields.entry_at(i).key, text)) {
      remember_field(chunk, index, fields, i);
      return &fields.entry_at(i).value;
    }
  }
  return nullptr;
}

// Takes the next value `v` of a counted loop from its remaining count and its next value
// (hidden locals that only the loop's instructions write, always Ints, so only their
// numbers are rewritten); false when no value remains.
[[gnu::always_inline]] inline bool take_count(Value& remaining, Value& next, int64_t& v) {
  if (!remaining.is_int() || remaining.as_int() <= 0) return false;
  remaining.set_int_payload(remaining.as_int() - 1);
  v = next.as_int();
  next.set_int_payload(static_cast<int64_t>(static_cast<uint64_t>(v) + 1));
  return true;
}

// The next value of a counted loop into its variable, where the body may have stored
// anything.
[[gnu::always_inline]] inline void store_loop_value(Value& var, int64_t v) {
  if (LIKELY(var.is_int())) {
    var.set_int_payload(v);
  } else if (!var.is_heap()) {
    var.overwrite_inline_with_int(v);
  } else {
    var = Value::integer(v);
  }
}

// A return's result, the value on top, takes the place of the callee's first slot `fp`,
// and every value between is dropped in one pass from the top down. The stack holds a
// value above `fp`; the answer is the new top. The result is read as its two words: it
// was usually just written a word at a time, and one 16-byte read of it would wait for
// both writes to land.
[[gnu::always_inline]] inline Value* keep_top_at(Value* fp, Value* sp) {
  Value* p = sp - 1;
  if (p != fp) {
    const Value::Words result = Value::read_words_relaxed(*p);
    while (p != fp) {
      --p;
      p->~Value();
    }
    // The words move with their count: the slot they leave is above the new top.
    ::new (static_cast<void*>(fp)) Value(Value::borrowed(result));
  }
  return fp + 1;
}

// A read of the globals scope `env` without its lock, through a global-name
// instruction's `site`: the binding the site found at the scope's shape, null when a
// writer holds the lock or the shape has changed. The caller copies what it needs of the
// binding and keeps the copy only when `held()` then says that no writer held the lock
// meanwhile. With no thread beside this one (`alone`) none writes the scope, and the copy
// is kept as it is. Bindings are freed only when the scope is emptied, with no run left
// on it, so the binding read is never a freed one.
class UnlockedRead {
 public:
  [[gnu::always_inline]] UnlockedRead(const Environment& env, const GlobalSite* site, bool alone)
      : env_(env), stamp_(env.lock.stamp()), alone_(alone) {
    if (LIKELY(alone || RwSpinLock::stamp_usable(stamp_))) {
      shape_ = env.shape.load(std::memory_order_relaxed);
      binding_ = site->find(shape_);
    }
  }
  Binding* binding() const { return binding_; }
  // The scope's shape the binding was found at.
  uint64_t shape() const { return shape_; }
  [[gnu::always_inline]] bool held() const { return alone_ || env_.lock.unchanged_since(stamp_); }

 private:
  const Environment& env_;
  const uint64_t stamp_;
  uint64_t shape_ = 0;
  Binding* binding_ = nullptr;
  const bool alone_;
};

// The failure of a helper's result, as the error path takes it.
template <class T>
VmError take_error(Expected<T>& r) {
  return vm_error_new(std::move(r).error());
}
template <class T>
VmError take_error(VmExpected<T>& r) {
  return std::move(r.error());
}

}  // namespace

// The loop's words: macros over the locals of `vm_run` (`stack`, `sp`, `fp`, `ins`, ...),
// which only its handlers use.

// --- the value stack as the loop holds it (rule 1) ---------------------------------------

#define SAVE_SP() stack.set_top(sp)
#define LOAD_SP()          \
  do {                     \
    sp = stack.end();      \
    bottom = stack.data(); \
    limit = stack.limit(); \
    fp = bottom + base;    \
  } while (0)
// One statement that may read or change `stack`.
#define OUT(...)    \
  do {              \
    SAVE_SP();      \
    __VA_ARGS__;    \
    LOAD_SP();      \
  } while (0)
#define STACK_SIZE() static_cast<size_t>(sp - bottom)
#define STACK_EMPTY() (sp == bottom)
#define TOP() (sp[-1])
#define LOCAL(n) fp[n]
// Pushes the value made of the arguments (a copy, or a move), evaluated once there is
// room: they may name a place in the stack.
#define PUSH(...)                \
  do {                           \
    MAKE_ROOM();                 \
    PUSH_INTO_ROOM(__VA_ARGS__); \
  } while (0)
// PUSH in two halves, for a value read after room is made: its words need not wait in a
// spill slot across the growth's call.
#define MAKE_ROOM()                                                    \
  do {                                                                 \
    if (UNLIKELY(sp == limit)) OUT(stack.make_room());                 \
  } while (0)
#define PUSH_INTO_ROOM(...)                                            \
  do {                                                                 \
    ::new (static_cast<void*>(sp)) Value(__VA_ARGS__);                 \
    ++sp;                                                              \
  } while (0)
#define POP() (--sp)->~Value()
// Pops a value the loop knows holds no heap payload: nothing to release.
#define POP_INLINE() (--sp)
// The top value moved out, its slot left empty; null on an empty stack.
#define POP_OR_NULL() (STACK_EMPTY() ? Value() : Value(std::move(*--sp)))
// Drops the values above `p`.
#define DROP_TO(p)                 \
  do {                             \
    Value* const keep_ = (p);      \
    while (sp != keep_) POP();     \
  } while (0)

#define DEPTH() (outer_depth + frames.size())
// A call at the depth limit is refused.
#define AT_DEPTH_LIMIT() frames.at_limit()
#define FAIL(e)        \
  do {                 \
    error = (e);       \
    goto error_path;   \
  } while (0)
#define FAIL_TEXT(t) FAIL(vm_error_new(t))
// A contract's verdict, which fails the call itself (see fail_at_call).
#define FAIL_AT_CALL(e)    \
  do {                     \
    error = (e);           \
    goto fail_at_call;     \
  } while (0)
// A helper's result: its value pushed, or its failure to the error path.
#define PUSH_RESULT(r)                                \
  do {                                                \
    if (UNLIKELY(!(r).ok())) FAIL(take_error(r));     \
    PUSH(std::move((r).value()));                     \
  } while (0)
// A call out of the loop, its failure to the error path; `result_` holds its answer
// after it (the statements of one scope, for the three below).
#define CALL_OUT_(call)                                     \
  SAVE_SP();                                                \
  auto result_ = (call);                                    \
  LOAD_SP();                                                \
  if (UNLIKELY(!result_.ok())) FAIL(take_error(result_))
// A call out of the loop whose result is pushed.
#define PUSH_RESULT_OF(call)              \
  do {                                    \
    CALL_OUT_(call);                      \
    PUSH(std::move(result_.value()));     \
  } while (0)
// A call out of the loop whose result goes to `to`.
#define RESULT_OF(to, call)               \
  do {                                    \
    CALL_OUT_(call);                      \
    (to) = std::move(result_.value());    \
  } while (0)
// A call out of the loop that only may fail.
#define CHECKED_OUT(call) \
  do {                    \
    CALL_OUT_(call);      \
  } while (0)
// The task's cancellation leaves the loop at once, past every try handler.
#define CANCELLATION_POINT()                                    \
  do {                                                          \
    if (UNLIKELY(cancel_flag->load(std::memory_order_relaxed))) { \
      error = cancelled_error();                                \
      goto leave_with_error;                                    \
    }                                                           \
  } while (0)
// A backward jump: a cancellation point, then one step of the budget.
#define BACKWARD_STEP()                                                        \
  do {                                                                         \
    if (UNLIKELY(backward_poll->load(std::memory_order_relaxed))) {            \
      CANCELLATION_POINT();                                                    \
      if (has_budget) {                                                        \
        if (UNLIKELY(steps >= budget)) FAIL_TEXT(step_budget_text(budget));    \
        ++steps;                                                               \
      }                                                                        \
    }                                                                          \
  } while (0)
// A call through a function slot: the slot must exist and hold its function by now.
#define CHECK_FUNCTION_SLOT()                                                                   \
  do {                                                                                          \
    if (UNLIKELY(ins->x >= slot_count)) FAIL(vm_internal_error("function slot out of range"));  \
    if (UNLIKELY(slot_filled[ins->x].load(std::memory_order_acquire) == 0))                     \
      FAIL(undefined_callee_error(state, *chunk, slot_fns[ins->x].name));                       \
  } while (0)
#define ENTER_CHUNK(c)                 \
  do {                                 \
    chunk = (c);                       \
    code = chunk->code.data();         \
    k = chunk->constants.data();       \
  } while (0)

#ifdef VEMO_DEBUG_CHECKS
#define DEBUG_CHECK(cond, detail) \
  do {                            \
    if (UNLIKELY(!(cond))) FAIL(vm_internal_error(detail)); \
  } while (0)
#define VERIFY_CHUNK(c, table)                                                           \
  do {                                                                                   \
    if (std::find(verified.begin(), verified.end(), (c)) == verified.end()) {            \
      if (auto problem = verify_chunk(*(c), (table) ? (table)->size() : 0))              \
        FAIL(vm_internal_error("malformed chunk: " + *problem));                         \
      verified.push_back(c);                                                             \
    }                                                                                    \
  } while (0)
#else
#define DEBUG_CHECK(cond, detail) \
  do {                            \
  } while (0)
#define VERIFY_CHUNK(c, table) \
  do {                         \
  } while (0)
#endif
// The running global-name instruction's cache of the binding it names.
#define GLOBAL_SITE()                                                                                   \
  (&chunk->global_sites.at(                                                                           \
      static_cast<size_t>(reinterpret_cast<const char*>(ins) - reinterpret_cast<const char*>(code)), chunk->code))
#define CHECK_SLOT(n) DEBUG_CHECK(sp > fp && (n) < static_cast<size_t>(sp - fp), "local slot out of range")
#define CHECK_CONST(n) DEBUG_CHECK((n) < chunk->constants.size(), "constant index out of range")
// Upvalue n of the running closure: checked, then its cell.
#define CHECK_UPVALUE(n)                                                                                 \
  do {                                                                                                   \
    if (UNLIKELY(!closure.is(Tag::VmFunction))) FAIL(vm_internal_error("upvalue without closure"));     \
    const std::vector<Value>& cells_ = closure.as_vm_function().cells;                                   \
    if (UNLIKELY((n) >= cells_.size() || !cells_[(n)].is(Tag::Cell)))                                    \
      FAIL(vm_internal_error("upvalue is not a cell"));                                                  \
  } while (0)
#define UPVALUE_CELL(n) (closure.as_vm_function().cells[(n)].as_cell())
// The value on top and `r` under arithmetic code `a`, as the BinAdd.. handlers take them:
// a text added to a text in place, else the general operation.
#define TOP_OP_VALUE(r)                                                                                  \
  do {                                                                                                   \
    Value r_ = (r);                                                                                      \
    if (ins->a == static_cast<uint8_t>(ArithCode::Add) && !STACK_EMPTY() && TOP().is_string() &&        \
        r_.is_string() && add_texts_in_place(TOP(), r_))                                                 \
      DISPATCH_SCOPED();                                                                                 \
    Value l_ = POP_OR_NULL();                                                                            \
    PUSH_RESULT_OF(vm_binary_op(arith_code_op(ins->a), std::move(l_), std::move(r_)));                   \
    DISPATCH_SCOPED();                                                                                   \
  } while (0)

// DISPATCH jumps straight to the next handler; it is allowed only where no local with a
// destructor is in scope, since a computed goto out of a scope skips destructors.
// DISPATCH_SCOPED goes through the shared dispatch point with a plain goto, which runs
// them.
#define DISPATCH_SCOPED() goto dispatch
#if VEMO_VM_COMPUTED_GOTO
#define TARGET(name) L_##name:
#define DISPATCH()                                   \
  do {                                               \
    ++ins;                                           \
    goto* kTargets[static_cast<uint8_t>(ins->op)];   \
  } while (0)
#define DISPATCH_AT(p)                               \
  do {                                               \
    ins = (p);                                       \
    goto* kTargets[static_cast<uint8_t>(ins->op)];   \
  } while (0)
#else
#define TARGET(name) case Op::name:
#define DISPATCH() goto dispatch
#define DISPATCH_AT(p) \
  do {                 \
    ins = (p);         \
    goto dispatch_at;  \
  } while (0)
#endif
// Starts what follows on a 16-byte boundary. Two of the hottest handlers take it: where
// the rest of the loop puts them moves with every change, and ending up a few bytes short
// of a cache line cost `bench/peers` nested 5% in paired runs (its instructions unchanged);
// the padding it executes costs less than that.
#if defined(__x86_64__)
#define LOOP_PIN() asm volatile(".p2align 4")
#else
#define LOOP_PIN() ((void)0)
#endif
// A jump to instruction `t` of the running chunk; a plain goto, so it may leave a scope.
#define JUMP(t)           \
  do {                    \
    ins = code + (t);     \
    goto dispatch_at;     \
  } while (0)

// The caller's context to a new frame, its bitset and closure with it, and `callee`'s
// code running on the top `n` values, every parameter given (only the bits of parameters
// are ever read).
#define PUSH_FRAME(callee, n)          \
  do {                                 \
    frames.push_call(run, ins + 1);    \
    args.words.forget();               \
    args.bits = ~uint64_t{0};          \
    closure.forget();                  \
    closure_borrowed = false;          \
    fp = sp - (n);                     \
    base = static_cast<uint64_t>(fp - bottom); \
    ENTER_CHUNK(callee);               \
  } while (0)
// Every compiled call is a cancellation point, looked at before its frame is pushed.
#define ENTER_FRAME(callee, n) \
  do {                         \
    CANCELLATION_POINT();      \
    PUSH_FRAME(callee, n);     \
  } while (0)
// Back in the caller of the running function, whose result is in place: the callee's
// bitset and closure are let go of, and the caller's context copied back.
#define LEAVE_FRAME()                                                                                         \
  do {                                                                                                        \
    const Chunk* const left = chunk;                                                                          \
    if (closure_borrowed) closure.forget();                                                                   \
    closure.~Value();                                                                                         \
    args.~SuppliedArgs();                                                                                     \
    const Instruction* const resume_ = frames.pop_into(run);                                                  \
    if (UNLIKELY(run.switched_program)) {                                                                     \
      leave_program(state, run, *left, program, flags, saved_programs);                                       \
      sync_slots();                                                                                           \
    }                                                                                                         \
    ins = resume_ - 1;                                                                                        \
    fp = bottom + base;                                                                                       \
    /* A `return` inside a `try` leaves the handlers the callee pushed. */                                   \
    while (UNLIKELY(tried) && state.try_handlers.size() > handler_floor &&                                      \
           state.try_handlers.back().frame_count > frames.size())                                             \
      state.try_handlers.pop_back();                                                                          \
  } while (0)

VmResult vm_run(VmState& state, const ChunkRef& entry, Value entry_closure, SuppliedArgs entry_args,
                FunctionTableRef& program, FilledFlags& flags) {
  ValueStack& stack = state.stack;
  // The running function's context, which a call copies whole into its frame and a return
  // copies back. Its parts under the names the handlers use: the running chunk with its
  // code and constants, the index of its local 0 (what frames, handlers and helpers keep;
  // the loop's own pointer to it is `fp`), its bitset and its closure.
  VmFrame run(std::move(entry_args), entry.get(), nullptr, 0, std::move(entry_closure), false);
  const Chunk*& chunk = run.chunk;
  const Instruction*& code = run.code;
  const Value*& k = run.constants;
  uint64_t& base = run.base;
  SuppliedArgs& args = run.args;
  Value& closure = run.closure;
  // The running closure, or the one about to be called, held without a count: it came
  // from an immutable global, which keeps it alive (a definition that replaces the
  // binding retires the function to the scope). Such a value is let go with `forget`.
  bool& closure_borrowed = run.borrowed;
  const Instruction* ins = code;
  Value* fp = stack.data();
  Value* sp = stack.end();
  // The stack's first slot and its end, as the loop last took them (LOAD_SP).
  Value* bottom = stack.data();
  Value* limit = stack.limit();
  std::vector<SavedProgram> saved_programs;  // one per frame whose call switched programs
  uint64_t steps = 0;
  const bool has_budget = state.step_budget.has_value();
  const uint64_t budget = state.step_budget.value_or(0);
  // Never null, so that a cancellation point is one load.
  static const std::atomic<bool> kNeverCancelled{false};
  const std::atomic<bool>* cancel_flag = state.cancel_token ? state.cancel_token.get() : &kNeverCancelled;
  // What a backward jump polls: the cancellation flag, or under a step budget a flag
  // always set, so that one load tells whether either needs a look.
  static const std::atomic<bool> kAlwaysSet{true};
  const std::atomic<bool>* const backward_poll = has_budget ? &kAlwaysSet : cancel_flag;
  const uint64_t outer_depth = call_nesting_depth();
  const uint64_t max_depth = state.max_depth;
  // The frames this run may push before the depth limit.
  FrameStack frames(outer_depth >= max_depth ? 0 : max_depth - outer_depth);
  // Handlers below this index belong to earlier runs on the same state.
  const size_t handler_floor = state.try_handlers.size();
  // Whether this run has installed a handler: until it has, a return has none to leave.
  bool tried = false;
  RunFeed* const feed = std::exchange(state.feed, nullptr);
  // The running program's function slots and their filled flags as plain pointers, read
  // by every call through a slot; refreshed wherever `program` and `flags` change (only
  // this run changes them while it runs).
  const CompiledFunction* slot_fns = nullptr;
  const std::atomic<unsigned char>* slot_filled = nullptr;
  uint64_t slot_count = 0;
  auto sync_slots = [&] {
    slot_count = program && flags ? std::min<uint64_t>(program->size(), flags->size()) : 0;
    slot_fns = slot_count ? program->data() : nullptr;
    slot_filled = slot_count ? flags->data() : nullptr;
  };
  sync_slots();
  VmError error;
  // The entry's code runs under its package's capabilities, whoever calls it.
  RunPackage run_package(entry->package);

  // The operands of a call on its way to the shared callee dispatch and frame push.
  // `callee_closure` holds nothing outside a call's way to its frame (a failed call lets
  // go of it), so a fast path may write it without a release.
  Value callee;
  Value callee_closure;
  uint64_t argc = 0;
  std::string_view callee_name;
  const CompiledFunction* callee_fn = nullptr;
  SuppliedArgs call_args;
  bool call_args_ready = false;
  bool callee_borrowed = false;
  // Never on a thread that runs beside its starter (a parallel map's worker, a tool
  // call's thread, which may outlive the run whose end empties the scope): such a run
  // starts while it is counted. A run that starts tool threads later still borrows, as
  // its own frames end before its scope is emptied.
  const bool may_borrow = !threads_side_by_side();

#ifdef VEMO_DEBUG_CHECKS
  std::vector<const Chunk*> verified;
#endif

#if VEMO_VM_COMPUTED_GOTO
  // Every byte an opcode could hold has a target: those past the table are malformed code.
#define R1 &&bad_opcode,
#define R4 R1 R1 R1 R1
#define R16 R4 R4 R4 R4
#define R64 R16 R16 R16 R16
  static const void* const kTargets[256] = {
#define VEMO_OP(name, ...) &&L_##name,
#include "bytecode/opcode_table.def"
      R64 R64 R16 R1};
  static_assert(kOpCount + 64 + 64 + 16 + 1 == 256);
#undef R1
#undef R4
#undef R16
#undef R64
#endif

  if (UNLIKELY(chunk->code.empty())) FAIL(vm_internal_error("empty chunk"));
  if (UNLIKELY(!state.globals)) FAIL(vm_internal_error("no globals scope"));
  if (UNLIKELY(outer_depth >= max_depth)) FAIL_TEXT(recursion_limit_text(max_depth));
  VERIFY_CHUNK(chunk, program);
  // The entry function's call is a cancellation point too: a builtin's callback starts here.
  CANCELLATION_POINT();
  goto dispatch_at;

dispatch:
  ++ins;
dispatch_at:
#if VEMO_VM_COMPUTED_GOTO
  goto* kTargets[static_cast<uint8_t>(ins->op)];
#else
  switch (ins->op) {
#endif

  // --- stack and constants ----------------------------------------------------------

  TARGET(LoadConst) {
    CHECK_CONST(ins->x);
    PUSH(k[ins->x]);
    DISPATCH();
  }
  TARGET(Pop) {
    if (LIKELY(!STACK_EMPTY())) POP();
    DISPATCH();
  }
  TARGET(PopN) {
    if (ins->x <= STACK_SIZE()) {
      // Operand a: closures made in the scope may form rings with its cells.
      if (UNLIKELY(ins->a != 0)) OUT(release_scope_cycles(stack, STACK_SIZE() - ins->x, STACK_SIZE()));
      DROP_TO(sp - ins->x);
    }
    DISPATCH();
  }
  TARGET(PopUnder) {
    if (!STACK_EMPTY()) {
      Value top = POP_OR_NULL();
      if (ins->x <= STACK_SIZE()) {
        // The kept value counts as a holder from outside the scope.
        if (UNLIKELY(ins->a != 0)) OUT(release_scope_cycles(stack, STACK_SIZE() - ins->x, STACK_SIZE()));
        DROP_TO(sp - ins->x);
      }
      PUSH(std::move(top));
    }
    DISPATCH();
  }
  TARGET(Swap) {
    if (LIKELY(STACK_SIZE() >= 2)) std::swap(sp[-1], sp[-2]);
    DISPATCH();
  }

  // --- locals ---------------------------------------------------------------------------

  TARGET(LoadLocal) {
    CHECK_SLOT(ins->x);
    PUSH(LOCAL(ins->x));
    DISPATCH();
  }
  TARGET(StoreLocal) {
    {
      Value v = POP_OR_NULL();
      CHECK_SLOT(ins->x);
      LOCAL(ins->x) = std::move(v);
    }
    DISPATCH();
  }
  TARGET(TakeLocal) {
    CHECK_SLOT(ins->x);
    {
      Value v = std::move(LOCAL(ins->x));
      PUSH(std::move(v));
    }
    DISPATCH();
  }
  TARGET(TakeLocalCell) {
    CHECK_SLOT(ins->x);
    if (UNLIKELY(!LOCAL(ins->x).is(Tag::Cell))) FAIL(vm_internal_error("expected a cell slot"));
    {
      // A cell that a closure holds too may be read by a thread running beside this
      // one: the update is then made whole under its lock (`take_beside`).
      Value& cell = LOCAL(ins->x);
      if (UNLIKELY(!cell.is_unique() && threads_side_by_side())) goto take_beside;
      Value v = cell.as_cell().swap(Value());
      PUSH(std::move(v));
    }
    DISPATCH();
  }

  // --- globals ----------------------------------------------------------------------------

  TARGET(LoadName) {
    CHECK_CONST(ins->x);
    {
      // An inline value on a hit of the site's cache is copied without the lock.
      const UnlockedRead read(*state.globals, GLOBAL_SITE(), !threads_side_by_side());
      if (const Binding* b = read.binding(); LIKELY(b != nullptr)) {
        // One 16-byte copy: the binding's value was usually just written whole by a
        // store of this thread, and two 8-byte reads of it would wait for that store to
        // land where one read of the same width takes it straight from the store.
        PUSH();
        std::memcpy(static_cast<void*>(&TOP()), static_cast<const void*>(&b->slot), sizeof(Value));
        if (LIKELY(!TOP().is_heap() && read.held())) DISPATCH();
        TOP().forget();
        POP_INLINE();
      }
    }
    // A heap value takes its count under the read lock.
    PUSH_RESULT_OF(global_value(state, *chunk, constant_name(k[ins->x]), GLOBAL_SITE()));
    DISPATCH_SCOPED();
  }
  TARGET(StoreName)
  store_name:
    CHECK_CONST(ins->x);
    // A hit on a plain reassignable binding with no thread beside this one: the value is
    // swapped in without the lock. None takes the scope's lock or reads the scope then:
    // the threads that share it (a parallel map's workers, tool calls, tasks, background
    // jobs, a server's handlers) are counted from before they start until they end. The
    // section needs no lock, only its count, which keeps a stamp taken before it from
    // being accepted after it.
    if (LIKELY(!STACK_EMPTY() && !threads_side_by_side())) {
      Environment& env = *state.globals;
      Binding* b = GLOBAL_SITE()->find(env.shape.load(std::memory_order_relaxed));
      if (LIKELY(b && b->is_mutable && !b->is_cell && !b->builtin)) {
        if (LIKELY(!b->slot.is_heap())) {
          // Nothing to let go in the binding: the value moves in as its two words, in
          // one copy, and its stack slot is left without a destructor.
          std::memcpy(static_cast<void*>(&b->slot), static_cast<const void*>(&TOP()), sizeof(Value));
          POP_INLINE();
          env.lock.count_write_alone();
          DISPATCH();
        }
        if (!holds_native(*b)) {
          std::swap(b->slot, TOP());
          env.lock.count_write_alone();
          POP();
          DISPATCH();
        }
      }
    }
    {
      // Else under the lock, the old value released after it.
      Value v = POP_OR_NULL();
      CHECKED_OUT(store_global(state, constant_name(k[ins->x]), std::move(v), GLOBAL_SITE()));
    }
    DISPATCH_SCOPED();
  TARGET(DefineName) {
    CHECK_CONST(ins->x);
    Value v = POP_OR_NULL();
    OUT(define_global(state, constant_name(k[ins->x]), std::move(v), (ins->a & 1) != 0));
    DISPATCH_SCOPED();
  }
  TARGET(TakeName) {
    CHECK_CONST(ins->x);
    if (UNLIKELY(threads_side_by_side())) goto take_beside;
    std::string_view name = constant_name(k[ins->x]);
    SAVE_SP();
    auto v = take_global(state, name, GLOBAL_SITE());
    LOAD_SP();
    if (UNLIKELY(!v)) FAIL_TEXT(undefined_name_text(state, *chunk, name));
    PUSH(std::move(*v));
    DISPATCH_SCOPED();
  }

  // --- branches ---------------------------------------------------------------------------

  TARGET(Jump) {
    if (LIKELY(ins->x > static_cast<uint64_t>(ins - code))) DISPATCH_AT(code + ins->x);
    BACKWARD_STEP();
    DISPATCH_AT(code + ins->x);
  }
  TARGET(JumpIfFalse) {
    {
      Value v = POP_OR_NULL();
      if (!is_truthy(v)) JUMP(ins->x);
    }
    DISPATCH();
  }
  TARGET(JumpIfFalseKeep) {
    if (STACK_EMPTY() || !is_truthy(TOP())) DISPATCH_AT(code + ins->x);
    DISPATCH();
  }
  TARGET(JumpIfTrueKeep) {
    if (!STACK_EMPTY() && is_truthy(TOP())) DISPATCH_AT(code + ins->x);
    DISPATCH();
  }

  // --- binary operators: two Ints inline, everything else through vm_binary_op -----------

#define BINARY_FAST(name, COMPUTE)                                     \
  TARGET(name) {                                                       \
    if (LIKELY(STACK_SIZE() >= 2)) {                                   \
      Value& l = sp[-2];                                               \
      const Value& r = sp[-1];                                         \
      if (LIKELY(l.is_int() && r.is_int())) {                          \
        int64_t a = l.as_int(), b = r.as_int();                        \
        COMPUTE                                                        \
      }                                                                \
    }                                                                  \
    goto binary_slow;                                                  \
  }
#define PUT_INT(expr)                   \
  {                                     \
    l.set_int_payload(expr);            \
    POP_INLINE();                       \
    DISPATCH();                         \
  }
#define PUT_BOOL(expr)                   \
  {                                      \
    l.overwrite_inline_with_bool(expr);  \
    POP_INLINE();                        \
    DISPATCH();                          \
  }

// The sum of the top two values left in their place, then THEN, when it is two Ints that
// don't overflow or two texts joined in place; else nothing is done.
#define ADD_TOP_INLINE(THEN)                                                   \
  {                                                                           \
    if (LIKELY(STACK_SIZE() >= 2)) {                                          \
      Value& l = sp[-2];                                                      \
      Value& r = sp[-1];                                                      \
      if (LIKELY(l.is_int() && r.is_int())) {                                 \
        int64_t out;                                                          \
        if (!__builtin_add_overflow(l.as_int(), r.as_int(), &out)) {          \
          l.set_int_payload(out);                                             \
          POP_INLINE();                                                       \
          THEN;                                                               \
        }                                                                     \
      } else if (l.is_string() && r.is_string() && add_texts_in_place(l, r)) { \
        POP_INLINE();                                                         \
        THEN;                                                                 \
      }                                                                       \
    }                                                                         \
  }
  TARGET(BinAdd) {
    ADD_TOP_INLINE(DISPATCH())
    goto binary_slow;
  }
  BINARY_FAST(BinSub, int64_t out; if (!__builtin_sub_overflow(a, b, &out)) PUT_INT(out))
  BINARY_FAST(BinMul, int64_t out; if (!__builtin_mul_overflow(a, b, &out)) PUT_INT(out))
  BINARY_FAST(BinMod, if (b != 0 && !(a == INT64_MIN && b == -1)) PUT_INT(a % b))
  BINARY_FAST(BinEq, PUT_BOOL(a == b))
  BINARY_FAST(BinNeq, PUT_BOOL(a != b))
  BINARY_FAST(BinLt, PUT_BOOL(a < b))
  BINARY_FAST(BinGt, PUT_BOOL(a > b))
  BINARY_FAST(BinLte, PUT_BOOL(a <= b))
  BINARY_FAST(BinGte, PUT_BOOL(a >= b))
#undef BINARY_FAST
#undef PUT_INT
#undef PUT_BOOL

  TARGET(BinDiv)
  TARGET(BinBAnd)
  TARGET(BinBOr)
  TARGET(BinBXor)
  TARGET(BinShl)
  TARGET(BinShr) {
    goto binary_slow;
  }
  TARGET(BinAnd)
  TARGET(BinOr) {
    FAIL(jump_only_opcode_error(static_cast<uint8_t>(ins->op)));
  }

  // --- unary operators ----------------------------------------------------------------------

// An operator on the Int `i` on top, written in its place when FITS holds; anything else
// through the shared helper.
#define UNARY_INT(name, FITS, EXPR, helper)                  \
  TARGET(name) {                                            \
    if (LIKELY(!STACK_EMPTY() && TOP().is_int())) {         \
      const int64_t i = TOP().as_int();                     \
      if (LIKELY(FITS)) {                                   \
        TOP().overwrite_inline_with_int(EXPR);              \
        DISPATCH();                                         \
      }                                                     \
    }                                                       \
    {                                                       \
      Value v = POP_OR_NULL();                              \
      PUSH_RESULT_OF(helper(v));                            \
    }                                                       \
    DISPATCH_SCOPED();                                      \
  }
  UNARY_INT(Negate, i != INT64_MIN, -i, negate_value)
  UNARY_INT(BitNot, true, ~i, bit_not_value)
#undef UNARY_INT
  TARGET(LogicalNot) {
    if (LIKELY(!STACK_EMPTY())) {
      TOP() = Value::boolean(!is_truthy(TOP()));
    } else {
      PUSH(Value::boolean(true));
    }
    DISPATCH();
  }
  TARGET(Truthy) {
    if (LIKELY(!STACK_EMPTY())) {
      TOP() = Value::boolean(is_truthy(TOP()));
    } else {
      PUSH(Value::boolean(false));
    }
    DISPATCH();
  }

  // --- fused arithmetic and compare-and-jump ---------------------------------------------

// Local x grown by the shared sum, moved out of its slot so that a text or list held only
// there grows in place.
#define ADD_INTO_LOCAL(addend)                                                   \
  do {                                                                           \
    Value right = addend;                                                        \
    InPlaceSum sum = add_in_place(std::move(LOCAL(ins->x)), std::move(right));   \
    LOCAL(ins->x) = std::move(sum.value);                                        \
    if (UNLIKELY(sum.error)) FAIL_TEXT(std::move(*sum.error));                   \
  } while (0)
  TARGET(AddLocalImm) {
    LOOP_PIN();
    CHECK_SLOT(ins->x);
    Value& local = LOCAL(ins->x);
    int64_t out;
    if (LIKELY(local.is_int()) && !__builtin_add_overflow(local.as_int(), static_cast<int64_t>(ins->y), &out)) {
      local.set_int_payload(out);
      DISPATCH();
    }
    {
      auto r = binary_op(BinaryOp::Add, local, Value::integer(static_cast<int64_t>(ins->y)));
      if (UNLIKELY(!r.ok())) FAIL_TEXT(std::move(r).error());
      LOCAL(ins->x) = std::move(r.value());
    }
    DISPATCH();
  }
  TARGET(LocalOpConstAssign) {
    CHECK_SLOT(ins->x);
    CHECK_CONST(ins->y);
    Value& local = LOCAL(ins->x);
    const Value& c = k[ins->y];
    int64_t out;
    if (LIKELY(local.is_int() && c.is_int() && ins->a <= 4) && int_arith(ins->a, local.as_int(), c.as_int(), out)) {
      local.set_int_payload(out);
      DISPATCH();
    }
    if (ins->a == static_cast<uint8_t>(ArithCode::Add)) {
      // As AddToLocal adds: a text held only here grows in place.
      if (LIKELY(local.is_string() && c.is_string()) && local.string_append_in_place(c.as_string())) DISPATCH();
      ADD_INTO_LOCAL(c);
      DISPATCH_SCOPED();
    }
    {
      auto r = fused_arith(local, c, ins->a);
      if (UNLIKELY(!r.ok())) FAIL_TEXT(std::move(r).error());
      LOCAL(ins->x) = std::move(r.value());
    }
    DISPATCH();
  }
  TARGET(AddToLocal) {
    // The local lies beneath the popped value.
    DEBUG_CHECK(sp > fp + 1 && ins->x < static_cast<size_t>(sp - fp - 1), "local slot out of range");
    if (LIKELY(!STACK_EMPTY())) {
      const Value& v = TOP();
      Value& local = LOCAL(ins->x);
      int64_t out;
      if (LIKELY(local.is_int() && v.is_int()) && !__builtin_add_overflow(local.as_int(), v.as_int(), &out)) {
        local.set_int_payload(out);
        POP_INLINE();
        DISPATCH();
      }
    }
    ADD_INTO_LOCAL(POP_OR_NULL());
    DISPATCH_SCOPED();
  }
  TARGET(AddLocalToLocal) {
    // AddToLocal of another local read in place. Its slow path repeats AddToLocal's:
    // jumping into that handler instead measured slower loops.
    CHECK_SLOT(ins->x);
    CHECK_SLOT(ins->y);
    {
      Value& local = LOCAL(ins->x);
      const Value& v = LOCAL(ins->y);
      int64_t out;
      if (LIKELY(local.is_int() && v.is_int()) && !__builtin_add_overflow(local.as_int(), v.as_int(), &out)) {
        local.set_int_payload(out);
        DISPATCH();
      }
    }
    ADD_INTO_LOCAL(LOCAL(ins->y));
    DISPATCH_SCOPED();
  }
// An operator whose right operand is a constant, on the value on top: COMPUTE on two
// Ints `l` and `r`, which dispatches when it is sure of the result.
#define TOP_CONST(name, COMPUTE)                \
  TARGET(name) {                                \
    LOOP_PIN();                                 \
    CHECK_CONST(ins->x);                        \
    if (LIKELY(!STACK_EMPTY())) {               \
      Value& l = TOP();                         \
      const Value& r = k[ins->x];               \
      if (LIKELY(l.is_int() && r.is_int())) {   \
        COMPUTE                                 \
      }                                         \
    }                                           \
    goto top_const_slow;                        \
  }
  TOP_CONST(TopOpConst, int64_t out; if (LIKELY(ins->a <= 4) && int_arith(ins->a, l.as_int(), r.as_int(), out)) {
    l.set_int_payload(out);
    DISPATCH();
  })
  TOP_CONST(TopCompareConst, l.overwrite_inline_with_bool(int_compare(ins->a, l.as_int(), r.as_int())); DISPATCH();)
#undef TOP_CONST
  TARGET(TopOpLocal) {
    // An arithmetic code `a` on the value on top and local x, read in place; everything
    // but two Ints as the BinAdd.. handlers it stands for take it.
    CHECK_SLOT(ins->x);
    if (LIKELY(!STACK_EMPTY())) {
      Value& l = TOP();
      const Value& r = LOCAL(ins->x);
      int64_t out;
      if (LIKELY(l.is_int() && r.is_int() && ins->a <= 4) && int_arith(ins->a, l.as_int(), r.as_int(), out)) {
        l.set_int_payload(out);
        DISPATCH();
      }
    }
    TOP_OP_VALUE(LOCAL(ins->x));
  }
  TARGET(TopOpUpvalue) {
    // An arithmetic code `a` on the value on top and upvalue x, an Int read from its
    // cell's words in place; everything else as TopOpLocal takes it.
    CHECK_UPVALUE(ins->x);
    {
      const SharedCell& cell = UPVALUE_CELL(ins->x);
      Value::Words w;
      if (LIKELY(!STACK_EMPTY() && TOP().is_int() && ins->a <= 4 && cell.read_inline(w) && w.tag() == Tag::Int)) {
        int64_t out;
        if (LIKELY(int_arith(ins->a, TOP().as_int(), static_cast<int64_t>(w.word), out))) {
          TOP().set_int_payload(out);
          DISPATCH();
        }
      }
      TOP_OP_VALUE(cell.get());
    }
  }
  TARGET(AddToName) {
    CHECK_CONST(ins->x);
    if (LIKELY(!STACK_EMPTY() && TOP().is_int())) {
      // An Int added to a plain global Int found through the site's cache.
      const GlobalSite* site = GLOBAL_SITE();
      Environment& env = *state.globals;
      env.lock.lock();
      Binding* b = site->find(env.shape.load(std::memory_order_relaxed));
      int64_t sum;
      if (LIKELY(b && b->is_mutable && !b->is_cell && !b->builtin && b->slot.is_int()) &&
          !__builtin_add_overflow(b->slot.as_int(), TOP().as_int(), &sum)) {
        b->slot = Value::integer(sum);
        env.lock.unlock();
        POP_INLINE();
        DISPATCH();
      }
      env.lock.unlock();
    }
    {
      Value v = POP_OR_NULL();
      CHECKED_OUT(add_to_global(state, *chunk, constant_name(k[ins->x]), std::move(v), GLOBAL_SITE()));
    }
    DISPATCH_SCOPED();
  }
  TARGET(AddStoreName) {
    // BinAdd and StoreName in one, for a sum stored to a global (`total = total + f(i)`,
    // whose left operand was read before the call): the sum is made as BinAdd makes it
    // and stored as StoreName stores it, one dispatch fewer.
    ADD_TOP_INLINE(goto store_name)
    {
      Value r = POP_OR_NULL();
      Value l = POP_OR_NULL();
      auto res = vm_binary_op(BinaryOp::Add, std::move(l), std::move(r));
      if (UNLIKELY(!res.ok())) {
        // At the operator; a failed store is at the statement.
        error = failed_sum(std::move(res).error());
        goto error_path;
      }
      PUSH(std::move(res.value()));
    }
    goto store_name;
  }
#undef ADD_TOP_INLINE
// An arithmetic code `a` on two operands read in place, the result pushed.
#define OPERANDS_ARITH(name, CHECKS, LEFT, RIGHT)                                                            \
  TARGET(name) {                                                                                            \
    CHECKS;                                                                                                 \
    const Value& l = LEFT;                                                                                  \
    const Value& r = RIGHT;                                                                                 \
    int64_t out;                                                                                            \
    if (LIKELY(l.is_int() && r.is_int() && ins->a <= 4) && int_arith(ins->a, l.as_int(), r.as_int(), out)) { \
      PUSH(Value::integer(out));                                                                            \
      DISPATCH();                                                                                           \
    }                                                                                                       \
    auto res = fused_arith(l, r, ins->a);                                                                   \
    PUSH_RESULT(res);                                                                                       \
    DISPATCH_SCOPED();                                                                                      \
  }
  OPERANDS_ARITH(LocalOpConst, CHECK_SLOT(ins->x); CHECK_CONST(ins->y), LOCAL(ins->x), k[ins->y])
  OPERANDS_ARITH(LocalOpLocal, CHECK_SLOT(ins->x); CHECK_SLOT(ins->y), LOCAL(ins->x), LOCAL(ins->y))
  OPERANDS_ARITH(ConstOpLocal, CHECK_CONST(ins->x); CHECK_SLOT(ins->y), k[ins->x], LOCAL(ins->y))
#undef OPERANDS_ARITH
  TARGET(CompareJump) {
    if (LIKELY(STACK_SIZE() >= 2 && sp[-1].is_int() && sp[-2].is_int())) {
      bool test = int_compare(ins->x, sp[-2].as_int(), sp[-1].as_int());
      sp -= 2;
      if (!test) DISPATCH_AT(code + ins->y);
      DISPATCH();
    }
    {
      Value r = POP_OR_NULL();
      Value l = POP_OR_NULL();
      auto test = compare_values(ins->x, l, r);
      if (UNLIKELY(!test.ok())) FAIL_TEXT(std::move(test).error());
      if (!test.value()) JUMP(ins->y);
    }
    DISPATCH();
  }
  TARGET(CompareLocalConstJump) {
    CHECK_SLOT(ins->d);
    CHECK_CONST(packed_constant(ins->x));
    const Value& l = LOCAL(ins->d);
    const Value& r = k[packed_constant(ins->x)];
    if (LIKELY(l.is_int() && r.is_int())) {
      if (!int_compare(ins->a, l.as_int(), r.as_int())) DISPATCH_AT(code + packed_target(ins->x));
      DISPATCH();
    }
    {
      auto test = compare_values(ins->a, l, r);
      if (UNLIKELY(!test.ok())) FAIL_TEXT(std::move(test).error());
      if (!test.value()) JUMP(packed_target(ins->x));
    }
    DISPATCH();
  }

  // --- raise and try handlers ---------------------------------------------------------------

  TARGET(RaiseConst) {
    CHECK_CONST(ins->x);
    FAIL_TEXT(std::string(constant_name(k[ins->x])));
  }
  TARGET(PushTry) {
    tried = true;
    state.try_handlers.push_back(TryHandler{program, flags, ins->x, chunk, base, args, closure, STACK_SIZE(),
                                            frames.size(), state.caught_errors.size(), state.globals});
    DISPATCH();
  }
  TARGET(PopTry) {
    if (state.try_handlers.size() > handler_floor) state.try_handlers.pop_back();
    DISPATCH();
  }
  TARGET(PopTryN) {
    for (uint64_t i = 0; i < ins->x && state.try_handlers.size() > handler_floor; ++i) state.try_handlers.pop_back();
    DISPATCH();
  }
  TARGET(PopCaught) {
    if (!state.caught_errors.empty()) state.caught_errors.pop_back();
    DISPATCH();
  }
  TARGET(Rethrow) {
    if (UNLIKELY(state.caught_errors.empty())) FAIL(vm_internal_error("rethrow without caught error"));
    error = std::move(state.caught_errors.back());
    state.caught_errors.pop_back();
    goto error_path;
  }

  // --- calls and returns -----------------------------------------------------------------------

  TARGET(CallFunctionSlot) {
    CHECK_FUNCTION_SLOT();
    callee_fn = &slot_fns[ins->x];
    // `callee_closure` holds nothing here (see its declaration): the frame gets no closure.
    argc = ins->y;
    call_args_ready = false;
    goto enter_compiled;
  }
  TARGET(CallSlotExact) {
    // The compiler gave this call as many arguments as the slot's function has
    // parameters (64 at most), and a slot's function is the running program's and never
    // async: no arity, padding, bitset, closure or program to settle, only the frame.
    CHECK_FUNCTION_SLOT();
    if (UNLIKELY(AT_DEPTH_LIMIT())) FAIL_TEXT(recursion_limit_text(max_depth));
    {
      const CompiledFunction& fn = slot_fns[ins->x];
      DEBUG_CHECK(fn.param_count == ins->y && ins->y <= 64 && ins->y <= STACK_SIZE() && fn.chunk &&
                      !fn.chunk->code.empty(),
                  "exact slot call of another shape");
      VERIFY_CHUNK(fn.chunk.get(), program);
      // The callee runs without a closure.
      ENTER_FRAME(fn.chunk.get(), ins->y);
    }
    DISPATCH_AT(code);
  }
  TARGET(CallName) {
    {
      const GlobalSite* site = GLOBAL_SITE();
      Environment& env = *state.globals;
      const bool alone = !threads_side_by_side();
      // A compiled function in an immutable binding is called without the lock and
      // without a count: what the binding held stays alive while the scope does, bound
      // or retired. With no thread beside this one none writes the scope, and the site's
      // callee, proved by an earlier call at the same shape, is taken as it is.
      if (LIKELY(alone && may_borrow)) {
        if (const auto kept = site->callee(env.shape.load(std::memory_order_relaxed)); LIKELY(kept.closure != nullptr)) {
          const VmClosure* c = kept.closure;
          // The site took the callee only with code and with as many parameters as this
          // call has arguments (64 at most), and never async. Of the running program, it
          // goes straight to its frame: only the stack and the depth are left to check.
          // `argc` is written only off this path: a store each call saved.
          if (LIKELY(c->program == program && ins->y <= STACK_SIZE() && !AT_DEPTH_LIMIT())) {
            VERIFY_CHUNK(kept.function->chunk.get(), program);
            ENTER_FRAME(kept.function->chunk.get(), ins->y);
            // The running closure went to the frame: nothing to release.
            closure = Value::borrowed({Value::heap_head(Tag::VmFunction), reinterpret_cast<uint64_t>(c)});
            closure_borrowed = true;
            DISPATCH_AT(code);
          }
          argc = ins->y;
          callee_closure.forget();
          callee_closure = Value::borrowed({Value::heap_head(Tag::VmFunction), reinterpret_cast<uint64_t>(c)});
          callee_fn = kept.function;
          callee_borrowed = true;
          call_args_ready = false;
          // The site took the callee only with code and with as many parameters as this
          // call has arguments (64 at most): the stack and the depth are left to check.
          if (LIKELY(argc <= STACK_SIZE() && !AT_DEPTH_LIMIT())) {
            VERIFY_CHUNK(callee_fn->chunk.get(), c->program);
            goto enter_checked;
          }
          goto enter_compiled;
        }
      }
      // Else a compiled function in an immutable binding is read as LoadName reads an
      // inline value, and borrowed.
      argc = ins->y;
      if (LIKELY(may_borrow)) {
        const UnlockedRead read(env, site, alone);
        if (Binding* b = read.binding(); LIKELY(b != nullptr)) {
          const Value::Words w = Value::read_words_relaxed(b->slot);
          const bool fixed = !__atomic_load_n(&b->is_mutable, __ATOMIC_RELAXED);
          if (w.tag() == Tag::VmFunction && w.is_heap() && fixed && read.held()) {
            callee_closure = Value::borrowed(w);
            callee_fn = closure_function(callee_closure.as_vm_function());
            if (UNLIKELY(!callee_fn)) {
              callee_closure.forget();
              FAIL(vm_internal_error("function index out of range"));
            }
            // What was proved holds while the shape does (a fact about a shape that
            // has since changed is never used again). Only a callee made over these
            // globals is kept: the site's fast path runs it over them.
            if (w.head == Value::heap_head(Tag::VmFunction) && callee_fn == callee_closure.as_vm_function().function &&
                callee_fn->param_count == argc && argc <= 64 && callee_fn->chunk && !callee_fn->chunk->code.empty() &&
                !callee_fn->is_async && callee_closure.as_vm_function().globals == state.globals)
              site->fill(read.shape(), b, &callee_closure.as_vm_function(), callee_fn);
            callee_borrowed = true;
            call_args_ready = false;
            goto enter_value_call;
          }
        }
      }
    }
    // Anything else is read as LoadName reads a heap value, with its count, and called as
    // a value. The name only off the compiled fast paths: tree-walker callees and errors
    // use it.
    if (UNLIKELY(ins->x >= chunk->constants.size())) FAIL(vm_internal_error("constant index out of range"));
    callee_name = constant_name(k[ins->x]);
    RESULT_OF(callee, global_callee(state, *chunk, callee_name, GLOBAL_SITE()));
    goto dispatch_callee;
  }
  TARGET(CallNameSite) {
    if (UNLIKELY(ins->x >= chunk->name_call_sites.size() || ins->y >= chunk->constants.size()))
      FAIL(vm_internal_error("call site out of range"));
    const CallSite& site = chunk->name_call_sites[ins->x];
    if (const Value* cached = site.cached()) {
      if (UNLIKELY(ins->z > STACK_SIZE())) FAIL(vm_internal_error("value stack too short"));
      // `push` onto a list appends in place, without the call: the list's slot becomes
      // the result. Anything else, and a failed allocation, makes the call.
      if (site.appends && ins->z == 2 && sp[-2].is_list() && append_in_place(sp[-2], sp[-1])) {
        POP();
        DISPATCH();
      }
      // `string` of an Int or a text gives its result in the argument's place (marked
      // unlikely: laid out of line, it leaves the code of every other call as it was).
      if (UNLIKELY(site.stringifies) && ins->z == 1 && stringify_in_place(TOP())) DISPATCH();
      PUSH_RESULT_OF(call_native_at(state, *cached, ins->z, DEPTH(), *chunk, static_cast<size_t>(ins - code), base));
      DISPATCH_SCOPED();
    }
    callee_name = constant_name(k[ins->y]);
    RESULT_OF(callee, call_site_callee(state, *chunk, site, callee_name));
    argc = ins->z;
    goto dispatch_callee;
  }
  TARGET(CallValue) {
    argc = ins->x;
    if (UNLIKELY(argc >= STACK_SIZE())) FAIL(vm_internal_error("value stack too short"));
    {
      // The callee out of its slot, and the arguments down by one.
      Value* at = sp - argc - 1;
      callee = std::move(*at);
      std::move(at + 1, sp, at);
      POP();
    }
    callee_name = "<expr>";
    goto dispatch_callee;
  }
  TARGET(CallLocal) {
    CHECK_SLOT(ins->x);
    {
      const Value& held = LOCAL(ins->x);
      argc = ins->y;
      if (LIKELY(held.is(Tag::VmFunction))) {
        // Only this frame's code stores to a plain slot, and it waits for the call: the
        // frame borrows the callee from the slot. Of the running program and over its
        // globals, with a parameter for each argument, it goes straight to its frame.
        const VmClosure& c = held.as_vm_function();
        const CompiledFunction* fn = c.function;
        if (LIKELY(fn && c.program == program && c.globals == state.globals && fn->param_count == argc && argc <= 64 &&
                   !fn->is_async && argc <= STACK_SIZE() && !AT_DEPTH_LIMIT() && fn->chunk &&
                   !fn->chunk->code.empty())) {
          VERIFY_CHUNK(fn->chunk.get(), program);
          const Value::Words w = Value::read_words_relaxed(held);
          ENTER_FRAME(fn->chunk.get(), argc);
          closure = Value::borrowed(w);
          closure_borrowed = true;
          DISPATCH_AT(code);
        }
      }
      callee = held;
    }
    callee_name = "<expr>";
    goto dispatch_callee;
  }
  TARGET(CallValueNamed) {
    {
      SAVE_SP();
      auto r = call_value_named(state, *chunk, *ins, DEPTH());
      LOAD_SP();
      if (UNLIKELY(!r.ok())) FAIL(std::move(r.error()));
      // Anything but a compiled function was called, its result pushed.
      if (!r.value().function) DISPATCH_SCOPED();
      callee_fn = r.value().function;
      call_args = std::move(r.value().args);
      call_args_ready = true;
      callee_closure = std::move(r.value().callee);
    }
    goto enter_compiled;
  }
  TARGET(JumpIfArgGiven) {
    if (supplied_arg_bit(args, ins->x)) DISPATCH_AT(code + ins->y);
    DISPATCH();
  }
  TARGET(ReturnValue) {
    // Frames whose locals live in cells (they start by boxing them) may leave rings of
    // closures and cells that only hold each other.
    if (UNLIKELY(code[0].op == Op::BoxLocals) && sp > fp) OUT(release_frame_cycles(stack, base));
    if (UNLIKELY(frames.empty())) goto leave_entry;
    if (LIKELY(sp > fp)) {
      // The result takes the place of the callee's first slot, the caller's new top.
      sp = keep_top_at(fp, sp);
    } else {
      Value result = POP_OR_NULL();
      if (fp <= sp) DROP_TO(fp);
      PUSH(std::move(result));
    }
    LEAVE_FRAME();
    DISPATCH();
  }

  // --- opcodes whose behaviour arrives with type definitions, imports, ai, tasks and py ---

  TARGET(ImportModule) {
    CHECK_CONST(ins->x);
    CHECKED_OUT(import_module(state, k[ins->x], *chunk, static_cast<size_t>(ins - code)));
    DISPATCH_SCOPED();
  }
  TARGET(AiCall) {
    if (UNLIKELY(ins->x >= chunk->ai_descriptors.size())) FAIL(vm_internal_error("bad ai descriptor"));
    PUSH_RESULT_OF(ai_call_op(state, chunk->ai_descriptors[ins->x]));
    DISPATCH_SCOPED();
  }
  TARGET(DefineType) {
    if (UNLIKELY(ins->x >= chunk->type_decls.size())) FAIL(vm_internal_error("type declaration out of range"));
    OUT(define_type(state, chunk->type_decls[ins->x]));
    DISPATCH_SCOPED();
  }
  TARGET(AwaitTask) {
    {
      Value awaited = POP_OR_NULL();
      PUSH_RESULT_OF(await_value(state, std::move(awaited)));
    }
    DISPATCH_SCOPED();
  }
  TARGET(RequireCapability) {
    CHECK_CONST(ins->x);
    CHECK_CONST(ins->y);
    if (auto allowed = require_capability(k[ins->x], k[ins->y]); UNLIKELY(!allowed.ok())) FAIL(take_error(allowed));
    DISPATCH_SCOPED();
  }
  // The list updates whose later arguments may reach the variable: rare, so kept out of
  // the way of the common instructions.
  TARGET(TakeLocalCellHeld) {
    CHECK_SLOT(ins->x);
    CHECK_SLOT(ins->y);
    if (UNLIKELY(!LOCAL(ins->x).is(Tag::Cell))) FAIL(vm_internal_error("expected a cell slot"));
    if (UNLIKELY(!LOCAL(ins->x).is_unique() && threads_side_by_side())) goto take_beside;
    {
      Value v = take_cell_held(state, LOCAL(ins->x), LOCAL(ins->y));
      PUSH(std::move(v));
    }
    DISPATCH_SCOPED();
  }
  TARGET(TakeNameHeld) {
    CHECK_CONST(ins->x);
    CHECK_SLOT(ins->y);
    if (UNLIKELY(threads_side_by_side())) goto take_beside;
    {
      Value held = LOCAL(ins->y);
      SAVE_SP();
      Value v = take_global_held(state, constant_name(k[ins->x]), held);
      LOAD_SP();
      held = Value();
      PUSH(std::move(v));
    }
    DISPATCH_SCOPED();
  }
  // A Take* of a list update whose variable threads beside this one may read: the whole
  // update, or the Take* alone, and on past what it stood for.
  take_beside: {
    CALL_OUT_(take_beside(state, *chunk, static_cast<size_t>(ins - code), base));
    ins += result_.value();
    goto dispatch_at;
  }
  TARGET(CallPython) {
    if (UNLIKELY(ins->x >= STACK_SIZE())) FAIL(vm_internal_error("value stack too short"));
    PUSH_RESULT_OF(call_python(state, ins->x));
    DISPATCH_SCOPED();
  }

  // --- iteration, collections and text ------------------------------------------------------

  TARGET(IterLen) {
    {
      Value v = POP_OR_NULL();
      PUSH_RESULT_OF(iter_length(v));
    }
    DISPATCH_SCOPED();
  }
  TARGET(IterNext) {
    CHECK_SLOT(ins->x);
    CHECK_SLOT(ins->y);
    {
      // A list in a plain local: the element at the position, without a call.
      const Value& coll = LOCAL(ins->x);
      Value& position = LOCAL(ins->y);
      if (LIKELY(coll.is_list() && position.is_int())) {
        const std::vector<Value>& items = coll.as_list();
        auto at = static_cast<uint64_t>(position.as_int());
        if (at >= items.size()) DISPATCH_AT(code + ins->z);
        position = Value::integer(static_cast<int64_t>(at + 1));
        PUSH(items[at]);
        DISPATCH();
      }
    }
    {
      SAVE_SP();
      auto r = iter_next(state, base, ins->x, ins->y);
      LOAD_SP();
      if (UNLIKELY(!r.ok())) FAIL(std::move(r.error()));
      if (!r.value()) JUMP(ins->z);
    }
    DISPATCH_SCOPED();
  }
  TARGET(DestructureList) {
    {
      Value list = POP_OR_NULL();
      auto r = destructure_list(std::move(list), ins->x);
      if (UNLIKELY(!r.ok())) FAIL_TEXT(std::move(r).error());
      // Operand a: the first element on top, for stores made from the first name on.
      if (ins->a & 1) std::reverse(r.value().begin(), r.value().end());
      for (Value& v : r.value()) PUSH(std::move(v));
    }
    DISPATCH_SCOPED();
  }
  TARGET(CountLoopNext) {
    CHECK_SLOT(ins->x);
    CHECK_SLOT(ins->y);
    int64_t v;
    if (!take_count(LOCAL(ins->y), LOCAL(ins->x), v)) DISPATCH_AT(code + ins->z);
    PUSH(Value::integer(v));
    DISPATCH();
  }
  TARGET(CountLoopStep) {
    // CountLoopNext over the loop's three slots from x (its next value, its remaining
    // count, its variable) that stores the value in the variable itself.
    CHECK_SLOT(ins->x + 2);
    {
      Value* const loop = &LOCAL(ins->x);
      int64_t v;
      if (!take_count(loop[1], loop[0], v)) DISPATCH_AT(code + ins->z);
      store_loop_value(loop[2], v);
    }
    DISPATCH();
  }
  TARGET(CountLoopBack) {
    // CountLoopStep at the end of the body: the loop's backward jump, taken while
    // values remain. Cancellation and the step budget are checked once per body, as a
    // backward Jump checks them.
    CHECK_SLOT(ins->x + 2);
    BACKWARD_STEP();
    {
      Value* const loop = &LOCAL(ins->x);
      int64_t v;
      if (!take_count(loop[1], loop[0], v)) DISPATCH();
      store_loop_value(loop[2], v);
    }
    ins = code + ins->z;
    // The jump back keeps a dispatch of its own. GCC merged it into the same jump of
    // another handler: each turn of a counted loop took one more jump, to a dispatch that
    // the other handler shares. No other handler has this empty instruction.
#if defined(__x86_64__)
    asm volatile("# counted loop: back" : "+r"(ins));
#endif
    DISPATCH_AT(ins);
  }
  TARGET(CountLoopInit) {
    {
      Value end = POP_OR_NULL();
      Value start = POP_OR_NULL();
      auto r = count_loop_init(start, end, ins->a, ins->b & 1);
      if (UNLIKELY(!r.ok())) FAIL_TEXT(std::move(r).error());
      PUSH(Value::integer(r.value().first));
      PUSH(Value::integer(r.value().second));
    }
    DISPATCH_SCOPED();
  }
  TARGET(MakeList) {
    {
      SAVE_SP();
      Value list = Value::list(take_top(stack, ins->x));
      LOAD_SP();
      PUSH(std::move(list));
    }
    DISPATCH_SCOPED();
  }
  TARGET(Concat) {
    PUSH_RESULT_OF(concat_top(stack, ins->x));
    DISPATCH_SCOPED();
  }
  TARGET(MakeRange) {
    {
      Value end = POP_OR_NULL();
      Value start = POP_OR_NULL();
      PUSH_RESULT_OF(make_range_value(start, end, (ins->a & 1) != 0));
    }
    DISPATCH_SCOPED();
  }
  TARGET(AppendText) {
    {
      Value v = POP_OR_NULL();
      Value acc = POP_OR_NULL();
      PUSH_RESULT_OF(append_text(std::move(acc), v));
    }
    DISPATCH_SCOPED();
  }
  TARGET(TemplateInput) {
    {
      Value v = POP_OR_NULL();
      PUSH_RESULT_OF(template_input(v));
    }
    DISPATCH_SCOPED();
  }

  // --- indexing, slicing and fields --------------------------------------------------------------

  TARGET(IndexGet) {
    {
      SAVE_SP();
      const bool done = index_in_place(stack);
      LOAD_SP();
      if (LIKELY(done)) DISPATCH();
    }
    {
      Value index = POP_OR_NULL();
      Value object = POP_OR_NULL();
      PUSH_RESULT_OF(index_value(object, index));
    }
    DISPATCH_SCOPED();
  }
  TARGET(SliceGet) {
    {
      std::optional<Value> end, start;
      if (ins->b & 1) end = POP_OR_NULL();
      if (ins->a & 1) start = POP_OR_NULL();
      Value object = POP_OR_NULL();
      PUSH_RESULT_OF(slice_value(object, start ? &*start : nullptr, end ? &*end : nullptr, (ins->c & 1) != 0));
    }
    DISPATCH_SCOPED();
  }
  TARGET(GetField) {
    CHECK_CONST(ins->x);
    if (LIKELY(!STACK_EMPTY() && TOP().is(Tag::Struct))) {
      const StructFields& fields = TOP().as_struct().fields;
      const Value* f = remembered_field(*chunk, static_cast<size_t>(ins - code), fields);
      if (UNLIKELY(!f)) f = scan_field(*chunk, static_cast<size_t>(ins - code), fields, k[ins->x]);
      if (LIKELY(f)) {
        Value v = *f;
        TOP() = std::move(v);
        DISPATCH_SCOPED();
      }
    }
    {
      Value object = POP_OR_NULL();
      PUSH_RESULT_OF(field_value(object, constant_name(k[ins->x])));
    }
    DISPATCH_SCOPED();
  }

  TARGET(LocalField) {
    // GetField of a local, read in place: the struct is not copied to the stack.
    CHECK_SLOT(ins->x);
    CHECK_CONST(ins->y);
    if (LIKELY(LOCAL(ins->x).is(Tag::Struct))) {
      const StructFields& fields = LOCAL(ins->x).as_struct().fields;
      const Value* f = remembered_field(*chunk, static_cast<size_t>(ins - code), fields);
      if (UNLIKELY(!f)) f = scan_field(*chunk, static_cast<size_t>(ins - code), fields, k[ins->y]);
      if (LIKELY(f)) {
        PUSH(*f);
        DISPATCH();
      }
    }
    {
      Value object = LOCAL(ins->x);
      PUSH_RESULT_OF(field_value(object, constant_name(k[ins->y])));
    }
    DISPATCH_SCOPED();
  }

  // --- structs and nested assignment ----------------------------------------------------------

  TARGET(MakeStruct) {
    if (UNLIKELY(ins->x >= chunk->struct_literals.size())) FAIL(vm_internal_error("struct literal out of range"));
    PUSH_RESULT_OF(make_struct(state, chunk->struct_literals[ins->x], ins->y));
    DISPATCH_SCOPED();
  }
  TARGET(AssignPath) {
    CHECK_CONST(ins->x);
    {
      SAVE_SP();
      const bool done = assign_field_of_local(state, k[ins->x], *chunk, static_cast<size_t>(ins - code), base) ||
                        assign_index_of_local(state, k[ins->x], *chunk, static_cast<size_t>(ins - code), base);
      LOAD_SP();
      if (done) {
        ++ins;  // the StoreLocal of the same local, which would store the same value back
        DISPATCH();
      }
    }
    PUSH_RESULT_OF(assign_path_op(state, k[ins->x], *chunk, static_cast<size_t>(ins - code), base, closure));
    DISPATCH_SCOPED();
  }

  TARGET(SetLocalField) {
    // `local.field = value` on a plain local, the value on top: written in the local
    // itself, in place when nothing else holds its struct. (Neither helper reads the
    // stack: the loop gives them the places.)
    CHECK_SLOT(ins->x);
    CHECK_CONST(ins->y);
    DEBUG_CHECK(!STACK_EMPTY(), "stack underflow");
    {
      // A struct held only here, of the shape this instruction wrote last: the field's
      // place is the one remembered, and the shape's check decides its declared type.
      Value& slot = LOCAL(ins->x);
      if (LIKELY(slot.is(Tag::Struct) && slot.is_unique())) {
        // The site's word before the shape, as `remembered_field` reads them.
        const uint64_t word =
            chunk->field_sites.at(static_cast<size_t>(ins - code), chunk->code.size()).load(std::memory_order_relaxed);
        const StructShape* shape = slot.as_struct().fields.shape();
        if (LIKELY(shape != nullptr && field_site_shape(word) == shape)) {
          const size_t place = field_site_place(word);
          const ShapeCheck& check = shape_check(state, shape);
          if (LIKELY(!check.declared || (check.by_place && check.fits(place, TOP(), state)))) {
            Value& field = const_cast<StructObj&>(slot.as_struct()).fields.value_at(place);
            if (LIKELY(!field.is_heap())) {
              // Nothing to let go in the field: the value moves in as its two words and
              // its stack slot is left without a destructor.
              std::memcpy(static_cast<void*>(&field), static_cast<const void*>(&TOP()), sizeof(Value));
              POP_INLINE();
              DISPATCH();
            }
            std::swap(field, TOP());
            POP();
            DISPATCH();
          }
        }
      }
    }
    if (LIKELY(set_field_in_place(state, *chunk, ins, LOCAL(ins->x), constant_name(k[ins->y]), TOP()))) {
      POP();
      DISPATCH();
    }
    {
      Value v = POP_OR_NULL();
      if (auto err = assign_field(state, LOCAL(ins->x), constant_name(k[ins->y]), std::move(v)))
        FAIL_TEXT(std::move(*err));
    }
    DISPATCH_SCOPED();
  }

  // --- matching ---------------------------------------------------------------------------------

  TARGET(MatchPattern) {
    {
      SAVE_SP();
      auto r = match_pattern(state, *chunk, ins->x, base, ins->y);
      LOAD_SP();
      if (UNLIKELY(!r.ok())) FAIL(std::move(r.error()));
      if (!r.value()) JUMP(ins->z);
    }
    DISPATCH_SCOPED();
  }

  // --- cells, upvalues and closures -----------------------------------------------------------

  TARGET(MakeCell) {
    {
      Value v = POP_OR_NULL();
      PUSH(make_cell(std::move(v)));
    }
    DISPATCH_SCOPED();
  }
  TARGET(BoxTop) {
    OUT(box_top(stack, ins->x));
    DISPATCH();
  }
  TARGET(BoxLocals) {
    OUT(box_locals(stack, base, ins->x));
    DISPATCH();
  }
  TARGET(LoadLocalCell) {
    CHECK_SLOT(ins->x);
    if (UNLIKELY(!LOCAL(ins->x).is(Tag::Cell))) FAIL(vm_internal_error("expected a cell slot"));
    {
      Value v = LOCAL(ins->x).as_cell().get();
      PUSH(std::move(v));
    }
    DISPATCH_SCOPED();
  }
  TARGET(StoreLocalCell) {
    {
      Value v = POP_OR_NULL();
      CHECK_SLOT(ins->x);
      const Value& slot = LOCAL(ins->x);
      if (UNLIKELY(!slot.is(Tag::Cell))) FAIL(vm_internal_error("expected a cell slot"));
      slot.as_cell().set(std::move(v));
    }
    DISPATCH_SCOPED();
  }
  TARGET(LoadUpvalue) {
    CHECK_UPVALUE(ins->x);
    {
      const SharedCell& cell = UPVALUE_CELL(ins->x);
      // An inline value goes straight from the cell's words to the stack (the cell is
      // the closure's: making room leaves it where it is).
      MAKE_ROOM();
      Value::Words w;
      if (LIKELY(cell.read_inline(w))) {
        PUSH_INTO_ROOM(Value::borrowed(w));
        DISPATCH();
      }
      PUSH_INTO_ROOM(cell.get());
    }
    DISPATCH();
  }
  TARGET(StoreUpvalue) {
    {
      Value v = POP_OR_NULL();
      CHECK_UPVALUE(ins->x);
      UPVALUE_CELL(ins->x).set(std::move(v));
    }
    DISPATCH_SCOPED();
  }
  TARGET(MakeClosure) {
    PUSH_RESULT_OF(make_vm_function(state, program, flags, ins->x, base, closure));
    DISPATCH_SCOPED();
  }
  TARGET(DefineFunction) {
    CHECKED_OUT(define_vm_function(state, program, flags, ins->x, base, closure));
    DISPATCH_SCOPED();
  }
  TARGET(MakeAstClosure) {
    if (UNLIKELY(ins->x >= chunk->ast_prototypes.size())) FAIL(vm_internal_error("prototype index out of range"));
    PUSH_RESULT_OF(make_ast_function(state, chunk->ast_prototypes[ins->x], base, closure, chunk->file));
    DISPATCH_SCOPED();
  }
  TARGET(DefineAstFunction) {
    if (UNLIKELY(ins->x >= chunk->ast_prototypes.size())) FAIL(vm_internal_error("prototype index out of range"));
    CHECKED_OUT(define_ast_function(state, chunk->ast_prototypes[ins->x], base, closure, chunk->file));
    DISPATCH_SCOPED();
  }

  // --- contracts ------------------------------------------------------------------------------

  TARGET(RaiseAtCall) {
    CHECK_CONST(ins->x);
    error = VmError();
    error.message = std::string(constant_name(k[ins->x]));
    goto fail_at_call;
  }
  TARGET(CheckRequiresProse) {
    CHECK_CONST(ins->x);
    CHECK_CONST(ins->y);
    {
      SAVE_SP();
      auto r = check_requires_prose(state, base, k[ins->x], k[ins->y]);
      LOAD_SP();
      if (UNLIKELY(!r.ok())) FAIL_AT_CALL(std::move(r.error()));
    }
    DISPATCH_SCOPED();
  }
  TARGET(CheckEnsuresProse) {
    CHECK_CONST(ins->x);
    CHECK_SLOT(ins->y);
    {
      SAVE_SP();
      auto r = check_ensures_prose(state, base, k[ins->x], ins->y);
      LOAD_SP();
      if (UNLIKELY(!r.ok())) FAIL_AT_CALL(std::move(r.error()));
    }
    DISPATCH_SCOPED();
  }

#if !VEMO_VM_COMPUTED_GOTO
  default:
    goto bad_opcode;
  }
#endif

bad_opcode:
  FAIL(unknown_opcode_error(static_cast<uint8_t>(ins->op)));

binary_slow: {
  Value r = POP_OR_NULL();
  Value l = POP_OR_NULL();
  auto op = static_cast<BinaryOp>(static_cast<uint8_t>(ins->op) - static_cast<uint8_t>(Op::BinAdd));
  PUSH_RESULT_OF(vm_binary_op(op, std::move(l), std::move(r)));
  DISPATCH_SCOPED();
}

// TopOpConst and TopCompareConst on anything but two Ints.
top_const_slow: {
  const BinaryOp op = ins->op == Op::TopOpConst ? arith_code_op(ins->a) : compare_kind_op(ins->a);
  Value l = POP_OR_NULL();
  PUSH_RESULT_OF(vm_binary_op(op, std::move(l), k[ins->x]));
  DISPATCH_SCOPED();
}

// A callee reached by name or by value, with `argc` arguments on top of the stack.
dispatch_callee: {
  if (UNLIKELY(argc > STACK_SIZE())) FAIL(vm_internal_error("value stack too short"));
  switch (callee.tag()) {
    case Tag::NativeFn: {
      SAVE_SP();
      auto r = call_native_at(state, callee, argc, DEPTH(), *chunk, static_cast<size_t>(ins - code), base);
      LOAD_SP();
      callee = Value();
      PUSH_RESULT(r);
      DISPATCH_SCOPED();
    }
    case Tag::VmFunction: {
      callee_fn = closure_function(callee.as_vm_function());
      if (UNLIKELY(!callee_fn)) FAIL(vm_internal_error("function index out of range"));
      callee_closure = std::move(callee);
      call_args_ready = false;
      goto enter_value_call;
    }
    case Tag::Function:
      PUSH_RESULT_OF(call_tree_walker_on_stack(state, std::move(callee), argc, callee_name, DEPTH()));
      DISPATCH_SCOPED();
    default:
      FAIL(not_callable_error(std::exchange(callee, Value())));
  }
}

// A compiled function called through its value. An async one is never entered: the call
// starts its task, whose thread binds the arguments as the tree-walker binds them. (Slots
// and the call sites' kept callees are never async.)
enter_value_call:
  if (UNLIKELY(callee_fn->is_async)) goto start_task;
  goto enter_compiled;

// Enters `callee_fn` (with `callee_closure`, null for a slot call) on a new frame.
enter_compiled: {
  const CompiledFunction& fn = *callee_fn;
  const uint64_t p = fn.param_count;
  // A failed call lets go of its callee, a borrowed one without a release.
#define CALL_FAIL(e)                               \
  do {                                             \
    if (callee_borrowed) callee_closure.forget();  \
    callee_borrowed = false;                       \
    call_args_ready = false;                       \
    callee_closure = Value();                      \
    FAIL(e);                                       \
  } while (0)
  if (!call_args_ready) {
    if (UNLIKELY(argc > STACK_SIZE())) CALL_FAIL(vm_internal_error("value stack too short"));
    if (UNLIKELY(argc != p)) {
      SAVE_SP();
      auto padded = check_arity_and_pad(state, argc, fn.name, fn.required, p);
      LOAD_SP();
      if (UNLIKELY(!padded.ok()))
        CALL_FAIL(failed_in_callee(std::move(padded.error()), fn));
      call_args = std::move(padded.value());
    } else if (UNLIKELY(p > 64)) {
      call_args = supplied_args_bitset(p, p);
    }
  }
  if (UNLIKELY(AT_DEPTH_LIMIT())) CALL_FAIL(vm_error_new(recursion_limit_text(max_depth)));
  if (UNLIKELY(!fn.chunk || fn.chunk->code.empty())) CALL_FAIL(vm_internal_error("function without code"));
#undef CALL_FAIL
  // A malformed callee's error path lets go of a borrowed one.
  VERIFY_CHUNK(fn.chunk.get(),
               callee_closure.is(Tag::VmFunction) ? callee_closure.as_vm_function().program : program);
}
// The frame of a call whose checks have passed, once the task's cancellation is looked
// at (every compiled call is a cancellation point).
enter_checked: {
  if (UNLIKELY(cancel_flag->load(std::memory_order_relaxed))) {
    if (callee_borrowed) callee_closure.forget();
    callee_borrowed = false;
    call_args_ready = false;
    callee_closure = Value();
    error = cancelled_error();
    goto leave_with_error;
  }
  const CompiledFunction& fn = *callee_fn;
  const uint64_t p = fn.param_count;
  const bool bits_ready = call_args_ready;
  const bool borrowed = callee_borrowed;
  call_args_ready = false;
  callee_borrowed = false;
  PUSH_FRAME(fn.chunk.get(), p);
  VmFrame& f = frames.back();
  // Only a `VmFunction` callee is ever borrowed.
  closure_borrowed = borrowed;
  if (callee_closure.is(Tag::VmFunction)) {
    const VmClosure& c = callee_closure.as_vm_function();
    if (UNLIKELY(c.program != program)) {
      enter_program(state, c, f, *chunk, program, flags, saved_programs);
      sync_slots();
    } else if (UNLIKELY(c.globals != state.globals)) {
      // Made over other globals (a task's copies, or those of the thread that sent it):
      // it runs over them, whichever thread calls it. The program, and its slots, stay.
      enter_program(state, c, f, *chunk, program, flags, saved_programs);
    }
    // The running closure went to the frame above: nothing to release.
    closure = std::move(callee_closure);
  }
  if (UNLIKELY(bits_ready || argc != p || p > 64)) args = std::move(call_args);
  DISPATCH_AT(code);
}

// A call of an async compiled function (never through a slot: it has none): the
// arguments go to a task that runs it, and the task is the call's value.
start_task: {
  SAVE_SP();
  auto task = start_task_on_stack(state, callee_closure, argc);
  LOAD_SP();
  if (callee_borrowed) callee_closure.forget();
  callee_borrowed = false;
  callee_closure = Value();
  PUSH_RESULT(task);
  DISPATCH_SCOPED();
}

// A contract's verdict fails the call itself: the callee's frame goes, and the error
// takes the place of the call in the caller, as the failure of any callee would.
fail_at_call:
  if (!frames.empty()) {
    error.failed_call = true;
    error.failed_callee = chunk;
    if (UNLIKELY(code[0].op == Op::BoxLocals) && sp > fp) OUT(release_frame_cycles(stack, base));
    if (fp <= sp) DROP_TO(fp);
    LEAVE_FRAME();
  }
  goto error_path;

// The entry function's return ends the run or, in a builtin's callback loop, starts its
// next call on the arguments the loop writes.
leave_entry: {
  if (UNLIKELY(tried) && state.try_handlers.size() > handler_floor) state.try_handlers.resize(handler_floor);
  if (UNLIKELY(feed != nullptr) && LIKELY(sp > fp + feed->loop->argc)) {
    // The loop takes the answer and writes the next call's arguments where the last
    // call's were.
    Value answer = std::move(TOP());
    POP_INLINE();
    DROP_TO(fp + feed->loop->argc);
    if (LIKELY(feed_slots(*feed, fp, &answer))) goto call_entry_again;
    DROP_TO(fp);
    SAVE_SP();
    return answer;
  }
  SAVE_SP();
  Value result = pop_or_null(stack);
  if (base <= stack.size()) stack.truncate(base);
  if (UNLIKELY(feed != nullptr) && feed_after_lost_arguments(*feed, stack, base, result)) {
    LOAD_SP();
    goto call_entry_again;
  }
  return result;
}
// The entry function again, started as a new run of the loop would start it (only a
// handler of this run can have caught an error since the first).
call_entry_again:
  if (UNLIKELY(tried) && !state.caught_errors.empty()) state.caught_errors.clear();
  steps = 0;
  JUMP(0);

// The one error path: position, call stack, then the newest handler or out of the loop.
error_path: {
  SAVE_SP();
#ifdef VEMO_DEBUG_CHECKS
  if (callee_borrowed) {
    callee_closure.forget();
    callee_borrowed = false;
  }
  callee_closure = Value();
  call_args_ready = false;
#endif
  {
    const std::optional<uint64_t> caught = catch_error(state, run, frames, saved_programs, program, flags,
                                                       handler_floor, static_cast<size_t>(ins - code), error);
    if (!caught) goto leave_with_error;
    sync_slots();
    LOAD_SP();
    JUMP(*caught);
  }
}

leave_with_error:
  SAVE_SP();
  leave_failed_run(state, *chunk, entry->package, saved_programs, handler_floor);
  return error;
}

#undef SAVE_SP
#undef LOAD_SP
#undef OUT
#undef STACK_SIZE
#undef STACK_EMPTY
#undef TOP
#undef LOCAL
#undef PUSH
#undef POP
#undef POP_INLINE
#undef POP_OR_NULL
#undef DROP_TO
#undef DEPTH
#undef AT_DEPTH_LIMIT
#undef FAIL
#undef FAIL_TEXT
#undef FAIL_AT_CALL
#undef RESULT_OF
#undef CHECKED_OUT
#undef CALL_OUT_
#undef PUSH_RESULT
#undef PUSH_RESULT_OF
#undef CANCELLATION_POINT
#undef BACKWARD_STEP
#undef CHECK_FUNCTION_SLOT
#undef ENTER_FRAME
#undef ENTER_CHUNK
#undef DEBUG_CHECK
#undef VERIFY_CHUNK
#undef GLOBAL_SITE
#undef CHECK_SLOT
#undef CHECK_CONST
#undef TARGET
#undef LOOP_PIN
#undef DISPATCH
#undef DISPATCH_SCOPED
#undef DISPATCH_AT
#undef JUMP
#undef PUSH_FRAME
#undef LEAVE_FRAME
#undef ADD_INTO_LOCAL
#undef MAKE_ROOM
#undef PUSH_INTO_ROOM
#undef CHECK_UPVALUE
#undef UPVALUE_CELL
#undef TOP_OP_VALUE

}  // namespace vemo
