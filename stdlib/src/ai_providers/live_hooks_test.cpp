// The provider clients against a fake provider on the loopback: the exact requests they
// send (path, headers, body byte for byte), and what they make of each kind of reply.
#include "ai_providers/live_hooks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>

#include "ai_provider/fake_provider.h"
#include "ai_provider/scoped_env.h"
#include "harness/test_certificate.h"
#include "unit/cli/run_binary.h"
#include "runtime/builtins/embedding.h"

namespace vemo {
namespace {

using test::FakeProvider;
using test::RecordedRequest;
using test::ScopedAiEnv;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Longer than the 8 bytes below which without_key leaves a key alone, so a reply that echoes this
// key must come out with "[redacted]" in its place. A shorter test key would turn the redaction
// checks below into failures.
constexpr const char* kKey = "sk-test-secret-0123456789";

// Ties the spelling put into VEMO_AI_PROVIDER to the enum value by which the tests choose the
// expected headers and bodies.
struct Provider {
  const char* name;
  AiProvider kind;
};
// The case tables below pick entries by index (0 OpenAI, 1 Anthropic, 2 Ollama), so a change of
// order here would pair their bodies and paths with the wrong provider.
constexpr Provider kProviders[] = {{"openai", AiProvider::OpenAI}, {"anthropic", AiProvider::Anthropic}, {"ollama", AiProvider::Ollama}};

// The scenario becomes part of the base address, which is how a test tells the fake server what to
// answer and why recorded paths begin with it, as in "/ok/chat/completions". Callers keep the
// returned object in a local for as long as the calls under test run.
ScopedAiEnv provider_env(const FakeProvider& fake, const char* provider, const std::string& scenario,
                         std::vector<ScopedAiEnv::Setting> more = {}) {
  // The common settings go in front and the caller's own after them. The key is set for the local
  // provider too, which gives the header check something to prove: a key is at hand and still must
  // not be sent.
  more.insert(more.begin(), {{"VEMO_AI_PROVIDER", provider}, {"VEMO_AI_BASE_URL", fake.base(scenario)},
                             {"VEMO_AI_MODEL", "test-model"}, {"VEMO_API_KEY", kKey}});
  return ScopedAiEnv(more);
}

// The provider's own headers, and never a key header for the local server.
void expect_provider_headers(const RecordedRequest& r, AiProvider p) {
  // Header names are looked up in lower case although the client writes "Authorization" with a
  // capital, so this relies on the recorded names being lower-cased.
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.headers.at("content-type"), "application/json");
  // Comparing presence with a bool checks both directions at once: the header must be there for
  // its own provider and absent for the other two. For Ollama both this line and the next expect
  // false.
  EXPECT_EQ(r.has_header("authorization"), p == AiProvider::OpenAI) << r.path;
  EXPECT_EQ(r.has_header("x-api-key"), p == AiProvider::Anthropic) << r.path;
  if (p == AiProvider::OpenAI) {
    EXPECT_EQ(r.headers.at("authorization"), std::string("Bearer ") + kKey);
  }
  if (p == AiProvider::Anthropic) {
    EXPECT_EQ(r.headers.at("x-api-key"), kKey);
    EXPECT_EQ(r.headers.at("anthropic-version"), "2023-06-01");
  }
}

// `want` is the whole text, or its beginning when it ends in "*".
void expect_text(const std::string& actual, const std::string& want, const std::string& what) {
  // The star is a marker and is cut off before the comparison. Use it where the tail comes from a
  // parser or a transport library and is not worth pinning down; a whole text that itself ends in
  // a star cannot be expressed.
  if (want.ends_with("*")) {
    EXPECT_THAT(actual, StartsWith(want.substr(0, want.size() - 1))) << what;
  } else {
    EXPECT_EQ(actual, want) << what;
  }
}

// Checks a one-shot completion byte for byte. The expected bodies list their keys in alphabetical
// order, which is how the client writes them, so a field added in another place fails here. The
// two Anthropic rows separate an empty system text, sent as "system":"", from an absent one, which
// leaves the field out.
TEST(LiveHooks, CompletionRequestsAndAnswersPerProvider) {
  FakeProvider fake;
  struct Case {
    Provider p;
    std::optional<std::string> system;
    const char* path;
    const char* body;
  } cases[] = {
      {kProviders[0], "Be brief", "/ok/chat/completions",
       R"({"messages":[{"content":"Be brief","role":"system"},{"content":"Say \"hi\" ☃","role":"user"}],"model":"test-model"})"},
      {kProviders[0], std::nullopt, "/ok/chat/completions",
       R"({"messages":[{"content":"Say \"hi\" ☃","role":"user"}],"model":"test-model"})"},
      {kProviders[1], "", "/ok/v1/messages",
       R"({"max_tokens":4096,"messages":[{"content":"Say \"hi\" ☃","role":"user"}],"model":"test-model","system":""})"},
      {kProviders[1], std::nullopt, "/ok/v1/messages",
       R"({"max_tokens":4096,"messages":[{"content":"Say \"hi\" ☃","role":"user"}],"model":"test-model"})"},
      {kProviders[2], "Be brief", "/ok/api/chat",
       R"({"messages":[{"content":"Be brief","role":"system"},{"content":"Say \"hi\" ☃","role":"user"}],"model":"test-model","stream":false})"},
  };
  for (const Case& c : cases) {
    // A trailing "//" on the base address still gives one "/" before the path.
    auto env = provider_env(fake, c.p.name, "ok//");
    // The server lives for the whole test, so its record is emptied before each case; otherwise
    // the count of one request below would include those of earlier cases.
    fake.clear();
    auto done = ai_providers::ai_complete(c.system, "Say \"hi\" ☃");
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(done->text, "Hello from fake");
    // The same two counts are expected from all three providers, though each reply format has its
    // own place for them.
    EXPECT_EQ(done->input_tokens, 12);
    EXPECT_EQ(done->output_tokens, 5);
    auto recorded = fake.requests();
    ASSERT_EQ(recorded.size(), 1u) << c.p.name;
    EXPECT_EQ(recorded[0].path, c.path);
    EXPECT_EQ(recorded[0].body, c.body);
    expect_provider_headers(recorded[0], c.p.kind);
  }
}

// The echo scenario answers with the prompt, which shows that the right prompt was sent, while the
// recorded bodies show which model was asked for.
TEST(LiveHooks, ModelOverrideAndTextSlots) {
  FakeProvider fake;
  for (const Provider& p : kProviders) {
    auto env = provider_env(fake, p.name, "echo");
    fake.clear();
    auto text = ai_providers::ai_complete_with_model(std::nullopt, "ping", std::string("other-model"));
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, "echo: ping");
    // An empty model name is still an override: complete() asks whether the optional holds a
    // value, not whether the text is empty. The request therefore carries "model":"" and does not
    // fall back to the configured test-model.
    auto empty_model = ai_providers::ai_complete_with_model(std::nullopt, "ping", std::string());
    ASSERT_TRUE(empty_model.ok());
    auto plain = ai_providers::ai_complete_text(std::nullopt, "pong");
    EXPECT_EQ(plain.value(), "echo: pong");
    auto recorded = fake.requests();
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_THAT(recorded[0].body, HasSubstr(R"("model":"other-model")"));
    EXPECT_THAT(recorded[1].body, HasSubstr(R"("model":"")"));
    EXPECT_THAT(recorded[2].body, HasSubstr(R"("model":"test-model")"));
  }
}

// Token counts that arrive as fractions are dropped rather than rounded, and dropping them must
// not cost the caller the answer itself.
TEST(LiveHooks, FloatUsageLeavesCountsAbsent) {
  FakeProvider fake;
  auto env = provider_env(fake, "openai", "floatusage");
  auto done = ai_providers::ai_complete(std::nullopt, "x");
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(done->text, "Hello from fake");
  EXPECT_FALSE(done->input_tokens.has_value());
  EXPECT_FALSE(done->output_tokens.has_value());
}

// The first two attempts fail with a retryable error and the third is answered, so the caller sees
// a plain success and the failures show up in the request count and the time taken.
TEST(LiveHooks, RetriesServerErrorsWithGrowingWaits) {
  FakeProvider fake;
  auto env = provider_env(fake, "openai", "flaky.a");
  auto start = std::chrono::steady_clock::now();
  auto done = ai_providers::ai_complete(std::nullopt, "x");
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->text, "Hello from fake");
  EXPECT_EQ(fake.requests().size(), 3u);
  // The wait after attempt n is 500 * n ms, so 500 ms after the first and 1000 ms after the second
  // make 1500 ms. This is a lower bound, as the exchanges themselves take time too.
  EXPECT_GE(waited, std::chrono::milliseconds(1500));
}

// One failing one-shot completion. `attempts` is 3 where provider_complete_request marks the
// failure as retryable and 1 where it is final; in the first case the text also gains the "after 3
// attempts" opening.
struct FailureCase {
  const char* name;
  const char* provider;
  const char* scenario;
  size_t attempts;
  std::string want;  // whole text, or a prefix when it ends in "*"
};

// One case per row: a retried row waits between its attempts.
class LiveHookFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LiveHookFailures, TextAndAttempts) {
  const FailureCase& c = GetParam();
  FakeProvider fake;
  auto env = provider_env(fake, c.provider, c.scenario);
  auto done = ai_providers::ai_complete(std::nullopt, "x");
  ASSERT_FALSE(done.ok());
  expect_text(done.error(), c.want, c.scenario);
  // Checked apart from the wanted text because rows that end in a star compare the beginning
  // alone, and a key in the remainder would otherwise go unnoticed.
  EXPECT_EQ(done.error().find(kKey), std::string::npos);
  auto recorded = fake.requests();
  EXPECT_EQ(recorded.size(), c.attempts);
  // Each attempt must have gone to the loopback server itself. This matters most for the redirect
  // row, where following the reply would have taken the key to another host.
  for (const RecordedRequest& r : recorded) EXPECT_THAT(r.headers.at("host"), StartsWith("127.0.0.1:"));
}

// The body is parsed before the status is looked at, and an unreadable body is retryable. So the
// HTML 404 page is tried three times and reported as a read error, while a 401 with a JSON body is
// final after one. "slow down (3)" shows that the message of the last attempt is the one kept. A
// reply with status 200 but no text is final as well, since asking again is reserved for transport
// errors, unreadable bodies, 429 and 5xx.
INSTANTIATE_TEST_SUITE_P(
    Rows, LiveHookFailures,
    ::testing::Values(
        FailureCase{"RateLimitedOpenAI", "openai", "ratelimit.o", 3,
                    "AI request failed after 3 attempts: OpenAI returned 429 Too Many Requests: slow down (3)"},
        FailureCase{"RateLimitedOllama", "ollama", "ratelimit.l", 3,
                    "AI request failed after 3 attempts: Ollama returned 429 Too Many Requests: slow down (3)"},
        FailureCase{"UnauthorizedOpenAI", "openai", "unauthorized", 1,
                    "OpenAI returned 401 Unauthorized: Incorrect API key provided: [redacted]"},
        FailureCase{"UnauthorizedAnthropic", "anthropic", "unauthorized", 1,
                    "Anthropic returned 401 Unauthorized: Incorrect API key provided: [redacted]"},
        FailureCase{"HtmlNotFound", "openai", "html404", 3,
                    "AI request failed after 3 attempts: couldn't read response: *"},
        FailureCase{"EmptyError", "anthropic", "emptyerror", 1, "Anthropic returned 400 Bad Request: "},
        FailureCase{"NullText", "openai", "nulltext", 1,
                    R"(Unexpected OpenAI response shape: {"choices":[{"index":0,"message":{"content":null,"role":"assistant"}}],"id":"c1","object":"chat.completion","usage":{"completion_tokens":5,"prompt_tokens":12}})"},
        // A redirect is not followed: the key stays with the origin it was meant for.
        FailureCase{"RedirectNotFollowed", "openai", "redirect", 3,
                    "AI request failed after 3 attempts: couldn't read response: *"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Each entry point resolves its configuration before it builds a request, so a refusal must leave
// the server's record empty. One server serves both blocks, and the check at the end covers them
// together.
TEST(LiveHooks, RefusesBeforeAnyRequest) {
  FakeProvider fake;
  {
    // An address but no key. The one-shot and image calls refuse with the long text, which names
    // the command-line option, while the stream and tool calls use the short one; the two are
    // separate messages and are checked as such.
    ScopedAiEnv env({{"VEMO_AI_BASE_URL", fake.base("ok")}});
    const std::string long_text = "No API key configured. Set VEMO_API_KEY (or use --key / VEMO_AI_PROVIDER=ollama).";
    const std::string short_text = "No API key configured. Set VEMO_API_KEY.";
    EXPECT_EQ(ai_providers::ai_complete(std::nullopt, "x").error(), long_text);
    EXPECT_EQ(ai_providers::ai_complete_text(std::nullopt, "x").error(), long_text);
    EXPECT_EQ(ai_providers::ai_complete_with_model(std::nullopt, "x", std::nullopt).error(), long_text);
    EXPECT_EQ(ai_providers::ai_complete_with_images(std::nullopt, "x", {}).error(), long_text);
    EXPECT_EQ(ai_providers::ai_chat_stream(std::nullopt, "x", [](std::string_view) {}).error(), short_text);
    EXPECT_EQ(ai_providers::ai_chat_tools({}, {}).error(), short_text);
  }
  {
    // A key is present, so this refusal comes from resolving the configuration and not from the
    // usability rule after it. That is why all four calls share one wording here, unlike in the
    // block above.
    ScopedAiEnv env({{"VEMO_AI_PROVIDER", "gpt"}, {"VEMO_API_KEY", kKey}, {"VEMO_AI_BASE_URL", fake.base("ok")}});
    const std::string unknown = "Unknown AI provider 'gpt' (expected openai, anthropic, or ollama)";
    EXPECT_EQ(ai_providers::ai_complete(std::nullopt, "x").error(), unknown);
    EXPECT_EQ(ai_providers::ai_chat_stream(std::nullopt, "x", [](std::string_view) {}).error(), unknown);
    EXPECT_EQ(ai_providers::ai_chat_tools({}, {}).error(), unknown);
    EXPECT_EQ(ai_providers::ai_complete_with_images(std::nullopt, "x", {}).error(), unknown);
    // No usable configuration: the embedding is computed locally, without an error.
    EXPECT_EQ(ai_providers::ai_embed("abc").value(), local_text_embedding("abc"));
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST(LiveHooks, SendFailuresAreRetriedThenReported) {
  // A port nobody listens on: take one from the kernel and let it go again.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0, which asks the kernel to pick a free one at bind; getsockname then
  // reads back which port it chose.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(fd);
  // sin_port is kept in network byte order, so it must be converted before it is written into the
  // address as a decimal number.
  std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  ScopedAiEnv env({{"VEMO_API_KEY", kKey}, {"VEMO_AI_BASE_URL", base}});
  // This first call is the one that retries, so it takes at least 1.5 s of waiting. The calls
  // after it give up at the first failure, and each opens its message with the words of its own
  // FailureWords entry.
  EXPECT_THAT(ai_providers::ai_complete(std::nullopt, "x").error(), StartsWith("AI request failed after 3 attempts: request failed: "));
  EXPECT_THAT(ai_providers::ai_chat_stream(std::nullopt, "x", [](std::string_view) {}).error(), StartsWith("stream request failed: "));
  EXPECT_THAT(ai_providers::ai_chat_tools({}, {}).error(), StartsWith("tool request failed: "));
  EXPECT_THAT(ai_providers::ai_embed("x").error(), StartsWith("Embedding request failed: "));
  EXPECT_THAT(ai_providers::ai_complete_with_images(std::nullopt, "x", {}).error(), StartsWith("request failed: "));
}

// The providers trust what SSL_CERT_FILE names, as every HTTPS client of the system does.
TEST(LiveHooks, HttpsTrustsTheCertificatesOfSslCertFile) {
  // The process id keeps test processes that run at the same time out of each other's directory,
  // which is removed as a whole at the end.
  const std::string dir = ::testing::TempDir() + "vemo_ai_tls_" + std::to_string(::getpid()) + "/";
  ASSERT_TRUE(test::make_test_certificate(dir, "c", "IP:127.0.0.1"));
  // Issued for the same address as the first certificate, so the second block below can fail for
  // one reason alone: the server's certificate is not the one that is trusted.
  ASSERT_TRUE(test::make_test_certificate(dir, "other", "IP:127.0.0.1"));
  FakeProvider fake(dir + "c.pem", dir + "c.key");
  {
    auto env = provider_env(fake, "openai", "ok", {{"SSL_CERT_FILE", dir + "c.pem"}});
    // The image call is used because it makes a single request. A retried completion would wait
    // between attempts and put the "after 3 attempts" opening before the message compared in the
    // next block.
    EXPECT_TRUE(ai_providers::ai_complete_with_images(std::nullopt, "x", {}).ok());
  }
  {
    auto env = provider_env(fake, "openai", "ok", {{"SSL_CERT_FILE", dir + "other.pem"}});
    // A failed certificate check happens before a reply is read, so it is worded as a failed
    // request and not as a failed read.
    EXPECT_THAT(ai_providers::ai_complete_with_images(std::nullopt, "x", {}).error(), StartsWith("request failed: SSL certificate"));
  }
  (void)std::system(("rm -rf '" + dir + "'").c_str());
}

// The same oversized body meets two limits. A collected reply is refused above 16 MiB in total; a
// stream is refused sooner, once a single unfinished line passes 8 MiB, because StreamReply::body
// then returns a Fail verdict.
TEST(LiveHooks, ARepliesAboveTheLimitIsRefused) {
  FakeProvider fake;
  auto env = provider_env(fake, "ollama", "huge");
  auto done = ai_providers::ai_complete_with_images(std::nullopt, "x", {});
  EXPECT_EQ(done.error(), "couldn't read response: the reply is larger than 16 MiB");
  std::string seen;
  auto streamed = ai_providers::ai_chat_stream(std::nullopt, "x", [&](std::string_view d) { seen += d; });
  EXPECT_EQ(streamed.error(), "stream read failed: a line of the stream is longer than 8 MiB");
  // The line that was too long must not reach the callback in part either.
  EXPECT_TRUE(seen.empty());
}

// The expected pieces must arrive as the provider divided them, in order and with their multi-byte
// characters whole, however the bytes were cut in transit. An empty delta counts as a delta: the
// callback is called with an empty text, which is why "" appears in two of the lists.
TEST(LiveHooks, StreamsDeliverEveryDeltaWhateverTheCuts) {
  FakeProvider fake;
  struct Case {
    Provider p;
    const char* body;
    std::vector<std::string> deltas;
  } cases[] = {
      {kProviders[0],
       R"({"messages":[{"content":"S","role":"system"},{"content":"P","role":"user"}],"model":"test-model","stream":true})",
       {"Hé", "llo ", "wörld ", "🌍", "", "!"}},
      {kProviders[1],
       R"({"max_tokens":4096,"messages":[{"content":"P","role":"user"}],"model":"test-model","stream":true,"system":"S"})",
       {"Hé", "llo ", "wörld ", "🌍", ""}},
      {kProviders[2],
       R"({"messages":[{"content":"S","role":"system"},{"content":"P","role":"user"}],"model":"test-model","stream":true})",
       {"Hé", "llo ", "wörld ", "🌍"}},
  };
  for (const Case& c : cases) {
    auto env = provider_env(fake, c.p.name, "split");
    fake.clear();
    std::vector<std::string> seen;
    // Each piece is copied into a string, because the view handed to the callback is good for that
    // one call.
    auto full = ai_providers::ai_chat_stream(std::string("S"), "P", [&](std::string_view d) { seen.emplace_back(d); });
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(seen, c.deltas) << c.p.name;
    std::string joined;
    for (const std::string& d : seen) joined += d;
    // The return value must be the deltas joined, so a caller may use the callback, the result or
    // both and see the same text.
    EXPECT_EQ(*full, joined);
    auto recorded = fake.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].body, c.body);
    expect_provider_headers(recorded[0], c.p.kind);
  }
}

// A provider that ignores "stream" answers with the whole reply as one JSON document: it
// is read as a one-shot reply and delivered as one piece, or fails as one would.
TEST(LiveHooks, AWholeAnswerToAStreamIsDeliveredAsOnePiece) {
  // No line of such a body has the form of a delta, so StreamReply keeps the bytes whole and
  // provider_stream_request parses them once the transfer is over. The callback then runs exactly
  // once, with the full text.
  FakeProvider fake;
  for (const Provider& p : kProviders) {
    auto env = provider_env(fake, p.name, "unstreamed");
    std::vector<std::string> seen;
    auto full = ai_providers::ai_chat_stream(std::nullopt, "P", [&](std::string_view d) { seen.emplace_back(d); });
    ASSERT_TRUE(full.ok()) << p.name << ": " << full.error();
    EXPECT_EQ(*full, "Hello from fake") << p.name;
    EXPECT_EQ(seen, std::vector<std::string>{"Hello from fake"}) << p.name;
  }
  // A single JSON document whose text is null. The shape error must match the one-shot wording,
  // without an "after 3 attempts" opening, and the callback must not run, so a caller is not left
  // with an empty piece before the failure.
  auto env = provider_env(fake, "openai", "unstreamednull");
  bool called = false;
  auto full = ai_providers::ai_chat_stream(std::nullopt, "P", [&](std::string_view) { called = true; });
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error(), "Unexpected OpenAI response shape: "
                          R"({"choices":[{"index":0,"message":{"content":null,"role":"assistant"}}],"id":"c1",)"
                          R"("object":"chat.completion","usage":{"completion_tokens":5,"prompt_tokens":12}})");
  EXPECT_FALSE(called);
}

// A body that is neither a stream nor one JSON document is refused in the words of the
// one-shot call that gets the same reply; a stream whose lines carry no delta is the
// empty answer.
TEST(LiveHooks, AStreamWithoutAStreamOrAnAnswerFailsAsAOneShotCallWould) {
  // What separates the rows is the `streamed` flag in provider_stream_request. In "nodelta" a line
  // had the form of a stream, so the missing text is accepted as an empty answer; in the other two
  // no line had it, so the error from parse_reply is returned.
  FakeProvider fake;
  struct Row {
    const char* scenario;
    std::optional<std::string> error;  // none: the empty answer
  };
  const Row rows[] = {{"emptybody", "couldn't read response: the reply body is empty"},
                      {"notjson", "couldn't read response: the reply is not JSON (error at byte 1)"},
                      {"nodelta", std::nullopt}};
  for (const Provider& p : kProviders) {
    for (const Row& row : rows) {
      const std::string what = std::string(p.name) + " " + row.scenario;
      auto env = provider_env(fake, p.name, row.scenario);
      bool called = false;
      auto streamed = ai_providers::ai_chat_stream(std::nullopt, "P", [&](std::string_view) { called = true; });
      EXPECT_FALSE(called) << what;
      if (!row.error) {
        ASSERT_TRUE(streamed.ok()) << what << ": " << streamed.error();
        EXPECT_EQ(*streamed, "") << what;
        continue;
      }
      ASSERT_FALSE(streamed.ok()) << what << ": " << *streamed;
      EXPECT_EQ(streamed.error(), *row.error) << what;
      // The one-shot side is taken from the image call, which is not retried. ai_complete would
      // wrap the same reason in its "after 3 attempts" text, and the two could not be compared
      // directly.
      EXPECT_EQ(ai_providers::ai_complete_with_images(std::nullopt, "P", {}).error(), *row.error) << what;
    }
  }
}

TEST(LiveHooks, AStreamDeliversItsFirstDeltaBeforeTheRestIsSent) {
  FakeProvider fake;
  auto env = provider_env(fake, "openai", "slow");
  auto start = std::chrono::steady_clock::now();
  // Stays zero until the first delta arrives. The callback writes it on the first call alone, so
  // later pieces do not move it.
  std::chrono::steady_clock::duration first{};
  size_t calls = 0;
  auto full = ai_providers::ai_chat_stream(std::nullopt, "P", [&](std::string_view) {
    if (calls++ == 0) first = std::chrono::steady_clock::now() - start;
  });
  // Taken once the stream has ended. If deltas were held back until the whole body was in, the
  // first one would arrive at about this moment and the difference below would be near zero; one
  // second leaves room under the server's pause of 1.5 s.
  auto total = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(*full, "Héllo wörld 🌍!");
  // The server waits 1.5 s after the first line.
  EXPECT_GE(total - first, std::chrono::milliseconds(1000));
}

// A streamed request reports a failed status with the raw start of the body, where the one-shot
// calls pick the message out of the JSON. The body can therefore be cut off or malformed and still
// be shown.
TEST(LiveHooks, AFailedStreamShowsTheStartOfItsBody) {
  FakeProvider fake;
  auto env = provider_env(fake, "anthropic", "stream401");
  bool called = false;
  auto full = ai_providers::ai_chat_stream(std::nullopt, "P", [&](std::string_view) { called = true; });
  ASSERT_FALSE(full.ok());
  // The part before the x's is 31 characters long, so the 200 that are shown end after 169 x's,
  // and "..." marks the cut. The callback must not see this text, as it is an error and not an
  // answer.
  std::string body = R"({"error": {"message": "bad key )" + std::string(300, 'x');
  EXPECT_EQ(full.error(), "Anthropic returned 401 Unauthorized: " + body.substr(0, 200) + "...");
  EXPECT_FALSE(called);
}

// A number no double holds, in the answer or in a usage count, makes the reply as
// unreadable as one that is not JSON, whichever client reads it.
TEST(LiveHooks, ANumberOutOfRangeIsAnUnreadableReply) {
  // The reason is the same in each client, while the opening before it tells which kind of request
  // failed.
  FakeProvider fake;
  const std::string why = "the reply holds a number out of range";
  {
    auto env = provider_env(fake, "anthropic", "overflowusage");
    EXPECT_EQ(ai_providers::ai_complete(std::nullopt, "x").error(),
              "AI request failed after 3 attempts: couldn't read response: " + why);
    // An unreadable reply is retryable for ai_complete, even though the same body comes back each
    // time, so three requests are made before the error is returned.
    EXPECT_EQ(fake.requests().size(), 3u);
  }
  {
    auto env = provider_env(fake, "ollama", "overflow");
    EXPECT_EQ(ai_providers::ai_complete_with_images(std::nullopt, "x", {}).error(), "couldn't read response: " + why);
    EXPECT_EQ(ai_providers::ai_chat_tools({{ChatMessage::User{"x"}}}, {}).error(), "couldn't read tool response: " + why);
    EXPECT_EQ(ai_providers::ai_embed("x").error(), "Couldn't read embedding response: " + why);
  }
  {
    auto env = provider_env(fake, "openai", "overflowusage");
    // The embedding client reads its reply with the same parser, so a number that does not fit
    // fails the whole reply here too, wherever in the document it stands.
    EXPECT_EQ(ai_providers::ai_embed("x").error(), "Couldn't read embedding response: " + why);
  }
}

// Plays a full tool conversation: the question, the model's calls, their results, then the final
// text. The client keeps no state between rounds, so the second request has to carry everything
// said so far, and its body is where the three message formats are compared.
TEST(LiveHooks, ToolRoundsPerProvider) {
  FakeProvider fake;
  // The definition is given in one neutral form. OpenAI and Ollama receive it wrapped in a
  // "function" object; for Anthropic "parameters" is sent as "input_schema" and there is no
  // wrapper.
  const std::vector<std::string> tools = {R"({"description":"Weather","name":"weather","parameters":{"type":"object"}})"};
  for (const Provider& p : kProviders) {
    auto env = provider_env(fake, p.name, "tools/");
    fake.clear();
    std::vector<ChatMessage> messages = {{ChatMessage::User{"Weather in Oslo?"}}};
    auto first = ai_providers::ai_chat_tools(messages, tools);
    ASSERT_TRUE(first.ok()) << first.error();
    // The reply holds either calls or a text. std::get throws when it holds the other one, which
    // fails the test at this point.
    auto calls = std::get<std::vector<ToolCall>>(first->reply);
    ASSERT_EQ(calls.size(), 2u) << p.name;
    EXPECT_EQ(calls[0].name, "weather");
    EXPECT_EQ(calls[0].arguments, R"({"city":"Oslo"})");
    messages.push_back({ChatMessage::AssistantToolCalls{calls}});
    // Each result names the call it answers by id, and the results follow the order of the calls.
    // The name in the text makes a mix-up visible in the recorded body.
    for (const ToolCall& call : calls) messages.push_back({ChatMessage::ToolResult{call.id, "result of " + call.name}});
    auto second = ai_providers::ai_chat_tools(messages, tools);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(std::get<std::string>(second->reply), "done");

    auto recorded = fake.requests();
    ASSERT_EQ(recorded.size(), 2u);
    for (const RecordedRequest& r : recorded) expect_provider_headers(r, p.kind);
    switch (p.kind) {
      case AiProvider::OpenAI:
        // In this format the arguments travel as a string that itself holds JSON, hence the
        // escaped quotes, and a message that only makes calls has null as its content.
        EXPECT_EQ(calls[0].id, "call_a");
        EXPECT_EQ(recorded[0].path, "/tools/chat/completions");
        EXPECT_EQ(recorded[1].body,
                  R"({"messages":[{"content":"Weather in Oslo?","role":"user"},{"content":null,"role":"assistant","tool_calls":[)"
                  R"({"function":{"arguments":"{\"city\":\"Oslo\"}","name":"weather"},"id":"call_a","type":"function"},)"
                  R"({"function":{"arguments":"{}","name":"clock"},"id":"call_b","type":"function"}]},)"
                  R"({"content":"result of weather","role":"tool","tool_call_id":"call_a"},)"
                  R"({"content":"result of clock","role":"tool","tool_call_id":"call_b"}],"model":"test-model","tools":[)"
                  R"({"function":{"description":"Weather","name":"weather","parameters":{"type":"object"}},"type":"function"}]})");
        break;
      case AiProvider::Anthropic:
        // Here the arguments are a plain object under "input". Each result becomes a user message
        // of its own, tied to its call by "tool_use_id".
        EXPECT_EQ(calls[0].id, "tu_1");
        EXPECT_EQ(recorded[0].path, "/tools/v1/messages");
        EXPECT_EQ(recorded[1].body,
                  R"({"max_tokens":4096,"messages":[{"content":"Weather in Oslo?","role":"user"},{"content":[)"
                  R"({"id":"tu_1","input":{"city":"Oslo"},"name":"weather","type":"tool_use"},)"
                  R"({"id":"tu_2","input":{},"name":"clock","type":"tool_use"}],"role":"assistant"},)"
                  R"({"content":[{"content":"result of weather","tool_use_id":"tu_1","type":"tool_result"}],"role":"user"},)"
                  R"({"content":[{"content":"result of clock","tool_use_id":"tu_2","type":"tool_result"}],"role":"user"}],)"
                  R"("model":"test-model","tools":[{"description":"Weather","input_schema":{"type":"object"},"name":"weather"}]})");
        break;
      case AiProvider::Ollama:
        // The ids count up from zero in the order of the calls. They do not appear in the request
        // body below, so for this provider the order of the results is what ties them to their
        // calls.
        EXPECT_EQ(calls[0].id, "call_0");
        EXPECT_EQ(calls[1].id, "call_1");
        EXPECT_EQ(recorded[0].path, "/tools/api/chat");
        EXPECT_EQ(recorded[1].body,
                  R"({"messages":[{"content":"Weather in Oslo?","role":"user"},{"content":"","role":"assistant","tool_calls":[)"
                  R"({"function":{"arguments":{"city":"Oslo"},"name":"weather"}},{"function":{"arguments":{},"name":"clock"}}]},)"
                  R"({"content":"result of weather","role":"tool"},{"content":"result of clock","role":"tool"}],)"
                  R"("model":"test-model","stream":false,"tools":[{"function":{"description":"Weather","name":"weather",)"
                  R"("parameters":{"type":"object"}},"type":"function"}]})");
        break;
    }
  }
}

// A tool round is sent once, whatever the failure. The 503 in the first row would be tried again
// by ai_complete; here it is returned at once, without the "after 3 attempts" opening.
TEST(LiveHooks, ToolFailuresAreNeverRetried) {
  FakeProvider fake;
  struct Case {
    const char* provider;
    const char* scenario;
    std::string want;
  } cases[] = {
      {"openai", "flaky.t", "OpenAI returned 503 Service Unavailable: overloaded, try again"},
      {"ollama", "html404", "couldn't read tool response: *"},
      {"anthropic", "unauthorized", "Anthropic returned 401 Unauthorized: Incorrect API key provided: [redacted]"},
  };
  for (const Case& c : cases) {
    auto env = provider_env(fake, c.provider, c.scenario);
    fake.clear();
    auto reply = ai_providers::ai_chat_tools({{ChatMessage::User{"q"}}}, {});
    ASSERT_FALSE(reply.ok());
    expect_text(reply.error(), c.want, c.scenario);
    EXPECT_EQ(fake.requests().size(), 1u) << c.scenario;
  }
}

// The providers place the same input differently: OpenAI puts the text before the images,
// Anthropic puts it after them, and Ollama keeps the images in a list beside the text. Within each
// body the images must stay in the order given.
TEST(LiveHooks, ImagesKeepTheirOrderInEveryBody) {
  FakeProvider fake;
  // The data is already base64 and is passed on as it stands. The two numbers in each entry do not
  // show up in the bodies below.
  const std::vector<AiImage> images = {{"image/png", "QUFB", 1, 1}, {"image/jpeg", "QkJC", 2, 2}};
  struct Case {
    Provider p;
    const char* body;
  } cases[] = {
      {kProviders[0],
       R"({"messages":[{"content":"S","role":"system"},{"content":[{"text":"What?","type":"text"},)"
       R"({"image_url":{"url":"data:image/png;base64,QUFB"},"type":"image_url"},)"
       R"({"image_url":{"url":"data:image/jpeg;base64,QkJC"},"type":"image_url"}],"role":"user"}],"model":"test-model"})"},
      {kProviders[1],
       R"({"max_tokens":4096,"messages":[{"content":[{"source":{"data":"QUFB","media_type":"image/png","type":"base64"},"type":"image"},)"
       R"({"source":{"data":"QkJC","media_type":"image/jpeg","type":"base64"},"type":"image"},)"
       R"({"text":"What?","type":"text"}],"role":"user"}],"model":"test-model","system":"S"})"},
      {kProviders[2],
       R"({"messages":[{"content":"S","role":"system"},{"content":"What?","images":["QUFB","QkJC"],"role":"user"}],)"
       R"("model":"test-model","stream":false})"},
  };
  for (const Case& c : cases) {
    auto env = provider_env(fake, c.p.name, "ok/");
    fake.clear();
    auto text = ai_providers::ai_complete_with_images(std::string("S"), "What?", images);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, "Hello from fake");
    auto recorded = fake.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].body, c.body);
    expect_provider_headers(recorded[0], c.p.kind);
  }
  {
    // With no images the request still has the image form, so an empty "images" list is sent
    // rather than none.
    auto env = provider_env(fake, "ollama", "ok");
    fake.clear();
    ASSERT_TRUE(ai_providers::ai_complete_with_images(std::nullopt, "Q", {}).ok());
    EXPECT_EQ(fake.requests().at(0).body,
              R"({"messages":[{"content":"Q","images":[],"role":"user"}],"model":"test-model","stream":false})");
  }
  {
    // A 503 is final for an image request: one request is recorded and the provider's message is
    // returned without the retry opening.
    auto env = provider_env(fake, "anthropic", "flaky.i");
    fake.clear();
    EXPECT_EQ(ai_providers::ai_complete_with_images(std::nullopt, "Q", images).error(),
              "Anthropic returned 503 Service Unavailable: overloaded, try again");
    EXPECT_EQ(fake.requests().size(), 1u);
  }
  {
    // The image call asks reply_text for the answer and words a missing one itself, where
    // ai_complete would report an unexpected response shape together with the reply.
    auto env = provider_env(fake, "anthropic", "nulltext");
    EXPECT_EQ(ai_providers::ai_complete_with_images(std::nullopt, "Q", images).error(), "vision response had no text content");
  }
}

TEST(LiveHooks, EmbeddingsPerProvider) {
  FakeProvider fake;
  const std::vector<float> want = {0.5f, 1.0f, -2.0f, 0.1f};
  {
    // The three trailing slashes are all removed before the path is added, so the request still
    // goes to /ok/embeddings.
    auto env = provider_env(fake, "openai", "ok///");
    auto v = ai_providers::ai_embed("héllo");
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(*v, want);
  }
  {
    // A variable that is set but empty counts as given: value_or supplies the default model only
    // when the setting is absent. The recorded body therefore holds "model":"" and not
    // nomic-embed-text.
    auto env = provider_env(fake, "ollama", "ok", {{"VEMO_AI_EMBED_MODEL", ""}});
    auto v = ai_providers::ai_embed("héllo");
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(*v, want);
  }
  auto recorded = fake.requests();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].path, "/ok/embeddings");
  EXPECT_EQ(recorded[0].body, R"({"input":"héllo","model":"text-embedding-3-small"})");
  expect_provider_headers(recorded[0], AiProvider::OpenAI);
  EXPECT_EQ(recorded[1].path, "/ok/api/embeddings");
  EXPECT_EQ(recorded[1].body, R"({"model":"","prompt":"héllo"})");
  expect_provider_headers(recorded[1], AiProvider::Ollama);

  // From here on the record counts anew. The two Anthropic blocks that follow must add nothing to
  // it, which the total at the end of the test relies on.
  fake.clear();
  const std::string refusal =
      "Anthropic doesn't provide an embeddings API. Use VEMO_AI_PROVIDER=openai or ollama for db features (or unset the "
      "API key for mock embeddings).";
  {
    // Naming an embedding model does not help: the refusal depends on the provider alone and comes
    // before a request is built.
    auto env = provider_env(fake, "anthropic", "ok", {{"VEMO_AI_EMBED_MODEL", "e"}});
    EXPECT_EQ(ai_providers::ai_embed("x").error(), refusal);
  }
  {
    // The same provider without a key. ai_embed asks whether AI is configured before it looks at
    // the provider, so this case gets the local embedding and not the refusal above.
    ScopedAiEnv env({{"VEMO_AI_PROVIDER", "anthropic"}, {"VEMO_AI_BASE_URL", fake.base("ok")}});
    EXPECT_EQ(ai_providers::ai_embed("x").value(), local_text_embedding("x"));
  }
  struct Failure {
    const char* scenario;
    std::string want;
  } failures[] = {
      {"unauthorized", "OpenAI embedding request returned 401 Unauthorized: Incorrect API key provided"},
      {"html404", "Couldn't read embedding response: *"},
      {"nulltext", R"(Unexpected embedding response shape: {"data":[]})"},
  };
  for (const Failure& f : failures) {
    auto env = provider_env(fake, "openai", f.scenario);
    auto v = ai_providers::ai_embed("x");
    ASSERT_FALSE(v.ok());
    expect_text(v.error(), f.want, f.scenario);
  }
  // One request for each of the three failures and none from the Anthropic blocks, so an embedding
  // is not retried, not even after an unreadable body.
  EXPECT_EQ(fake.requests().size(), 3u);
}

// Through the real binary: an untyped `ai` expression and `embed` reach the provider once
// the command-line options have set the variables; the key never shows in the output.
// A script file and the environment every run below shares.
struct ProviderScript {
  std::string dir = ::testing::TempDir();
  // Built from `dir`, which must therefore stay declared above it, as members are initialised in
  // the order of their declaration.
  std::string path = dir + "live_provider_" + std::to_string(::getpid()) + ".vemo";
  // The temporary stream is closed at the end of the statement, so the script is complete on disk
  // before a run starts. It makes two provider calls, a completion and then an embedding, and the
  // request counts below follow from that.
  ProviderScript() { std::ofstream(path) << "print(ai \"Name a colour\")\nprint(embed(\"abc\"))\n"; }
  ~ProviderScript() { std::remove(path.c_str()); }
  test::BinaryRun run(std::vector<std::string> args, std::vector<std::string> env) const {
    // Keeps a proxy configured on the machine from taking the requests meant for the loopback
    // server. Both spellings are given since programs differ in which one they read.
    env.insert(env.end(), {"no_proxy=127.0.0.1,localhost", "NO_PROXY=127.0.0.1,localhost"});
    // The command and the script path go last, so the options a test passes stand before the word
    // run.
    args.insert(args.end(), {"run", path});
    return test::run_vemo_in(dir, args, env);
  }
};

TEST(LiveHooks, ScriptsReachTheProviderThroughTheBinary) {
  FakeProvider fake;
  ProviderScript script;
  auto openai = script.run({"--key", kKey, "--model", "gpt-test"}, {"VEMO_AI_BASE_URL=" + fake.base("ok")});
  EXPECT_EQ(openai.status, 0) << openai.err;
  // The embedding holds 32-bit floats that are printed as doubles, so 0.1 appears as
  // 0.10000000149011612 while 0.5, 1 and -2 are exact.
  EXPECT_EQ(openai.out, "Hello from fake\n[0.5, 1, -2, 0.10000000149011612]\n");
  // "local" on the command line selects Ollama. The environment still holds a key, so the missing
  // authorization header checked below is due to the provider and not to the lack of a key.
  auto ollama = script.run({"--provider", "local"},
                           {"VEMO_AI_BASE_URL=" + fake.base("echo"), "VEMO_API_KEY=" + std::string(kKey)});
  EXPECT_EQ(ollama.status, 0) << ollama.err;
  EXPECT_EQ(ollama.out, "echo: Name a colour\n[0.5, 1, -2, 0.10000000149011612]\n");
  auto recorded = fake.requests();
  // Two requests from each run, in script order: 0 and 1 belong to the OpenAI run, 2 and 3 to the
  // Ollama run. The second run names no model, so its bodies show the defaults for that provider.
  ASSERT_EQ(recorded.size(), 4u);
  EXPECT_EQ(recorded[0].path, "/ok/chat/completions");
  EXPECT_EQ(recorded[0].body, R"({"messages":[{"content":"Name a colour","role":"user"}],"model":"gpt-test"})");
  EXPECT_EQ(recorded[0].headers.at("authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(recorded[1].path, "/ok/embeddings");
  EXPECT_EQ(recorded[1].body, R"({"input":"abc","model":"text-embedding-3-small"})");
  EXPECT_EQ(recorded[2].path, "/echo/api/chat");
  EXPECT_EQ(recorded[2].body, R"({"messages":[{"content":"Name a colour","role":"user"}],"model":"llama3.2","stream":false})");
  EXPECT_FALSE(recorded[2].has_header("authorization"));
  EXPECT_EQ(recorded[3].body, R"({"model":"nomic-embed-text","prompt":"abc"})");
}

// A provider that echoes the key in its error: the script's error does not.
TEST(LiveHooks, AScriptsErrorNeverShowsTheKey) {
  FakeProvider fake;
  ProviderScript script;
  auto refused = script.run({}, {"VEMO_AI_BASE_URL=" + fake.base("unauthorized"), "VEMO_API_KEY=" + std::string(kKey),
                                 "VEMO_AI_PROVIDER=anthropic"});
  EXPECT_NE(refused.status, 0);
  EXPECT_THAT(refused.err, HasSubstr("AI call failed: Anthropic returned 401 Unauthorized: Incorrect API key provided: [redacted]"));
  EXPECT_EQ(refused.err.find(kKey), std::string::npos);
  // A 401 is not retried, and the uncaught error ends the script before its second line, so the
  // embedding is not requested.
  EXPECT_EQ(fake.requests().size(), 1u);
}

// Without a key the mock answers and nothing is sent.
TEST(LiveHooks, WithoutAKeyTheMockAnswersAndNothingIsSent) {
  FakeProvider fake;
  ProviderScript script;
  // The address of the server is given but no key, so a request sent by mistake would be recorded.
  // The completion line is marked as a mock, and the embedding after it is computed locally.
  auto mock = script.run({}, {"VEMO_AI_BASE_URL=" + fake.base("ok")});
  EXPECT_EQ(mock.status, 0) << mock.err;
  EXPECT_THAT(mock.out, StartsWith("[AI Mock] Name a colour\n["));
  EXPECT_TRUE(fake.requests().empty());
}

// The forms above one call reach a real client unchanged: a typed result decoded from the
// provider's JSON, votes as separate requests, a tool round that runs script functions and
// sends their results back, and a stream.
TEST(LiveHooks, TypedVotesToolsAndStreamsThroughTheBinary) {
  FakeProvider fake;
  const std::string dir = ::testing::TempDir();
  const std::string script = dir + "live_forms_" + std::to_string(::getpid()) + ".vemo";
  const std::vector<std::string> env = {"no_proxy=127.0.0.1,localhost", "NO_PROXY=127.0.0.1,localhost",
                                        "VEMO_API_KEY=" + std::string(kKey)};
  // Each call overwrites the same script file and points the binary at another scenario. The
  // environment is copied first, so the address of one run does not carry over to the next.
  auto run = [&](const std::string& source, const std::string& scenario) {
    std::ofstream(script, std::ios::trunc) << source;
    auto with_base = env;
    with_base.push_back("VEMO_AI_BASE_URL=" + fake.base(scenario));
    return test::run_vemo_in(dir, {"run", script}, with_base);
  };

  // {"x":1,"y":2}
  auto typed = run("type Point = Point { x: Int, y: Int }\nlet p = ai[Point] \"Make a point\"\nprint(p.x + p.y)\n",
                   "say~%7B%22x%22%3A1%2C%22y%22%3A2%7D");
  EXPECT_EQ(typed.status, 0) << typed.err;
  // 1 + 2: the sum comes out right only if both fields were decoded from the reply as integers.
  EXPECT_EQ(typed.out, "3\n");
  auto recorded = fake.requests();
  ASSERT_EQ(recorded.size(), 1u);
  // The schema request is appended to the prompt after a blank line. The comparison is made on the
  // JSON body, where a line break is written as a backslash and an n, hence the doubled
  // backslashes.
  EXPECT_THAT(recorded[0].body, HasSubstr("Make a point\\n\\nRespond with ONLY valid JSON. Schema: "));

  // A reply that does not fit the type is sent back with feedback, each retry one request.
  fake.clear();
  auto retried = run("print(try { ai[Int] \"How many?\" } catch (e) { e.reason })\n", "say~many");
  EXPECT_EQ(retried.status, 0) << retried.err;
  EXPECT_EQ(retried.out, "Response did not parse as valid JSON matching the schema\n");
  recorded = fake.requests();
  ASSERT_EQ(recorded.size(), 4u);  // the first attempt and three retries
  // The first request must be free of feedback. These retries are made because the answer does not
  // fit, not because the exchange failed, and each of them is a fresh prompt with the last reason
  // added.
  EXPECT_THAT(recorded[0].body, Not(HasSubstr("Previous attempt failed")));
  EXPECT_THAT(recorded[3].body,
              HasSubstr("\\n\\nPrevious attempt failed: Response did not parse as valid JSON matching the schema\\n"
                        "Please fix this and try again."));

  fake.clear();
  // The 3 asks for three votes. All of them answer 7, so the result is 7, and the three recorded
  // requests show that the votes were asked for separately.
  auto votes = run("print(ai[Int] 3 \"Pick\")\n", "say~7");
  EXPECT_EQ(votes.status, 0) << votes.err;
  EXPECT_EQ(votes.out, "7\n");
  recorded = fake.requests();
  ASSERT_EQ(recorded.size(), 3u);
  for (const auto& request : recorded) EXPECT_THAT(request.body, HasSubstr("Pick\\n\\nRespond with ONLY valid JSON."));

  fake.clear();
  // The server asks for both tools in its first reply. The binary runs the script's functions and
  // sends their results in a second request, so "sunny in Oslo" there proves that the argument
  // from the model reached the function.
  auto tools = run("@tool(\"The weather in a city\")\nfn weather(city) = \"sunny in \" + city\n"
                   "@tool(\"The time\")\nfn clock() = \"noon\"\n"
                   "print(ai \"Plan my day\" using [weather, clock])\n",
                   "tools");
  EXPECT_EQ(tools.status, 0) << tools.err;
  EXPECT_EQ(tools.out, "done\n");
  recorded = fake.requests();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_THAT(recorded[0].body, HasSubstr("\"name\":\"weather\""));
  EXPECT_THAT(recorded[0].body, HasSubstr("\"name\":\"clock\""));
  EXPECT_THAT(recorded[1].body, HasSubstr("sunny in Oslo"));
  EXPECT_THAT(recorded[1].body, HasSubstr("noon"));

  fake.clear();
  // Every chunk is printed on a line of its own, so the empty delta shows as an empty line before
  // the "!". Printing the stream after the loop gives the joined text, without asking the provider
  // again.
  auto streamed = run("let st = ai \"Tell me\" -> stream\nfor chunk in st { print(chunk) }\nprint(st)\n", "ok");
  EXPECT_EQ(streamed.status, 0) << streamed.err;
  // Each delta printed as it came, then the whole reply.
  EXPECT_EQ(streamed.out, "H\u00e9\nllo \nw\u00f6rld \n\U0001F30D\n\n!\nH\u00e9llo w\u00f6rld \U0001F30D!\n");
  recorded = fake.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_THAT(recorded[0].body, HasSubstr("\"stream\":true"));

  // A provider that answers a stream all at once loses nothing of the answer.
  auto whole = run("let st = ai \"t?\" -> stream\nfor chunk in st { print(chunk) }\nprint(st)\n", "unstreamed");
  EXPECT_EQ(whole.status, 0) << whole.err;
  // The text appears twice because the script prints it first as the single chunk of the loop and
  // then as the whole reply.
  EXPECT_EQ(whole.out, "Hello from fake\nHello from fake\n");
  std::remove(script.c_str());
}

// A typed call takes only a value of its type: anything else is a failed attempt, sent
// back with its reason, and when the retries are spent the call raises an "ai" error
// naming the type and the last reason. An object that carries exactly the fields of a
// type's only variant is that variant.
struct TypedAnswer {
  const char* name;
  const char* call;
  std::vector<std::string> answers;  // in request order, the last one repeated
  std::string out;
  // Includes the first attempt. The runs allow one retry, so a row expects 1 when the first answer
  // fits and 2 otherwise.
  size_t requests;
  std::string feedback;  // the reason the last request carries, escaped as its JSON body writes it
};

// GoogleTest finds this by its name and uses it to print a row. Without it a failing row would be
// shown as a dump of the struct's bytes.
void PrintTo(const TypedAnswer& c, std::ostream* os) { *os << c.name; }

class TypedAnswers : public test::FakeProviderRows<TypedAnswer> {};

TEST_P(TypedAnswers, FitTheDeclaredTypeOrRaise) {
  const TypedAnswer& c = GetParam();
  const FakeProvider& provider = fake();
  // The provider comes from the fixture and not from this test body, so its record is emptied
  // before the row's requests are counted.
  provider.clear();
  const std::string dir = ::testing::TempDir();
  // Process id and row name together give each row its own file, so rows run side by side do not
  // overwrite one another's script.
  const std::string script = dir + "live_typed_" + std::to_string(::getpid()) + "_" + c.name + ".vemo";
  // The types cover the forms the rows need: a single variant, variants without fields, two
  // variants with fields, and a type nested in another. A fitting answer prints the value;
  // otherwise the handler prints the error's kind, type and attempts on one line and its message
  // on the next.
  std::ofstream(script) << "type Weather = Weather { city: String, temp: Float }\n"
                           "type Sky = Sunny | Rainy\n"
                           "type Shape = Circle { r: Float } | Square { side: Float }\n"
                           "type Trip = Trip { to: Weather }\n"
                           "try {\n  print(" << c.call << ")\n} catch (e) {\n"
                           "  print([e.kind, e.type, e.attempts])\n  print(e.message)\n}\n";
  // The row's name as the tag: each row's answers start from the first.
  const std::string scenario = test::say_scenario(c.answers, c.name);
  auto run = test::run_vemo_in(dir, {"run", script},
                               {"no_proxy=127.0.0.1,localhost", "NO_PROXY=127.0.0.1,localhost",
                                "VEMO_API_KEY=" + std::string(kKey), "VEMO_AI_MAX_RETRIES=1",
                                "VEMO_AI_BASE_URL=" + provider.base(scenario)});
  // Zero in failing rows as well, because the script catches the error; what went wrong is read
  // from the output.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, c.out);
  auto recorded = provider.requests();
  // An assertion that stops the test, as the check below takes the last element of this list.
  ASSERT_EQ(recorded.size(), c.requests);
  if (!c.feedback.empty()) {
    EXPECT_THAT(recorded.back().body, HasSubstr("Previous attempt failed: " + c.feedback + "\\nPlease fix this"));
  }
  std::remove(script.c_str());
}

// The start of the output shared by the failing Weather rows: the list the handler prints, then
// the message up to its reason. The 2 is the first attempt plus the one retry allowed by
// VEMO_AI_MAX_RETRIES=1.
const std::string kNoFit = "[ai, Weather, 2]\nAI answer does not fit `Weather` after 2 attempt(s): ";

// An untagged object is accepted for Weather, which has one variant, when its fields match
// exactly; one more member makes it fail. Shape has two variants, so there {"r":1} is refused even
// though only Circle has an `r`. A whole number passes for a Float and prints as 3. For the
// unknown enum name the final message lists the choices, while the feedback sent to the model is
// the general parse text.
INSTANTIATE_TEST_SUITE_P(
    Rows, TypedAnswers,
    ::testing::Values(
        TypedAnswer{"OnlyVariantWithoutTag", "ai[Weather] \"Weather?\"", {R"({"city":"Oslo","temp":20.5})"},
                    "Weather{city: Oslo, temp: 20.5}\n", 1, ""},
        TypedAnswer{"MissingFieldThenFixed", "ai[Weather] \"Weather?\"",
                    {R"({"city":"Oslo"})", R"({"__type__":"Weather","city":"Oslo","temp":3})"},
                    "Weather{city: Oslo, temp: 3}\n", 2, "field `temp` of `Weather` is missing"},
        TypedAnswer{"WrongFieldTypeEveryTime", "ai[Weather] \"Weather?\"",
                    {R"({"__type__":"Weather","city":"Oslo","temp":"warm"})"},
                    kNoFit + "field `temp` of `Weather` expects Float, got string\n", 2,
                    "field `temp` of `Weather` expects Float, got string"},
        TypedAnswer{"ExtraMemberWithoutTag", "ai[Weather] \"Weather?\"", {R"({"city":"Oslo","temp":1,"wind":2})"},
                    kNoFit + "`Weather` has no field `wind`\n", 2, "`Weather` has no field `wind`"},
        TypedAnswer{"ProseEveryTime", "ai[Weather] \"Weather?\"", {"It is warm in Oslo."},
                    kNoFit + "Response did not parse as valid JSON matching the schema\n", 2, ""},
        TypedAnswer{"NestedFieldOfAnotherType", "ai[Trip] \"Trip?\"", {R"({"__type__":"Trip","to":"Oslo"})"},
                    "[ai, Trip, 2]\nAI answer does not fit `Trip` after 2 attempt(s): field `to` of `Trip` expects "
                    "Weather, got string\n",
                    2, ""},
        TypedAnswer{"NoVariantNamed", "ai[Shape] \"Shape?\"", {R"({"r":1})"},
                    "[ai, Shape, 2]\nAI answer does not fit `Shape` after 2 attempt(s): \"__type__\" must name one "
                    "of Circle, Square\n",
                    2, "\\\"__type__\\\" must name one of Circle, Square"},
        TypedAnswer{"NotAnObject", "ai[Shape] \"Shape?\"", {"[1]"},
                    "[ai, Shape, 2]\nAI answer does not fit `Shape` after 2 attempt(s): the answer expects Shape, "
                    "got list\n",
                    2, ""},
        TypedAnswer{"NoSuchEnumName", "ai[Sky] \"Sky?\"", {"\"Cloudy\""},
                    "[ai, Sky, 2]\nAI answer does not fit `Sky` after 2 attempt(s): the answer expects one of "
                    "Sunny, Rainy, got \"Cloudy\"\n",
                    2, "Response did not parse as valid JSON matching the schema"},
        TypedAnswer{"EnumFixedOnRetry", "ai[Sky] \"Sky?\"", {"\"Cloudy\"", "\"Rainy\""}, "Rainy{}\n", 2, ""}),
    [](const ::testing::TestParamInfo<TypedAnswer>& info) { return std::string(info.param.name); });

// Such a reply fails the script's call as an error it can catch, and the run goes on.
TEST(LiveHooks, AnUnreadableReplyIsAnErrorTheScriptCatches) {
  FakeProvider fake;
  const std::string dir = ::testing::TempDir();
  const std::string script = dir + "live_overflow_" + std::to_string(::getpid()) + ".vemo";
  // check() runs each call inside a handler and returns the error as a value, so all three
  // failures are printed and the last line proves that the script went on.
  std::ofstream(script) << "fn check(f) = try { f() } catch (e) { e }\n"
                           "@tool(\"The time\")\nfn clock() = \"noon\"\n"
                           "print(check(fn() ai \"Name a colour\"))\n"
                           "print(check(fn() ai \"Plan my day\" using [clock]))\n"
                           "print(check(fn() embed(\"abc\")))\n"
                           "print(\"still running\")\n";
  const std::string why = "the reply holds a number out of range";
  auto run = test::run_vemo_in(dir, {"run", script},
                               {"no_proxy=127.0.0.1,localhost", "NO_PROXY=127.0.0.1,localhost",
                                "VEMO_API_KEY=" + std::string(kKey), "VEMO_AI_BASE_URL=" + fake.base("overflow")});
  EXPECT_EQ(run.status, 0) << run.err;
  // Each kind of call keeps its own wording: the plain completion is retried and gains both
  // openings, while the tool round and the embedding report their single attempt directly.
  EXPECT_EQ(run.out, "AI call failed: AI request failed after 3 attempts: couldn't read response: " + why +
                         "\ncouldn't read tool response: " + why + "\nCouldn't read embedding response: " + why +
                         "\nstill running\n");
  // A caught error leaves nothing on the error stream; it reaches the user only through what the
  // script prints.
  EXPECT_EQ(run.err, "");
  std::remove(script.c_str());
}

// A stream whose request failed raises the failure in the loop that reads it: a refusal,
// an error page, a line past the limit. The engines share the step that raises it, so
// the tree-walker runs one of them.
struct StreamFailure {
  const char* name;
  const char* provider;
  const char* scenario;
  std::string error;
  // Selects the program as well as its arguments: the tree-walker is a binary of its own and is
  // given the script path without the word run.
  bool on_tree_walker;
};

// The beginning of the refusal body, as long as the rows need: they take its first 200 characters
// and add "..." for the cut.
const std::string kLongRefusal = R"({"error": {"message": "bad key )" + std::string(300, 'x');

// One case per row: each runs a whole program, one of them reading an 8 MiB line.
class StreamFailures : public ::testing::TestWithParam<StreamFailure> {};

TEST_P(StreamFailures, RaiseTheirErrorInTheLoop) {
  const StreamFailure& c = GetParam();
  FakeProvider fake;
  const std::string dir = ::testing::TempDir();
  const std::string script = dir + "live_stream_failure_" + std::to_string(::getpid()) + ".vemo";
  // The same failing stream is read twice. The first loop is inside a handler, which must receive
  // the error before "the loop ended" prints; the second has none, so the error ends the program
  // and "not reached" stays unprinted.
  std::ofstream(script) << "try {\n  for c in (ai \"Tell me\" -> stream) { print(c) }\n  print(\"the loop ended\")\n"
                           "} catch (e) {\n  print(\"caught: \" + e)\n}\n"
                           "for c in (ai \"Tell me\" -> stream) { print(c) }\nprint(\"not reached\")\n";
  const std::string program = c.on_tree_walker ? VEMO_TREE_BINARY : VEMO_BINARY;
  const std::vector<std::string> args =
      c.on_tree_walker ? std::vector<std::string>{script} : std::vector<std::string>{"run", script};
  auto run = test::run_program_in(program, dir, args,
                                  {"no_proxy=127.0.0.1,localhost", "NO_PROXY=127.0.0.1,localhost",
                                   "VEMO_AI_PROVIDER=" + std::string(c.provider), "VEMO_API_KEY=" + std::string(kKey),
                                   "VEMO_AI_BASE_URL=" + fake.base(c.scenario), "VEMO_TRACE=1"});
  // The whole output is this one line, which also rules out chunks printed before the failure and
  // the two texts that must not be reached.
  EXPECT_EQ(run.out, "caught: " + c.error + "\n");
  EXPECT_THAT(run.err, HasSubstr(c.error));
  // Both calls are traced as failed, with the failure.
  const std::string traced = "retries 0 \u00b7 FAILED \u00b7 \"Tell me\" \u00b7 " + c.error.substr(0, 60);
  // The traced line is matched on the first 60 bytes of the error at most. The second search
  // starts one byte after the first hit, so it must find another entry and not the same one again.
  const size_t first = run.err.find(traced);
  ASSERT_NE(first, std::string::npos) << run.err;
  EXPECT_NE(run.err.find(traced, first + 1), std::string::npos) << run.err;
  // Set by the second loop, whose error nobody catches.
  EXPECT_EQ(run.status, 1);
  std::remove(script.c_str());
}

// A stream looks at the status before it tries to parse the body, so the HTML page is reported as
// a 404 with its text, where a one-shot call would say it couldn't read the response. The
// oversized line, the empty body and the body that is not JSON arrive with a success status and
// fail later, while the stream is read or once it has ended.
INSTANTIATE_TEST_SUITE_P(
    Rows, StreamFailures,
    ::testing::Values(
        StreamFailure{"Refused", "anthropic", "stream401",
                      "Anthropic returned 401 Unauthorized: " + kLongRefusal.substr(0, 200) + "...", false},
        StreamFailure{"NotFound", "openai", "html404",
                      "OpenAI returned 404 Not Found: <html><body>Not Found</body></html>", false},
        StreamFailure{"LineTooLong", "ollama", "huge", "stream read failed: a line of the stream is longer than 8 MiB",
                      false},
        StreamFailure{"WholeAnswerWithoutText", "anthropic", "unstreamednull",
                      "Unexpected Anthropic response shape: "
                      R"({"content":[{"text":null,"type":"text"}],"id":"msg_1","role":"assistant","type":"message",)"
                      R"("usage":{"input_tokens":12,"output_tokens":5}})",
                      false},
        StreamFailure{"NotFoundOnTheTreeWalker", "openai", "html404",
                      "OpenAI returned 404 Not Found: <html><body>Not Found</body></html>", true},
        StreamFailure{"EmptyBody", "ollama", "emptybody", "couldn't read response: the reply body is empty", false},
        StreamFailure{"NotJson", "anthropic", "notjson",
                      "couldn't read response: the reply is not JSON (error at byte 1)", false},
        StreamFailure{"NotJsonOnTheTreeWalker", "openai", "notjson",
                      "couldn't read response: the reply is not JSON (error at byte 1)", true}),
    [](const ::testing::TestParamInfo<StreamFailure>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vemo
