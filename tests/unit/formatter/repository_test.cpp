// Every program of the repository formats to a fixed point that means what it did: a
// second pass changes nothing, the formatted text parses to the same tree, positions and
// spelling aside, and holds the same comments, each of its kind, once.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formatter/format_source.h"
#include "formatter/tree_shape.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "program_gen.h"
#include "support/stack_thread.h"
#include "unit/formatter/comment_texts.h"

namespace vemo {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::string> shape_of(const std::string& source) {
  Lexer lexer(source);
  auto tokens = tokenize(lexer);
  if (!tokens) return std::nullopt;
  auto program = parse_program(*tokens);
  if (!program) return std::nullopt;
  return tree_shape(*program);
}

// Where two shapes part, with a little of each around it: whole trees are too long to read.
std::string where_they_differ(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return a ? "the formatted text does not parse" : "the source does not parse";
  std::size_t i = 0;
  while (i < a->size() && i < b->size() && (*a)[i] == (*b)[i]) ++i;
  const std::size_t from = i > 150 ? i - 150 : 0;
  return "formatted: ..." + a->substr(from, 300) + "\nsource:    ..." + b->substr(from, 300);
}

std::vector<fs::path> repository_programs() {
  const fs::path root = fs::path(VEMO_UNIT_DATA_DIR).parent_path().parent_path().parent_path();
  std::vector<fs::path> found;
  for (const char* dir : {"tests", "examples", "stdlib", "bench"}) {
    if (!fs::exists(root / dir)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
      if (entry.is_regular_file() && entry.path().extension() == ".vemo") found.push_back(entry.path());
    }
  }
  return found;
}

constexpr std::size_t kShards = 4;

// The programs are shared out over a few cases, each short under the sanitizers.
class FormatRepository : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FormatRepository, FixedPointThatKeepsTheTree) {
  const std::vector<fs::path> programs = repository_programs();
  ASSERT_GT(programs.size(), 100u) << "the walk found too few programs to mean anything";
  std::size_t formatted_files = 0;
  run_on_stack_thread(kEvaluationStackBytes, [&] {
    for (std::size_t i = GetParam(); i < programs.size(); i += kShards) {
      const fs::path& path = programs[i];
      const std::string source = read_text(path);
      const std::optional<std::string> before = shape_of(source);
      if (!before) continue;  // a test of a syntax error
      auto once = format_source(source);
      if (!once.ok()) {
        ADD_FAILURE() << path << ": " << once.error();
        continue;
      }
      ++formatted_files;
      auto twice = format_source(*once);
      if (!twice.ok()) {
        ADD_FAILURE() << path << ": the formatted text does not parse: " << twice.error() << "\n" << *once;
        continue;
      }
      EXPECT_EQ(*twice, *once) << path;
      const std::optional<std::string> after = shape_of(*once);
      EXPECT_TRUE(after == before) << path << "\n" << where_they_differ(after, before);
      EXPECT_EQ(comment_texts(*once), comment_texts(source)) << path;
    }
    return 0;
  });
  EXPECT_GT(formatted_files, 100u / kShards);
}

INSTANTIATE_TEST_SUITE_P(Shards, FormatRepository, ::testing::Range<std::size_t>(0, kShards));

// The differential fuzzer's programs reach forms the repository's scripts do not write;
// a few seeds to a case keep each short under the sanitizers.
constexpr uint64_t kSeedsPerCase = 4;

class FormatGenerated : public ::testing::TestWithParam<uint64_t> {};

TEST_P(FormatGenerated, FixedPointThatKeepsTheTree) {
  run_on_stack_thread(kEvaluationStackBytes, [&] {
    const uint64_t first = 1 + GetParam() * kSeedsPerCase;
    for (uint64_t seed = first; seed < first + kSeedsPerCase; ++seed) {
      const fuzz::GeneratedProgram project = fuzz::generate_project(seed);
      std::vector<std::string> texts{project.main};
      for (const fuzz::GeneratedFile& module : project.modules) texts.push_back(module.text);
      for (const std::string& source : texts) {
        const std::optional<std::string> before = shape_of(source);
        if (!before) {
          ADD_FAILURE() << "seed " << seed << " does not parse";
          continue;
        }
        auto once = format_source(source);
        auto twice = once.ok() ? format_source(*once) : once;
        if (!twice.ok()) {
          ADD_FAILURE() << "seed " << seed << ": " << twice.error();
          continue;
        }
        EXPECT_EQ(*twice, *once) << "seed " << seed;
        const std::optional<std::string> after = shape_of(*once);
        EXPECT_TRUE(after == before) << "seed " << seed << "\n" << where_they_differ(after, before);
      }
    }
    return 0;
  });
}

INSTANTIATE_TEST_SUITE_P(Seeds, FormatGenerated, ::testing::Range<uint64_t>(0, 20));

}  // namespace
}  // namespace vemo
