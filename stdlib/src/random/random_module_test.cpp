// std.random where a script can't look: the published reference outputs of both
// generators, seeds that can never stall the generator, draws shared by threads without
// repeats or losses, and fresh processes that start from different states.
#include "random/random_module.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/std_module.h"
#include "native/child_process.h"
#include "random/generator.h"
#include "random/os_entropy.h"

namespace vemo {
namespace {

TEST(StdRandom, GeneratorsGiveTheirPublishedReferenceOutputs) {
  const RandomWords zero = splitmix64_expand(0);
  EXPECT_EQ(zero, (RandomWords{0xe220a8397b1dcdafull, 0x6e789e6aa1b965f4ull, 0x06c45d188009454full,
                               0xf88bb8a8724c81ecull}));
  Xoshiro256 x{{1, 2, 3, 4}};
  const uint64_t want[] = {11520, 0, 1509978240, 1215971899390074240ull};
  for (uint64_t w : want) EXPECT_EQ(x.next(), w);
}

TEST(StdRandom, NoSeedLeavesTheStateAllZero) {
  // Each word mixes a different input through a one-to-one function, so at most one can
  // be zero; the seeds below are the likeliest to find a mistake in that.
  const uint64_t gamma = 0x9e3779b97f4a7c15ull;
  for (uint64_t seed : {uint64_t{0}, uint64_t{1}, ~uint64_t{0}, uint64_t{1} << 63, 0 - gamma, 0 - 2 * gamma,
                        0 - 3 * gamma, 0 - 4 * gamma}) {
    const RandomWords w = splitmix64_expand(seed);
    EXPECT_LE(std::count(w.begin(), w.end(), 0), 1) << seed;
  }
}

TEST(StdRandom, BelowRejectsTheUnevenTopAndAdvancesForEachDraw) {
  // n = 2^63 + 1 rejects every draw at or above 2^63 + 1: the answer comes from the first
  // draw below it, and each rejected one is used up.
  const uint64_t n = (uint64_t{1} << 63) + 1;
  Xoshiro256 a{splitmix64_expand(7)}, b = a;
  for (int i = 0; i < 50; ++i) {
    uint64_t v = b.next();
    while (v >= n) v = b.next();
    ASSERT_EQ(a.below(n), v % n);
    ASSERT_EQ(a.s, b.s);
  }
}

Value call(const Value& fn, std::vector<Value> args) {
  auto r = fn.as_native().func(args.data(), args.size(), EnvRef());
  EXPECT_TRUE(r) << r.error();
  return r ? *r : Value();
}

TEST(StdRandom, ThreadsShareOneSequenceWithoutRepeatsOrLosses) {
  ValueMap random = test::std_module("std.random");
  const Value seed = *random.find("seed"), draw = *random.find("float");
  constexpr int kThreads = 6, kEach = 3000;
  call(seed, {Value::integer(2024)});
  std::vector<std::vector<double>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(call(draw, {}).as_float());
    });
  for (std::thread& t : threads) t.join();
  std::vector<double> all;
  for (const auto& g : got) all.insert(all.end(), g.begin(), g.end());
  Xoshiro256 replay{splitmix64_expand(2024)};
  std::vector<double> want;
  for (int i = 0; i < kThreads * kEach; ++i) want.push_back(static_cast<double>(replay.next() >> 11) * 0x1.0p-53);
  std::sort(all.begin(), all.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(all, want);
}

TEST(StdRandom, TokensUseTheUrlSafeAlphabetWithoutFill) {
  const struct {
    std::string bytes, token;
  } rows[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"},
      {"\xfb\xff\xbf", "-_-_"}, {std::string("\0\0", 2), "AAA"},
  };
  for (const auto& r : rows) EXPECT_EQ(base64url_unpadded(r.bytes), r.token);
}

TEST(StdRandom, AForkedChildNeverHandsOutTheParentsBytes) {
  unsigned char warm[16];
  ASSERT_TRUE(fill_os_random(warm, sizeof warm));  // this thread now holds bytes in hand
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    unsigned char theirs[16] = {};
    const bool ok = fill_os_random(theirs, sizeof theirs).ok();
    const ssize_t wrote = ::write(fds[1], theirs, sizeof theirs);
    ::_exit(ok && wrote == sizeof theirs ? 0 : 1);
  }
  ::close(fds[1]);
  unsigned char mine[16], theirs[16];
  ASSERT_TRUE(fill_os_random(mine, sizeof mine));
  size_t got = 0;
  for (ssize_t n; got < sizeof theirs && (n = ::read(fds[0], theirs + got, sizeof theirs - got)) > 0;)
    got += static_cast<size_t>(n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_EQ(got, sizeof theirs);
  EXPECT_EQ(exit_code_of(status), 0);
  EXPECT_NE(std::memcmp(mine, theirs, sizeof mine), 0);
}

std::string run_binary(const std::string& script) {
  auto child = start_child(VEMO_BINARY, {"run", script}, {});
  EXPECT_TRUE(child) << child.error();
  if (!child) return {};
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(child->out_fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close_fd(child->out_fd);
  close_fd(child->err_fd);
  close_fd(child->pidfd);
  int status = 0;
  ::waitpid(child->pid, &status, 0);
  EXPECT_EQ(exit_code_of(status), 0);
  return out;
}

TEST(StdRandom, UnseededProcessesStartFromDifferentStates) {
  namespace fs = std::filesystem;
  const fs::path script = fs::temp_directory_path() / ("vemo-random-" + std::to_string(::getpid()) + ".vemo");
  std::ofstream(script) << "import std.random\nprint(map(0..4, fn(i) random.int(0, 1000000000)))\n";
  const std::string first = run_binary(script.string()), second = run_binary(script.string());
  fs::remove(script);
  EXPECT_FALSE(first.empty());
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace vemo
