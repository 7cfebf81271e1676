// The process-wide stores the driver fills and the modules read.
#include "native/script_state.h"

#include <gtest/gtest.h>

#include <thread>

namespace vemo {
namespace {

// The first check holds only while this test runs before anything in the process has stored a
// path.
TEST(ScriptArgs, ReadersSeeTheLatestStore) {
  // Nothing is stored until the driver stores (a REPL session); no other test stores.
  EXPECT_FALSE(script_args().has_value());
  set_script_args("first.vemo", {"a"});
  set_script_args("second.vemo", {"b", "c"});
  auto stored = script_args();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->path, "second.vemo");
  EXPECT_EQ(stored->args, (std::vector<std::string>{"b", "c"}));
  // An empty argument list is still a store: script_args() holds a value, unlike before the first
  // one.
  set_script_args("empty.vemo", {});
  EXPECT_TRUE(script_args()->args.empty());
}

TEST(TestCounters, ResetReadAndCountFromManyThreads) {
  // Counts something first, so that the zeros below can come only from the reset.
  test_counters_add_passed();
  test_counters_reset();
  EXPECT_EQ(test_counters_read(), (TestCounts{0, 0}));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      // Threads 1 and 3 add failures, 0 and 2 passes, so each counter ends at 2 x 1000.
      for (int i = 0; i < 1000; ++i) t % 2 ? test_counters_add_failed() : test_counters_add_passed();
    });
  }
  // The counts are complete only once every thread has been joined.
  for (auto& t : threads) t.join();
  EXPECT_EQ(test_counters_read(), (TestCounts{2000, 2000}));
  test_counters_reset();
  EXPECT_EQ(test_counters_read(), (TestCounts{0, 0}));
}

TEST(ManifestDefaults, ReplacedWholeAndReadAsACopy) {
  ValueMap first;
  first.set("a", Value::integer(1));
  first.set("b", Value::integer(2));
  set_manifest_defaults(first);
  ValueMap second;
  second.set("c", Value::integer(3));
  // Shares no key with the first map, so merging the two would give three entries.
  set_manifest_defaults(second);
  ValueMap read = manifest_defaults();
  EXPECT_EQ(read.size(), 1u);
  EXPECT_TRUE(read.contains("c"));
  read.set("d", Value::integer(4));
  EXPECT_FALSE(manifest_defaults().contains("d"));
  set_manifest_defaults(ValueMap());
  EXPECT_TRUE(manifest_defaults().empty());
}

}  // namespace
}  // namespace vemo
