// explain, fix and test --generate through the real binary against a provider on the
// loopback: the request each sends carries exactly the command's prompt, and the answer
// or the provider's refusal is printed around the command's own lines.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "../project/temp_dir.h"
#include "ai_provider/fake_provider.h"
#include "run_binary.h"
#include "support/json_text.h"

namespace vemo::test {
namespace {

const std::string kSource = "fn pick(xs, i) = xs[i]\nfn unused() = 0\nprint(\"before\")\nprint(pick([1, 2], 5))\n";
const std::string kError =
    "Runtime error: index 5 is out of bounds (len 2) (line 1, col 20)\n"
    "  Call stack (most recent first):\n"
    "    1. pick (line 4, col 7)";
const std::string kFenced = "```\n" + kSource + "\n```";

const std::string kExplainPrompt =
    "Here is an Vemo program:\n\n" + kFenced +
    "\n\nStatic analysis found: 2 top-level function(s) (pick/2, unused/0); imports: []; uses the `ai` keyword: no; "
    "dead functions: unused.\n\nExplain in plain language what this program does and how it works. Be concise and "
    "structured: a one-line summary, then the key functions and the overall flow. If there is dead or suspicious "
    "code, call it out.";
const std::string kGeneratePrompt =
    "I have an Vemo programming language file with this code:\n\n" + kFenced +
    "\n\nGenerate test cases for this code. Use the `assert` function to check conditions.\nReturn ONLY the test code "
    "in a single code block, no explanations.\nEach test should call a function or evaluate an expression and assert "
    "the result.";
const std::string kFixPrompt = "I have an Vemo programming language file with this code:\n\n" + kFenced +
                               "\n\nIt produces this error:\n\n" + kError +
                               "\n\nExplain what's wrong and show the corrected code. Be concise.";

const std::string kStructure =
    "== app.vemo ==\n\nStructure:\n  2 function(s): pick/2, unused/0\n  uses ai: no\n\nFindings:\n"
    "  - 'unused' is defined but never used\n\n";

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string prompt;
  std::string before;  // what the command prints before it asks
  std::string lead;    // what stands before the answer
};

const std::vector<Case> kCases = {
    {"explain", {"explain", "app.vemo"}, kExplainPrompt, kStructure + "Explaining with AI...\n\n", ""},
    {"test_generate", {"test", "--generate", "app.vemo"}, kGeneratePrompt, "", ""},
    {"fix", {"fix", "app.vemo"}, kFixPrompt, "before\nFound an error: " + kError + "\n\nThinking it over with AI...\n",
     "\n--- here is a fix to try ---\n\n"},
};

// The body a client sends for one prompt with no system text, members in byte order;
// `rest` holds the members after "model".
std::string expected_body(const std::string& prompt, const std::string& model, const std::string& rest = "") {
  std::string body = R"({"messages":[{"content":)";
  append_json_string(body, prompt);
  body += R"(,"role":"user"}],"model":)";
  append_json_string(body, model);
  return body + rest + "}";
}

TEST(AiCommandsLive, EachCommandSendsItsPromptOnceAndPrintsTheAnswer) {
  FakeProvider provider;
  TempDir dir;
  dir.write("app.vemo", kSource);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    provider.clear();
    BinaryRun run = run_vemo_in(dir.path(), c.args, {"VEMO_API_KEY=test-key", "VEMO_AI_BASE_URL=" + provider.base("say~fine")});
    EXPECT_EQ(run.out, c.before + c.lead + "fine\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/say~fine/chat/completions");
    EXPECT_EQ(requests[0].body, expected_body(c.prompt, "gpt-4o-mini"));
  }
  EXPECT_EQ(dir.read("app.vemo"), kSource);
}

// A refusal that is not retried: one request, the provider's words on standard error,
// and the command still succeeds.
TEST(AiCommandsLive, AProviderRefusalIsReportedAfterTheCommandsOwnLines) {
  FakeProvider provider;
  TempDir dir;
  dir.write("app.vemo", kSource);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    provider.clear();
    BinaryRun run =
        run_vemo_in(dir.path(), c.args, {"VEMO_API_KEY=test-key", "VEMO_AI_BASE_URL=" + provider.base("emptyerror")});
    EXPECT_EQ(run.out, c.before);
    EXPECT_EQ(run.err, "Couldn't reach the AI: OpenAI returned 400 Bad Request: \n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(provider.requests().size(), 1u);
  }
}

// A local server needs no key: the prompt is the same whatever the provider.
TEST(AiCommandsLive, OllamaIsConfiguredWithoutAKey) {
  FakeProvider provider;
  TempDir dir;
  dir.write("app.vemo", kSource);
  BinaryRun run = run_vemo_in(dir.path(), {"test", "--generate", "app.vemo"},
                              {"VEMO_AI_PROVIDER=ollama", "VEMO_AI_BASE_URL=" + provider.base("say~fine")});
  EXPECT_EQ(run.out, "fine\n");
  EXPECT_EQ(run.err, "");
  auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/say~fine/api/chat");
  EXPECT_EQ(requests[0].body, expected_body(kGeneratePrompt, "llama3.2", R"(,"stream":false)"));
}

}  // namespace
}  // namespace vemo::test
