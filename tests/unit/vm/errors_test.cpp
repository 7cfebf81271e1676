// The one error path: positions, call stacks, try handlers, rethrow, cancellation and
// the step budget.
#include <gtest/gtest.h>

#include "machine.h"
#include "support/env.h"
#include "../interpreter/value_builders.h"

namespace vemo {
namespace {
using namespace test;

// Joins the call stack in stored order, outermost call first, as name@line:col. Each entry is
// followed by a space, which is why the expected strings in these tests end in one.
std::string frames_text(const VmError& e) {
  std::string out;
  for (const StackFrame& f : e.frames)
    out += f.name + "@" + std::to_string(f.line) + ":" + std::to_string(f.col) + " ";
  return out;
}

// Gives "none" when the error has no position, so a comparison fails with readable text instead of
// dereferencing an empty optional.
std::string position_text(const VmError& e) {
  return e.position ? std::to_string(e.position->line) + ":" + std::to_string(e.position->col) : "none";
}

// Builds a chunk that raises `message` as its first instruction, so the error's own position must
// be (line, col) and not that of a call leading to it.
ChunkRef raising(const std::string& name, const std::string& message, uint32_t line, uint32_t col) {
  ChunkBuilder b(name);
  b.at(line, col).named(Op::RaiseConst, message).ret();
  return b.build();
}

// A function that calls slot `callee` at (line, col) with no arguments and returns.
ChunkRef calling(const std::string& name, uint64_t callee, uint32_t line, uint32_t col) {
  ChunkBuilder b(name);
  b.at(line, col).op(Op::CallFunctionSlot, {.x = callee, .y = 0}).ret();
  return b.build();
}

// Slots follow the order of install: main calls slot 0 (f) at 10:3, f calls slot 1 (g) at 5:7, and
// g raises at 2:2. Each frame pairs the callee's name with the place it was called from, so 2:2
// shows up only as the error's position and main gets no frame of its own.
TEST(VmErrors, UncaughtErrorCarriesPositionAndCallStack) {
  Machine m;
  m.install({function("f", {}, calling("f", 1, 5, 7)), function("g", {}, raising("g", "boom", 2, 2))});
  ChunkBuilder main;
  main.at(10, 3).op(Op::CallFunctionSlot, {.x = 0}).ret();
  VmResult r = m.run(main.build());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "boom");
  EXPECT_EQ(position_text(r.error()), "2:2");
  EXPECT_EQ(frames_text(r.error()), "f@10:3 g@5:7 ");
  EXPECT_FALSE(r.error().cancelled);
}

TEST(VmErrors, ErrorInTheMainChunkHasNoCallStack) {
  Machine m;
  ChunkBuilder main;
  main.at(4, 9).load(I(1)).load(I(0)).op(Op::BinDiv).ret();
  VmResult r = m.run(main.build());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Can't divide by zero.");
  EXPECT_EQ(position_text(r.error()), "4:9");
  EXPECT_TRUE(r.error().frames.empty());
}

// A frame for a chunk with an empty name still needs something to print, so "<fn>" stands in for
// it.
TEST(VmErrors, UnnamedCalledChunksShowAsFn) {
  Machine m;
  m.install({function("", {}, raising("", "boom", 1, 1))});
  ChunkBuilder main;
  main.at(3, 1).op(Op::CallFunctionSlot, {.x = 0}).ret();
  VmResult r = m.run(main.build());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(frames_text(r.error()), "<fn>@3:1 ");
}

TEST(VmErrors, CatchThreeCallsDeepCutsStackAndFrames) {
  Machine m;
  // f0 -> f1 -> f2, each leaving junk on the stack before calling on.
  auto junk_then_call = [](const std::string& name, uint64_t callee) {
    ChunkBuilder b(name);
    b.load(S("junk")).load(S("more")).op(Op::CallFunctionSlot, {.x = callee}).ret();
    return b.build();
  };
  m.install({function("f0", {}, junk_then_call("f0", 1)), function("f1", {}, junk_then_call("f1", 2)),
             function("f2", {}, raising("f2", "boom", 1, 1))});
  ChunkBuilder main;
  // The raise in f2 skips PopTry and lands on "catch". If the strings pushed by f0 and f1 were
  // still on the stack, the first BinAdd would join "more" and "boom" instead of 100 and "boom".
  main.load(I(100)).jump(Op::PushTry, "catch").op(Op::CallFunctionSlot, {.x = 0}).op(Op::PopTry).ret();
  // The catch value lies right above slot 0: their sum shows both and nothing between.
  main.label("catch").op(Op::BinAdd).load(S("!")).op(Op::BinAdd).ret();
  EXPECT_EQ(m.text(main.build()), "String(\"100boom!\")");
  EXPECT_TRUE(m.state.try_handlers.empty());
  // The catch code has no PopCaught, so the caught error is still in the state after the run and
  // its frames can be read. They all say 0:0 because none of these chunks sets a position with
  // at().
  ASSERT_EQ(m.state.caught_errors.size(), 1u);
  EXPECT_EQ(frames_text(m.state.caught_errors[0]), "f0@0:0 f1@0:0 f2@0:0 ");
}

// Both callees fail under the same handler, and the catch code returns whatever it was handed. The
// native's error has a structured value, so the map arrives; the failed lookup has none, so its
// message arrives as a string.
TEST(VmErrors, CatchValueIsTheStructuredValueOrTheMessage) {
  Machine m;
  m.define("fail", make_native_fn(
                       "fail",
                       [](Value*, size_t, const EnvRef&) -> Expected<Value> {
                         return error_text(make_error_value("fs", "no such file", {{"path", S("/x")}}));
                       },
                       0, false));
  for (const auto& [callee, want] : std::vector<std::pair<std::string, std::string>>{
           {"fail", "Map({\"kind\": String(\"fs\"), \"message\": String(\"no such file\"), \"path\": String(\"/x\")})"},
           {"missing", "String(\"Undefined variable 'missing' - is it defined, in scope, and spelled right?\")"}}) {
    ChunkBuilder b;
    b.jump(Op::PushTry, "catch").named(Op::CallName, callee).op(Op::PopTry).ret().label("catch").ret();
    EXPECT_EQ(m.text(b.build()), want) << callee;
  }
}

TEST(VmErrors, NewestHandlerWinsAndCatchCodeErrorsGoOutward) {
  Machine m;
  ChunkBuilder b;
  // "first" goes to the inner handler, which is used up by catching it. When the inner catch code
  // then raises "second", only the outer handler is left to take it.
  b.jump(Op::PushTry, "outer").jump(Op::PushTry, "inner").named(Op::RaiseConst, "first");
  b.label("inner").op(Op::Pop).load(S("inner saw ")).op(Op::Pop);
  // The catch code itself fails: the outer handler receives that error.
  b.named(Op::RaiseConst, "second");
  b.label("outer").load(S(" <- outer")).op(Op::BinAdd).ret();
  EXPECT_EQ(m.text(b.build()), "String(\"second <- outer\")");
  // One entry remains, not two: passing "second" to the outer handler also discarded "first",
  // which was caught while that handler was still waiting.
  ASSERT_EQ(m.state.caught_errors.size(), 1u);
  EXPECT_EQ(m.state.caught_errors.back().message, "second");
}

TEST(VmErrors, RethrowKeepsTheFirstPositionAndStack) {
  Machine m;
  m.install({function("g", {}, raising("g", "deep", 7, 7))});
  ChunkBuilder b;
  // Three positions keep the sources apart: the try is pushed at 1:1, the call is made at 2:2 and
  // the rethrow runs at 9:9. The result must show 7:7 from g and the frame g@2:2, with no trace of
  // 9:9.
  b.at(1, 1).jump(Op::PushTry, "catch").at(2, 2).op(Op::CallFunctionSlot, {.x = 0}).op(Op::PopTry).ret();
  b.label("catch").at(9, 9).op(Op::Pop).op(Op::Rethrow).ret();
  VmResult r = m.run(b.build());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "deep");
  EXPECT_EQ(position_text(r.error()), "7:7");
  EXPECT_EQ(frames_text(r.error()), "g@2:2 ");
  // Rethrow takes the error off the caught list, so nothing is left behind once it leaves the
  // program.
  EXPECT_TRUE(m.state.caught_errors.empty());
}

// With nothing caught, Rethrow must end in an error of its own and not read from an empty list.
TEST(VmErrors, RethrowWithoutCaughtError) {
  Machine m;
  ChunkBuilder b;
  b.op(Op::Rethrow).ret();
  EXPECT_EQ(m.text(b.build()), "error: VM internal error: rethrow without caught error");
}

TEST(VmErrors, PopTryNStopsAtAnEmptyStack) {
  Machine m;
  ChunkBuilder b;
  // Asks for five handlers to be dropped when two are pushed. Both go, the excess is ignored, and
  // the raise that follows finds no handler.
  b.jump(Op::PushTry, "catch").jump(Op::PushTry, "catch").op(Op::PopTryN, {.x = 5});
  b.named(Op::RaiseConst, "uncaught").ret().label("catch").ret();
  EXPECT_EQ(m.text(b.build()), "error: uncaught");
}

// try { raise "E1" } catch { raise "E2" } finally {
//   try { try { raise "E3" } catch { raise "E4" } } catch { }
// }
// The finally block's own caught errors must not shadow E2, which it rethrows.
TEST(VmErrors, ErrorsCaughtInsideFinallyDoNotChangeTheRethrow) {
  Machine m;
  ChunkBuilder b;
  // E1 goes to "catch", which raises E2, and E2 goes to "finally". The instructions right after
  // each raise are the normal way out of that block and are not reached in this run.
  b.jump(Op::PushTry, "finally").jump(Op::PushTry, "catch").named(Op::RaiseConst, "E1").op(Op::PopTry);
  b.jump(Op::Jump, "after_catch");
  b.label("catch").op(Op::Pop).named(Op::RaiseConst, "E2").op(Op::PopCaught);
  b.label("after_catch").op(Op::PopTry).jump(Op::Jump, "done");
  b.label("finally").op(Op::Pop);
  b.jump(Op::PushTry, "out").jump(Op::PushTry, "in").named(Op::RaiseConst, "E3").op(Op::PopTry);
  b.jump(Op::Jump, "after_in");
  b.label("in").op(Op::Pop).named(Op::RaiseConst, "E4").op(Op::PopCaught);
  b.label("after_in").op(Op::PopTry).jump(Op::Jump, "after_out");
  // E4 is the newest caught error here. Dropping it leaves E2 on top for the Rethrow below;
  // without this PopCaught, E4 would be rethrown instead.
  b.label("out").op(Op::Pop).op(Op::PopCaught);
  b.label("after_out").op(Op::Rethrow);
  b.label("done").load(N()).ret();
  EXPECT_EQ(m.text(b.build()), "error: E2");
}

TEST(VmErrors, ReturnDropsTheHandlersOfTheReturningFunction) {
  Machine m;
  ChunkBuilder f("f");
  // Returns from inside the try without a PopTry. Were the handler to outlive the call, the later
  // raise in main would jump into f's catch code and give "caught by f".
  f.jump(Op::PushTry, "catch").load(I(1)).ret().label("catch").load(S("caught by f")).ret();
  m.install({function("f", {}, f.build())});
  ChunkBuilder main;
  main.op(Op::CallFunctionSlot, {.x = 0}).op(Op::Pop).named(Op::RaiseConst, "after f").ret();
  EXPECT_EQ(m.text(main.build()), "error: after f");
}

TEST(VmErrors, StepBudgetCountsBackwardJumps) {
  Machine m;
  m.state.step_budget = 3;
  ChunkBuilder b;
  // The 0 becomes slot 0, the loop's counter. The handler shows that running out of steps is an
  // ordinary error that a program can catch.
  b.load(I(0)).jump(Op::PushTry, "caught");
  b.label("top").op(Op::AddLocalImm, {.x = 0, .y = 1}).jump(Op::Jump, "top");
  b.label("caught").ret();
  VmResult r = m.run(b.build());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(debug_value(r.value()),
            "String(\"step budget exceeded (3 loop iterations, VEMO_MAX_STEPS) - a loop may not terminate\")");
  // The body ran four times: three jumps succeeded, the fourth failed.
  ChunkBuilder count;
  // Runs on the same machine, whose first run used up all three steps. The counter can reach 4
  // again only if each run starts counting afresh.
  count.load(I(0)).jump(Op::PushTry, "caught");
  count.label("top").op(Op::AddLocalImm, {.x = 0, .y = 1}).jump(Op::Jump, "top");
  count.label("caught").op(Op::Pop).op(Op::LoadLocal, {.x = 0}).ret();
  EXPECT_EQ(m.text(count.build()), "Int(4)");
}

TEST(VmErrors, WhatCountsAsAStep) {
  {
    Machine m;
    m.state.step_budget = 2;
    ChunkBuilder b;
    // A jump to its own address counts as backward; otherwise this loop would never end.
    b.label("self").jump(Op::Jump, "self").ret();
    EXPECT_EQ(m.text(b.build()),
              "error: step budget exceeded (2 loop iterations, VEMO_MAX_STEPS) - a loop may not terminate");
  }
  {
    Machine m;
    m.state.step_budget = 1;
    ChunkBuilder b;
    // Three forward jumps under a budget of one: if they counted, the second would already fail.
    b.jump(Op::Jump, "a").label("a").jump(Op::Jump, "b").label("b").jump(Op::Jump, "c").label("c");
    b.load(S("forward jumps are free")).ret();
    EXPECT_EQ(m.text(b.build()), "String(\"forward jumps are free\")");
  }
  {
    // A loop closed by a conditional jump takes no steps.
    Machine m;
    m.state.step_budget = 1;
    ChunkBuilder b;
    // The cast wraps -1 to the largest uint64_t, and adding it lowers the slot by one. From 5 the
    // slot goes 4, 3, 2, 1, 0, so the loop jumps back four times, well over the budget of one, and
    // still finishes.
    b.load(I(5)).label("top").op(Op::AddLocalImm, {.x = 0, .y = static_cast<uint64_t>(-1)});
    b.op(Op::LoadLocal, {.x = 0}).jump(Op::JumpIfTrueKeep, "top").op(Op::LoadLocal, {.x = 0}).ret();
    EXPECT_EQ(m.text(b.build()), "Int(0)");
  }
}

TEST(VmErrors, StepBudgetFromTheEnvironment) {
  struct Row {
    const char* text;
    std::optional<uint64_t> want;
  };
  // A zero, a sign other than plus, trailing characters and empty text all mean no budget. The
  // largest uint64_t is accepted, while one more overflows and gives no budget instead of being
  // clamped.
  for (const Row& row : std::vector<Row>{{"+5", 5},
                                         {"5", 5},
                                         {"0", std::nullopt},
                                         {"-5", std::nullopt},
                                         {"5x", std::nullopt},
                                         {"", std::nullopt},
                                         {"18446744073709551615", UINT64_MAX},
                                         {"18446744073709551616", std::nullopt}}) {
    EXPECT_TRUE(env_set("VEMO_MAX_STEPS", row.text).ok());
    EXPECT_EQ(step_budget_from_env(), row.want) << row.text;
    // A new state reads the variable as it is built, so the budget is set without a separate call.
    EXPECT_EQ(new_interpreter_state(new_root_env()).step_budget, row.want) << row.text;
  }
  EXPECT_TRUE(env_unset("VEMO_MAX_STEPS").ok());
  EXPECT_EQ(step_budget_from_env(), std::nullopt);
}

TEST(VmErrors, CancellationPassesEveryHandler) {
  auto cancelled_at = [](const std::function<void(ChunkBuilder&)>& body) {
    Machine m;
    m.install({function("f", {}, [] {
                 ChunkBuilder f("f");
                 f.load(I(1)).ret();
                 return f.build();
               }())});
    // The token is set before the run starts, so the first instruction that looks at it must stop
    // the program.
    m.state.cancel_token = std::make_shared<std::atomic<bool>>(true);
    ChunkBuilder b;
    b.jump(Op::PushTry, "catch");
    body(b);
    b.ret().label("catch").load(S("caught")).ret();
    return m.run(b.build());
  };
  // One body reaches a backward jump and the other a function call, the two places tested for
  // noticing the token. Without the check, the first body would loop forever.
  for (auto body : std::vector<std::function<void(ChunkBuilder&)>>{
           [](ChunkBuilder& b) { b.label("top").jump(Op::Jump, "top"); },
           [](ChunkBuilder& b) { b.op(Op::CallFunctionSlot, {.x = 0}); },
       }) {
    VmResult r = cancelled_at(body);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "cancelled");
    EXPECT_TRUE(r.error().cancelled);
    EXPECT_FALSE(r.error().position);
  }
}

// Here no token is set: the native itself returns the cancellation error as text. The machine must
// recognise it and set the cancelled flag, or the handler would return "caught".
TEST(VmErrors, ANativeReportingCancellationIsNotCaught) {
  Machine m;
  m.define("wait", make_native_fn(
                       "wait", [](Value*, size_t, const EnvRef&) -> Expected<Value> { return error_text(cancellation_error()); },
                       0, false));
  ChunkBuilder b;
  b.jump(Op::PushTry, "catch").at(3, 4).named(Op::CallName, "wait").op(Op::PopTry).ret();
  b.label("catch").load(S("caught")).ret();
  VmResult r = m.run(b.build());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().cancelled);
  EXPECT_EQ(r.error().message, "cancelled");
}

TEST(VmErrors, ConversionsForTheTreeWalker) {
  VmError e = vm_error_from_text("plain");
  e.frames.push_back({"f", 1, 2});
  e.position = Position{3, 4};
  e.value = S("raised");
  // Message and value cross over to the tree-walker's error, while the position and frames
  // gathered by the machine are dropped.
  Signal s = vm_error_to_signal(std::move(e));
  ASSERT_TRUE(s.is_error());
  EXPECT_EQ(s.err().message, "plain");
  EXPECT_TRUE(s.err().stack.empty());
  EXPECT_FALSE(s.err().position);
  ASSERT_TRUE(s.err().value);
  EXPECT_EQ(debug_value(*s.err().value), "String(\"raised\")");

  // Cancellation becomes a signal kind of its own, not an error.
  EXPECT_EQ(vm_error_to_signal(cancelled_error()).kind(), Signal::Kind::Cancelled);

  std::string text = make_error_value("io", "disk full");
  // make_error_value returns only text and leaves the structured value in a slot, from which
  // vm_error_new picks it up. The order of these calls therefore matters.
  VmError parked = vm_error_new(text);
  ASSERT_TRUE(parked.value);
  EXPECT_EQ(debug_value(*parked.value), "Map({\"kind\": String(\"io\"), \"message\": String(\"disk full\")})");
  EXPECT_FALSE(vm_error_new("disk full").value);  // the slot was emptied

  // A loop signal that escapes with no loop to receive it turns into a plain error without a
  // structured value.
  VmError stray = vm_error_from_outcome(Signal::cont());
  EXPECT_EQ(stray.message, "'continue' outside of a loop");
  EXPECT_FALSE(stray.value);
}

}  // namespace
}  // namespace vemo
