// The trace of AI calls and the response cache: record texts compared whole (times
// masked), the cache's files and their matching, file modes, and the call budget across
// every path that counts.
#include "runtime/ai/ai_trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "ai_harness.h"
#include "../../project/temp_dir.h"
#include "runtime/outcome.h"

namespace vemo {
namespace {
using namespace test;

// Times and ids differ from run to run.
std::string masked(std::string text) {
  // Only the values are replaced. The keys stay, so a comparison of whole records still notices a
  // field that is missing, renamed or in another position.
  text = std::regex_replace(text, std::regex("\"ts\":\"[0-9T:.Z-]+\""), "\"ts\":\"#\"");
  text = std::regex_replace(text, std::regex("\"latency_ms\":[0-9]+"), "\"latency_ms\":#");
  return std::regex_replace(text, std::regex("\"id\":[0-9]+"), "\"id\":#");
}

// Splits a file into records and masks each one. An empty text gives no lines. Text after the last
// line feed is not returned but fails the expectation below, so a record cut short cannot go
// unnoticed.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    out.push_back(masked(text.substr(start, nl - start)));
    start = nl + 1;
  }
  EXPECT_EQ(start, text.size()) << "the last record ends in a line feed";
  return out;
}

// Uses lstat, so a symbolic link is measured itself and not its target. The mask removes the file
// type and keeps the permission bits with setuid, setgid and sticky.
mode_t mode_of(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// New files and directories get 0666 and 0777 less this mask, which a private mode
// (0600, 0700) would not give.
class ScopedUmask {
 public:
  // With mask 027 a file asked for with 0666 gets 0640, and a directory asked for with 0777 gets
  // 0750. The mask belongs to the whole process, so the former one is kept and put back at the end
  // of the scope.
  ScopedUmask() : saved_(::umask(027)) {}
  ~ScopedUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

// Directory order is unspecified, so the names are sorted before they are compared. A directory
// that cannot be opened gives an empty list and no exception.
std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Surrounding white space is dropped and the known words match in any case. Whatever is neither a
// word for on or off nor blank is taken as a path, also without the spaces around it.
TEST(AiTrace, TargetFromTheSetting) {
  struct Case {
    const char* setting;
    const char* want;  // "off", "stderr" or the path
  } cases[] = {
      {" TRUE \n", "stderr"}, {"1", "stderr"},   {"StdErr", "stderr"},          {"false", "off"},
      {"FALSE", "off"},       {"0", "off"},      {"  ", "off"},                  {"trace.jsonl", "trace.jsonl"},
      {" t.jsonl ", "t.jsonl"},
  };
  for (const Case& c : cases) {
    ScopedEnv env("VEMO_TRACE", c.setting);
    TraceTarget t = ai_trace_target();
    std::string got = std::holds_alternative<TraceOff>(t)      ? "off"
                      : std::holds_alternative<TraceStderr>(t) ? "stderr"
                                                               : std::get<TraceFile>(t).path;
    EXPECT_EQ(got, c.want) << c.setting;
  }
  // The last pass of the loop has unset the variable again, so this checks that no setting at all
  // means off.
  EXPECT_TRUE(std::holds_alternative<TraceOff>(ai_trace_target()));
}

TEST(AiTrace, StandardErrorLines) {
  ScopedEnv env("VEMO_TRACE", "stderr");
  AiTraceRecord full;
  full.id = 7;
  full.line = 3;
  full.col = 5;
  full.provider = "openai";
  full.model = "gpt";
  full.cached = true;
  full.ok = true;
  // One character over the limit of 60, so the line shows 60 and an ellipsis. The failure text
  // below does the same at 81 against 80, and the second record's prompt of exactly 60 stays
  // whole.
  full.prompt = std::string(61, 'a');
  full.latency_ms = 12;
  full.retries = 1;
  full.input_tokens = 10;
  full.output_tokens = 3;
  full.failure = std::string(81, 'f');
  // Leaves nearly everything at its defaults: the line then shows "mock" in place of provider and
  // model, and has no part for the source line or the tokens.
  AiTraceRecord failed;
  failed.id = 8;
  failed.mock = true;
  failed.prompt = std::string(60, 'p');
  AiTraceRecord first_column;
  first_column.id = 9;
  first_column.line = 1;
  first_column.col = 1;
  first_column.provider = "ollama";
  first_column.model = "llama";
  first_column.ok = true;
  // Only the input count is set. The token part needs both counts, so the expected line has none.
  first_column.input_tokens = 4;
  first_column.prompt = "q";
  testing::internal::CaptureStderr();
  ai_trace(full);
  ai_trace(failed);
  ai_trace(first_column);
  // Parts that do not apply are left out together with their separator, so the three lines differ
  // in length. The column is not printed, though two of the records carry one.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ai #7] line 3 \u00b7 openai/gpt \u00b7 12ms \u00b7 10\u21923 tok \u00b7 retries 1 \u00b7 ok (cached) \u00b7 \"" +
                std::string(60, 'a') + "\u2026\" \u00b7 " + std::string(80, 'f') + "\u2026\n" +
                "[ai #8] mock \u00b7 0ms \u00b7 retries 0 \u00b7 FAILED \u00b7 \"" + std::string(60, 'p') + "\"\n" +
                "[ai #9] line 1 \u00b7 ollama/llama \u00b7 0ms \u00b7 retries 0 \u00b7 ok \u00b7 \"q\"\n");
}

TEST(AiTrace, TextHelpers) {
  EXPECT_EQ(fnv1a64_hex("abc"), "e71fa2190541574b");
  EXPECT_EQ(fnv1a64_hex(""), "cbf29ce484222325");
  // Lengths count characters, not bytes: this text has five characters in six bytes. A limit of 2
  // keeps the accented letter whole, and a limit of 5 cuts nothing and adds no ellipsis.
  EXPECT_EQ(truncate_with_ellipsis("h\u00e9llo", 2), "h\u00e9\u2026");
  EXPECT_EQ(truncate_with_ellipsis("h\u00e9llo", 5), "h\u00e9llo");
  EXPECT_EQ(truncate_with_ellipsis("", 0), "");
  EXPECT_TRUE(std::regex_match(utc_timestamp(false), std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ")));
  EXPECT_TRUE(std::regex_match(utc_timestamp(true), std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z")));
}

// Runs ai expressions with their trace going to a file in a temporary directory. Tests start
// without a provider table, which makes the expressions answer as a mock; calling `live` switches
// to the scripted provider from that point on, so one test can cover both.
class AiFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptedProvider::reset();
    // No table to start with, whatever an earlier test of this process installed.
    replace_ai_provider_hooks_for_testing(nullptr);
    // The path is known only once the directory exists, so the variable is set here and not in an
    // initialiser. Being declared after `dir`, the member is destroyed first, and the variable is
    // unset while the directory object is still alive.
    trace_ = std::make_unique<ScopedEnv>("VEMO_TRACE", dir.path("trace.jsonl"));
  }
  void TearDown() override { replace_ai_provider_hooks_for_testing(nullptr); }
  void live() { replace_ai_provider_hooks_for_testing(&hooks_); }
  // Records come back masked; a test that needs the real ids has to read the file itself.
  std::vector<std::string> trace() { return lines_of(dir.read("trace.jsonl")); }

  TempDir dir;
  AiModule m;
  std::unique_ptr<ScopedEnv> trace_;
  const AiProviderHooks hooks_ = ScriptedProvider::hooks();
};

TEST_F(AiFiles, JsonLinesOfMockLiveAndFailedCalls) {
  ScopedUmask mask;
  EXPECT_EQ(m.text("ai[Int] \"num\""), "42");
  live();
  // "prose" is not an Int, so the typed call asks again and takes the "7". Both attempts share one
  // record: retries is 1, the tokens are those of the last attempt (20 and 2, not the sums 32 and
  // 6), and `failure` keeps the reason for the retry although `ok` is true.
  ScriptedProvider::replies.push_back(AiCompletion{12, 4, "prose"});
  ScriptedProvider::replies.push_back(AiCompletion{20, 2, "7"});
  EXPECT_EQ(m.text("\n  ai[Int] \"count\""), "7");
  ScriptedProvider::replies.push_back(error_text("HTTP 401: bad key"));
  EXPECT_EQ(m.text("ai \"x\""), "AI call failed: HTTP 401: bad key");
  const std::string schema_fail = "Response did not parse as valid JSON matching the schema";
  EXPECT_EQ(trace(),
            (std::vector<std::string>{
                "{\"cached\":false,\"col\":1,\"failure\":null,\"id\":#,\"input_tokens\":null,\"latency_ms\":#,"
                "\"line\":1,\"mock\":true,\"model\":\"-\",\"ok\":true,\"output_tokens\":null,\"prompt\":\"num\","
                "\"prompt_hash\":\"" + fnv1a64_hex("num") + "\",\"provider\":\"mock\",\"response\":\"42\","
                "\"retries\":0,\"ts\":\"#\",\"typed\":true}",
                "{\"cached\":false,\"col\":3,\"failure\":\"" + schema_fail + "\",\"id\":#,\"input_tokens\":20,"
                "\"latency_ms\":#,\"line\":2,\"mock\":false,\"model\":\"m-1\",\"ok\":true,\"output_tokens\":2,"
                "\"prompt\":\"count\",\"prompt_hash\":\"" + fnv1a64_hex("count") + "\",\"provider\":\"anthropic\","
                "\"response\":\"7\",\"retries\":1,\"ts\":\"#\",\"typed\":true}",
                "{\"cached\":false,\"col\":1,\"failure\":\"AI call failed: HTTP 401: bad key\",\"id\":#,"
                "\"input_tokens\":null,\"latency_ms\":#,\"line\":1,\"mock\":false,\"model\":\"m-1\",\"ok\":false,"
                "\"output_tokens\":null,\"prompt\":\"x\",\"prompt_hash\":\"" + fnv1a64_hex("x") + "\","
                "\"provider\":\"anthropic\",\"response\":\"\",\"retries\":0,\"ts\":\"#\",\"typed\":false}",
            }));
  // 0666 less the mask 027: the trace file is created with the ordinary mode and not a private
  // one.
  EXPECT_EQ(mode_of(dir.path("trace.jsonl")), 0640u);
}

TEST_F(AiFiles, IdsGrowAndLongTextsAreCut) {
  live();
  // The config slot now answers with an error, but completions still work. The call succeeds, and
  // only the labels in its record stay unresolved.
  ScriptedProvider::config.reset();
  std::string prompt(501, 'q');
  EXPECT_EQ(m.text("ai \"" + prompt + "\""), "answer 1");
  EXPECT_EQ(m.text("ai \"again\""), "answer 2");
  auto raw = dir.read("trace.jsonl");
  std::smatch ids;
  // Reads the raw text because `trace` masks the ids. The dot does not match a line feed, so the
  // two captures come from neighbouring records.
  ASSERT_TRUE(std::regex_search(raw, ids, std::regex("\"id\":([0-9]+).*\\n.*\"id\":([0-9]+)")));
  // Ids go on counting through the process, so only the step between them can be tested and not
  // their values.
  EXPECT_EQ(std::stoull(ids[2].str()), std::stoull(ids[1].str()) + 1);
  auto lines = trace();
  ASSERT_EQ(lines.size(), 2u);
  // The prompt is cut at 500 characters; its hash is of the whole; unresolved labels are "?".
  EXPECT_NE(lines[0].find("\"prompt\":\"" + std::string(500, 'q') + "\u2026\""), std::string::npos);
  EXPECT_NE(lines[0].find("\"prompt_hash\":\"" + fnv1a64_hex(prompt) + "\""), std::string::npos);
  EXPECT_NE(lines[0].find("\"model\":\"?\""), std::string::npos);
  EXPECT_NE(lines[0].find("\"provider\":\"?\""), std::string::npos);
}

TEST_F(AiFiles, AiCallWritesItsOwnRecord) {
  // Without a provider table `ai_call` fails where an ai expression would answer as a mock. The
  // failed call still leaves a record.
  auto r = ai_call("contract", std::nullopt, "Is it?", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "live AI providers are not compiled into this build (vemo-std feature 'net')");
  live();
  ScriptedProvider::reply("true");
  auto yes = ai_call("std.llm.chat", std::string("sys"), "Hi", std::string("small"));
  ASSERT_TRUE(yes.ok());
  EXPECT_EQ(*yes, "true");
  // The provider gets the bare prompt "Hi". The label in square brackets goes only into the trace,
  // where the hash is taken of the labelled text. The model passed by the caller, "small", is
  // recorded in place of the configured "m-1".
  EXPECT_EQ(ScriptedProvider::log, (std::vector<std::string>{"config", "complete_with_model: sys | Hi | small"}));
  EXPECT_EQ(trace(),
            (std::vector<std::string>{
                "{\"cached\":false,\"col\":0,\"failure\":\"live AI providers are not compiled into this build "
                "(vemo-std feature 'net')\",\"id\":#,\"input_tokens\":null,\"latency_ms\":#,\"line\":0,\"mock\":false,"
                "\"model\":\"mock\",\"ok\":false,\"output_tokens\":null,\"prompt\":\"[contract] Is it?\","
                "\"prompt_hash\":\"" + fnv1a64_hex("[contract] Is it?") + "\",\"provider\":\"openai\",\"response\":\"\","
                "\"retries\":0,\"ts\":\"#\",\"typed\":false}",
                "{\"cached\":false,\"col\":0,\"failure\":null,\"id\":#,\"input_tokens\":null,\"latency_ms\":#,"
                "\"line\":0,\"mock\":false,\"model\":\"small\",\"ok\":true,\"output_tokens\":null,"
                "\"prompt\":\"[std.llm.chat] Hi\",\"prompt_hash\":\"" + fnv1a64_hex("[std.llm.chat] Hi") + "\","
                "\"provider\":\"anthropic\",\"response\":\"true\",\"retries\":0,\"ts\":\"#\",\"typed\":false}",
            }));
}

// The program's own trace path is the program's to choose, a link included.
TEST_F(AiFiles, TheProgramsTraceFileIsAppendedThroughALink) {
  dir.write("elsewhere", "earlier\n");
  dir.symlink(dir.path("elsewhere"), "linked.jsonl");
  // Takes over from the fixture's setting, so the records of this test go through the link.
  ScopedEnv env("VEMO_TRACE", dir.path("linked.jsonl"));
  EXPECT_EQ(m.text("ai \"x\""), "[AI Mock] x");
  const std::vector<std::string> lines = lines_of(dir.read("elsewhere"));
  // The earlier line is still there and the record follows it, so the target was opened for
  // appending. The link itself also has to survive.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier");
  EXPECT_NE(lines[1].find("\"prompt\":\"x\""), std::string::npos) << lines[1];
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path("linked.jsonl")));
}

TEST_F(AiFiles, TheCacheAnswersARepeatedSingleCall) {
  ScopedUmask mask;
  live();
  const std::string cache = dir.path("a/b/cache");
  // The spaces around the path must be trimmed, and none of the directories a, b and cache exists
  // yet, so the first store has to create them all.
  ScopedEnv env("VEMO_AI_CACHE", " " + cache + " ");
  EXPECT_EQ(m.text("ai \"q\""), "answer 1");
  const std::string entry = ai_cache_path(cache, "anthropic", "m-1", "q");
  EXPECT_EQ(std::filesystem::path(entry).filename().string().size(), 21u);
  // `read` takes a path relative to the temporary directory, so the directory and its slash are
  // cut off the entry's absolute path.
  EXPECT_EQ(masked(dir.read(entry.substr(dir.path().size() + 1))),
            "{\"model\":\"m-1\",\"prompt\":\"q\",\"provider\":\"anthropic\",\"response\":\"answer 1\",\"ts\":\"#\",\"v\":1}");
  // Directories get 0777 less 027, the parents made on the way included; the entry gets 0666 less
  // 027.
  EXPECT_EQ(mode_of(cache), 0750u);
  EXPECT_EQ(mode_of(dir.path("a")), 0750u);
  EXPECT_EQ(mode_of(entry), 0640u);
  // The repeat is served from the file: no budget, no provider.
  EXPECT_EQ(m.text("ai \"q\""), "answer 1");
  EXPECT_EQ(ScriptedProvider::completions, 1);
  auto lines = trace();
  ASSERT_EQ(lines.size(), 2u);
  // A hit still writes a trace record, marked as cached.
  EXPECT_NE(lines[1].find("\"cached\":true,"), std::string::npos);
  // Another model is another entry.
  ScriptedProvider::config->model = "m-2";
  EXPECT_EQ(m.text("ai \"q\""), "answer 2");
  EXPECT_EQ(files_in(cache).size(), 2u);
  // Votes never read nor write it.
  EXPECT_EQ(m.text("ai 2 \"q\""), "answer 4");
  // Two completions per expression: the first vote used answers 3 and 4 although an entry for "q"
  // exists, and this one uses 5 and 6. The number of files stays at 2.
  EXPECT_EQ(m.text("ai 2 \"v\""), "answer 6");
  EXPECT_EQ(files_in(cache).size(), 2u);
  // A retry's prompt carries the feedback, so each attempt has its own entry.
  ScriptedProvider::reply("prose");
  ScriptedProvider::reply("5");
  EXPECT_EQ(m.text("ai[Int] \"n\""), "5");
  EXPECT_EQ(files_in(cache).size(), 4u);
  // Replays both attempts from their files: the stored "prose" fails again, and the prompt with
  // the feedback then finds the stored "5".
  EXPECT_EQ(m.text("ai[Int] \"n\""), "5");
  // One completion for each of the two models, four for the votes and two for the typed call make
  // 8. The repeats added none.
  EXPECT_EQ(ScriptedProvider::completions, 8);
}

// An entry counts only if it is a JSON object whose model, prompt and provider equal those of the
// call and whose response is a string. The file name alone is not enough, so each case is written
// under the right name with something wrong inside.
TEST_F(AiFiles, AnEntryThatDoesNotMatchIsAMissAndIsReplaced) {
  live();
  const std::string cache = dir.path("cache");
  ScopedEnv env("VEMO_AI_CACHE", cache);
  const std::string name = std::filesystem::path(ai_cache_path(cache, "anthropic", "m-1", "q")).filename().string();
  struct Case {
    const char* content;
  } cases[] = {
      {"{\"model\":\"m-1\",\"prompt\":\"q\",\"provider\":\"anthropic\",\"response\":5}"},
      {"{\"model\":\"m-1\",\"prompt\":\"other\",\"provider\":\"anthropic\",\"response\":\"stale\"}"},
      {"{\"model\":\"m-9\",\"prompt\":\"q\",\"provider\":\"anthropic\",\"response\":\"stale\"}"},
      {"{\"model\":\"m-1\",\"prompt\":\"q\",\"provider\":\"openai\",\"response\":\"stale\"}"},
      {"{\"model\":\"m-1\",\"prompt\":\"q\",\"response\":\"stale\"}"},
      {"[\"stale\"]"},
      {"not json"},
  };
  int n = 0;
  for (const Case& c : cases) {
    dir.write("cache/" + name, c.content);
    // A new number in the answer proves that the provider was asked. The counter goes up here and
    // is used again below, where the file must already hold the new answer.
    EXPECT_EQ(m.text("ai \"q\""), "answer " + std::to_string(++n)) << c.content;
    EXPECT_NE(dir.read("cache/" + name).find("\"response\":\"answer " + std::to_string(n) + "\""), std::string::npos);
  }
  // A matching entry with other members is a hit.
  dir.write("cache/" + name, "{\"extra\":1,\"model\":\"m-1\",\"prompt\":\"q\",\"provider\":\"anthropic\",\"response\":\"kept\"}");
  EXPECT_EQ(m.text("ai \"q\""), "kept");
  // The replacements left a single file behind, so no temporary one remains either.
  EXPECT_EQ(files_in(cache), (std::vector<std::string>{name}));
}

TEST_F(AiFiles, AnUnwritableCacheLeavesTheAnswerAlone) {
  live();
  dir.write("file", "x");
  // "file" is a regular file, so no directory can be created beneath it and the store has to fail.
  // The expression gives its answer all the same.
  ScopedEnv env("VEMO_AI_CACHE", dir.path("file/cache"));
  EXPECT_EQ(m.text("ai \"q\""), "answer 1");
  EXPECT_EQ(dir.read("file"), "x");
  // An entry path taken by a link is replaced, not written through.
  ScopedEnv env2("VEMO_AI_CACHE", dir.path("c"));
  dir.mkdir("c");
  dir.write("target", "");
  const std::string entry = ai_cache_path(dir.path("c"), "anthropic", "m-1", "q");
  // The link stands exactly where the entry belongs and leads to an empty file, which cannot
  // match, so the lookup misses and a store follows.
  dir.symlink(dir.path("target"), entry.substr(dir.path().size() + 1));
  EXPECT_EQ(m.text("ai \"q\""), "answer 2");
  // The target is still empty and the entry is no longer a link: the store put a new file in the
  // link's place and did not write through it.
  EXPECT_EQ(dir.read("target"), "");
  EXPECT_FALSE(std::filesystem::is_symlink(entry));
  EXPECT_EQ(ai_cache_lookup("anthropic", "m-1", "q"), "answer 2");
}

// Several threads store one entry at once while another reads it: every read finds one
// whole entry. Writers that shared one temporary name cut or moved each other's file
// part-way, and a read then found no entry.
TEST_F(AiFiles, WritersOfOneEntryNeverShareATemporaryFile) {
  const std::string cache = dir.path("cache");
  ScopedEnv env("VEMO_AI_CACHE", cache);
  constexpr size_t kSize = 1 << 16;
  // An entry exists before any thread starts, so the reader has no legitimate reason to find none.
  ai_cache_store("anthropic", "m-1", "q", std::string(kSize, 'a'));
  std::atomic<bool> done{false};
  std::atomic<int> misses{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([w] {
      // Each writer repeats one letter of its own, 'b' to 'e', so a mixture of two writers'
      // replies can be recognised by its content.
      const std::string reply(kSize, static_cast<char>('b' + w));
      for (int i = 0; i < 25; ++i) ai_cache_store("anthropic", "m-1", "q", reply);
    });
  }
  std::thread reader([&] {
    while (!done.load()) {
      auto hit = ai_cache_lookup("anthropic", "m-1", "q");
      // Counts a missing entry, a wrong length and a reply of more than one letter. The order
      // matters: the entry must exist before its size is read, and have its full size before its
      // first character is.
      if (!hit || hit->size() != kSize || hit->find_first_not_of((*hit)[0]) != std::string::npos) ++misses;
    }
  });
  // The writers are joined before `done` is set, so the reader keeps reading as long as anything
  // is being written.
  for (std::thread& t : writers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(misses.load(), 0);
  // Four writers with 25 stores each leave just the entry, with no temporary files beside it.
  EXPECT_EQ(files_in(cache).size(), 1u);
}

// The call budget: ai_call_budget's count is process-wide, so each test reads where it
// stands first (a refusal tells the count) and sets the limit from there.
uint64_t calls_so_far() {
  // The limit lasts only for this function and is unset on return, so the caller can set its own.
  ScopedEnv env("VEMO_AI_MAX_CALLS", "1");
  // The first check of a fresh process passes; the second is refused at the latest.
  auto r = ai_call_budget();
  // A refused check is counted as well. In a fresh process the first check makes the count 1 and
  // passes, the second makes it 2 and is refused, and 2 is returned. Later tests are refused at
  // once.
  if (r.ok()) r = ai_call_budget();
  EXPECT_FALSE(r.ok());
  // The refusal carries a map beside its text, and the count is taken from its "calls" member. If
  // there is no such value the result is 0.
  auto value = take_error_value(r.ok() ? std::string() : r.error());
  return value ? static_cast<uint64_t>(value->as_map().find("calls")->as_int()) : 0;
}

TEST_F(AiFiles, TheBudgetCountsEveryAttemptOfEveryPath) {
  uint64_t n = calls_so_far();
  // Leaves room for four calls: one for "a", two for the votes on "b" and one for the contract.
  // The expression "d" is then call n + 5 and is refused.
  ScopedEnv env("VEMO_AI_MAX_CALLS", std::to_string(n + 4));
  EXPECT_EQ(m.text("ai \"a\""), "[AI Mock] a");
  EXPECT_EQ(m.text("ai 2 \"b\""), "[AI Mock] b");
  live();
  EXPECT_TRUE(ai_call("contract", std::nullopt, "c", std::nullopt).ok());
  std::string refused = "AI call budget exceeded: " + std::to_string(n + 5) +
                        " calls made, VEMO_AI_MAX_CALLS=" + std::to_string(n + 4);
  EXPECT_EQ(m.text("ai \"d\""), refused);
  // The program can catch the refusal and read its fields. This is call n + 6 against a limit of n
  // + 4, hence the difference of 2.
  EXPECT_EQ(m.text("fn f() = try { ai \"e\" } catch (e) { [e.kind, e.calls - e.max] }\nf()"), "[budget, 2]");
  auto r = ai_call("contract", std::nullopt, "f", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("AI call budget exceeded"), std::string::npos);
  // Nothing refused reached the provider.
  EXPECT_EQ(ScriptedProvider::completions, 1);
  // A refused call leaves a failed record; ai_call leaves none.
  auto lines = trace();
  // One record for "a", one for each of the two votes, one for the contract, and one each for the
  // refused "d" and "e". The record of "d" is therefore at index 4.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_NE(lines[4].find("\"failure\":\"" + refused + "\""), std::string::npos);
  EXPECT_NE(lines[4].find("\"ok\":false"), std::string::npos);
}

// The mock's first reply does not satisfy the type, so a second attempt is needed, and with room
// for only one call it is refused as n + 2. The budget's message is the result, not the complaint
// about the type.
TEST_F(AiFiles, ATypedCallThatNeedsARetryIsStoppedByTheBudget) {
  uint64_t n = calls_so_far();
  ScopedEnv env("VEMO_AI_MAX_CALLS", std::to_string(n + 1));
  EXPECT_EQ(m.text("ai[Unknown] \"who\""),
            "AI call budget exceeded: " + std::to_string(n + 2) + " calls made, VEMO_AI_MAX_CALLS=" + std::to_string(n + 1));
  auto lines = trace();
  // Both attempts go into a single record: retries is 1 because the second was begun, and `ok` is
  // false because it was refused.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"mock\":true,\"model\":\"-\",\"ok\":false"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"retries\":1,"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace vemo
