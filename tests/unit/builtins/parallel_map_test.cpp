// map, reduce and pmap.
#include "runtime/builtins/parallel_map.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "builtin_harness.h"
#include "runtime/caps.h"
#include "runtime/outcome.h"
#include "runtime/thread_state.h"
#include "support/env.h"
#include "support/stack_thread.h"

namespace vemo {
namespace {
using namespace test;

// The variable belongs to the whole process, so a test that changes it has to put it back or later
// tests would run with the wrong number of workers.
class ParallelEnv : public ::testing::Test {
 protected:
  // Read when the fixture is constructed, before the test body can change the variable. An empty
  // optional records that it was not set at all.
  std::optional<std::string> saved = env_get("VEMO_MAX_PARALLEL").value();
  // Runs even when an assertion ended the body early. An unset variable is unset again rather than
  // left as an empty string, which is a setting of its own.
  void TearDown() override {
    if (saved) {
      EXPECT_TRUE(env_set("VEMO_MAX_PARALLEL", *saved).ok());
    } else {
      EXPECT_TRUE(env_unset("VEMO_MAX_PARALLEL").ok());
    }
  }
};

// Covers the results and checks that map, reduce and pmap share. A bad callback is reported even
// for an empty list, where it would never be called.
TEST(Map, Table) {
  Builtins b;
  Value twice = native("twice", [](const std::vector<Value>& a) -> Expected<Value> {
    return Value::integer(a[0].as_int() * 2);
  });
  // Written for the running value in a[0] and the item in a[1]. With the start value 10, the list
  // 1, 2, 3 goes through 11 and 13 to 16.
  Value add = native("add", [](const std::vector<Value>& a) -> Expected<Value> {
    return Value::integer(a[0].as_int() + a[1].as_int());
  });
  run_table(b, {
      {"map", {L({I(1), I(2)}), twice}, "[2, 4]"},
      {"map", {R(3, 6), twice}, "[6, 8, 10]"},
      {"map", {L({}), twice}, "[]"},
      {"map", {R(0, 3), b.fn("string")}, "[\"0\", \"1\", \"2\"]"},
      {"map", {S("ab"), twice}, "error: map needs a list, got string"},
      {"map", {M({}), twice}, "error: map needs a list, got map"},
      {"map", {}, "error: map needs at least 1 argument(s)"},
      {"map", {L({})}, "error: map needs at least 2 argument(s)"},
      {"map", {L({}), I(1)}, "error: map needs a function, got int"},
      {"reduce", {L({I(1), I(2), I(3)}), add, I(10)}, "16"},
      {"reduce", {R(0, 5), add, I(0)}, "10"},
      {"reduce", {L({}), add, S("init")}, "\"init\""},
      {"reduce", {L({})}, "error: reduce needs at least 2 argument(s)"},
      {"reduce", {L({}), I(1)}, "error: reduce needs a function, got int"},
      {"reduce", {L({}), add}, "error: reduce needs at least 3 argument(s)"},
      {"reduce", {S("x"), add, I(0)}, "error: reduce needs a list, got string"},
      {"pmap", {L({I(1), I(2)}), twice}, "[2, 4]"},
      {"pmap", {L({}), twice}, "[]"},
      {"pmap", {R(0, 4), twice}, "[0, 2, 4, 6]"},
      {"pmap", {S("x"), twice}, "error: pmap needs a list, got string"},
      {"pmap", {L({})}, "error: pmap needs at least 2 argument(s)"},
      {"pmap", {L({}), S("f")}, "error: pmap needs a function, got string"},
  });
  Value boom = native("boom", [](const std::vector<Value>& a) -> Expected<Value> {
    if (a[0].as_int() == 2) return error_text("boom");
    return a[0];
  });
  EXPECT_EQ(b.run("map", {R(0, 5), boom}), "error: boom");
  // Returning a[0] keeps the running value at 0, so only the item 3 can set off the error.
  EXPECT_EQ(b.run("reduce", {R(0, 5), native("r", [](const std::vector<Value>& a) -> Expected<Value> {
                                 if (a[1].as_int() == 3) return error_text("stop");
                                 return a[0];
                               }),
                             I(0)}),
            "error: stop");
}

// Results must be placed by item, not by time of completion, which this arranges to be different.
TEST_F(ParallelEnv, ResultsComeBackInItemOrder) {
  Builtins b;
  EXPECT_TRUE(env_set("VEMO_MAX_PARALLEL", "4").ok());
  // Later items finish first.
  Value slow_first = native("slow_first", [](const std::vector<Value>& a) -> Expected<Value> {
    // Item 0 sleeps 20 ms and item 7 only 6 ms. More than ten items would bring the delay to zero
    // and below.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 - 2 * a[0].as_int()));
    return Value::integer(a[0].as_int() * 10);
  });
  EXPECT_EQ(b.run("pmap", {R(0, 8), slow_first}), "[0, 10, 20, 30, 40, 50, 60, 70]");
}

TEST_F(ParallelEnv, WorkerCountFollowsTheVariable) {
  Builtins b;
  // How many distinct threads run the callback when each call waits (a while at most)
  // until `expected` threads have arrived: fewer workers time out, more show up.
  auto workers_for = [&](const char* setting, int items, size_t expected) {
    if (setting) {
      EXPECT_TRUE(env_set("VEMO_MAX_PARALLEL", setting).ok());
    } else {
      EXPECT_TRUE(env_unset("VEMO_MAX_PARALLEL").ok());
    }
    std::mutex lock;
    std::condition_variable arrived;
    std::set<std::thread::id> threads;
    // One deadline serves all the waits of a run, so missing workers cost ten seconds in total and
    // not ten for each item.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Value probe = native("probe", [&](const std::vector<Value>& a) -> Expected<Value> {
      std::unique_lock guard(lock);
      // The thread is added before the notification and under the lock, so each waiter that wakes
      // sees the new size.
      threads.insert(std::this_thread::get_id());
      arrived.notify_all();
      // Waiting releases the lock, which is what lets the other workers get in and be counted.
      // Once enough have arrived, the remaining items pass without waiting.
      arrived.wait_until(guard, deadline, [&] { return threads.size() >= expected; });
      return a[0];
    });
    EXPECT_TRUE(b.call("pmap", {R(0, items), probe}));
    return threads.size();
  };
  EXPECT_EQ(workers_for("1", 6, 1), 1u);
  // Zero still leaves one worker, a leading plus sign is accepted, and 16 workers for 3 items come
  // down to 3.
  EXPECT_EQ(workers_for("0", 6, 1), 1u);
  EXPECT_EQ(workers_for("+4", 40, 4), 4u);
  EXPECT_EQ(workers_for("16", 3, 3), 3u);
  // Malformed values fall back to the processor count.
  cpu_set_t set;
  // This counts the processors the process may run on, which can be fewer than the machine has.
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  // The expected count stops at 64, and the runs below use 64 items so that the number of items is
  // never the tighter limit.
  size_t cores = std::min<size_t>(static_cast<size_t>(CPU_COUNT(&set)), 64);
  for (const char* fallback : {" 4", "2.0", "-2", "", "99999999999999999999999"}) {
    EXPECT_EQ(workers_for(fallback, 64, cores), cores) << "'" << fallback << "'";
  }
}

// The workers run a native as the caller's thread does: under the grants of the package
// that called pmap.
TEST_F(ParallelEnv, EveryWorkerRunsANativeUnderTheCallersGrants) {
  Builtins b;
  EXPECT_TRUE(env_set("VEMO_MAX_PARALLEL", "4").ok());
  // The grants are empty because only the identity of the context matters here.
  const auto package = std::make_shared<const PackageContext>(PackageContext{"pkg", {}});
  std::mutex lock;
  std::condition_variable arrived;
  std::set<std::thread::id> threads;
  std::vector<PackageContextRef> seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Each call waits until every worker has one, so that four threads make the calls.
  Value probe = native("probe", [&](const std::vector<Value>& a) -> Expected<Value> {
    std::unique_lock guard(lock);
    threads.insert(std::this_thread::get_id());
    // Read inside the callback, on the thread that runs it, and stored under the lock because four
    // threads share the vector.
    seen.push_back(current_package_context());
    arrived.notify_all();
    arrived.wait_until(guard, deadline, [&] { return threads.size() >= 4; });
    return a[0];
  });
  {
    // The context is kept per thread, and the guard sets it only on this one. The other workers
    // can see it only if pmap hands it on to them.
    PackageContextGuard in_package(package);
    ASSERT_TRUE(b.call("pmap", {R(0, 4), probe}));
  }
  // Without four distinct threads, the comparison below could pass on the caller's thread alone.
  EXPECT_EQ(threads.size(), 4u);
  ASSERT_EQ(seen.size(), 4u);
  for (const PackageContextRef& context : seen) EXPECT_EQ(context, package);
}

TEST_F(ParallelEnv, OneWorkerCallsInItemOrder) {
  Builtins b;
  EXPECT_TRUE(env_set("VEMO_MAX_PARALLEL", "1").ok());
  // Needs no lock, because with a limit of 1 the calls come one after another.
  std::vector<int64_t> order;
  Value record = native("record", [&](const std::vector<Value>& a) -> Expected<Value> {
    order.push_back(a[0].as_int());
    return a[0];
  });
  ASSERT_TRUE(b.call("pmap", {R(0, 5), record}));
  EXPECT_EQ(order, (std::vector<int64_t>{0, 1, 2, 3, 4}));
}

// Looks at the same rule twice: exactly with one worker, where the order is fixed, and as an upper
// bound with four, where it is not.
TEST_F(ParallelEnv, FirstErrorWinsAndLaterItemsAreNeverTaken) {
  Builtins b;
  EXPECT_TRUE(env_set("VEMO_MAX_PARALLEL", "1").ok());
  std::vector<int64_t> seen;
  Value fails_at_two = native("f", [&](const std::vector<Value>& a) -> Expected<Value> {
    seen.push_back(a[0].as_int());
    if (a[0].as_int() == 2) return error_text(make_error_value("io", "broke", {}));
    return a[0];
  });
  auto r = b.call("pmap", {R(0, 10), fails_at_two});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "broke");
  // Items 3 to 9 are missing from the record, so the failure at 2 stopped the handing out of items
  // and not just the collecting of results.
  EXPECT_EQ(seen, (std::vector<int64_t>{0, 1, 2}));
  // The structured error raised on the worker travels back to the caller's thread.
  auto value = take_error_value(r.error());
  ASSERT_TRUE(value);
  EXPECT_EQ(show(*value), "{kind: \"io\", message: \"broke\"}");

  EXPECT_TRUE(env_set("VEMO_MAX_PARALLEL", "4").ok());
  // Atomic because the four workers count at the same time.
  std::atomic<int> calls{0};
  Value all_fail = native("all_fail", [&](const std::vector<Value>& a) -> Expected<Value> {
    ++calls;
    // The pause makes it likely that the workers are all inside their first call when the first
    // error arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return error_text("item " + std::to_string(a[0].as_int()));
  });
  auto many = b.call("pmap", {R(0, 100), all_fail});
  ASSERT_FALSE(many);
  // Which item fails first depends on scheduling, so only the start of the message is fixed.
  EXPECT_EQ(many.error().rfind("item ", 0), 0u);
  // A worker whose call has failed takes no further item, so four workers make at most four calls
  // out of the hundred items.
  EXPECT_LE(calls.load(), 4);
}

TEST_F(ParallelEnv, CallsHaveTheStackOfAnEvaluationThread) {
  Builtins b;
  EXPECT_TRUE(env_set("VEMO_MAX_PARALLEL", "2").ok());
  // Each call waits for the other, so that two workers run one each.
  std::mutex lock;
  std::condition_variable arrived;
  int count = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  Value stack_size = native("stack", [&](const std::vector<Value>&) -> Expected<Value> {
    {
      // The lock covers only the meeting; the enclosing block lets it go before the thread looks
      // up its stack.
      std::unique_lock guard(lock);
      // Counts calls, not threads. Neither call can return before both have started, which takes
      // two threads at once.
      ++count;
      arrived.notify_all();
      arrived.wait_until(guard, deadline, [&] { return count >= 2; });
    }
    pthread_attr_t attr;
    // Reports on the running thread, so the size returned is that of whichever worker made the
    // call. The attributes it fills in have to be destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attr);
    size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return Value::integer(static_cast<int64_t>(size));
  });
  // Called as scripts call it: from a thread with the evaluation stack.
  Expected<Value> r = Value();
  run_on_stack_thread(kEvaluationStackBytes, [&] {
    r = b.call("pmap", {R(0, 2), stack_size});
    return 0;
  });
  ASSERT_TRUE(r);
  ASSERT_EQ(r->as_list().size(), 2u);
  // Both results must reach the minimum, so one worker with a small default stack is enough to
  // fail.
  for (const Value& v : r->as_list()) EXPECT_GE(static_cast<size_t>(v.as_int()), kEvaluationStackBytes);
}

TEST_F(ParallelEnv, HelpersAreThreadsKeptFromCallToCall) {
  Builtins b;
  EXPECT_TRUE(env_set("VEMO_MAX_PARALLEL", "2").ok());
  // Each call of a round waits for the other, so that two threads run every round.
  std::mutex lock;
  std::condition_variable arrived;
  // Holds the threads of the current round only, while all_threads gathers them over all the
  // rounds.
  std::set<pid_t> round_threads;
  std::set<pid_t> all_threads;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  Value meet = native("meet", [&](const std::vector<Value>& a) -> Expected<Value> {
    std::unique_lock guard(lock);
    round_threads.insert(gettid());
    all_threads.insert(gettid());
    arrived.notify_all();
    arrived.wait_until(guard, deadline, [&] { return round_threads.size() >= 2; });
    return a[0];
  });
  constexpr size_t kRounds = 100;
  for (size_t round = 0; round < kRounds; ++round) {
    {
      // Clearing makes the next two calls wait for each other again. With the old entries left in
      // place, one thread could run both.
      std::lock_guard guard(lock);
      round_threads.clear();
    }
    // All hundred rounds share the one deadline of ten seconds; after it, calls stop waiting and
    // the check for two threads would fail.
    ASSERT_EQ(b.run("pmap", {R(0, 2), meet}), "[0, 1]");
    std::lock_guard guard(lock);
    ASSERT_EQ(round_threads.size(), 2u) << "round " << round;
  }
  // Threads started for each call would make two new ones per round; kept ones are those
  // that earlier calls left.
  std::lock_guard guard(lock);
  // Even if the caller always took one item and just the other thread were new each time, a
  // hundred rounds would collect 101 threads and miss this bound.
  EXPECT_LT(all_threads.size(), kRounds);
}

}  // namespace
}  // namespace vemo
