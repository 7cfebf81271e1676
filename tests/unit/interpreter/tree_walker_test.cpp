/*
 * Runs short pieces of source through the tree-walking evaluator and compares display texts,
 * signals and payload addresses. Most tests build a Module, whose scope survives between runs, so
 * one run can define what the next one uses. AI calls go through a process-wide table of hooks
 * that tests swap for fakes with static state, and limits come from environment variables. Both
 * outlast a single test, so each is put back afterwards; a missed reset would change the results
 * of later tests in the same process.
 */
#include "tree/tree_walker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "runtime/ai/ai_hooks.h"
#include "runtime/call_depth.h"
#include "runtime/caps.h"
#include "runtime/outcome.h"
#include "runtime/thread_state.h"
#include "runtime/builtins/registry.h"
#include "runtime/task_state.h"
#include "runtime/value_text.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "support/env.h"
#include "tree_module.h"
#include "value_builders.h"

namespace vemo {
namespace {
using namespace test;

using Module = TreeModule;

TEST(TreeWalker, GrowingAVariableKeepsItsPayload) {
  Module m;
  ASSERT_TRUE(m.run("let mut xs = [0]\nlet mut s = \"a\"\nlet mut n = {k: [0]}").is_value());
  // Raw pointers on purpose: a Value held here would be a second reference, the payload would
  // count as shared, and growing it would copy it instead of changing it in place.
  const HeapObject* list = m.get("xs").heap_object();
  const HeapObject* text = m.get("s").heap_object();
  const HeapObject* map = m.get("n").heap_object();
  // A text grows in place while its block has room (15 bytes at least); past that it
  // moves to a larger block, as a list's items do.
  ASSERT_TRUE(m.run("for i in 0..6 { s = s + \"b\" }").is_value());
  EXPECT_EQ(m.get("s").as_string(), "abbbbbb");
  EXPECT_EQ(m.get("s").heap_object(), text);
  Outcome o = m.run(
      "for i in 0..2000 {\n"
      "  xs = push(xs, i)\n"
      "  xs[0] = i\n"
      "  s = s + \"b\"\n"
      "  s = s + i\n"
      "  n.k[0] = i\n"
      "}");
  ASSERT_TRUE(o.is_value());
  EXPECT_EQ(m.get("xs").as_list().size(), 2001u);
  EXPECT_EQ(m.get("xs").heap_object(), list);
  // 7 characters from before, 2000 times "b", and the digits of 0 to 1999: 10 + 180 + 2700 + 4000
  // = 6890.
  EXPECT_EQ(m.get("s").as_string().size(), 7u + 2000u + 6890u);
  EXPECT_EQ(m.get("n").heap_object(), map);
  EXPECT_EQ(display_value(m.get("xs").as_list()[0]), "1999");
}

// The counterpart of the test above: `a` and `b` start out on one payload, so push has to copy it
// before adding 3. After that b[0] = 9 touches only the copy and `a` still reads [1, 2]. The text
// `t` keeps "x" in the same way.
TEST(TreeWalker, SharedPayloadIsCopiedNotChanged) {
  Module m;
  EXPECT_EQ(m.text("let mut a = [1, 2]\nlet mut b = a\nb = push(b, 3)\nb[0] = 9\nlet mut s = \"x\"\nlet t = s\n"
                   "s = s + \"y\"\n[a, b, s, t]"),
            "[[1, 2], [9, 2, 3], xy, x]");
}

// Static state, because the hook lambdas capture nothing. The fixture does not reset `answers`, so
// a test that expects a question sets its own.
struct FakeProvider {
  static inline std::vector<std::string> prompts;
  static inline std::vector<Expected<std::string>> answers = {std::string("true")};
  static inline bool configured = true;
};

AiProviderHooks fake_hooks() {
  AiProviderHooks h;
  h.ai_is_configured = [] { return FakeProvider::configured; };
  h.ai_complete_with_model = [](const std::optional<std::string>& system, std::string_view prompt,
                                const std::optional<std::string>& model) -> Expected<std::string> {
    EXPECT_FALSE(system.has_value());
    EXPECT_FALSE(model.has_value());
    FakeProvider::prompts.emplace_back(prompt);
    Expected<std::string> next = FakeProvider::answers.front();
    // The last answer is never removed, so front() always finds one and a single entry serves any
    // number of calls.
    if (FakeProvider::answers.size() > 1) FakeProvider::answers.erase(FakeProvider::answers.begin());
    return next;
  };
  return h;
}
const AiProviderHooks kFakeTable = fake_hooks();

// Installs the fake table before each test and takes it out afterwards, so that other tests do not
// find a provider that claims to be configured.
class ProseContracts : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeProvider::prompts.clear();
    FakeProvider::configured = true;
    replace_ai_provider_hooks_for_testing(&kFakeTable);
  }
  void TearDown() override { replace_ai_provider_hooks_for_testing(nullptr); }
};

TEST_F(ProseContracts, AnswersThatBeginWithTrueAreConfirmations) {
  struct Case {
    Expected<std::string> answer;
    const char* outcome;
  };
  // Leading blanks and letter case do not matter, and text after "true" is ignored. Anything else,
  // the empty answer included, counts as a failed contract, but an error from the provider is
  // reported with its own text and not as a broken precondition.
  const Case cases[] = {
      {std::string("  TRUE \n"), "2"},
      {std::string("true, because it is"), "2"},
      {std::string("True"), "2"},
      {std::string("false"), "Precondition failed (@requires): n is small"},
      {std::string("yes"), "Precondition failed (@requires): n is small"},
      {std::string(""), "Precondition failed (@requires): n is small"},
      {error_text("AI call budget exceeded: 3 calls made, VEMO_AI_MAX_CALLS=3"),
       "AI call budget exceeded: 3 calls made, VEMO_AI_MAX_CALLS=3"},
  };
  for (const Case& c : cases) {
    Module m;
    FakeProvider::answers = {c.answer};
    EXPECT_EQ(m.text("@requires(\"n is small\")\nfn f(n) = n\nf(2)"), c.outcome);
  }
  // The prompt lists the arguments by parameter name, here n with the 2 from f(2), ahead of the
  // contract text.
  EXPECT_EQ(FakeProvider::prompts.back(),
            "Verify this precondition holds. Answer ONLY 'true' or 'false'.\n\nValues:\n  n: 2\nContract: n is small");
}

TEST_F(ProseContracts, EnsuresAsksAboutTheResult) {
  Module m;
  FakeProvider::answers = {std::string("false")};
  EXPECT_EQ(m.text("@ensures(\"is friendly\")\nfn f() = \"hi\"\nf()"), "Postcondition failed (@ensures): is friendly");
  ASSERT_EQ(FakeProvider::prompts.size(), 1u);
  EXPECT_EQ(FakeProvider::prompts[0],
            "Verify this value satisfies the contract. Answer ONLY 'true' or 'false'.\n\nValue: hi\nContract: is "
            "friendly");
}

// Without a usable provider a prose contract cannot be judged, so it is skipped and the call goes
// through instead of failing.
TEST_F(ProseContracts, UnconfiguredProviderIsNeverAsked) {
  FakeProvider::configured = false;
  Module m;
  EXPECT_EQ(m.text("@requires(\"anything\")\n@ensures(\"anything\")\nfn f() = 1\nf()"), "1");
  EXPECT_TRUE(FakeProvider::prompts.empty());
}

TEST(TreeWalker, MaxCallDepthReadsTheEnvironmentEachTime) {
  struct Case {
    const char* text;  // null: unset
    uint64_t limit;
  };
  // Zero, a negative number, a lone sign and text with anything but digits after the sign all fall
  // back to 2000. A leading plus is accepted, so "+50" gives 50.
  const Case cases[] = {{nullptr, 2000}, {"0", 2000},  {"-1", 2000}, {"+", 2000},
                        {"abc", 2000},   {"5 0", 2000}, {"+50", 50},  {"7", 7}};
  for (const Case& c : cases) {
    if (c.text) {
      EXPECT_TRUE(env_set("VEMO_MAX_DEPTH", c.text).ok());
    } else {
      EXPECT_TRUE(env_unset("VEMO_MAX_DEPTH").ok());
    }
    EXPECT_EQ(max_call_depth(), c.limit) << (c.text ? c.text : "unset");
  }
  // The last row leaves the limit at 7, which would cut off deeper recursion in later tests.
  EXPECT_TRUE(env_unset("VEMO_MAX_DEPTH").ok());
}

TEST(TreeWalker, RecursionLimitTexts) {
  EXPECT_TRUE(env_set("VEMO_MAX_DEPTH", "3").ok());
  Module m;
  // Two checks guard the depth and their texts differ slightly: this one ends in "if this is
  // intended", the one for the evaluator's own stack in "if intended". The wording therefore shows
  // which of them refused the call.
  EXPECT_EQ(m.text("fn f(n) = f(n + 1)\nf(0)"),
            "recursion limit exceeded (3 calls deep) - a function may be calling itself without a base case (raise "
            "VEMO_MAX_DEPTH if this is intended)");
  // An evaluator whose own call stack is already full refuses a closure call before
  // the thread's count of calls runs out.
  m.ev().frames.assign(3, StackFrame{"outer", 1, 1});
  EXPECT_EQ(m.text("f(0)"),
            "recursion limit exceeded (3 calls deep) - a function may be calling itself without a base case (raise "
            "VEMO_MAX_DEPTH if intended)");
  // The refused call neither left a frame of its own nor took one of the three away.
  EXPECT_EQ(m.ev().frames.size(), 3u);
  m.ev().frames.clear();
  EXPECT_TRUE(env_unset("VEMO_MAX_DEPTH").ok());
}

TEST(TreeWalker, AiMaxRetries) {
  // Unlike the call depth, 0 is a valid setting here and means no retries. 4294967296 is 2^32, one
  // more than a uint32_t can hold, so it falls back to 3 instead of wrapping to 0.
  const std::pair<const char*, uint32_t> cases[] = {{"0", 0}, {"+5", 5}, {"x", 3}, {"4294967296", 3}, {"", 3}};
  for (const auto& [text, retries] : cases) {
    EXPECT_TRUE(env_set("VEMO_AI_MAX_RETRIES", text).ok());
    EXPECT_EQ(ai_max_retries(), retries) << text;
  }
  EXPECT_TRUE(env_unset("VEMO_AI_MAX_RETRIES").ok());
  EXPECT_EQ(ai_max_retries(), 3u);
}

// Builds a task value straight from an outcome, with no body and no thread, so await can be tested
// without timing. The Value adopts the new state and owns it from then on. Passing Running gives a
// task that nothing will ever finish.
Value finished_task(std::variant<TaskState::Running, Value, TaskState::Failed> outcome) {
  auto* task = new TaskState;
  task->outcome = std::move(outcome);
  return Value::adopt(Tag::Task, task);
}

// A provider that records what reaches the plain completion slot.
struct FakeCompletion {
  static inline std::vector<std::string> prompts;
  static inline std::optional<std::string> failure;
  static inline bool configured = true;
  static AiProviderHooks hooks() {
    AiProviderHooks h;
    h.ai_is_configured = [] { return configured; };
    h.ai_complete = [](const std::optional<std::string>& system, std::string_view prompt) -> Expected<AiCompletion> {
      EXPECT_FALSE(system.has_value());
      prompts.emplace_back(prompt);
      if (failure) return error_text(*failure);
      // The prompt was recorded before this point, so the first answer is "answer 1", and a call
      // that fails still adds to the number of prompts.
      return AiCompletion{std::nullopt, std::nullopt, "answer " + std::to_string(prompts.size())};
    };
    return h;
  }
};

// Resets only the fake's state. Each test installs the hooks itself, because the mock has to be
// seen at work without a provider as well.
class AiExpressions : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeCompletion::prompts.clear();
    FakeCompletion::failure.reset();
    FakeCompletion::configured = true;
  }
  void TearDown() override { replace_ai_provider_hooks_for_testing(nullptr); }
};

TEST_F(AiExpressions, WithoutAProviderTheMockAnswersWithThePrompt) {
  Module m;
  EXPECT_EQ(m.text("ai \"Say hello\""), "[AI Mock] Say hello");
  // A number on its own is the prompt; only when a prompt follows it, as in `ai 3 "pick"`, is it a
  // count of votes. The piped value is added below the prompt under "Input:".
  EXPECT_EQ(m.text("[1, 2] |> ai 5"), "[AI Mock] 5\n\nInput:\n[1, 2]");
  // A table whose provider is not usable leaves the answer to the mock as well.
  const AiProviderHooks hooks = FakeCompletion::hooks();
  replace_ai_provider_hooks_for_testing(&hooks);
  FakeCompletion::configured = false;
  EXPECT_EQ(m.text("ai \"x\""), "[AI Mock] x");
  EXPECT_TRUE(FakeCompletion::prompts.empty());
}

TEST_F(AiExpressions, ALiveProviderGetsTheBaseAndItsErrorIsWrapped) {
  const AiProviderHooks hooks = FakeCompletion::hooks();
  replace_ai_provider_hooks_for_testing(&hooks);
  Module m;
  EXPECT_EQ(m.text("\"in\" |> ai \"Summarise\""), "answer 1");
  EXPECT_EQ(FakeCompletion::prompts.back(), "Summarise\n\nInput:\nin");
  // Three votes are three calls; with three different answers the last one wins.
  EXPECT_EQ(m.text("ai 3 \"pick\""), "answer 4");
  EXPECT_EQ(FakeCompletion::prompts.size(), 4u);
  FakeCompletion::failure = "provider down";
  EXPECT_EQ(m.text("ai \"x\""), "AI call failed: provider down");
  // The first failing vote ends the expression: no further calls.
  EXPECT_EQ(m.text("ai 3 \"x\""), "AI call failed: provider down");
  // Four prompts from before, one from the single failing call and one from the three votes, which
  // stop at the first failure.
  EXPECT_EQ(FakeCompletion::prompts.size(), 6u);
}

TEST_F(AiExpressions, AFailedPostconditionSendsTheCallBackWithTheFailure) {
  const AiProviderHooks hooks = FakeCompletion::hooks();
  replace_ai_provider_hooks_for_testing(&hooks);
  EXPECT_TRUE(env_set("VEMO_AI_MAX_RETRIES", "1").ok());
  Module m;
  EXPECT_EQ(m.text("@ensures(result == \"never\")\nfn ask(q) = ai q\nask(\"q?\")"), "Postcondition failed (@ensures)");
  // One retry means two calls in all. The fake never answers "never", so both attempts break the
  // postcondition; the second prompt repeats the first and adds the failure, and then the error
  // reaches the caller.
  EXPECT_EQ(FakeCompletion::prompts,
            (std::vector<std::string>{"q?", "q?\n\nPrevious attempt failed: Postcondition failed (@ensures)\nPlease "
                                            "fix this and try again."}));
  EXPECT_TRUE(env_unset("VEMO_AI_MAX_RETRIES").ok());
}

// The capability is checked before any argument is evaluated, so a refused call has no side
// effects: `touched` stays 0 although touch() appears three times. The function is defined before
// the guard puts the package context in place.
TEST_F(AiExpressions, APackageWithoutTheCapabilityEvaluatesNothing) {
  Module m;
  ASSERT_TRUE(m.run("let mut touched = 0\nfn touch() { touched = touched + 1\n \"math\" }").is_value());
  PackageContextGuard in(std::make_shared<const PackageContext>(PackageContext{"pkg", {}}));
  EXPECT_EQ(m.text("py(touch(), touch())"), "package 'pkg' attempted `py()` without the 'exec' capability");
  EXPECT_EQ(m.text("ai touch()"), "package 'pkg' attempted `ai` without the 'net' capability");
  EXPECT_EQ(display_value(m.get("touched")), "0");
}

TEST(TreeWalker, AiCallBudgetIgnoresSettingsThatAreNoNumber) {
  // None of these is a positive number, so each means that there is no limit, and three calls in a
  // row pass.
  for (const char* text : {"0", "", "abc", "-1", "+", "1x"}) {
    EXPECT_TRUE(env_set("VEMO_AI_MAX_CALLS", text).ok());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ai_call_budget().ok()) << text;
  }
  EXPECT_TRUE(env_set("VEMO_AI_MAX_CALLS", "+1").ok());
  auto refused = ai_call_budget();
  ASSERT_FALSE(refused.ok());
  auto value = take_error_value(refused.error());
  ASSERT_TRUE(value && value->is_map());
  EXPECT_EQ(value->as_map().find("kind")->as_string(), "budget");
  EXPECT_EQ(value->as_map().find("max")->as_int(), 1);
  // The number of calls is read back from the error value, not written out here, because calls
  // made earlier in the same process count too.
  EXPECT_EQ(refused.error(), "AI call budget exceeded: " + std::to_string(value->as_map().find("calls")->as_int()) +
                                 " calls made, VEMO_AI_MAX_CALLS=1");
  EXPECT_TRUE(env_unset("VEMO_AI_MAX_CALLS").ok());
}

TEST(TreeWalker, TheFirstProviderTableStays) {
  AiProviderHooks first;
  first.ai_is_configured = [] { return true; };
  AiProviderHooks second;
  second.ai_is_configured = [] { return false; };
  // Empties the slot first; with a table already there, `first` would be ignored just as `second`
  // is below.
  replace_ai_provider_hooks_for_testing(nullptr);
  set_ai_provider_hooks(first);
  set_ai_provider_hooks(second);
  EXPECT_TRUE(ai_is_configured());
  replace_ai_provider_hooks_for_testing(nullptr);
}

TEST(TreeWalker, AwaitTakesATasksOutcome) {
  Module m;
  m.set("done", finished_task(S("result")));
  // The message inside the error value wins over the text stored beside it, which is why "ignored"
  // does not show up.
  m.set("failed", finished_task(TaskState::Failed{"ignored", M({{"kind", S("x")}, {"message", S("went wrong")}})}));
  EXPECT_EQ(m.text("[await done, await done, await 5]"), "[result, result, 5]");
  Outcome o = m.run("let r = 1\nawait failed");
  ASSERT_FALSE(o.is_value());
  const EvalError& e = o.signal().err();
  EXPECT_EQ(e.message, "went wrong");
  ASSERT_TRUE(e.value.has_value());
  EXPECT_EQ(display_value(*e.value), "{kind: x, message: went wrong}");
  ASSERT_TRUE(e.position.has_value());
  EXPECT_EQ(e.position->line, 2u);
  EXPECT_EQ(e.position->col, 7u);
  EXPECT_EQ(m.text("try { await failed } catch (e) { e.kind }"), "x");
}

// The task never finishes, so only the evaluator's own flag can end the wait. Giving up also sets
// the task's flag, so that a body still at work could notice and stop.
TEST(TreeWalker, AwaitGivesUpWhenCancelledAndCancelsTheTask) {
  Module m;
  Value running = finished_task(TaskState::Running{});
  m.set("t", running);
  m.ev().cancel_token = std::make_shared<std::atomic<bool>>(true);
  Outcome o = m.run("await t");
  ASSERT_FALSE(o.is_value());
  EXPECT_EQ(o.signal().kind(), Signal::Kind::Cancelled);
  EXPECT_TRUE(running.as_task().cancel->load());
}

TEST(TreeWalker, ForReadsChannelsAndStreamsAsTheyDeliver) {
  Module m;
  auto* channel = new ChannelState;
  channel->queue = {I(1), S("two")};
  // Closed here, and the stream below marked done, before the loops run: a loop takes what is
  // queued and then waits for more unless the source has ended.
  channel->closed = true;
  m.set("ch", Value::adopt(Tag::Channel, channel));
  auto* stream = new StreamingState;
  stream->chunks = {"Hel", "lo"};
  stream->final_result = Expected<Value>(S("Hello"));
  stream->done = true;
  m.set("st", Value::adopt(Tag::StreamingResult, stream));
  EXPECT_EQ(m.text("let mut got = []\nfor x in ch { got = push(got, x) }\nfor c in st { got = push(got, c) }\n"
                   "got = push(got, \"<{st}>\")\ngot"),
            "[1, two, Hel, lo, <Hello>]");
  // Reading takes the items out. The raw pointers are still good because the module's variables
  // own both states, and the stream's final result remains for "{st}" after its chunks are gone.
  EXPECT_TRUE(channel->queue.empty());
  EXPECT_TRUE(stream->chunks.empty());
}

TEST(TreeWalker, CancelledEvaluatorRunsNoCallAndLeavesLoops) {
  Module m;
  // The function has to be defined before the flag is set, as a cancelled evaluator runs no call.
  ASSERT_TRUE(m.run("fn f() = 1").is_value());
  m.ev().cancel_token = std::make_shared<std::atomic<bool>>(true);
  // Two of these loops have no end of their own, so without a check of the flag on each pass the
  // test would hang.
  for (const char* source : {"f()", "while true { }", "loop { }", "for i in 0..10 { }"}) {
    Outcome o = m.run(source);
    ASSERT_FALSE(o.is_value()) << source;
    EXPECT_EQ(o.signal().kind(), Signal::Kind::Cancelled) << source;
  }
}

TEST(TreeWalker, NamedArgumentsReachANativeFunctionAsOneTrailingMap) {
  Module m;
  std::vector<std::string> seen;
  m.set("probe", make_native_fn(
                     "probe",
                     [&seen](Value* args, size_t argc, const EnvRef&) -> Expected<Value> {
                       seen.push_back(display_value(Value::list(std::vector<Value>(args, args + argc))));
                       return Value::null();
                     },
                     1, true));
  ASSERT_TRUE(m.run("probe(1, b: 2, a: 3, b: 4)\nprobe(1)").is_value());
  ASSERT_EQ(seen.size(), 2u);
  // For a name given twice the last value counts, so b is 4. The call without named arguments gets
  // no empty map at its end.
  EXPECT_EQ(seen[0], "[1, {a: 3, b: 4}]");
  EXPECT_EQ(seen[1], "[1]");
}

TEST(TreeWalker, CallsRestoreTheThreadsCallState) {
  Module m;
  uint64_t before = call_nesting_depth();
  // The error is raised in the sixth nested call, f(5) down to f(0), and caught outside them all,
  // so each level has to undo its count and frame on the way out by error, not just on a normal
  // return.
  EXPECT_EQ(m.text("fn f(n) = if n == 0 { error(\"x\") } else { f(n - 1) }\ntry { f(5) } catch (e) { e }"), "x");
  EXPECT_EQ(call_nesting_depth(), before);
  EXPECT_TRUE(m.ev().frames.empty());
  EXPECT_EQ(current_package_context(), nullptr);
}

// With one level of native recursion per operator this source would need 200000 of them, enough to
// overflow the stack of the thread.
TEST(TreeWalker, LongOperatorChainsDoNotRecurse) {
  Module m;
  std::string source = "1";
  for (int i = 0; i < 200000; ++i) source += " + 1";
  EXPECT_EQ(m.text(source), "200001");
}

}  // namespace
}  // namespace vemo
