// Sessions, images, tool calls and streams of `ai` expressions against a fake provider
// table: what reaches each slot, in which order, and what the script gets back, on both
// engines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "runtime/ai/ai_hooks.h"
#include "ai/ai_session.h"
#include "ai/ai_stream.h"
#include "ai/ai_tools.h"
#include "runtime/builtins/registry.h"
#include "runtime/streaming.h"
#include "runtime/tasks/receive.h"
#include "tree/tree_walker.h"
#include "runtime/value_text.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "support/env.h"
#include "tree_module.h"
#include "value_builders.h"
#include "driver/session.h"

namespace vemo {
namespace {
using namespace test;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

// Every `AiPaths` test runs once for each value and compares with the same expected text, so a
// difference between the engines shows as a failure of one variant.
enum class Engine { Tree, Vm };

// The result becomes the test's name suffix, so it must be unique for each engine and hold only
// characters that gtest accepts in a name.
std::string engine_name(const ::testing::TestParamInfo<Engine>& info) {
  return info.param == Engine::Tree ? "Tree" : "Vm";
}

// A global scope in which pieces of source run one after another on one engine.
class Script {
 public:
  // Just one of `vm_` and `tree_` is set up here, and `run` picks it by `engine_`. Both keep their
  // state between calls, which is why a test can declare `let s` in one piece of source and use
  // `s` in the next.
  explicit Script(Engine engine) : engine_(engine) {
    if (engine == Engine::Vm) vm_ = new_vm_session();
    else tree_.emplace();
  }

  // The value, or "error: " and the message.
  Expected<Value> run(const std::string& source) {
    if (engine_ == Engine::Vm) return run_snippet(vm_, source);
    Outcome o = tree_->run(source);
    if (o.is_value()) return o.take_value();
    // An error gives its bare message. A signal that is no error has no message to show, so the
    // next line turns it into a marker text and the caller still gets a failed result it can
    // compare.
    if (o.signal().is_error()) return error_text(o.signal().err().message);
    return error_text(o.signal().kind() == Signal::Kind::Cancelled ? "<cancelled>" : "<signal>");
  }
  std::string text(const std::string& source) {
    // Success and failure fold into one string, so a test can check either with a single matcher.
    // A failed run is recognised by the "error: " in front of its message.
    auto r = run(source);
    return r ? display_value(*r) : "error: " + r.error();
  }

 private:
  Engine engine_;
  VmSession vm_;
  // Optional, so that a tree module is built only when that engine is under test.
  std::optional<TreeModule> tree_;
};

// Holds an environment variable for one scope. The destructor removes the variable and does not
// bring back an earlier value, so two objects for the same name must not overlap: when the inner
// one ends, the outer setting is gone too.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) { (void)env_set(name_, value); }
  ~EnvVar() { (void)env_unset(name_); }

 private:
  std::string name_;
};

// One line per message, so that a conversation compares as a list of texts.
std::vector<std::string> rendered(const std::vector<ChatMessage>& messages) {
  std::vector<std::string> out;
  for (const ChatMessage& m : messages) {
    // The visitor must handle every kind of turn. The first three are matched by type, and the
    // final `else` takes what remains as a tool result, so a new kind of turn without those two
    // fields would fail to compile there.
    std::visit(
        [&](const auto& turn) {
          using T = std::decay_t<decltype(turn)>;
          if constexpr (std::is_same_v<T, ChatMessage::User>) {
            out.push_back("user: " + turn.text);
          } else if constexpr (std::is_same_v<T, ChatMessage::Assistant>) {
            out.push_back("assistant: " + turn.text);
          } else if constexpr (std::is_same_v<T, ChatMessage::AssistantToolCalls>) {
            std::string line = "calls:";
            // Nothing separates the name from the arguments, so a call of `docs` with the
            // arguments `not json` reads `c3=docsnot json` in the expectations below.
            for (const ToolCall& c : turn.calls) line += " " + c.id + "=" + c.name + c.arguments;
            out.push_back(line);
          } else {
            out.push_back("result " + turn.tool_call_id + ": " + turn.content);
          }
        },
        m.turn);
  }
  return out;
}

// A reply holds either tool calls or a final text. This helper and the next pick the kind by the
// type they pass in, which keeps the scripted replies in the tests short.
ToolChatReply calls(std::vector<ToolCall> c) { return ToolChatReply{std::move(c)}; }
ToolChatReply answer(std::string text) { return ToolChatReply{std::move(text)}; }

// The fake provider: scripted replies, and a record of every request.
struct Fake {
  // Guards the records and scripted values that the hooks use while a script runs, since a stream
  // or a task may call a hook from another thread. Tests read the records without it, once the
  // script call has returned.
  static inline std::mutex lock;
  // When false, scripts are answered by the built-in mock and not by this table, so tests then
  // expect `chats` and `images` to stay empty.
  static inline bool configured = true;
  static inline std::optional<std::string> unusable_reason;
  static inline std::vector<std::vector<std::string>> chats;  // rendered messages per call
  // Filled together with `chats`, so the same index in both describes the same request. A session
  // call leaves an empty list here.
  static inline std::vector<std::vector<std::string>> definitions;
  static inline std::deque<Expected<ToolChatReply>> replies;  // none left: the text "done"
  static inline std::vector<std::string> prompts;             // image, stream and completion prompts
  // One entry per image request, holding the images in the order they arrived.
  static inline std::vector<std::vector<AiImage>> images;
  static inline std::vector<std::string> deltas;
  // Returned only after all the deltas have been handed over, which lets a test see chunks first
  // and the failure after them.
  static inline std::optional<std::string> stream_failure;
  // Valid JSON for an Int. Tests add 1 and expect 42, which shows that the text was decoded to a
  // number.
  static inline std::string completion = "41";
  // While set, a streamed reply waits after its deltas until `release` is called.
  static inline bool hold_stream = false;
  static inline std::condition_variable released;

  // The members are static and outlive a test, so each test must start from here. Some tests also
  // call it halfway, to count requests afresh; the installed hooks are not touched by it.
  static void reset() {
    std::lock_guard guard(lock);
    configured = true;
    unusable_reason.reset();
    chats.clear();
    definitions.clear();
    replies.clear();
    prompts.clear();
    images.clear();
    deltas.clear();
    stream_failure.reset();
    completion = "41";
    hold_stream = false;
  }
  static void release() {
    {
      // The flag changes under the lock so that a waiting stream cannot miss the change between
      // testing the flag and going to sleep. The notification follows once the lock is free, so
      // the woken thread can take it at once.
      std::lock_guard guard(lock);
      hold_stream = false;
    }
    released.notify_all();
  }

  // The lambdas capture nothing and work on the static members, so a table built once at start-up
  // sees whatever the current test has set.
  static AiProviderHooks hooks() {
    AiProviderHooks h;
    h.ai_is_configured = [] { return configured; };
    h.ai_unusable_reason = [] { return unusable_reason; };
    h.ai_resolve_config = []() -> Expected<AiConfig> { return AiConfig{"http://fake", "fake-model", "", AiProvider::OpenAI}; };
    h.ai_complete = [](const std::optional<std::string>&, std::string_view prompt) -> Expected<AiCompletion> {
      std::lock_guard guard(lock);
      prompts.emplace_back(prompt);
      return AiCompletion{std::nullopt, std::nullopt, completion};
    };
    // Both session calls and tool rounds arrive here. The request is recorded before a reply is
    // chosen, so a request that is answered with an error still counts in `chats`.
    h.ai_chat_tools = [](const std::vector<ChatMessage>& messages,
                         const std::vector<std::string>& defs) -> Expected<ToolChatReply> {
      std::lock_guard guard(lock);
      chats.push_back(rendered(messages));
      definitions.push_back(defs);
      if (replies.empty()) return answer("done");
      // The reply is moved out before the pop, because `pop_front` destroys the element that
      // `front` refers to.
      Expected<ToolChatReply> next = std::move(replies.front());
      replies.pop_front();
      return next;
    };
    h.ai_complete_with_images = [](const std::optional<std::string>& system, std::string_view prompt,
                                   const std::vector<AiImage>& imgs) -> Expected<std::string> {
      // An image request must carry no system text. A mismatch is reported as a test failure from
      // inside the hook, and the call goes on.
      EXPECT_FALSE(system.has_value());
      std::lock_guard guard(lock);
      prompts.emplace_back(prompt);
      images.push_back(imgs);
      return completion;
    };
    h.ai_chat_stream = [](const std::optional<std::string>& system, std::string_view prompt,
                          const std::function<void(std::string_view)>& on_chunk) -> Expected<std::string> {
      EXPECT_FALSE(system.has_value());
      // The deltas are copied under the lock and delivered without it, so that `on_chunk`, which
      // runs the caller's code, never executes while the fake is locked.
      std::vector<std::string> out;
      {
        std::lock_guard guard(lock);
        prompts.emplace_back(prompt);
        out = deltas;
      }
      std::string whole;
      for (const std::string& d : out) {
        on_chunk(d);
        whole += d;
      }
      std::unique_lock guard(lock);
      // With `hold_stream` false this returns at once. While it is true the deltas are already
      // delivered but the result is not, which keeps the stream open for tests that need readers
      // to wait.
      released.wait(guard, [] { return !hold_stream; });
      if (stream_failure) return error_text(*stream_failure);
      return whole;
    };
    return h;
  }
};

// The fixture installs this table by its address, so it lives for the whole process and not inside
// a test.
const AiProviderHooks kFakeTable = Fake::hooks();

// Handles 1 and 2 are live images of different type and size, so a test can tell their order. Any
// other number, such as 9, counts as no live image.
std::optional<AiImage> fake_image(int64_t handle) {
  if (handle == 1) return AiImage{"image/png", "iVBO", 640, 480};
  if (handle == 2) return AiImage{"image/jpeg", "/9j/", 32, 32};
  return std::nullopt;
}

// Calls made so far in the process, read from the budget's own message.
uint64_t calls_so_far() {
  // A limit of 1 makes the budget refuse as soon as one call has been made before, and the
  // refusal's message carries the count. The limit is removed on return, so a test must call this
  // function before it sets a limit of its own.
  EnvVar budget("VEMO_AI_MAX_CALLS", "1");
  auto r = ai_call_budget();
  // Passing a limit of 1 means that this very reading was the first call.
  if (r) return 1;
  std::string msg = r.error();
  // Skips the colon and the space, then reads up to the next space: from a message with ": 17 " in
  // it, the digits "17" are cut out. The number includes this reading, since asking the budget is
  // itself a charge.
  size_t from = msg.find(": ") + 2;
  return std::stoull(msg.substr(from, msg.find(' ', from) - from));
}

class AiPaths : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    // The fake is reset before the table goes in, so that no hook can answer from the values of an
    // earlier test.
    Fake::reset();
    replace_ai_provider_hooks_for_testing(&kFakeTable);
    replace_image_hook_for_testing(fake_image);
  }
  void TearDown() override {
    // Comes first so that a stream still held, for example after an assertion ended the test
    // early, can finish and does not wait for ever.
    Fake::release();
    // The hooks are global to the process, so they are taken out again for tests that do not use
    // this fixture.
    replace_ai_provider_hooks_for_testing(nullptr);
    replace_image_hook_for_testing(nullptr);
    // Undoes the limit of one thread that the hung-tool test sets; left in place, it would hold
    // back the test that needs 70 calls at once.
    set_tool_thread_limit_for_testing(0);
  }
};

INSTANTIATE_TEST_SUITE_P(Engines, AiPaths, ::testing::Values(Engine::Tree, Engine::Vm), engine_name);

// ---- sessions -------------------------------------------------------------------

TEST_P(AiPaths, ASessionSendsItsHistoryAndKeepsEachTurn) {
  Script s(GetParam());
  Fake::replies = {answer("hello"), answer("again")};
  // The history is seeded with awkward entries: a system role, a bare number, a content that is no
  // string and a message without content.
  ASSERT_TRUE(s.run("let s = session()\n"
                    "cell_set(s, [{\"role\": \"system\", \"content\": \"be brief\"}, 5,"
                    " {\"role\": \"assistant\", \"content\": 42}, {\"role\": \"user\"}])")
                  .ok());
  EXPECT_EQ(s.text("ai \"Hi\" with s"), "hello");
  EXPECT_EQ(s.text("\"doc\" |> ai \"Sum\" with s"), "again");
  ASSERT_EQ(Fake::chats.size(), 2u);
  // The system entry goes out as a user message and 42 becomes text, while the bare 5 and the
  // message without content are left out of the request.
  EXPECT_THAT(Fake::chats[0], ElementsAre("user: be brief", "assistant: 42", "user: Hi"));
  EXPECT_THAT(Fake::chats[1], ElementsAre("user: be brief", "assistant: 42", "user: Hi", "assistant: hello",
                                          "user: Sum\n\nInput:\ndoc"));
  EXPECT_THAT(Fake::definitions[1], ElementsAre());
  // Leaving entries out concerns only what is sent. The cell itself still holds the 5 and the
  // incomplete message, with the new turns added behind them.
  EXPECT_EQ(s.text("cell_get(s)"),
            "[{content: be brief, role: system}, 5, {content: 42, role: assistant}, {role: user}, "
            "{content: Hi, role: user}, {content: hello, role: assistant}, "
            "{content: Sum\n\nInput:\ndoc, role: user}, {content: again, role: assistant}]");
}

TEST_P(AiPaths, ATypedSessionCallSendsTheSchemaButRecordsThePlainPrompt) {
  Script s(GetParam());
  // The answer comes wrapped in a code fence. Decoding must see through it, giving 41 + 1 = 42,
  // while the session keeps the raw text with its fence.
  Fake::replies = {answer("```json\n41\n```")};
  EXPECT_EQ(s.text("let s = session()\nlet n = ai[Int] \"How many?\" with s\n[n + 1, cell_get(s)]"),
            "[42, [{content: How many?, role: user}, {content: ```json\n41\n```, role: assistant}]]");
  EXPECT_THAT(Fake::chats[0],
              ElementsAre("user: How many?\n\nRespond with ONLY valid JSON. Schema: {\"type\": \"integer\"}"));
}

// A typed call whose answers never fit raises, and the session keeps the prompt with the
// last answer; one whose last attempt the provider failed keeps nothing.
TEST_P(AiPaths, ATypedSessionCallThatNeverFitsStillKeepsItsTurn) {
  Script s(GetParam());
  // One retry means two attempts for each typed call, so the four replies below split into two for
  // each call.
  EnvVar retries("VEMO_AI_MAX_RETRIES", "1");
  // The first call uses up "many" and "lots". The second gets "several", which does not fit, and
  // then the provider's error on its last attempt.
  Fake::replies = {answer("many"), answer("lots"), answer("several"),
                   Expected<ToolChatReply>(error_text("provider down"))};
  ASSERT_TRUE(s.run("let s = session()").ok());
  EXPECT_THAT(s.text("ai[Int] \"How many?\" with s"), HasSubstr("after 2 attempt(s)"));
  // One turn is kept for the two attempts, with the last answer "lots"; neither "many" nor the
  // retry's wording enters the history.
  EXPECT_EQ(s.text("cell_get(s)"), "[{content: How many?, role: user}, {content: lots, role: assistant}]");
  EXPECT_THAT(s.text("ai[Int] \"And now?\" with s"), HasSubstr("provider down"));
  EXPECT_EQ(s.text("len(cell_get(s))"), "2");
  ASSERT_EQ(Fake::chats.size(), 4u);
  // Index 2 is the first attempt of the second call. It carries the turn kept from the failed
  // first call, so a failed fit still shapes later requests.
  EXPECT_THAT(Fake::chats[2], ElementsAre("user: How many?", "assistant: lots", StartsWith("user: And now?")));
}

TEST_P(AiPaths, AFailedSessionCallLeavesTheHistoryAlone) {
  Script s(GetParam());
  // The second reply asks for a tool, which a session call offers none of, so it must end as an
  // error just like the provider's own failure.
  Fake::replies = {Expected<ToolChatReply>(error_text("provider down")), calls({{"c1", "x", "{}"}})};
  ASSERT_TRUE(s.run("let s = session()").ok());
  EXPECT_THAT(s.text("ai \"a\" with s"), HasSubstr("provider down"));
  EXPECT_THAT(s.text("ai \"b\" with s"), HasSubstr("AI session provider returned an unexpected tool call"));
  EXPECT_EQ(s.text("cell_get(s)"), "[]");
}

TEST_P(AiPaths, WithoutAProviderTheMockAnswersASession) {
  Script s(GetParam());
  Fake::configured = false;
  // In a session the mock's text comes back as it is even for `ai[Int]`; it is not decoded. The
  // turn is still recorded, hence the length 2 below.
  EXPECT_EQ(s.text("let s = session()\nai[Int] \"n\" with s"), "[AI Mock] n");
  EXPECT_EQ(s.text("len(cell_get(s))"), "2");
  EXPECT_TRUE(Fake::chats.empty());
}

// ---- images ---------------------------------------------------------------------

TEST_P(AiPaths, ImagesReachTheProviderInOperandOrderWithThePlainPrompt) {
  Script s(GetParam());
  // The operands are given as 2 then 1, the reverse of their handles, so sorting by handle would
  // show up in the checks below.
  EXPECT_EQ(s.text("let n = ai[Int] \"Count\" on [2, 1]\nn + 1"), "42");
  ASSERT_EQ(Fake::images.size(), 1u);
  ASSERT_EQ(Fake::images[0].size(), 2u);
  EXPECT_EQ(Fake::images[0][0].mime, "image/jpeg");
  EXPECT_EQ(Fake::images[0][0].data, "/9j/");
  EXPECT_EQ(Fake::images[0][1].width, 640u);
  // The call is typed, yet the prompt holds no schema text: with images, only the answer's
  // decoding depends on the type.
  EXPECT_THAT(Fake::prompts, ElementsAre("Count"));
}

TEST_P(AiPaths, WithoutAProviderTheMockNamesTheImageSizes) {
  Script s(GetParam());
  Fake::configured = false;
  EXPECT_EQ(s.text("ai \"Look\" on [1, 2]"), "[AI Mock] Look [image 640x480] [image 32x32]");
  EXPECT_EQ(s.text("ai \"Look\" on 2"), "[AI Mock] Look [image 32x32]");
  // The typed form yields the value 42 and not the mock text. It cannot come from the fake, whose
  // completion is "41" and which sees no image request here.
  EXPECT_EQ(s.text("ai[Int] \"Look\" on 1"), "42");
  EXPECT_TRUE(Fake::images.empty());
}

TEST_P(AiPaths, RefusedOperandsChargeNothing) {
  Script s(GetParam());
  // This reading is itself counted, so the later one gives `before + 1` only if none of the three
  // refused expressions was charged.
  const uint64_t before = calls_so_far();
  EXPECT_THAT(s.text("ai \"x\" on [1, \"a\"]"), HasSubstr("ai ... on: each image must be a std.image handle"));
  EXPECT_THAT(s.text("ai \"x\" on [1, 9]"),
              HasSubstr("ai ... on: 9 is not a live image (did you image.load / image.decode it?)"));
  // The operand after `with` is checked in the same way: a wrong type is refused by name, before
  // any charge.
  EXPECT_THAT(s.text("ai \"x\" with 3"), HasSubstr("ai ... with needs a session(), got int"));
  EXPECT_EQ(calls_so_far(), before + 1);  // only the reading itself counted
  EXPECT_TRUE(Fake::images.empty());
}

TEST_P(AiPaths, AnExhaustedBudgetStopsSessionsAndImagesBeforeTheProvider) {
  Script s(GetParam());
  ASSERT_TRUE(s.run("let s = session()").ok());
  // Called for its side effect: it makes sure that at least one call has been counted, so the
  // limit of 1 below is already used up even when this test runs alone. It must come before
  // `budget`, because its own setting of the variable is removed on return.
  calls_so_far();
  EnvVar budget("VEMO_AI_MAX_CALLS", "1");
  EXPECT_THAT(s.text("ai \"x\" with s"), HasSubstr("AI call budget exceeded"));
  EXPECT_THAT(s.text("ai \"x\" on 1"), HasSubstr("AI call budget exceeded"));
  // A script can catch the refusal and read the limit from the error, so `e.max` has to be the
  // configured 1.
  EXPECT_EQ(s.text("try { ai \"x\" with s } catch (e) { [e.kind, e.max] }"), "[budget, 1]");
  EXPECT_TRUE(Fake::chats.empty());
  EXPECT_TRUE(Fake::images.empty());
  EXPECT_EQ(s.text("cell_get(s)"), "[]");
}

// ---- tools ----------------------------------------------------------------------

constexpr const char* kTools =
    "@tool(\"The weather in a city\")\n"
    "fn weather(city) = \"sunny in \" + city\n"
    "@tool(\"Search the docs\")\n"
    "fn docs(query, lang) = [query, lang]\n"
    "@tool(\"Always fails\")\n"
    "fn broken(x) { error(\"kaput\") }\n";

TEST_P(AiPaths, TheModelCallsToolsRoundByRound) {
  Script s(GetParam());
  ASSERT_TRUE(s.run(kTools).ok());
  // One round with four cases: an argument the tool does not declare, a tool that does not exist,
  // arguments that are no JSON, and JSON that is no object.
  Fake::replies = {calls({{"c1", "weather", "{\"city\":\"Oslo\",\"extra\":1}"},
                          {"c2", "nope", "{}"},
                          {"c3", "docs", "not json"},
                          {"c4", "docs", "[1]"}}),
                   calls({{"c5", "broken", "{}"}}), answer("final")};
  EXPECT_EQ(s.text("ai \"Plan\" using [weather, docs, broken]"), "final");
  ASSERT_EQ(Fake::chats.size(), 3u);
  // The definitions follow the order of the `using` list. Inside each, the properties are sorted
  // by name (`lang` before `query`), while `required` keeps the order of the parameters.
  EXPECT_THAT(Fake::definitions[0],
              ElementsAre("{\"description\":\"The weather in a city\",\"name\":\"weather\",\"parameters\":"
                          "{\"properties\":{\"city\":{\"type\":\"string\"}},\"required\":[\"city\"],"
                          "\"type\":\"object\"}}",
                          "{\"description\":\"Search the docs\",\"name\":\"docs\",\"parameters\":{\"properties\":"
                          "{\"lang\":{\"type\":\"string\"},\"query\":{\"type\":\"string\"}},\"required\":"
                          "[\"query\",\"lang\"],\"type\":\"object\"}}",
                          "{\"description\":\"Always fails\",\"name\":\"broken\",\"parameters\":{\"properties\":"
                          "{\"x\":{\"type\":\"string\"}},\"required\":[\"x\"],\"type\":\"object\"}}"));
  // The definitions go out again with every round, not just with the first.
  EXPECT_EQ(Fake::definitions[2], Fake::definitions[0]);
  EXPECT_THAT(Fake::chats[0], ElementsAre("user: Plan"));
  // The undeclared `extra` is dropped, and arguments that cannot be read turn into nulls. An
  // unknown tool and a tool that raises become result texts for the model, so the loop goes on to
  // "final". Results stand in the order of the calls.
  EXPECT_THAT(Fake::chats[2],
              ElementsAre("user: Plan",
                          "calls: c1=weather{\"city\":\"Oslo\",\"extra\":1} c2=nope{} c3=docsnot json c4=docs[1]",
                          "result c1: \"sunny in Oslo\"", "result c2: error: no such tool 'nope'",
                          "result c3: [null,null]", "result c4: [null,null]", "calls: c5=broken{}",
                          "result c5: error: kaput"));
}

TEST_P(AiPaths, ATypedToolLoopAsksForJsonAndDecodesTheAnswer) {
  Script s(GetParam());
  ASSERT_TRUE(s.run(kTools).ok());
  Fake::replies = {answer("7")};
  EXPECT_EQ(s.text("(ai[Int] \"n\" using [weather]) + 1"), "8");
  // The schema sentence is worded for a loop: JSON is asked for only in the final answer, since
  // tool rounds come before it.
  EXPECT_THAT(Fake::chats[0],
              ElementsAre("user: n\n\nWhen you have the final answer, respond with ONLY valid JSON. Schema: "
                          "{\"type\": \"integer\"}"));
  // An empty list still runs the loop, with no definitions.
  EXPECT_EQ(s.text("ai \"m\" using []"), "done");
  EXPECT_THAT(Fake::definitions[1], ElementsAre());
}

TEST_P(AiPaths, TheRoundLimitEndsALoopThatNeverAnswers) {
  Script s(GetParam());
  ASSERT_TRUE(s.run(kTools).ok());
  // Zero and a text that is no number are both treated as no setting, so the default of 8 rounds
  // applies.
  for (const char* limit : {"0", "abc"}) {
    EnvVar rounds("VEMO_AI_MAX_TOOL_ROUNDS", limit);
    Fake::reset();
    // Ten replies are more than either limit. With fewer, the fake would run out and answer
    // "done", and the loop would end without reaching its limit.
    for (int i = 0; i < 10; ++i) Fake::replies.push_back(calls({{"c", "weather", "{}"}}));
    EXPECT_THAT(s.text("ai \"x\" using [weather]"), HasSubstr("ai tool loop exceeded 8 rounds without a final answer"));
    EXPECT_EQ(Fake::chats.size(), 8u);
  }
  EnvVar rounds("VEMO_AI_MAX_TOOL_ROUNDS", "2");
  Fake::reset();
  for (int i = 0; i < 10; ++i) Fake::replies.push_back(calls({{"c", "weather", "{}"}}));
  EXPECT_THAT(s.text("ai \"x\" using [weather]"), HasSubstr("ai tool loop exceeded 2 rounds without a final answer"));
  EXPECT_EQ(Fake::chats.size(), 2u);
}

TEST_P(AiPaths, EveryRoundIsChargedAgainstTheBudget) {
  Script s(GetParam());
  ASSERT_TRUE(s.run(kTools).ok());
  for (int i = 0; i < 5; ++i) Fake::replies.push_back(calls({{"c", "weather", "{}"}}));
  // The reading returns a count N that includes itself, so a limit of N + 2 leaves room for
  // exactly two more charges. The third round is refused before its request, which is why two
  // chats are recorded out of five queued replies.
  const std::string max = std::to_string(calls_so_far() + 2);
  EnvVar budget("VEMO_AI_MAX_CALLS", max.c_str());
  EXPECT_THAT(s.text("ai \"x\" using [weather]"), HasSubstr("AI call budget exceeded"));
  EXPECT_EQ(Fake::chats.size(), 2u);
}

TEST_P(AiPaths, AProviderErrorEndsTheLoop) {
  Script s(GetParam());
  ASSERT_TRUE(s.run(kTools).ok());
  // The error arrives in the second round, after a tool has already run, and must leave the
  // expression as an error and not as a result for the model.
  Fake::replies = {calls({{"c", "weather", "{}"}}), Expected<ToolChatReply>(error_text("rate limited"))};
  EXPECT_THAT(s.text("ai \"x\" using [weather]"), HasSubstr("rate limited"));
}

TEST_P(AiPaths, ToolsThatOutliveTheTimeLimitShareOneDeadline) {
  Script s(GetParam());
  ASSERT_TRUE(s.run("@tool(\"slow\")\nfn slow() { sleep(0.6)\n\"late\" }").ok());
  EnvVar timeout("VEMO_AI_TOOL_TIMEOUT_MS", "250");
  Fake::replies = {calls({{"a", "slow", "{}"}, {"b", "slow", "{}"}}), answer("ok")};
  auto start = Clock::now();
  EXPECT_EQ(s.text("ai \"x\" using [slow]"), "ok");
  // Less than the 600 ms that one call sleeps, so the round cannot have waited for either tool to
  // end. The timed-out workers keep running after this, which later tests have to allow for.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(550));
  EXPECT_THAT(Fake::chats[1], ElementsAre("user: x", "calls: a=slow{} b=slow{}",
                                          "result a: error: tool 'slow' timed out after 250ms",
                                          "result b: error: tool 'slow' timed out after 250ms"));
}

TEST_P(AiPaths, OneToolAtATimeStillCountsTheDeadlineFromTheRoundsStart) {
  Script s(GetParam());
  ASSERT_TRUE(s.run("@tool(\"nap\")\nfn nap(n) { sleep(0.3)\nn }").ok());
  EnvVar parallel("VEMO_MAX_PARALLEL", "1");
  // Each nap takes 300 ms and only one may run at a time, so the second would end at about 600 ms,
  // past 450. If its time were counted from its own start, it would have until about 750 ms and
  // would succeed.
  EnvVar timeout("VEMO_AI_TOOL_TIMEOUT_MS", "450");
  Fake::replies = {calls({{"a", "nap", "{\"n\":1}"}, {"b", "nap", "{\"n\":2}"}}), answer("ok")};
  EXPECT_EQ(s.text("ai \"x\" using [nap]"), "ok");
  // Whichever worker gets the one permit first finishes; the other cannot before the deadline.
  ASSERT_EQ(Fake::chats[1].size(), 4u);
  // Skips the prompt and the line of calls, leaving just the two results.
  std::vector<std::string> results(Fake::chats[1].begin() + 2, Fake::chats[1].end());
  EXPECT_THAT(results, ::testing::AnyOf(ElementsAre("result a: 1", "result b: error: tool 'nap' timed out after 450ms"),
                                        ElementsAre("result a: error: tool 'nap' timed out after 450ms", "result b: 2")));
}

TEST_P(AiPaths, WithoutATimeLimitEveryResultIsAwaited) {
  Script s(GetParam());
  ASSERT_TRUE(s.run("@tool(\"nap\")\nfn nap(n) { sleep(0.15)\nn }").ok());
  EnvVar parallel("VEMO_MAX_PARALLEL", "1");
  // Zero switches the limit off; it does not mean that calls expire at once.
  EnvVar timeout("VEMO_AI_TOOL_TIMEOUT_MS", "0");
  Fake::replies = {calls({{"a", "nap", "{\"n\":1}"}, {"b", "nap", "{\"n\":2}"}, {"c", "nap", "{\"n\":3}"}}),
                   answer("ok")};
  auto start = Clock::now();
  EXPECT_EQ(s.text("ai \"x\" using [nap]"), "ok");
  // Three naps of 150 ms one after another make 450 ms, so a shorter run would mean that they
  // overlapped despite the limit of one.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(450));  // one after another
  EXPECT_THAT(Fake::chats[1], ElementsAre("user: x", "calls: a=nap{\"n\":1} b=nap{\"n\":2} c=nap{\"n\":3}",
                                          "result a: 1", "result b: 2", "result c: 3"));
}

// Workers of earlier tests that timed out may still be finishing.
bool no_tool_threads_within(std::chrono::seconds limit) {
  auto until = Clock::now() + limit;
  while (live_tool_threads() > 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Reads the count once more after the loop, so the answer is false when the limit has passed and
  // some worker is still alive.
  return live_tool_threads() == 0;
}

TEST_P(AiPaths, HungToolsCannotPileUpThreads) {
  Script s(GetParam());
  // The thread counts cover the whole process, so workers left by earlier tests must be gone
  // before a limit of 1 and exact counts make sense.
  ASSERT_TRUE(no_tool_threads_within(std::chrono::seconds(5)));
  ASSERT_TRUE(s.run("@tool(\"stuck\")\nfn stuck() { sleep(1)\n1 }").ok());
  set_tool_thread_limit_for_testing(1);
  // The tool sleeps for a second and is given up after 100 ms. Its thread still holds the only
  // place when the next round comes, so the second call is refused without starting.
  EnvVar timeout("VEMO_AI_TOOL_TIMEOUT_MS", "100");
  Fake::replies = {calls({{"a", "stuck", "{}"}}), calls({{"b", "stuck", "{}"}}), answer("ok")};
  EXPECT_EQ(s.text("ai \"x\" using [stuck]"), "ok");
  EXPECT_EQ(Fake::chats[2][2], "result a: error: tool 'stuck' timed out after 100ms");
  // The list reads prompt, calls, result a, calls, result b, so the two results stand at index 2
  // and 4.
  EXPECT_EQ(Fake::chats[2][4], "result b: error: tool 'stuck' not started: 1 timed-out tool calls are still running");
  // These counts hold only while the abandoned worker still sleeps, which leaves roughly the rest
  // of its second after the time-out.
  EXPECT_EQ(live_tool_threads(), 1u);
  EXPECT_EQ(abandoned_tool_threads(), 1u);
  // The hung worker ends on its own and gives its thread back.
  EXPECT_TRUE(no_tool_threads_within(std::chrono::seconds(5)));
}

// Each call of the round waits until every other one has begun, so it answers only when
// the whole round runs at once, however many calls it holds.
TEST_P(AiPaths, EveryCallOfARoundRunsAtOnceHoweverMany) {
  Script s(GetParam());
  ASSERT_TRUE(no_tool_threads_within(std::chrono::seconds(5)));
  constexpr int kCalls = 70;
  // Every call adds 1 to the shared cell and then waits for it to reach 70. No call adds twice, so
  // each of them returns exactly 70.
  ASSERT_TRUE(s.run("let met = cell(0)\n"
                    "@tool(\"meet\")\n"
                    "fn meet() {\n"
                    "  cell_update(met, fn(n) n + 1)\n"
                    "  while cell_get(met) < " + std::to_string(kCalls) + " { sleep(0.01) }\n"
                    "  cell_get(met)\n"
                    "}")
                  .ok());
  // A call keeps its permit while it waits for the others, so the limit must be at least the
  // number of calls. With 69, the last one could not begin and the others would wait until the
  // time-out.
  EnvVar parallel("VEMO_MAX_PARALLEL", std::to_string(kCalls).c_str());
  EnvVar timeout("VEMO_AI_TOOL_TIMEOUT_MS", "2000");
  std::vector<ToolCall> round;
  std::vector<std::string> expected{"user: x", "calls:"};
  for (int i = 0; i < kCalls; ++i) {
    const std::string id = "c" + std::to_string(i);
    round.push_back({id, "meet", "{}"});
    // The second entry gathers all calls on one line, in the form that `rendered` gives them,
    // while each result gets its own entry after it.
    expected[1] += " " + id + "=meet{}";
    expected.push_back("result " + id + ": " + std::to_string(kCalls));
  }
  Fake::replies = {calls(round), answer("ok")};
  EXPECT_EQ(s.text("ai \"x\" using [meet]"), "ok");
  ASSERT_EQ(Fake::chats.size(), 2u);
  EXPECT_EQ(Fake::chats[1], expected);
}

TEST_P(AiPaths, CancellingTheTaskEndsAToolLoopThatWaits) {
  Script s(GetParam());
  ASSERT_TRUE(s.run("@tool(\"nap\")\nfn nap() { sleep(0.4)\n1 }\n"
                    "async fn ask() = ai \"x\" using [nap]")
                  .ok());
  // With no time limit on tools, only the cancellation can end the wait early.
  EnvVar timeout("VEMO_AI_TOOL_TIMEOUT_MS", "0");
  Fake::replies = {calls({{"a", "nap", "{}"}}), answer("ok")};
  auto start = Clock::now();
  EXPECT_THAT(s.text("let t = ask()\nsleep(0.1)\ncancel(t)\ntry { await t } catch (e) { e }"),
              HasSubstr("cancelled"));
  // The loop ends once the running tool reaches its next check, long before its results.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900));
  // The queued "ok" is never asked for: after the cancellation no second request goes out.
  EXPECT_EQ(Fake::chats.size(), 1u);
}

TEST_P(AiPaths, WithoutAProviderTheNamedToolsAreCalledWithThePrompt) {
  Script s(GetParam());
  Fake::configured = false;
  ASSERT_TRUE(s.run(kTools).ok());
  // With no provider, a tool is called when its name occurs in the prompt. "weather please" names
  // only `weather`, so `docs` is passed over.
  EXPECT_EQ(s.text("ai \"weather please\" using [docs, weather]"), "sunny in weather please");
  ASSERT_TRUE(s.run("@tool(\"The time\")\nfn clock(q) = \"noon\"").ok());
  // When both tools are named, the value comes from the one later in the `using` list, whatever
  // the order in the prompt; the next check swaps the list and gets the other result.
  EXPECT_EQ(s.text("ai \"clock and weather\" using [clock, weather]"), "sunny in clock and weather");
  EXPECT_EQ(s.text("ai \"clock and weather\" using [weather, clock]"), "noon");
  // The prompt is the one argument, whatever the tool declares.
  EXPECT_THAT(s.text("ai \"docs\" using [docs]"), HasSubstr("'docs' expects 2 argument(s), got 1"));
  EXPECT_EQ(s.text("ai \"no tools named\" using [docs]"), "[AI Mock] no tools named");
  // Here the tool's error reaches the script, whereas in a loop with a provider it is passed to
  // the model as a result.
  EXPECT_THAT(s.text("ai \"broken\" using [broken]"), HasSubstr("kaput"));
  EXPECT_TRUE(Fake::chats.empty());
}

// Whichever kind of call the mock answers first names the reason on standard error, and
// only that one; with no provider asked for, or one in use, nothing is written.
TEST_P(AiPaths, TheFirstCallTheMockAnswersNamesWhyTheProviderIsNotUsed) {
  const struct {
    const char* what;
    const char* source;
  } calls[] = {
      {"plain", "ai \"hi\""},
      {"typed", "ai[Int] \"n\""},
      {"votes", "ai[Int] 3 \"n\""},
      {"stream", "let st = ai \"a b\" -> stream\nfor c in st { }\nst + \"\""},
      {"session", "ai \"hi\" with session()"},
      {"images", "ai \"Look\" on 1"},
      {"tools", "@tool(\"The time\")\nfn clock(q) = \"noon\"\nai \"clock\" using [clock]"},
      {"prose contract", "@requires(\"n is small\")\nfn f(n) = n\nf(1)"},
  };
  const std::string line = "warning: Unknown AI provider 'x'. The mock provider answers instead.\n";
  // Each kind of call runs under three settings: an unusable provider, none asked for, and one in
  // use. Only the first may write the warning.
  for (const auto& call : calls) {
    SCOPED_TRACE(call.what);
    for (const auto& [configured, reason, want] :
         {std::tuple<bool, std::optional<std::string>, std::string>{false, "Unknown AI provider 'x'", line},
          {false, std::nullopt, ""},
          {true, "Unknown AI provider 'x'", ""}}) {
      Fake::configured = configured;
      Fake::unusable_reason = reason;
      // The warning is given once and then remembered, so it must be re-armed for each case;
      // otherwise only the first case could see it.
      reset_mock_warning_for_testing();
      Script s(GetParam());
      ::testing::internal::CaptureStderr();
      auto first = s.run(call.source);
      // A second call in the same case shows that the warning is not repeated: the captured text
      // must equal a single line.
      auto again = s.run("ai \"again\"");
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), want) << configured;
      // The values are checked only when the mock answers. With the fake in use, only the silence
      // on standard error matters.
      if (!configured) {
        EXPECT_TRUE(first.ok()) << first.error();
        EXPECT_TRUE(again.ok()) << again.error();
      }
    }
  }
  // Leaves the warning armed, so the last case here does not silence it for a later test.
  reset_mock_warning_for_testing();
}

// The trace records of one file, one JSON object a line.
std::vector<std::string> trace_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  // A file that cannot be opened yields an empty list, which the count check in the caller then
  // reports.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_P(AiPaths, EachPathWritesItsTraceRecords) {
  Script s(GetParam());
  // The engine's number is part of the name, so the two variants of this test do not write to the
  // same file.
  const std::string path = ::testing::TempDir() + "ai_paths_trace_" + std::to_string(static_cast<int>(GetParam())) + ".jsonl";
  // Records of several calls gather in one file, so a leftover from an earlier run has to go first
  // or the count of lines would be wrong.
  std::remove(path.c_str());
  EnvVar trace("VEMO_TRACE", path.c_str());
  ASSERT_TRUE(s.run(kTools).ok());
  Fake::configured = false;
  EXPECT_EQ(s.text("ai \"weather in Oslo\" using [docs, weather]"), "sunny in weather in Oslo");
  Fake::configured = true;
  Fake::replies = {calls({{"c1", "weather", "{}"}, {"c2", "docs", "{}"}}), answer("fine"),
                   Expected<ToolChatReply>(error_text("gone"))};
  EXPECT_EQ(s.text("ai \"Plan\" using [weather, docs]"), "fine");
  EXPECT_THAT(s.text("let s = session()\nai \"Hi\" with s"), HasSubstr("gone"));
  auto lines = trace_lines(path);
  // One record for the whole mock tool run, one for each of the two loop rounds, and one for the
  // failed session call.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], HasSubstr("\"mock\":true"));
  EXPECT_THAT(lines[0], HasSubstr("\"prompt\":\"weather in Oslo\""));
  EXPECT_THAT(lines[0], HasSubstr("\"response\":\"mock tools invoked: weather\""));
  // A round that ends in tool calls has no answer text, so its record lists the names of the tools
  // asked for.
  EXPECT_THAT(lines[1], HasSubstr("\"response\":\"tool_calls: weather, docs\""));
  EXPECT_THAT(lines[1], HasSubstr("\"mock\":false"));
  EXPECT_THAT(lines[2], HasSubstr("\"response\":\"fine\""));
  EXPECT_THAT(lines[3], HasSubstr("\"failure\":\"gone\""));
  EXPECT_THAT(lines[3], HasSubstr("\"ok\":false"));
  std::remove(path.c_str());
}

TEST(AiToolSpecs, RefuseWhatIsNoToolFunction) {
  std::vector<std::pair<std::string, Value>> tools{{"n", I(1)}};
  // The check is on the value itself, so it refuses the integer before any definition is built.
  EXPECT_EQ(ai_tool_specs(tools).error(), "ai tool 'n' must be a function");
  Script s(Engine::Tree);
  EXPECT_THAT(s.text("ai \"x\" using [missing]"), HasSubstr("ai tool 'missing' is not defined"));
  // A built-in such as `print` is defined but still refused, with a different message from that
  // for an unknown name.
  EXPECT_THAT(s.text("ai \"x\" using [print]"), HasSubstr("ai tool 'print' must be a function"));
}

TEST(AiToolSettings, ReadTheEnvironmentAtEveryUse) {
  {
    // A leading plus sign is accepted as part of the number.
    EnvVar p("VEMO_MAX_PARALLEL", "+3");
    EXPECT_EQ(ai_tool_parallel_limit(), 3u);
  }
  {
    // Zero must not mean that no tool may run: the limit falls back to some value of at least 1.
    EnvVar p("VEMO_MAX_PARALLEL", "0");
    EXPECT_GE(ai_tool_parallel_limit(), 1u);
  }
  {
    EnvVar t("VEMO_AI_TOOL_TIMEOUT_MS", "x");
    EXPECT_EQ(ai_tool_timeout_ms(), 30000u);
  }
  // The variable is unset again by now, so this reads the default, the same value that an
  // unreadable setting gives.
  EXPECT_EQ(ai_tool_timeout_ms(), 30000u);
  EXPECT_EQ(ai_tool_round_limit(), 8u);
}

// ---- streams --------------------------------------------------------------------

TEST_P(AiPaths, ALiveStreamDeliversEachDeltaAsItCame) {
  Script s(GetParam());
  // The empty piece in the middle must arrive as a chunk of its own, which gives three entries in
  // the list and not two.
  Fake::deltas = {"Hel", "", "lo"};
  EXPECT_EQ(s.text("let st = ai \"Greet\" -> stream\nlet got = cell([])\n"
                   "for c in st { cell_set(got, cell_get(got) + [c]) }\n[cell_get(got), st + \"!\"]"),
            "[[Hel, , lo], Hello!]");
  // The loop and the later `st + "!"` share one request: reading the chunks does not use up the
  // whole text, and forcing the stream does not ask again.
  EXPECT_THAT(Fake::prompts, ElementsAre("Greet"));
}

// The chunks that came before the failure are read, then the loop raises it; so does
// every later loop over the same stream, and forcing it.
TEST_P(AiPaths, ALiveStreamThatFailsRaisesInItsLoopAfterItsChunks) {
  Script s(GetParam());
  Fake::deltas = {"par", "tial"};
  Fake::stream_failure = "connection reset";
  EXPECT_EQ(s.text("let st = ai \"x\" -> stream\nlet got = cell(\"\")\n"
                   "let e = try { for c in st { cell_set(got, cell_get(got) + c) }\n\"ended\" } catch (e) { e }\n"
                   "[cell_get(got), e]"),
            "[partial, connection reset]");
  // The machine renders an uncaught error with its position.
  EXPECT_THAT(s.text("for c in st { }"), AllOf(StartsWith("error: "), HasSubstr("connection reset")));
  // Forcing the stream also raises. The text received before the failure is not passed off as a
  // result.
  EXPECT_THAT(s.text("st + \"\""), AllOf(StartsWith("error: "), HasSubstr("connection reset")));
}

TEST_P(AiPaths, OnlyReplayedStreamsAreCharged) {
  Script s(GetParam());
  Fake::deltas = {"free"};
  // Makes sure that the limit of 1 set next is already used up, so the live stream below can
  // succeed only if it is not charged.
  calls_so_far();
  EnvVar budget("VEMO_AI_MAX_CALLS", "1");
  EXPECT_EQ(s.text("let st = ai \"x\" -> stream\nst + \"\""), "free");
  Fake::configured = false;
  // The mock's answer is replayed as a stream and goes through the budget like an ordinary call;
  // the refusal appears once the value is used.
  EXPECT_THAT(s.text("let mocked = ai \"x\" -> stream\nmocked + \"\""), HasSubstr("AI call budget exceeded"));
}

TEST_P(AiPaths, ATypedStreamIsOneTypedCallReplayedInChunks) {
  Script s(GetParam());
  Fake::completion = "{\"a\": 1, \"b\": \"x y\"}";
  // The chunks are cut from the decoded value's display text, `{a: 1, b: x y}`, and not from the
  // JSON. Splitting after each space gives five pieces, and `st.a` still reads the typed field.
  EXPECT_EQ(s.text("let st = ai[{a: Int, b: String}] \"Pair\" -> stream\nlet got = cell([])\n"
                   "for c in st { cell_set(got, cell_get(got) + [c]) }\n[cell_get(got), st.a]"),
            "[[{a: , 1, , b: , x , y}], 1]");
  ASSERT_EQ(Fake::prompts.size(), 1u);
  EXPECT_THAT(Fake::prompts[0], HasSubstr("Pair\n\nRespond with ONLY valid JSON. Schema: "));
}

TEST_P(AiPaths, CancellingAReaderEndsItsWaitButNotTheStream) {
  Script s(GetParam());
  Fake::deltas = {"first "};
  // Keeps the stream open after its only delta, so that one task waits for another chunk and the
  // other for the whole result when they are cancelled.
  Fake::hold_stream = true;
  ASSERT_TRUE(s.run("let st = ai \"x\" -> stream\n"
                    "async fn read(s) {\n  for c in s { }\n  \"read all\"\n}\n"
                    "async fn force(s) = s + \"\"")
                  .ok());
  EXPECT_THAT(s.text("let t = read(st)\nlet u = force(st)\nsleep(0.05)\ncancel(t)\ncancel(u)\n"
                     "[try { await t } catch (e) { \"t cancelled\" }, try { await u } catch (e) { \"u cancelled\" }]"),
              "[t cancelled, u cancelled]");
  Fake::release();
  // The whole text is still there, although a reader that was cancelled may have taken its only
  // chunk.
  EXPECT_EQ(s.text("st + \"\""), "first ");
}

TEST(StreamingState, ChunksGoToExactlyOneReaderAndEveryReaderSeesTheEnd) {
  Value stream = new_streaming_result();
  StreamingState& state = stream.as_stream();
  std::atomic<int> taken{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      for (;;) {
        Received got = next_stream_chunk(state, nullptr);
        // Anything but an item ends the reader. Completion must wake all three, or the joins below
        // would never return.
        if (got.kind != Received::Kind::Item) break;
        taken.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 300; ++i) push_stream_chunk(state, std::to_string(i));
  complete_streaming_result(state, Value::string("whole"));
  for (auto& t : readers) t.join();
  // The sum over the three readers is exactly 300 only if no chunk is lost and none is handed out
  // twice.
  EXPECT_EQ(taken.load(), 300);
  auto forced = force_value(stream);
  ASSERT_TRUE(forced.ok());
  // The result is the value given at completion and not the chunks joined together.
  EXPECT_EQ(forced->as_string(), "whole");
  EXPECT_EQ(next_stream_chunk(state, nullptr).kind, Received::Kind::End);
}

TEST(StreamingState, ACancelledReaderFailsEvenWhenTheResultIsThere) {
  Value stream = new_streaming_result();
  complete_streaming_result(stream.as_stream(), Value::integer(1));
  // The token is set from the start, so the cancellation has to win over a result that is already
  // complete.
  CancelToken token = std::make_shared<std::atomic<bool>>(true);
  // Makes the token the current one for this scope, which is how `force_value` finds it without a
  // parameter; `next_stream_chunk` is given the token directly.
  CancelTokenGuard guard(token);
  auto forced = force_value(stream);
  ASSERT_FALSE(forced.ok());
  EXPECT_EQ(forced.error(), kCancelledText);
  EXPECT_EQ(next_stream_chunk(stream.as_stream(), token).kind, Received::Kind::Cancelled);
  (void)take_cancel_marker(forced.error());
}

TEST(StreamReplay, SplitsAtEverySpaceKeepingIt) {
  EXPECT_THAT(replay_chunks("a b"), ElementsAre("a ", "b"));
  // Every space ends a piece, so two in a row give a piece that is a single space, and a space at
  // the end leaves an empty last piece. Joined again, the pieces give the original text.
  EXPECT_THAT(replay_chunks("a  b "), ElementsAre("a ", " ", "b ", ""));
  EXPECT_THAT(replay_chunks("one"), ElementsAre("one"));
  // An empty text gives no pieces at all, not one empty piece.
  EXPECT_THAT(replay_chunks(""), ElementsAre());
}

TEST(SessionMessages, MakeAndReadBack) {
  Value m = make_session_message("assistant", "hi");
  EXPECT_EQ(display_value(m), "{content: hi, role: assistant}");
  // A role other than assistant is read as user, a content that is no string is sent as its
  // display text, and an entry that is no map is left out.
  std::vector<ChatMessage> out = session_messages({m, M({{"role", S("tool")}, {"content", L({I(1)})}}), S("x")});
  EXPECT_THAT(rendered(out), ElementsAre("assistant: hi", "user: [1]"));
}

}  // namespace
}  // namespace vemo
