// What a script cannot see of std.rag: the words it compares, the order of equal scores,
// and what reaches a provider and comes back from it.
#include "rag/rag_module.h"

#include <gtest/gtest.h>

#include <map>

#include "ai_provider/fake_provider.h"
#include "ai_provider/scoped_env.h"
#include "harness/std_module.h"
#include "runtime/ai/ai_hooks.h"
#include "runtime/value_text.h"
#include "ai_providers/live_hooks.h"
#include "rag/chunking.h"
#include "rag/ranking.h"

namespace vemo {
namespace {

// The bar after each item, the last included, keeps an empty list ("") apart from a list holding
// one empty string ("|").
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += s + "|";
  return out;
}

// The expected terms stand in byte order, not alphabetical order: "straße" comes before "école"
// because é starts with byte 0xC3, above any ASCII letter.
TEST(RagTerms, LowerCasedTrimmedDistinctWords) {
  struct Case {
    std::string text, terms;
  };
  const Case cases[] = {
      {"Cats!", "cats|"},
      {"CATS cats Cats.", "cats|"},
      {"  (well-known)  e.g. 3.14 ", "3.14|e.g|well-known|"},
      {"?! ... -- \"\"", ""},
      {"", ""},
      // Letters and digits of any script; white space of any kind separates.
      {"ÉCOLE\u3000École\u00a0Straße «Ωmega»", "straße|école|ωmega|"},
      {"٣٤ x²", "x²|٣٤|"},
      // The dot that lower-casing adds after the i is a mark, trimmed at the word's end.
      {"İ", "i|"},
      {"İx", "i̇x|"},
  };
  for (const Case& c : cases) EXPECT_EQ(joined(term_set(c.text)), c.terms) << c.text;
}

TEST(RagTerms, TheShareOfQueryTermsFound) {
  EXPECT_FLOAT_EQ(keyword_share(term_set("red apples"), "Apples, red and green"), 1.0f);
  // The repeated "red" counts once, so one of two terms is found; counting repeats would give 2/3.
  EXPECT_FLOAT_EQ(keyword_share(term_set("red red apples"), "red"), 0.5f);
  EXPECT_FLOAT_EQ(keyword_share(term_set("a b c"), "c"), 1.0f / 3.0f);
  // Neither side has a term here, and the result must be 0 rather than the outcome of 0 / 0.
  EXPECT_FLOAT_EQ(keyword_share(term_set("..."), "..."), 0.0f);
  // Terms match as whole words: a prefix or a plural is no match.
  EXPECT_FLOAT_EQ(keyword_share(term_set("apple"), "apples"), 0.0f);
}

TEST(RagChunks, WindowsOfWords) {
  struct Case {
    std::string text;
    size_t size, overlap;
    std::string chunks;
  };
  // With size 3 and overlap 1 the starts are 0, 2, 4: five words end exactly with the second
  // window, and a sixth needs a third, shorter one. With SIZE_MAX the first window already reaches
  // the last word, so the start never advances and the sum of start and size cannot overflow.
  const Case cases[] = {
      {"a b c d e", 2, 0, "a b|c d|e|"},
      {"a b c d e", 2, 1, "a b|b c|c d|d e|"},
      {"a b c d", 4, 3, "a b c d|"},
      {"a b c d e", 3, 1, "a b c|c d e|"},
      {"a b c d e f", 3, 1, "a b c|c d e|e f|"},
      {"a", 1, 0, "a|"},
      {"\t\n a \u2028b\u0085c  ", 5, 0, "a b c|"},
      {" \t ", 5, 0, ""},
      {"a b", SIZE_MAX, 20, "a b|"},
  };
  for (const Case& c : cases) EXPECT_EQ(joined(chunk_words(c.text, c.size, c.overlap)), c.chunks) << c.text;
}

// Ids compare as bytes, not as numbers or letters: the empty id comes first, "10" precedes "2",
// and "é" follows "z". The two hits with id "2" differ in text alone, which shows that their input
// order survives.
TEST(RagRanking, EqualScoresByIdInByteOrderThenAsTheyCame) {
  std::vector<SearchHit> hits = {{"2", "first 2", 0.5f},  {"b", "", 0.75f}, {"10", "", 0.5f},
                              {"é", "", 0.5f},         {"z", "", 0.5f},  {"2", "second 2", 0.5f},
                              {"", "", 0.5f},          {"1", "", 0.5f},  {"a", "", -0.25f}};
  sort_hits(hits);
  std::string order;
  for (const SearchHit& h : hits) order += "[" + h.id + " " + h.text + "]";
  EXPECT_EQ(order, "[b ][ ][1 ][10 ][2 first 2][2 second 2][z ][é ][a ]");
}

struct Provider {
  static inline std::map<std::string, std::vector<float>> vectors;
  static inline std::optional<std::string> embed_failure, complete_failure;
  static inline std::vector<std::string> prompts;
  static inline bool configured = true;
  static AiProviderHooks hooks() {
    AiProviderHooks h;
    h.ai_is_configured = [] { return configured; };
    h.ai_embed = [](std::string_view text) -> Expected<std::vector<float>> {
      if (embed_failure) return error_text(*embed_failure);
      auto it = vectors.find(std::string(text));
      // A text without a set vector gets the third axis, which is at right angles to the vectors
      // the ranking test sets.
      return it == vectors.end() ? std::vector<float>{0, 0, 1} : it->second;
    };
    h.ai_complete_text = [](const std::optional<std::string>& system, std::string_view prompt) -> Expected<std::string> {
      // The prompt is recorded before the failure is raised, so failed completions count too. The
      // "system " prefix would make an unexpected system message show up in the comparison.
      prompts.push_back((system ? "system " : "") + std::string(prompt));
      if (complete_failure) return error_text(*complete_failure);
      return std::string("the answer");
    };
    return h;
  }
};

class Rag : public ::testing::Test {
 protected:
  // The provider's state is static and outlives each fixture object, so it is reset here or one
  // test's vectors and failures would leak into the next.
  void SetUp() override {
    module_ = test::std_module("std.rag");
    Provider::vectors.clear();
    Provider::embed_failure.reset();
    Provider::complete_failure.reset();
    Provider::prompts.clear();
    Provider::configured = true;
    replace_ai_provider_hooks_for_testing(&hooks_);
  }
  // This runs before the fixture's members are destroyed, so the table is taken out while hooks_
  // still exists.
  void TearDown() override { replace_ai_provider_hooks_for_testing(nullptr); }

  // Calls the exported native directly and turns both outcomes into text, so that a failure can be
  // compared the same way as a result. It takes the arguments by value because the native is
  // handed a pointer into them.
  std::string call(std::string_view fn, std::vector<Value> args) {
    auto r = module_.find(fn)->as_native().func(args.data(), args.size(), nullptr);
    return r ? display_value(*r) : "error: " + r.error();
  }
  static Value strings(std::initializer_list<const char*> items) {
    std::vector<Value> out;
    for (const char* s : items) out.push_back(Value::string(s));
    return Value::list(std::move(out));
  }

  ValueMap module_;
  const AiProviderHooks hooks_ = Provider::hooks();
};

TEST_F(Rag, TheProvidersVectorsRankAndItsAnswerIsReturned) {
  Provider::vectors = {{"north", {1, 0, 0}}, {"south", {-1, 0, 0}}, {"east", {0, 1, 0}}, {"where", {1, 0.5f, 0}}};
  EXPECT_EQ(call("index", {strings({"north", "south", "east"})}),
            "[{id: 0, text: north, vec: [1, 0, 0]}, {id: 1, text: south, vec: [-1, 0, 0]}, {id: 2, text: east, vec: [0, 1, 0]}]");
  // The index is needed as a Value for the later calls, and the helper returns text, so the native
  // is called directly. The temporary argument vector lives until the end of this full expression,
  // which covers the call.
  auto index = module_.find("index")->as_native().func(std::vector<Value>{strings({"north", "south", "east"})}.data(), 1, nullptr);
  ASSERT_TRUE(index);
  // Cosine alone here (no shared words): north 0.894, east 0.447, south -0.894, halved.
  EXPECT_EQ(call("retrieve", {*index, Value::string("where")}),
            "[{id: 0, score: 0.4472135901451111, text: north}, {id: 2, score: 0.22360679507255554, text: east}, "
            "{id: 1, score: -0.4472135901451111, text: south}]");
  ValueMap k;
  // A k of 2 cuts off south, the lowest score, so the prompt below holds two passages.
  k.set("k", Value::integer(2));
  EXPECT_EQ(call("answer", {*index, Value::string("where"), Value::map(k)}), "the answer");
  // The retrieve call above added nothing here: it embeds the query but asks for no completion.
  ASSERT_EQ(Provider::prompts.size(), 1u);
  EXPECT_EQ(Provider::prompts[0],
            "Answer the question using only the context below. If the context does not contain the answer, say you "
            "don't know.\n\nContext:\n[1] north\n[2] east\n\nQuestion: where");

  // The provider's message must come through unchanged, without the "rag.answer" prefix that
  // argument faults carry.
  Provider::complete_failure = "OpenAI API error (HTTP 500): down";
  EXPECT_EQ(call("answer", {*index, Value::string("where")}), "error: OpenAI API error (HTTP 500): down");
  // A provider that is not usable now leaves the answer to the mock, table or no table.
  Provider::configured = false;
  EXPECT_EQ(call("answer", {*index, Value::string("where"), Value::map(k)}).substr(0, 17), "[AI Mock] Answer ");
  // One prompt came from the successful answer and one from the failed one; the mock reply did not
  // reach the completion hook.
  EXPECT_EQ(Provider::prompts.size(), 2u);
}

TEST_F(Rag, AFailedEmbeddingFailsTheWholeCall) {
  Provider::embed_failure = "Embedding request failed: connection refused";
  EXPECT_EQ(call("index", {strings({"a", "b"})}), "error: Embedding request failed: connection refused");
  // The query is embedded before the index is walked, so even an empty index reports the failure.
  EXPECT_EQ(call("retrieve", {Value::list({}), Value::string("q")}), "error: Embedding request failed: connection refused");
  EXPECT_EQ(call("answer", {Value::list({}), Value::string("q")}), "error: Embedding request failed: connection refused");
  EXPECT_TRUE(Provider::prompts.empty());
  // Argument faults come before any embedding.
  EXPECT_EQ(call("retrieve", {Value::string("x"), Value::string("q")}), "error: rag.retrieve needs a list for argument 1");
  // The embedding failure is still set, so getting this message shows that the missing field is
  // found before the document is embedded.
  EXPECT_EQ(call("index", {Value::list({Value::map(ValueMap())})}), "error: rag.index: each document map needs a 'text' field");
}

// Through the real provider clients to a loopback server: its vector for every text, and
// its answer to the prompt.
class RagLive : public Rag {};

TEST_F(RagLive, AProviderOverTheWire) {
  // Replaces the fake table that SetUp installed, so the calls below go through the real client
  // code.
  const AiProviderHooks live = live_ai_provider_hooks();
  replace_ai_provider_hooks_for_testing(&live);
  test::FakeProvider fake;
  test::ScopedAiEnv env({{"VEMO_AI_PROVIDER", "ollama"}, {"VEMO_AI_BASE_URL", fake.base("ok")},
                         {"VEMO_AI_MODEL", "test-model"}});
  EXPECT_EQ(call("index", {strings({"cats purr"})}),
            "[{id: 0, text: cats purr, vec: [0.5, 1, -2, 0.10000000149011612]}]");
  auto index = module_.find("index")->as_native().func(std::vector<Value>{strings({"cats purr", "dogs"})}.data(), 1, nullptr);
  ASSERT_TRUE(index);
  // Both entries and the query share one vector, so the words decide. The cosine rounds to one
  // float step above 1: halved alone it gives 0.5000000596046448 for "dogs", while adding the word
  // share of 1 for "cats purr" rounds the sum to 2 and the score to 1.
  EXPECT_EQ(call("retrieve", {*index, Value::string("cats")}),
            "[{id: 0, score: 1, text: cats purr}, {id: 1, score: 0.5000000596046448, text: dogs}]");
  EXPECT_EQ(call("answer", {*index, Value::string("cats?")}), "Hello from fake");
  auto requests = fake.requests();
  ASSERT_FALSE(requests.empty());
  // Ranking embeds the question first, so the chat request is the last one the server saw.
  EXPECT_EQ(requests.back().path, "/ok/api/chat");
  // The body is JSON, where a newline is written as a backslash and an n; hence the doubled
  // backslashes here.
  EXPECT_NE(requests.back().body.find("Context:\\n[1] cats purr\\n[2] dogs\\n\\nQuestion: cats?"), std::string::npos)
      << requests.back().body;
}

TEST_F(Rag, WithoutATableTheLocalVectorsAndTheMockServe) {
  replace_ai_provider_hooks_for_testing(nullptr);
  auto index = module_.find("index")->as_native().func(std::vector<Value>{strings({"abc"})}.data(), 1, nullptr);
  ASSERT_TRUE(index);
  EXPECT_EQ(display_value(index->as_list()[0].as_map().find("vec")->as_list()[11]), "1");
  // A score of 1 needs both halves at 1: the words match after lower-casing, and the local vectors
  // of "ABC" and "abc" must point the same way.
  EXPECT_EQ(call("retrieve", {*index, Value::string("ABC")}), "[{id: 0, score: 1, text: abc}]");
  EXPECT_EQ(call("answer", {*index, Value::string("q")}).substr(0, 10), "[AI Mock] ");
}

}  // namespace
}  // namespace vemo
