/*
 * Tests HandleTable through its public calls: how ids are given out, what a failed lookup says,
 * who owns an object after removal, and whether ids stay distinct when threads add at once.
 */
#include "native/handles.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/outcome.h"

namespace vemo {
namespace {

const EnvRef kNoContext;

struct Thing {
  std::string name;
};

std::shared_ptr<Thing> thing(std::string name) { return std::make_shared<Thing>(Thing{std::move(name)}); }

TEST(HandleTable, IdsCountFromOneAndAClosedIdStaysClosed) {
  HandleTable<Thing> table("thing", "is closed");
  uint64_t a = table.add(thing("a"));
  uint64_t b = table.add(thing("b"));
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  ASSERT_TRUE(table.find(2));
  EXPECT_EQ(table.find(2)->name, "b");
  std::shared_ptr<Thing> removed = table.remove(1);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->name, "a");
  EXPECT_FALSE(table.contains(1));
  EXPECT_FALSE(table.remove(1));
  // Id 1 is free again but is not reused: the counter goes on to 3.
  EXPECT_EQ(table.add(thing("c")), 3u);
  // The lookup casts to uint64_t, so -1 becomes the largest key, which no object here has.
  for (int64_t id : {int64_t{0}, int64_t{-1}, int64_t{99}}) EXPECT_FALSE(table.find(id)) << id;
}

TEST(HandleTable, AMissingHandleFailsInTheCallsOwnWords) {
  HandleTable<Thing> table("process", "is finished or was never started");
  NativeCall plain("net.recv", nullptr, 0, kNoContext);
  auto r = table.get(plain, 7);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "net.recv: process 7 is finished or was never started");

  // In Module form the label "proc.pid" is cut to "proc", and the error equals a built error value
  // instead of plain text.
  NativeCall module_form("proc.pid", nullptr, 0, kNoContext, FailureForm::Module);
  auto m = table.get(module_form, 7);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), make_error_value("proc", "proc: process 7 is finished or was never started"));
}

TEST(HandleTable, AnObjectOutlivesItsHandleWhileABodyHoldsIt) {
  HandleTable<Thing> table("thing", "is closed");
  uint64_t id = table.add(thing("held"));
  std::shared_ptr<Thing> held = table.find(static_cast<int64_t>(id));
  table.remove(static_cast<int64_t>(id));
  EXPECT_EQ(held->name, "held");
  // remove returned the table's reference and the result was discarded, so held is the only owner
  // left.
  EXPECT_EQ(held.use_count(), 1);
}

TEST(HandleTable, ThreadsAddingAtOnceGetDistinctIds) {
  HandleTable<Thing> table("thing", "is closed");
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::vector<uint64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        uint64_t id = table.add(thing("x"));
        // Each thread appends to its own inner vector, created before the threads start, so only
        // the table itself is contended.
        ids[t].push_back(id);
        if (i % 2 == 0) table.remove(static_cast<int64_t>(id));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<uint64_t> all;
  for (const auto& list : ids) all.insert(list.begin(), list.end());
  // The set drops duplicates, so 4 * 200 = 800 entries prove that no id was given twice.
  EXPECT_EQ(all.size(), size_t{kThreads * kEach});
  size_t open = 0;
  table.locked([&](HandleTable<Thing>::Locked& t) { t.each([&](uint64_t, Thing&) { ++open; }); });
  // Each thread removes its object at even i, 100 of 200, which leaves 400 of 800 open.
  EXPECT_EQ(open, size_t{kThreads * kEach / 2});
}

}  // namespace
}  // namespace vemo
