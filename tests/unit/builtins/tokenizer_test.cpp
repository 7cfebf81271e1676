// The cl100k_base tokenizer against js-tiktoken: every count of the checked-in table
// (made by scripts/tokens/make_table.mjs), token ranks, and the pre-tokeniser's pieces.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "runtime/builtins/tokenizer.h"
#include "support/json_text.h"

namespace vemo {
namespace {

struct Row {
  size_t line;
  int64_t count;
  std::string text;
};

std::vector<Row> read_count_table() {
  std::ifstream in(std::string(VEMO_UNIT_DATA_DIR) + "/cl100k_counts.jsonl", std::ios::binary);
  std::vector<Row> rows;
  std::string line;
  for (size_t n = 1; std::getline(in, line); ++n) {
    JsonCursor c(line);
    Row row{n, -1, {}};
    bool ok = c.peek().ok() && c.open().ok() && c.next_element(true).ok();
    auto count = ok ? c.read_number() : Expected<JsonNumber>(error_text("bad row"));
    ok = count.ok() && c.next_element(false).ok() && c.peek().ok() && c.read_string(row.text).ok();
    if (!ok) ADD_FAILURE() << "unreadable row at line " << n;
    if (count.ok()) row.count = std::stoll(std::string(count->text));
    rows.push_back(std::move(row));
  }
  return rows;
}

TEST(Cl100k, CountsMatchTheReferenceEncoderOnEveryRow) {
  std::vector<Row> rows = read_count_table();
  ASSERT_GT(rows.size(), 1000u) << "the count table is missing or cut short";
  for (const Row& row : rows) {
    auto got = cl100k_token_count(row.text);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(static_cast<int64_t>(*got), row.count) << "line " << row.line << ": " << row.text;
  }
}

TEST(Cl100k, TokensAreTheReferenceRanks) {
  struct Case {
    std::string text;
    std::vector<uint32_t> ranks;
  };
  const std::vector<Case> cases = {
      {"hello world", {15339, 1917}},
      {"Hello, world!", {9906, 11, 1917, 0}},
      {"<|endoftext|>", {27, 91, 8862, 728, 428, 91, 29}},
      {"  \n\n  x", {19124, 220, 865}},
      {"Straße 123456 don't", {77414, 24352, 220, 4513, 10961, 1541, 956}},
      {"中文😀", {16325, 17161, 76460, 222}},
      {std::string(59, ' ') + " x", {12216, 865}},
      {"", {}},
  };
  for (const Case& c : cases) {
    auto got = cl100k_encode(c.text);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.ranks) << c.text;
  }
  // A long piece outside the vocabulary merges by rank to the same tokens as a short one.
  std::string abab;
  for (int i = 0; i < 40; ++i) abab += "ab";
  auto got = cl100k_encode(abab);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, std::vector<uint32_t>(40, 370));
}

TEST(Cl100k, PiecesFollowThePatternsAlternativesInOrder) {
  struct Case {
    std::string text;
    std::vector<std::string_view> pieces;
  };
  const std::vector<Case> cases = {
      {"they're here's", {"they", "'re", " here", "'s"}},
      {"'sup 'x", {"'s", "up", " '", "x"}},
      {"(hello) .world", {"(hello", ")", " .", "world"}},
      {"12345 x1", {"123", "45", " x", "1"}},
      {"a\n\n  b", {"a", "\n\n", " ", " b"}},
      {"x  \n \ty", {"x", "  \n", " ", "\ty"}},
      {"end   ", {"end", "   "}},
      {"\t.\r\n", {"\t", ".\r\n"}},
      {"\xc2\xa0word", {"\xc2\xa0word"}},
      {"e\xcc\x81t\xc3\xa9", {"e", "\xcc\x81t\xc3\xa9"}},
  };
  for (const Case& c : cases) EXPECT_EQ(cl100k_pieces(c.text), c.pieces) << c.text;
}

TEST(Cl100k, MalformedUtf8IsCountedNotRefused) {
  const std::string text = "ab\xff\xfe cd\xe2\x82";
  auto ranks = cl100k_encode(text);
  ASSERT_TRUE(ranks.ok());
  auto count = cl100k_token_count(text);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, ranks->size());
  std::string joined;
  for (std::string_view p : cl100k_pieces(text)) joined += p;
  EXPECT_EQ(joined, text);
}

TEST(Cl100k, ThreadsShareOneTokenizer) {
  const std::string text = "The tokenizer is built once and read by every thread. 中文 1234 😀\n";
  const size_t want = *cl100k_token_count(text);
  std::vector<std::thread> threads;
  std::vector<size_t> got(8);
  for (size_t t = 0; t < got.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) got[t] = *cl100k_token_count(text);
    });
  }
  for (auto& th : threads) th.join();
  for (size_t g : got) EXPECT_EQ(g, want);
}

}  // namespace
}  // namespace vemo
