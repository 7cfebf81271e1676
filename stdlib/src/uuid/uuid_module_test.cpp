// std.uuid where a script can't look: the exact layouts, the version 7 clock when the
// wall clock stands still, steps back or the counter runs out, order across threads, and
// Python's uuid reading what the real binary prints.
#include "uuid/uuid_module.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness/std_module.h"
#include "native/child_process.h"
#include "uuid/uuid_layout.h"

namespace vemo {
namespace {

TEST(StdUuid, LayoutsPutVersionVariantTimeAndCounterInTheirBits) {
  UuidBytes ones;
  ones.fill(0xff);
  EXPECT_EQ(uuid_text(uuid_v4_from(ones)), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(uuid_text(uuid_v4_from(UuidBytes{})), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(uuid_text(uuid_v7_from({0x0123456789ab, 0x2abcdef0123}, 0xdeadbeef)),
            "01234567-89ab-7aaf-8def-0123deadbeef");
  EXPECT_EQ(uuid_text(uuid_v7_from({0x0123456789ab, V7Clock::kCounterMax}, 0)),
            "01234567-89ab-7fff-bfff-ffff00000000");
}

TEST(StdUuid, V7ClockCountsOnWhenTheClockStandsStillOrStepsBack) {
  V7Clock clock;
  struct Step {
    uint64_t now, reseed, millis, counter;
  };
  const uint64_t max = V7Clock::kCounterMax;
  const Step steps[] = {
      {1000, 5, 1000, 5},            // the first UUID starts the counter
      {1000, 77, 1000, 6},           // the same millisecond counts on
      {999, 77, 1000, 7},            // a clock stepped back keeps the last time
      {1001, 40, 1001, 40},          // a new millisecond starts again
      {1002, max - 1, 1002, max - 1},
      {1002, 9, 1002, max},
      {1002, 3, 1003, 3},            // the counter ran out: the time moves on
      {1003, 8, 1003, 4},
      {1004, 12, 1004, 12},
  };
  for (const Step& s : steps) {
    V7Stamp got = clock.next(s.now, s.reseed);
    EXPECT_EQ(got.millis, s.millis) << "at " << s.now;
    EXPECT_EQ(got.counter, s.counter) << "at " << s.now;
  }
}

Value call_native(const Value& fn) {
  auto r = fn.as_native().func(nullptr, 0, EnvRef());
  EXPECT_TRUE(r) << r.error();
  return r ? *r : Value();
}

TEST(StdUuid, V7IsStrictlyIncreasingAcrossThreads) {
  ValueMap uuid = test::std_module("std.uuid");
  const Value v7 = *uuid.find("v7");
  constexpr int kThreads = 8, kEach = 2000;
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) made[t].push_back(std::string(call_native(v7).as_string()));
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& own : made) {
    // Each thread sees its own UUIDs rise, and no two threads ever get the same one.
    for (size_t i = 1; i < own.size(); ++i) ASSERT_LT(own[i - 1], own[i]) << "at " << i;
    all.insert(own.begin(), own.end());
  }
  EXPECT_EQ(all.size(), size_t{kThreads * kEach});
}

// Python's uuid reads every UUID the binary prints: its version and variant, and for
// version 7 the creation time between the moments before and after the run, in order.
constexpr const char* kPythonChecker = R"(
import subprocess, sys, time, uuid
before = time.time_ns() // 1000000
out = subprocess.run([sys.argv[1], "run", sys.argv[2]], capture_output=True, text=True, check=True).stdout
after = time.time_ns() // 1000000
lines = out.split()
v4 = [uuid.UUID(s) for s in lines[:500]]
v7 = [uuid.UUID(s) for s in lines[500:]]
problems = []
for s, u in zip(lines, v4 + v7):
    if str(u) != s: problems.append("not canonical: " + s)
for u in v4:
    if u.version != 4 or u.variant != uuid.RFC_4122: problems.append("bad v4: %s" % u)
for u in v7:
    if u.version != 7 or u.variant != uuid.RFC_4122: problems.append("bad v7: %s" % u)
    ms = u.int >> 80
    # a counter that ran out may move the time a few milliseconds on
    if not before <= ms <= after + 5: problems.append("time %d outside %d..%d" % (ms, before, after))
if any(a.int >= b.int for a, b in zip(v7, v7[1:])): problems.append("v7 not increasing")
if len(set(v4)) != len(v4) or len(v7) != 2000: problems.append("counts")
print("\n".join(problems) or "ok")
)";

TEST(StdUuid, PythonReadsVersionVariantAndTimeOrder) {
  namespace fs = std::filesystem;
  const fs::path script = fs::temp_directory_path() / ("vemo-uuid-" + std::to_string(::getpid()) + ".vemo");
  std::ofstream(script) << "import std.uuid\n"
                           "for i in 0..500 { print(uuid.v4()) }\n"
                           "for i in 0..2000 { print(uuid.v7()) }\n";
  auto child = start_child("/usr/bin/python3", {"-c", kPythonChecker, VEMO_BINARY, script.string()}, {});
  ASSERT_TRUE(child) << child.error();
  std::string out, err;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(child->out_fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  while ((n = ::read(child->err_fd, buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
  close_fd(child->out_fd);
  close_fd(child->err_fd);
  close_fd(child->pidfd);
  int status = 0;
  ::waitpid(child->pid, &status, 0);
  fs::remove(script);
  EXPECT_EQ(exit_code_of(status), 0) << err;
  EXPECT_EQ(out, "ok\n") << err;
}

}  // namespace
}  // namespace vemo
