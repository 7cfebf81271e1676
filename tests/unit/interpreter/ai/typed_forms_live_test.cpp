// Every form of a typed `ai` expression against a provider whose answer never fits the
// type: the same "ai" error after the configured attempts, the reason sent back with the
// retry, and a trace that says the call failed. Through both real binaries (the machine
// and the tree-walker) against the fake provider on the loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "ai_provider/fake_provider.h"
#include "unit/cli/run_binary.h"

namespace vemo {
namespace {

using test::FakeProvider;
using ::testing::HasSubstr;

struct TypedForm {
  const char* name;
  const char* setup;       // lines before the call
  const char* call;        // the expression, inside a try
  const char* answer;      // what the provider says every time, as JSON
  const char* type;        // the type the error names
  const char* reason;      // the reason it gives
  bool traced;             // images write no trace record
  const char* after = "";  // checked after the catch
  const char* told = nullptr;  // what the retry carries, when it is not the reason
};

void PrintTo(const TypedForm& f, std::ostream* os) { *os << f.name; }

enum class Engine { Vm, Tree };

class TypedFormsLive : public test::FakeProviderRows<std::tuple<TypedForm, Engine>> {};

// A JSON body's escaping of a text, as far as the reasons need it.
std::string json_escaped(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out;
}

TEST_P(TypedFormsLive, RaiseTheSameErrorAfterTheirAttempts) {
  const auto& [form, engine] = GetParam();
  const FakeProvider& provider = fake();
  provider.clear();
  const std::string tag = std::string(form.name) + (engine == Engine::Vm ? "Vm" : "Tree");
  const std::string dir = ::testing::TempDir();
  const std::string script = dir + "typed_form_" + std::to_string(::getpid()) + "_" + tag + ".vemo";
  std::ofstream(script) << "type Weather = Weather { city: String, degrees: Int }\n"
                        << form.setup << "try {\n  let got = " << form.call << "\n  print(got)\n} catch (e) {\n"
                        << "  print([e.kind, e.type, e.reason, e.attempts])\n  print(e.message)\n}\n"
                        << form.after;
  const std::string program = engine == Engine::Vm ? VEMO_BINARY : VEMO_TREE_BINARY;
  const std::vector<std::string> args =
      engine == Engine::Vm ? std::vector<std::string>{"run", script} : std::vector<std::string>{script};
  auto run = test::run_program_in(program, dir, args,
                                  {"no_proxy=127.0.0.1,localhost", "NO_PROXY=127.0.0.1,localhost",
                                   "VEMO_API_KEY=sk-test", "VEMO_AI_MAX_RETRIES=1", "VEMO_TRACE=1",
                                   "VEMO_AI_BASE_URL=" + provider.base(test::say_scenario({form.answer}, tag))});
  std::remove(script.c_str());

  const std::string reason = form.reason;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, std::string("[ai, ") + form.type + ", " + reason + ", 2]\nAI answer does not fit `" + form.type +
                         "` after 2 attempt(s): " + reason + "\n" + (*form.after ? "after\n" : ""));
  // The first attempt and one retry, which tells the model why.
  auto recorded = provider.requests();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_THAT(recorded[0].body, ::testing::Not(HasSubstr("Previous attempt failed")));
  EXPECT_THAT(recorded[1].body,
              HasSubstr("Previous attempt failed: " + json_escaped(form.told ? form.told : reason) +
                        "\\nPlease fix this and try again."));
  // The call's last trace record says it failed (a piped prompt spans lines).
  const size_t last = run.err.rfind("[ai #");
  if (!form.traced) {
    EXPECT_EQ(last, std::string::npos) << run.err;
    return;
  }
  ASSERT_NE(last, std::string::npos) << run.err;
  const std::string record = run.err.substr(last);
  EXPECT_THAT(record, HasSubstr(" · retries 1 · FAILED · "));
  EXPECT_THAT(record, HasSubstr("· AI answer does not fit `"));
}

constexpr const char* kCold = R"({"city":"Oslo","degrees":"cold"})";
constexpr const char* kColdReason = "field `degrees` of `Weather` expects Int, got string";
constexpr const char* kParse = "Response did not parse as valid JSON matching the schema";
// A 4 by 2 pixel PNG.
constexpr const char* kImage =
    "import std.image\nimport std.encoding\nlet img = image.decode(encoding.base64_decode("
    "\"iVBORw0KGgoAAAANSUhEUgAAAAQAAAACCAIAAADwyuo0AAAAEElEQVR42mP4z8AARwzIHABvqgf5aN2vpwAAAABJRU5ErkJggg==\"))\n";

INSTANTIATE_TEST_SUITE_P(
    Forms, TypedFormsLive,
    ::testing::Combine(
        ::testing::Values(
            TypedForm{"Plain", "", "ai[Weather] \"Weather in Oslo?\"", kCold, "Weather", kColdReason, true},
            TypedForm{"Piped", "", "\"Oslo\" |> ai[Weather] \"Weather?\"", kCold, "Weather", kColdReason, true},
            TypedForm{"Votes", "", "ai[Weather] 3 \"Weather in Oslo?\"", kCold, "Weather", kColdReason, true},
            TypedForm{"Streamed", "", "ai[Weather] \"Weather in Oslo?\" -> stream", kCold, "Weather", kColdReason,
                      true},
            // The session keeps the turn of a call whose answers never fit: its prompt and the last answer.
            TypedForm{"Session", "let chat = session()\n", "ai[Weather] \"Weather in Oslo?\" with chat", kCold,
                      "Weather", kColdReason, true,
                      "let turns = cell_get(chat)\n"
                      "if [len(turns), turns[0], turns[1].role, json_decode(turns[1].content).degrees] =="
                      " [2, {role: \"user\", content: \"Weather in Oslo?\"}, \"assistant\", \"cold\"] {\n"
                      "  print(\"after\")\n}\n"},
            TypedForm{"Tools", "@tool(\"The weather in a city\")\nfn weather(city) = \"cold\"\n",
                      "ai[Weather] \"Weather in Oslo?\" using [weather]", kCold, "Weather", kColdReason, true},
            TypedForm{"Images", kImage, "ai[Weather] \"Weather in this picture?\" on img", kCold, "Weather",
                      kColdReason, false},
            // No Int at all: the model hears of a failed parse.
            TypedForm{"IntGivenObject", "", "ai[Int] \"How cold?\"", R"({"degrees":-3})", "Int",
                      "the answer expects Int, got map", true, "", kParse},
            TypedForm{"IntGivenObjectStreamed", "", "ai[Int] \"How cold?\" -> stream", R"({"degrees":-3})", "Int",
                      "the answer expects Int, got map", true, "", kParse}),
        ::testing::Values(Engine::Vm, Engine::Tree)),
    [](const ::testing::TestParamInfo<std::tuple<TypedForm, Engine>>& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == Engine::Vm ? "Vm" : "Tree");
    });

}  // namespace
}  // namespace vemo
