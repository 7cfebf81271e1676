// The machine as a whole: entry points, nested runs started by natives, the error of an
// `ai` instruction at its position, and malformed chunks.
#include <gtest/gtest.h>

#include <functional>

#include "machine.h"
#include "support/env.h"
#include "../interpreter/value_builders.h"
#include "bytecode/verifier.h"

namespace vemo {
namespace {
using namespace test;

// The depth limit, task flag and cancel token are taken up while the state is built. All three are
// put back before the checks, so a state that looked them up later instead of keeping them would
// fail here. The text "+50" must read as 50.
TEST(VmMachine, NewStateTakesTheThreadsContext) {
  EXPECT_TRUE(env_set("VEMO_MAX_DEPTH", "+50").ok());
  current_in_task() = true;
  CancelToken token = std::make_shared<std::atomic<bool>>(false);
  current_cancel_token() = token;
  VmState s = new_interpreter_state(new_root_env());
  // Put back before any check, because the token, the flag and the variable outlive this test and
  // would reach states built by later ones.
  current_cancel_token().reset();
  current_in_task() = false;
  EXPECT_TRUE(env_unset("VEMO_MAX_DEPTH").ok());
  EXPECT_EQ(s.max_depth, 50u);
  EXPECT_TRUE(s.in_task);
  EXPECT_EQ(s.cancel_token, token);
  EXPECT_TRUE(s.stack.empty());
  EXPECT_FALSE(s.program);
  EXPECT_FALSE(s.filled_flags);
  // With the variable unset the limit is 2000 again, so the 50 read earlier must not have been
  // remembered for the whole process.
  EXPECT_EQ(new_interpreter_state(new_root_env()).max_depth, 2000u);
}

TEST(VmMachine, CheckArityAndPad) {
  Machine m;
  // One argument for a function taking one to three: two nulls are pushed, so the stack grows from
  // 1 to 3. The bitset marks just argument 0, which lets a callee tell a padded null from one that
  // was passed.
  m.state.stack = {I(1)};
  auto padded = check_arity_and_pad(m.state, 1, "f", 1, 3);
  ASSERT_TRUE(padded.ok());
  EXPECT_EQ(m.state.stack.size(), 3u);
  EXPECT_TRUE(m.state.stack[2].is_null());
  EXPECT_TRUE(supplied_arg_bit(padded.value(), 0));
  EXPECT_FALSE(supplied_arg_bit(padded.value(), 1));

  // The count passed in decides, not the stack, which still holds three values. Where minimum and
  // maximum are equal, the message gives one number instead of a range.
  auto refused = check_arity_and_pad(m.state, 4, "f", 1, 3);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "'f' expects 1..3 argument(s), got 4");
  EXPECT_EQ(check_arity_and_pad(m.state, 0, "g", 2, 2).error().message, "'g' expects 2 argument(s), got 0");
}

TEST(VmMachine, RunWithoutAProgramUsesAnEmptyTable) {
  Machine m;
  // Goes to `run_vm_function` directly below, since `Machine::run` would fill in its own table on
  // finding none.
  m.state.program.reset();
  m.state.filled_flags.reset();
  ChunkBuilder b;
  b.load(I(1)).ret();
  EXPECT_EQ(Machine::describe(run_vm_function(m.state, b.build(), Value(), SuppliedArgs{})), "Int(1)");
  ASSERT_TRUE(m.state.program);
  EXPECT_TRUE(m.state.program->empty());
}

// A native like `map` that runs its function argument back on a state of its own.
Value apply_native() {
  return make_native_fn(
      "apply",
      [](Value* args, size_t argc, const EnvRef& scope) -> Expected<Value> {
        // Checked before `args[0]` and `args[1]` are read.
        if (argc != 2) return error_text("apply needs (fn, value)");
        // Built over the caller's scope, so the function run here sees the same globals, but with
        // a value stack of its own.
        VmState nested = new_interpreter_state(scope);
        VmResult r = call_vm_closure1(nested, args[0], args[1]);
        if (r.ok()) return std::move(r.value());
        // Tested before the message is used, so a cancelled nested run is passed on as a
        // cancellation and not as an ordinary error.
        if (r.error().cancelled) return error_text(cancellation_error());
        // The returned error is made from the message alone, so a value that the error carries is
        // parked beside it first.
        if (r.error().value) park_error_value(r.error().message, *r.error().value);
        return error_text(r.error().message);
      },
      2, false);
}

// fn f(n) { apply(f, n + 1) }: every round trip starts a nested run.
TEST(VmMachine, NestedRunsCountAgainstTheDepthLimit) {
  // Must be set before the machine, whose constructor builds a state and reads the limit. It stays
  // set through the run because each nested state reads it as well.
  EXPECT_TRUE(env_set("VEMO_MAX_DEPTH", "40").ok());
  Machine m;
  ChunkBuilder f("f");
  // Leaves `f` below `n + 1` on the stack, the order in which `apply` expects its two arguments.
  // With n = 0 the second one is 1.
  f.named(Op::LoadName, "f").op(Op::LocalOpConst, {.x = 0, .y = f.constant(I(1)), .a = 0});
  f.named(Op::CallName, "apply", {.y = 2}).ret();
  m.install({function("f", {"n"}, f.build())});
  // Needs the table installed first: `closure` keeps the current table and reads the parameter
  // names of entry 0 from it.
  m.define("f", m.closure(0));
  m.define("apply", apply_native());
  ChunkBuilder main;
  main.load(I(0)).op(Op::CallFunctionSlot, {.x = 0, .y = 1}).ret();
  std::string got = m.text(main.build());
  EXPECT_TRUE(env_unset("VEMO_MAX_DEPTH").ok());
  // Nothing in `f` ends the recursion, and each nested state starts with an empty stack. The limit
  // of 40 can be met only if the depth is carried from one run into the next.
  EXPECT_EQ(got,
            "error: recursion limit exceeded (40 calls deep) - a function may be calling itself without a base case "
            "(raise VEMO_MAX_DEPTH if this is intended)");
  // The error has to unwind the count too, or later runs on this thread would start with less
  // room.
  EXPECT_EQ(call_nesting_depth(), 0u);
}

TEST(VmMachine, CallVmClosureRunsAFunctionValue) {
  Machine m;
  ChunkBuilder twice("twice");
  // Operator 2 multiplies, so 21 gives 21 * 2 = 42.
  twice.op(Op::LocalOpConst, {.x = 0, .y = twice.constant(I(2)), .a = 2}).ret();
  m.install({function("twice", {"x"}, twice.build())});
  // This state is not given the machine's table; the closure brings the one it was made with.
  VmState s = new_interpreter_state(m.globals);
  VmResult r = call_vm_closure1(s, m.closure(0), I(21));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(debug_value(r.value()), "Int(42)");
  // A finished call leaves no values behind, so the same state can serve the two failing calls
  // below.
  EXPECT_TRUE(s.stack.empty());
  VmResult wrong = call_vm_closure2(s, m.closure(0), I(1), I(2));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message, "'twice' expects 1 argument(s), got 2");
  EXPECT_EQ(call_vm_closure1(s, I(3), I(1)).error().message, "Can't call int");
}

TEST(VmMachine, ImportFailsAtItsPosition) {
  struct Case {
    Op op;
    Value constant;
    std::string message;
  };
  // An int cannot describe an import. A list of two strings can, and its first string is the
  // module name that the message quotes.
  const Case cases[] = {
      {Op::ImportModule, I(0), "VM internal error: bad import meta"},
      {Op::ImportModule, Value::list({Value::string("std.nosuch"), Value::string("")}),
       "No module called 'std.nosuch' - check the name (e.g. std.json, std.http)?"},
  };
  for (const Case& c : cases) {
    Machine m;
    ChunkBuilder b;
    b.load(c.constant);
    b.raw().ai_descriptors.emplace_back();
    b.at(6, 1).op(c.op, {.x = 0}).ret();
    VmResult r = m.run(b.build());
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().position->line, 6u);
  }
}

TEST(VmMachine, AiCallTakesTheInputBelowThePromptAndTheMockAnswers) {
  Machine m;
  ChunkBuilder b;
  // The input is pushed first and the prompt on top of it. The prompt is an int here, and the
  // answer shows it as the text 5.
  b.load(Value::string("data"));
  b.load(I(5));
  AiDescriptor d;
  d.has_input = true;
  b.raw().ai_descriptors.push_back(d);
  b.at(3, 1).op(Op::AiCall, {.x = 0}).ret();
  VmResult r = m.run(b.build());
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(Machine::describe(r), "String(\"[AI Mock] 5\\n\\nInput:\\ndata\")");
}

TEST(VmMachine, AiCallRaisesTheErrorOfItsFormAtItsPosition) {
  Machine m;
  ChunkBuilder b;
  b.load(Value::string("prompt"));
  // A session is taken from above the prompt, whereas an input lies below it. This int sits in the
  // session's place and is refused for its type.
  b.load(I(0));
  AiDescriptor d;
  d.has_session = true;
  b.raw().ai_descriptors.push_back(d);
  b.at(4, 2).op(Op::AiCall, {.x = 0}).ret();
  VmResult r = m.run(b.build());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "ai ... with needs a session(), got int");
  EXPECT_EQ(r.error().position->line, 4u);
}

// Inserting an opcode among the others shifts the numbers after it and fails here. One added at
// the end would take 111, and the last check, which expects that number to have no name, would
// have to move with it.
TEST(VmMachine, OpcodeNumbersAreFixed) {
  EXPECT_EQ(static_cast<int>(binary_opcode(BinaryOp::Add)), 4);
  EXPECT_EQ(binary_opcode(BinaryOp::Shr), Op::BinShr);
  EXPECT_EQ(static_cast<int>(Op::CallNameSite), 78);
  EXPECT_EQ(static_cast<int>(Op::ReturnValue), 92);
  EXPECT_EQ(op_name(74), "CompareLocalConstJump");
  EXPECT_EQ(static_cast<int>(Op::CountLoopStep), 93);
  EXPECT_EQ(static_cast<int>(Op::TopOpConst), 96);
  EXPECT_EQ(static_cast<int>(Op::LocalField), 97);
  EXPECT_EQ(static_cast<int>(Op::AddStoreName), 98);
  EXPECT_EQ(static_cast<int>(Op::RaiseAtCall), 99);
  EXPECT_EQ(static_cast<int>(Op::CheckEnsuresProse), 101);
  EXPECT_EQ(static_cast<int>(Op::SetLocalField), 102);
  EXPECT_EQ(static_cast<int>(Op::CallSlotExact), 103);
  EXPECT_EQ(static_cast<int>(Op::TopCompareConst), 104);
  EXPECT_EQ(static_cast<int>(Op::TopOpLocal), 105);
  EXPECT_EQ(static_cast<int>(Op::CallLocal), 106);
  EXPECT_EQ(static_cast<int>(Op::TopOpUpvalue), 107);
  EXPECT_EQ(static_cast<int>(Op::RequireCapability), 108);
  EXPECT_EQ(static_cast<int>(Op::TakeLocalCellHeld), 109);
  EXPECT_EQ(static_cast<int>(Op::TakeNameHeld), 110);
  EXPECT_EQ(op_name(111), "?");
}

#ifdef VEMO_DEBUG_CHECKS
TEST(VmVerifier, MalformedChunksBecomeInternalErrors) {
  {
    Machine m;
    ChunkBuilder b;
    b.jump(Op::Jump, "far").label("far").ret();
    // The builder resolves the label to a valid target and hands out a const chunk, so the bad
    // target has to be written in afterwards.
    auto chunk = std::const_pointer_cast<Chunk>(b.build());
    chunk->code[0].x = 1000;
    EXPECT_EQ(m.text(chunk), "error: VM internal error: malformed chunk: Jump at 0: jump target 1000 out of range");
  }
  {
    // Checked when a call enters the chunk, before the frame is pushed.
    Machine m;
    // `f` has no constant 3, while the main chunk is well formed, so the error can come only from
    // entering `f`.
    ChunkBuilder f("f");
    f.op(Op::LoadConst, {.x = 3}).ret();
    m.install({function("f", {}, f.build())});
    ChunkBuilder main;
    main.op(Op::CallFunctionSlot, {.x = 0}).ret();
    EXPECT_EQ(m.text(main.build()), "error: VM internal error: malformed chunk: LoadConst at 0: constant 3 out of range");
  }
  {
    Machine m;
    ChunkBuilder b;
    // A main chunk run without arguments has no slot 4. Unlike the two cases above, the message
    // names neither a malformed chunk nor an instruction index.
    b.op(Op::LoadLocal, {.x = 4}).ret();
    EXPECT_EQ(m.text(b.build()), "error: VM internal error: local slot out of range");
  }
}
#endif

}  // namespace
}  // namespace vemo
