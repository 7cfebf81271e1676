// What a script cannot see of std.db: the cosine score at its edges, vectors from a
// provider, ties cut by the limit, store files a hand or a fault has damaged, and how a
// save replaces a file.
#include "db/db_module.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <thread>

#include "ai_provider/fake_provider.h"
#include "ai_provider/scoped_env.h"
#include "db/embedding.h"
#include "db/embedding_store.h"
#include "db/store_file.h"
#include "harness/std_module.h"
#include "runtime/caps.h"
#include "runtime/confined_open.h"
#include "runtime/thread_state.h"
#include "runtime/ai/ai_hooks.h"
#include "runtime/value_text.h"
#include "ai_providers/live_hooks.h"
#include "support/json_tree.h"
#include "unit/project/temp_dir.h"

namespace vemo {
namespace {

using namespace std::string_literals;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(DbCosine, EdgesScoreZero) {
  struct Case {
    std::vector<float> q, e;
    float score;
  };
  const Case cases[] = {
      {{1, 2, 3}, {1, 2, 3}, 1.0f},
      {{1, 0}, {-3, 0}, -1.0f},
      {{3, 4}, {4, 3}, 0.96f},
      {{1, 0}, {0, 1}, 0.0f},
      {{}, {}, 0.0f},            // an empty query
      {{1, 2}, {1, 2, 0}, 0.0f},  // lengths differ, even with the same leading components
      {{0, 0}, {1, 1}, 0.0f},    // a zero vector on either side
      {{1, 1}, {0, 0}, 0.0f},
      {{kNaN, 1}, {1, 1}, 0.0f},  // not a number
      {{kInf, 1}, {1, 1}, 0.0f},  // infinite lengths
      {{1e30f, 1e30f}, {1e30f, 1e30f}, 0.0f},  // squares beyond single precision
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(cosine_score(c.q, c.e), c.score) << c.q.size() << " " << c.e.size();
}

TEST(DbCosine, SumsOfEveryLengthMatchTheDoubleResult) {
  // Around the eight lanes: lengths that leave every tail.
  for (size_t n : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 64u, 67u, 1536u}) {
    std::vector<float> a(n), b(n);
    double dot = 0;
    for (size_t i = 0; i < n; ++i) {
      a[i] = static_cast<float>(i % 5) - 1.5f;
      b[i] = static_cast<float>(i % 3) + 0.25f;
      dot += static_cast<double>(a[i]) * b[i];
    }
    EXPECT_NEAR(dot_product(a.data(), b.data(), n), dot, 1e-3 * n) << n;
  }
}

// A provider whose vectors are chosen per text, and which can be told to fail.
struct Provider {
  static inline std::map<std::string, std::vector<float>> vectors;
  static inline std::optional<std::string> failure;
  static inline int calls = 0;
  static AiProviderHooks hooks() {
    AiProviderHooks h;
    h.ai_is_configured = [] { return true; };
    h.ai_embed = [](std::string_view text) -> Expected<std::vector<float>> {
      ++calls;
      if (failure) return error_text(*failure);
      auto it = vectors.find(std::string(text));
      return it == vectors.end() ? std::vector<float>{} : it->second;
    };
    return h;
  }
};

class Db : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = test::std_module("std.db");
    embedding_store().clear();
    Provider::vectors.clear();
    Provider::failure.reset();
    Provider::calls = 0;
  }
  void TearDown() override {
    replace_ai_provider_hooks_for_testing(nullptr);
    embedding_store().clear();
  }
  void use_provider() { replace_ai_provider_hooks_for_testing(&hooks_); }

  std::string call(std::string_view fn, std::vector<Value> args) {
    auto r = module_.find(fn)->as_native().func(args.data(), args.size(), nullptr);
    return r ? debug_value(*r) : "error: " + r.error();
  }
  void add(const std::string& id, const std::string& text) {
    ASSERT_EQ(call("add", {Value::string(id), Value::string(text)}), "Null");
  }
  // The ids of a search, in rank order.
  std::string ids(const std::string& query, int64_t limit) {
    ValueMap options;
    options.set("limit", Value::integer(limit));
    std::vector<Value> args = {Value::string(query), Value::map(std::move(options))};
    auto r = module_.find("search")->as_native().func(args.data(), args.size(), nullptr);
    if (!r) return "error: " + r.error();
    std::string out;
    for (const Value& hit : r->as_list()) out += std::string(hit.as_map().find("id")->as_string()) + " ";
    return out;
  }

  ValueMap module_;
  const AiProviderHooks hooks_ = Provider::hooks();
};

TEST_F(Db, ProviderVectorsOfAnyLengthAndTheirFailures) {
  use_provider();
  Provider::vectors = {{"x", {1, 0, 0}}, {"near x", {0.9f, 0.1f, 0}}, {"y", {0, 1, 0}},
                       {"other provider", {1, 0}}, {"zero", {0, 0, 0}}};
  for (const char* text : {"zero", "other provider", "y", "near x", "x"}) add(text, text);
  // Vectors of another length and the zero vector score 0 and keep store order among
  // the zeros; an empty vector from the provider is stored as it is.
  EXPECT_EQ(ids("x", 10), "x near x zero other provider y ");
  add("empty", "not known");
  EXPECT_EQ(ids("x", 10), "x near x zero other provider y empty ");

  Provider::failure = "OpenAI embedding request returned 401 Unauthorized: bad key";
  EXPECT_EQ(call("add", {Value::string("new"), Value::string("x")}),
            "error: OpenAI embedding request returned 401 Unauthorized: bad key");
  EXPECT_EQ(call("add", {Value::string("x"), Value::string("y")}),
            "error: OpenAI embedding request returned 401 Unauthorized: bad key");
  EXPECT_EQ(call("search", {Value::string("x")}), "error: OpenAI embedding request returned 401 Unauthorized: bad key");
  Provider::failure.reset();
  EXPECT_EQ(call("count", {}), "Int(6)");
  EXPECT_EQ(ids("x", 1), "x ");
}

// Through the real provider clients to a loopback server whose every vector is
// [0.5, 1, -2, "skip", 0.1].
class DbLive : public Db {};

TEST_F(DbLive, VectorsFromAProviderOverTheWire) {
  const AiProviderHooks live = live_ai_provider_hooks();
  replace_ai_provider_hooks_for_testing(&live);
  test::FakeProvider fake;
  {
    test::ScopedAiEnv env({{"VEMO_AI_PROVIDER", "ollama"}, {"VEMO_AI_BASE_URL", fake.base("ok")}});
    add("a", "first text");
    add("b", "second text");
    auto entries = embedding_store().copy();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].vec, (std::vector<float>{0.5f, 1.0f, -2.0f, 0.1f}));
    EXPECT_EQ(call("search", {Value::string("query")}),
              R"(List([Map({"id": String("a"), "text": String("first text"), "score": Float(1.0000001192092896)}), )"
              R"(Map({"id": String("b"), "text": String("second text"), "score": Float(1.0000001192092896)})]))");
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/ok/api/embeddings");
    EXPECT_EQ(requests[2].body, R"({"model":"nomic-embed-text","prompt":"query"})");
  }
  {
    test::ScopedAiEnv env({{"VEMO_AI_PROVIDER", "openai"}, {"VEMO_AI_BASE_URL", fake.base("unauthorized")},
                           {"VEMO_API_KEY", "sk-test"}});
    EXPECT_EQ(call("add", {Value::string("c"), Value::string("x")}),
              "error: OpenAI embedding request returned 401 Unauthorized: Incorrect API key provided");
    EXPECT_EQ(call("count", {}), "Int(2)");
  }
}

TEST_F(Db, TheLimitCutsAmongTiesInStoreOrder) {
  use_provider();
  Provider::vectors = {{"q", {1, 0}}, {"same", {2, 0}}, {"half", {1, 1}}, {"off", {0, 1}}};
  // Interleaved so that a sort that is not stable, or a cut that ignores places, shows.
  for (int i = 0; i < 40; ++i) add("s" + std::to_string(i), i % 4 == 1 ? "half" : i % 4 == 3 ? "off" : "same");
  EXPECT_EQ(ids("q", 3), "s0 s2 s4 ");
  EXPECT_EQ(ids("q", 21), "s0 s2 s4 s6 s8 s10 s12 s14 s16 s18 s20 s22 s24 s26 s28 s30 s32 s34 s36 s38 s1 ");
  std::string all;
  for (int kind : {0, 1, 3})
    for (int i = 0; i < 40; ++i)
      if (i % 4 == kind || (kind == 0 && i % 4 == 2)) all += "s" + std::to_string(i) + " ";
  EXPECT_EQ(ids("q", 100), all);
}

TEST(DbStore, VectorsReplacedByOtherLengthsAndRemovalsKeepEveryEntryItsOwn) {
  EmbeddingStore store;
  store.replace({{"d", "dup 1", {1}}, {"a", "a", {1, 2}}, {"d", "dup 2", {2}}});
  std::vector<DbEntry> want = {{"d", "dup 1", {1}}, {"a", "a", {1, 2}}, {"d", "dup 2", {2}}};
  // Lengths that grow and shrink, each change leaving floats behind until a compaction.
  for (int round = 0; round < 40; ++round) {
    std::vector<float> v(static_cast<size_t>(round % 7), static_cast<float>(round));
    const std::string id = round % 3 == 0 ? "a" : round % 3 == 1 ? "d" : "n" + std::to_string(round % 5);
    store.add(id, "r" + std::to_string(round), v);
    auto it = std::find_if(want.begin(), want.end(), [&](const DbEntry& e) { return e.id == id; });
    if (it == want.end()) {
      want.push_back({id, "r" + std::to_string(round), v});
    } else {
      it->text = "r" + std::to_string(round);
      it->vec = v;
    }
    if (round == 20) {
      store.remove("d");
      std::erase_if(want, [](const DbEntry& e) { return e.id == "d"; });
    }
    auto got = store.copy();
    ASSERT_EQ(got.size(), want.size()) << round;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].id, want[i].id) << round;
      EXPECT_EQ(got[i].text, want[i].text) << round;
      EXPECT_EQ(got[i].vec, want[i].vec) << round << " " << want[i].id;
    }
  }
  // Each entry is scored on its own vector: a query of length 6 meets only those of 6.
  auto hits = store.search(std::vector<float>(6, 1.0f), 100);
  ASSERT_EQ(hits.size(), want.size());
  for (const SearchHit& h : hits) {
    auto it = std::find_if(want.begin(), want.end(), [&](const DbEntry& e) { return e.id == h.id; });
    EXPECT_FLOAT_EQ(h.score, it->vec.size() == 6 && it->vec[0] > 0 ? 1.0f : 0.0f) << h.id;
  }
}

TEST(DbStore, APoolGrownPastHugePagesKeepsEveryVector) {
  EmbeddingStore store;
  // 12,000 vectors of 64 floats: the pool passes 2 MB and grows into fresh memory twice.
  auto vector_of = [](size_t i) {
    std::vector<float> v(64, 0.0f);
    v[i % 64] = 1.0f;
    v[(i / 64) % 64] += static_cast<float>(i);
    return v;
  };
  for (size_t i = 0; i < 12000; ++i) store.add("e" + std::to_string(i), "", vector_of(i));
  auto all = store.copy();
  ASSERT_EQ(all.size(), 12000u);
  for (size_t i = 0; i < all.size(); i += 997) EXPECT_EQ(all[i].vec, vector_of(i)) << i;
  EXPECT_EQ(all.back().vec, vector_of(11999));
  // Every entry is scored, the query's own vector best.
  auto hits = store.search(vector_of(11999), 20000);
  ASSERT_EQ(hits.size(), 12000u);
  EXPECT_FLOAT_EQ(hits[0].score, 1.0f);
  EXPECT_LT(hits.back().score, 0.01f);
}

TEST_F(Db, ComponentsSurviveSaveAndLoadBitForBit) {
  use_provider();
  const float tiny = std::numeric_limits<float>::denorm_min();
  const float max = std::numeric_limits<float>::max();
  Provider::vectors = {{"a", {0.1f, -0.0f, tiny, -max, 1e-7f, 3.4e38f, 16777217.0f, -1.0f}},
                       {"b", {kNaN, 1.0f, kInf, -kInf, 2.0f}}};
  add("a", "a");
  add("b", "b");
  test::TempDir dir;
  ASSERT_EQ(call("save", {Value::string(dir.path("s.json"))}), "Null");
  const std::string text = dir.read("s.json");
  // Not finite: null, which a load skips.
  EXPECT_NE(text.find("\"vec\":[null,1.0,null,null,2.0]"), std::string::npos) << text;
  EXPECT_NE(text.find("[0.10000000149011612,-0.0,"), std::string::npos) << text;
  ASSERT_EQ(call("clear", {}), "Null");
  ASSERT_EQ(call("load", {Value::string(dir.path("s.json"))}), "Null");
  auto entries = embedding_store().copy();
  ASSERT_EQ(entries.size(), 2u);
  const std::vector<float>& want = Provider::vectors["a"];
  ASSERT_EQ(entries[0].vec.size(), want.size());
  EXPECT_EQ(std::memcmp(entries[0].vec.data(), want.data(), want.size() * sizeof(float)), 0);
  EXPECT_EQ(entries[1].vec, (std::vector<float>{1.0f, 2.0f}));
}

// The store file's reader on its own: what it makes of each text.
std::string read(std::string_view text) {
  auto entries = read_store_file(text);
  if (!entries) return "error: " + entries.error();
  std::string out;
  for (const DbEntry& e : *entries) {
    out += "(" + e.id + "|" + e.text + "|";
    for (float f : e.vec) out += std::to_string(f).substr(0, 4) + ",";
    out += ")";
  }
  return out;
}

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(DbStoreFile, DamagedAndHostileFiles) {
  struct Case {
    std::string text, read;
  };
  const Case cases[] = {
      {R"({"entries":[{"id":"a","text":"t","vec":[1,2]}],"version":1})", "(a|t|1.00,2.00,)"},
      // Members in any order, others ignored, later ones replacing earlier ones.
      {R"({"x":{"entries":5},"entries":[],"entries":[{"vec":[3],"id":"b","id":"c"}]})", "(c||3.00,)"},
      {R"({"entries":[{"id":1,"text":["t"],"vec":{"0":1}}, null, "s", {}]})", "(||)(||)(||)(||)"},
      {R"({"entries":[{"vec":[1,"2",[3],{"4":4},true,null,5e-50,-0]}]})", "(||1.00,0.00,-0.0,)"},
      {"{\"entries\":[]}\n\t \r", ""},
      // A later "entries" that is no array leaves none.
      {R"({"entries":[],"entries":{}})", "error: invalid store file (no entries)"},
      // Each component the float nearest to its double: beyond single precision an
      // infinity, the largest float as usually written that float.
      {R"({"entries":[{"vec":[1e39,-3.5e38,3.4028235e38]}]})", "(||inf,-inf,3402,)"},
      {"{\"entries\":[{\"vec\":" + nested(124) + "}]}", "(||)"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.text), c.read) << c.text;
}

// Whatever the core's JSON reader refuses, the store file's reader refuses in its words,
// however far into the entries the fault lies.
TEST(DbStoreFile, FaultsOfTheTextReadAsTheJsonReaderReportsThem) {
  const std::string faults[] = {
      R"({"entries":5,"x":[})",
      R"({"entries":[{"id":"a","text":"t","vec":[1,2)",
      R"({"entries":[{"id":"a\u00)",
      R"({"entries":[{"id":"a\ud800"}]})",
      R"({"entries":[{"vec":[-1e400]}]})",
      R"({"entries":[{"vec":[Infinity]}]})",
      R"({"entries":[{"vec":[NaN]}]})",
      R"({"entries":[{"vec":[-]}]})",
      R"({"entries":[{"vec":[01]}]})",
      R"({"entries":[],})",
      R"({"entries":[{"text":"a" "b"}]})",
      "{\"entries\":[]}\0"s,
      "",
      // Nesting anywhere counts towards the reader's limit, inside a vector as elsewhere.
      "{\"entries\":[{\"vec\":" + nested(125) + "}]}",
      "{\"other\":" + nested(127) + "}",
      nested(100000),
  };
  for (const std::string& text : faults) {
    auto tree = parse_json_tree(text);
    ASSERT_FALSE(tree) << text.substr(0, 60);
    EXPECT_EQ(read(text), "error: invalid store file: " + tree.error()) << text.substr(0, 60);
  }
}

TEST(DbStoreFile, ManyEntriesReadWithoutATree) {
  std::vector<DbEntry> entries;
  for (int i = 0; i < 2000; ++i)
    entries.push_back({"id" + std::to_string(i), "text \"" + std::to_string(i) + "\"\n", std::vector<float>(64, i * 0.5f)});
  const std::string text = store_file_text(entries);
  auto back = read_store_file(text);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ((*back)[i].id, entries[i].id);
    EXPECT_EQ((*back)[i].text, entries[i].text);
    EXPECT_EQ((*back)[i].vec, entries[i].vec);
  }
  EXPECT_EQ(store_file_text(*back), text);
}

TEST_F(Db, AFailedLoadLeavesTheStoreWhole) {
  add("kept", "kept text");
  test::TempDir dir;
  // A good start, then damage: nothing of the good part may be installed.
  std::string text = "{\"entries\":[";
  for (int i = 0; i < 50; ++i) text += "{\"id\":\"n" + std::to_string(i) + "\",\"text\":\"t\",\"vec\":[1,2]},";
  dir.write("cut.json", text);
  dir.write("deep.json", text + nested(200) + "]}");
  dir.write("huge.json", text + "{\"vec\":[1e999]}]}");
  for (const char* name : {"cut.json", "deep.json", "huge.json"}) {
    EXPECT_TRUE(call("load", {Value::string(dir.path(name))}).starts_with("error: db.load: invalid store file: ")) << name;
    EXPECT_EQ(call("count", {}), "Int(1)") << name;
  }
  EXPECT_EQ(ids("kept", 5), "kept ");
}

TEST_F(Db, ASaveReplacesTheWholeFileOrNothing) {
  add("a", "first");
  test::TempDir dir;
  const std::string path = dir.path("store.json");
  dir.write("store.json", std::string(100000, 'x'));
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(call("save", {Value::string(path)}), "Null");
  const std::string saved = dir.read("store.json");
  EXPECT_TRUE(saved.starts_with("{\"entries\":[{\"id\":\"a\",\"text\":\"first\",\"vec\":[")) << saved.substr(0, 80);
  EXPECT_TRUE(saved.ends_with("]}],\"version\":1}"));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Through a link: the file it names is replaced and the link stays a link.
  dir.symlink(path, "link.json");
  add("b", "second");
  ASSERT_EQ(call("save", {Value::string(dir.path("link.json"))}), "Null");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path("link.json")));
  EXPECT_NE(dir.read("store.json").find("\"id\":\"b\""), std::string::npos);

  // A name as long as a directory allows: the temporary file's name must fit too.
  const std::string longest(255, 'n');
  ASSERT_EQ(call("save", {Value::string(dir.path(longest))}), "Null");
  EXPECT_EQ(dir.read(longest), dir.read("store.json"));
  std::filesystem::remove(dir.path(longest));

  // A save that cannot finish leaves the old file as it was and nothing beside it.
  const std::string before = dir.read("store.json");
  dir.mkdir("taken");
  dir.write("taken/inside", "");
  EXPECT_EQ(call("save", {Value::string(dir.path("taken"))}),
            "error: db.save: can't write '" + dir.path("taken") + "': Is a directory (os error 21)");
  EXPECT_EQ(call("save", {Value::string("a\0b"s)}),
            "error: db.save: can't write 'a\\0b': file name contained an unexpected NUL byte");
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.path().filename().string().starts_with(".") ? 100 : 1;
  EXPECT_EQ(files, 3u);
  EXPECT_EQ(dir.read("store.json"), before);
}

// Under a scoped grant the store is written in the directory the grant was checked in: a
// directory on the way swapped for a link out of the scope just before the write does not
// lead it outside.
std::string g_swapped_root;
void swap_sub_for_link(int, const char*) {
  ASSERT_EQ(::rename((g_swapped_root + "/data/sub").c_str(), (g_swapped_root + "/data/sub.kept").c_str()), 0);
  ASSERT_EQ(::symlink("../outside", (g_swapped_root + "/data/sub").c_str()), 0);
}

TEST_F(Db, ASaveUnderAScopedGrantStaysInsideTheScope) {
  test::TempDir dir;
  char real[PATH_MAX];
  ASSERT_NE(::realpath(dir.path().c_str(), real), nullptr);
  g_swapped_root = real;
  dir.write("data/sub/store.json", "inside");
  dir.write("outside/store.json", "secret");
  embedding_store().add("a", "from the package", std::vector<float>{1, 0});
  std::string saved;
  {
    const std::string scope = g_swapped_root + "/data";
    PackageContextGuard in_package(
        std::make_shared<const PackageContext>(PackageContext{"pkg", std::vector<Capability>{{"fs:write", scope}}}));
    set_confined_open_hook(swap_sub_for_link);
    saved = call("save", {Value::string(scope + "/sub/store.json")});
    set_confined_open_hook(nullptr);
  }
  EXPECT_EQ(saved, "Null");
  EXPECT_EQ(dir.read("outside/store.json"), "secret");
  EXPECT_NE(dir.read("data/sub.kept/store.json").find("from the package"), std::string::npos);
}

TEST_F(Db, ThreadsShareOneStore) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i) {
        std::string id = "t" + std::to_string(t) + "-" + std::to_string(i % 25);
        embedding_store().add(id, id, embed_text_vector(id).value());
        (void)embedding_store().search(embed_text_vector("t1").value(), 3);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(call("count", {}), "Int(100)");
}

}  // namespace
}  // namespace vemo
