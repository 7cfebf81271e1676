// Every program of the repository, the differential fuzzer's programs and programs with
// comments built from the grammar format to a fixed point that means what the source did,
// with every comment kept (format_check.h).
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commented_program_gen.h"
#include "format_check.h"
#include "program_gen.h"
#include "support/stack_thread.h"

namespace vemo {
namespace {

namespace fs = std::filesystem;

using fuzz::FormatCheck;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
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

TEST_P(FormatRepository, FixedPointThatKeepsTreeAndComments) {
  const std::vector<fs::path> programs = repository_programs();
  ASSERT_GT(programs.size(), 100u) << "the walk found too few programs to mean anything";
  std::size_t formatted_files = 0;
  run_on_stack_thread(kEvaluationStackBytes, [&] {
    for (std::size_t i = GetParam(); i < programs.size(); i += kShards) {
      const fs::path& path = programs[i];
      const FormatCheck check = fuzz::check_format(read_text(path));
      // A test of a syntax error does not parse; nothing else may fail.
      if (check.verdict == FormatCheck::Verdict::Unreadable) continue;
      ++formatted_files;
      EXPECT_EQ(check.verdict, FormatCheck::Verdict::Holds) << path << ": " << check.detail;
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

TEST_P(FormatGenerated, FixedPointThatKeepsTreeAndComments) {
  run_on_stack_thread(kEvaluationStackBytes, [&] {
    const uint64_t first = 1 + GetParam() * kSeedsPerCase;
    for (uint64_t seed = first; seed < first + kSeedsPerCase; ++seed) {
      const fuzz::GeneratedProgram project = fuzz::generate_project(seed);
      std::vector<std::string> texts{project.main};
      for (const fuzz::GeneratedFile& module : project.modules) texts.push_back(module.text);
      for (const std::string& source : texts) {
        const FormatCheck check = fuzz::check_format(source);
        EXPECT_EQ(check.verdict, FormatCheck::Verdict::Holds) << "seed " << seed << ": " << check.detail;
      }
    }
    return 0;
  });
}

INSTANTIATE_TEST_SUITE_P(Seeds, FormatGenerated, ::testing::Range<uint64_t>(0, 20));

// Programs built from the grammar with comments wherever a line may end; the seeds are
// shared out over a few cases, each short under the sanitizers.
constexpr uint64_t kCommentedSeeds = 2000;
constexpr uint64_t kCommentedCases = 8;

class FormatCommented : public ::testing::TestWithParam<uint64_t> {};

TEST_P(FormatCommented, FixedPointThatKeepsTreeAndComments) {
  std::string failed;
  int shown = 0;
  run_on_stack_thread(kEvaluationStackBytes, [&] {
    for (uint64_t seed = GetParam(); seed < kCommentedSeeds; seed += kCommentedCases) {
      const FormatCheck check = fuzz::check_format(fuzz::commented_program_for_seed(seed));
      // The generator's programs all parse: one that does not is its own fault.
      EXPECT_NE(check.verdict, FormatCheck::Verdict::Unreadable) << "seed " << seed << ": " << check.detail;
      if (check.verdict != FormatCheck::Verdict::Broken) continue;
      // The first failures in full, every one by its seed: a screen holds no more.
      if (++shown <= 3) ADD_FAILURE() << "seed " << seed << ": " << check.detail;
      failed += " " + std::to_string(seed);
    }
    return 0;
  });
  EXPECT_EQ(failed, "") << "the formatter does not keep the programs of these seeds";
}

INSTANTIATE_TEST_SUITE_P(Seeds, FormatCommented, ::testing::Range<uint64_t>(0, kCommentedCases));

}  // namespace
}  // namespace vemo
