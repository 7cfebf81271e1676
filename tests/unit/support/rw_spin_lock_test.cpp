#include "support/rw_spin_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace vemo {
namespace {

TEST(RwSpinLock, StampsSeeWriteSectionsOnly) {
  RwSpinLock lock;
  if (!RwSpinLock::stamp_usable(lock.stamp())) GTEST_SKIP() << "lock-free reads are off in this build";

  uint64_t before = lock.stamp();
  lock.lock_shared();
  lock.lock_shared();
  EXPECT_TRUE(RwSpinLock::stamp_usable(lock.stamp()));
  lock.unlock_shared();
  lock.unlock_shared();
  EXPECT_TRUE(lock.unchanged_since(before)) << "readers do not spoil a stamp";

  lock.lock();
  EXPECT_FALSE(RwSpinLock::stamp_usable(lock.stamp())) << "a writer holds the lock";
  EXPECT_FALSE(lock.unchanged_since(before)) << "a writer is at work";
  lock.unlock();
  EXPECT_FALSE(lock.unchanged_since(before)) << "a write section ended since the stamp";

  uint64_t after = lock.stamp();
  EXPECT_TRUE(RwSpinLock::stamp_usable(after));
  EXPECT_TRUE(lock.unchanged_since(after));
  ASSERT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock_shared());
  lock.unlock();
  EXPECT_FALSE(lock.unchanged_since(after));

  // A section written without the lock by a thread alone counts as one, and leaves the
  // lock free for the next holder.
  uint64_t alone = lock.stamp();
  lock.count_write_alone();
  EXPECT_FALSE(lock.unchanged_since(alone));
  EXPECT_TRUE(RwSpinLock::stamp_usable(lock.stamp()));
  ASSERT_TRUE(lock.try_lock_shared());
  lock.unlock_shared();
  ASSERT_TRUE(lock.try_lock());
  lock.unlock();
}

// A writer keeps two words equal under the lock; a reader copying them without the lock
// must never keep a copy in which they differ.
TEST(RwSpinLock, LockFreeCopiesAreNeverTorn) {
  RwSpinLock lock;
  if (!RwSpinLock::stamp_usable(lock.stamp())) GTEST_SKIP() << "lock-free reads are off in this build";
  uint64_t words[2] = {0, 0};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (uint64_t i = 1; i <= 200000; ++i) {
      lock.lock();
      __atomic_store_n(&words[0], i, __ATOMIC_RELAXED);
      __atomic_store_n(&words[1], i, __ATOMIC_RELAXED);
      lock.unlock();
    }
    done.store(true);
  });
  uint64_t torn = 0;
  uint64_t last = 0;
  while (!done.load()) {
    uint64_t stamp = lock.stamp();
    if (!RwSpinLock::stamp_usable(stamp)) continue;
    uint64_t a = __atomic_load_n(&words[0], __ATOMIC_RELAXED);
    uint64_t b = __atomic_load_n(&words[1], __ATOMIC_RELAXED);
    if (!lock.unchanged_since(stamp)) continue;
    if (a != b || a < last) ++torn;
    last = a;
  }
  writer.join();
  EXPECT_EQ(torn, 0u);
  uint64_t stamp = lock.stamp();
  EXPECT_TRUE(lock.unchanged_since(stamp));
  EXPECT_EQ(words[0], 200000u);
}

}  // namespace
}  // namespace vemo
