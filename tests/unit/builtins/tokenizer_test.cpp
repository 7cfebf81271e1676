// The cl100k_base tokenizer against js-tiktoken: every count of the checked-in table
// (made by scripts/tokens/make_table.mjs) and the edge cases of its pieces and merges.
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

// Edge cases of the pre-tokeniser and the merges, each with the reference encoder's count:
// special-token markers as text, runs of blanks, contractions, digit groups, marks that
// join the letter after them, and long pieces outside the vocabulary.
TEST(Cl100k, EdgeCasesCountAsTheReferenceEncoderDoes) {
  struct Case {
    std::string text;
    size_t count;
  };
  std::string abab;
  for (int i = 0; i < 40; ++i) abab += "ab";
  const std::vector<Case> cases = {
      {"hello world", 2},
      {"Hello, world!", 4},
      {"<|endoftext|>", 7},
      {"  \n\n  x", 3},
      {"Straße 123456 don't", 7},
      {"中文😀", 4},
      {std::string(59, ' ') + " x", 2},
      {"", 0},
      {abab, 40},
      {"they're here's", 4},
      {"'sup 'x", 4},
      {"(hello) .world", 5},
      {"12345 x1", 4},
      {"a\n\n  b", 4},
      {"x  \n \ty", 4},
      {"end   ", 2},
      {"\t.\r\n", 2},
      {"\xc2\xa0word", 2},
      {"e\xcc\x81t\xc3\xa9", 4},
      // Malformed UTF-8 is counted byte by byte, never refused.
      {"ab\xff\xfe cd\xe2\x82", 5},
  };
  for (const Case& c : cases) {
    auto got = cl100k_token_count(c.text);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, c.count) << c.text;
  }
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
