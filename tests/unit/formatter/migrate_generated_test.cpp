// `vemo fix --migrate` over programs built from the grammar, which write lambdas in the old
// bar form wherever an expression may stand, in the holes of every form of string too: each
// program still parses, reads as the same program and holds no bar lambda (migrate_check.h).
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commented_program_gen.h"
#include "migrate_check.h"
#include "support/stack_thread.h"

namespace vemo {
namespace {

using fuzz::MigrateCheck;

// The seeds are shared out over a few cases, each short under the sanitizers.
constexpr uint64_t kMigratedSeeds = 2000;
constexpr uint64_t kMigratedCases = 4;

class MigrateGenerated : public ::testing::TestWithParam<uint64_t> {};

TEST_P(MigrateGenerated, SameProgramWithoutBarLambdas) {
  std::string failed;
  int shown = 0;
  run_on_stack_thread(kEvaluationStackBytes, [&] {
    for (uint64_t seed = GetParam(); seed < kMigratedSeeds; seed += kMigratedCases) {
      const MigrateCheck check = fuzz::check_migration(fuzz::program_with_old_forms_for_seed(seed));
      // The generator's programs all parse: one that does not is its own fault.
      EXPECT_NE(check.verdict, MigrateCheck::Verdict::Unreadable) << "seed " << seed << ": " << check.detail;
      if (check.verdict != MigrateCheck::Verdict::Broken) continue;
      if (++shown <= 3) ADD_FAILURE() << "seed " << seed << ": " << check.detail;
      failed += " " + std::to_string(seed);
    }
    return 0;
  });
  EXPECT_EQ(failed, "") << "the migration breaks the programs of these seeds";
}

INSTANTIATE_TEST_SUITE_P(Seeds, MigrateGenerated, ::testing::Range<uint64_t>(0, kMigratedCases));

// The places where the migration once went wrong, or could: each must turn up in the
// programs of the first seeds, so that the seeded test and the fuzzer go there.
TEST(MigrateGeneratedPlaces, ReachEveryStringForm) {
  struct Place {
    const char* what;
    const char* pattern;
  } places[] = {
      {"a bar lambda first in a string's hole", "\"\\{ ?\\|"},
      {"a bar lambda in a single-quoted string's hole", "'[^'\\n]*\\{ ?\\|"},
      {"a bar lambda in a triple-quoted text's hole", "\"\"\"\\n *[^\\n\"]*\\{ ?\\|"},
      {"a bar lambda in a later hole of a string", "\"[^\"\\n{]*\\{[^\"\\n{}]*\\}[^\"\\n{]*\\{ ?\\|"},
      {"a bar lambda in a string within a hole, past escaped quotes", "\\\\\"[^\"\\n]*\\{ ?\\|"},
      {"a bar lambda in a sql hole", "sql \\{[^{}]*\\{ ?\\|"},
      {"a bar lambda in a template's hole", "Hi [^\\n]*\\{ ?\\|"},
      {"a bar lambda in a list", "\\[[^\\n]*, \\|"},
      {"a bar lambda whose body is an empty map", "\\| \\{\\}"},
      {"a bar lambda with a parameter's default", "\\|[a-z]+0 = "},
      {"a statement that begins with a bar lambda", "\\n *\\(\\|"},
  };
  std::vector<std::string> programs;
  for (uint64_t seed = 0; seed < 300; ++seed) programs.push_back(fuzz::program_with_old_forms_for_seed(seed));
  for (const Place& place : places) {
    const std::regex pattern(place.pattern);
    const bool found = std::any_of(programs.begin(), programs.end(),
                                   [&](const std::string& p) { return std::regex_search(p, pattern); });
    EXPECT_TRUE(found) << place.what << " (" << place.pattern << ")";
  }
}

}  // namespace
}  // namespace vemo
