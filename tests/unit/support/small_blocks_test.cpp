#include "support/small_blocks.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

// The lists themselves, which the sanitizer build keeps out of the runtime's way.
namespace vemo {
namespace {

struct Held {
  unsigned char* block;
  size_t bytes;
  unsigned char mark;
};

// Blocks of every size, held at once and each filled whole, keep what was written in
// them: no two overlap, and none runs past its memory.
TEST(SmallBlocks, BlocksOfEverySizeHeldTogetherDoNotOverlap) {
  std::vector<Held> held;
  for (int round = 0; round < 3000; ++round) {
    for (size_t bytes : {size_t{1}, size_t{16}, size_t{17}, size_t{40}, size_t{48}, size_t{100}, size_t{255}, size_t{256}}) {
      auto mark = static_cast<unsigned char>(held.size() * 31 + bytes);
      auto* block = static_cast<unsigned char*>(pooled_take(bytes));
      std::memset(block, mark, small_block_size(bytes));
      held.push_back(Held{block, bytes, mark});
    }
    // Give some back as we go, so that later blocks reuse them among fresh ones.
    if (round % 3 == 2) {
      for (int k = 0; k < 5; ++k) {
        Held h = held[held.size() / 2];
        held.erase(held.begin() + static_cast<ptrdiff_t>(held.size() / 2));
        pooled_give(h.block, h.bytes);
      }
    }
  }
  for (const Held& h : held) {
    for (size_t i = 0; i < small_block_size(h.bytes); ++i) ASSERT_EQ(h.block[i], h.mark) << h.bytes << " bytes, byte " << i;
  }
  for (const Held& h : held) pooled_give(h.block, h.bytes);
}

// One thread makes blocks and another gives them back, as a task filling a channel does
// with its reader: the blocks come round again, so memory stays bounded however many pass.
TEST(SmallBlocks, BlocksGivenBackOnAnotherThreadAreReused) {
  constexpr size_t kPassing = 300000;
  std::mutex lock;
  std::condition_variable changed;
  std::deque<void*> queue;
  bool done = false;

  std::thread reader([&] {
    for (;;) {
      std::unique_lock guard(lock);
      changed.wait(guard, [&] { return !queue.empty() || done; });
      if (queue.empty()) return;
      void* block = queue.front();
      queue.pop_front();
      guard.unlock();
      changed.notify_all();
      pooled_give(block, 40);
    }
  });
  std::unordered_set<void*> seen;
  std::thread maker([&] {
    for (size_t i = 0; i < kPassing; ++i) {
      void* block = pooled_take(40);
      seen.insert(block);
      std::unique_lock guard(lock);
      changed.wait(guard, [&] { return queue.size() < 1000; });
      queue.push_back(block);
      changed.notify_all();
    }
    std::lock_guard guard(lock);
    done = true;
    changed.notify_all();
  });
  maker.join();
  reader.join();
  EXPECT_LT(seen.size(), kPassing / 4) << "blocks given back on the reader's thread were not taken again";
}

// A thread's lists outlive it: what it gave back is taken by the threads after it.
TEST(SmallBlocks, AnEndedThreadsBlocksGoToTheNextThreads) {
  std::vector<void*> given;
  std::thread first([&] {
    std::vector<void*> mine;
    for (int i = 0; i < 100; ++i) mine.push_back(pooled_take(200));
    for (void* block : mine) pooled_give(block, 200);
    given = mine;
  });
  first.join();
  std::unordered_set<void*> before(given.begin(), given.end());
  size_t again = 0;
  std::thread second([&] {
    std::vector<void*> mine;
    for (int i = 0; i < 100; ++i) mine.push_back(pooled_take(200));
    for (void* block : mine) again += before.count(block);
    for (void* block : mine) pooled_give(block, 200);
  });
  second.join();
  EXPECT_EQ(again, 100u);
}

#if defined(__SANITIZE_ADDRESS__)
// A block waiting in a list is off limits, so that a text read after it was freed is
// still reported in the sanitizer build.
TEST(SmallBlocksDeathTest, ReadingABlockGivenBackIsReported) {
  EXPECT_DEATH(
      {
        auto* block = static_cast<volatile char*>(pooled_take(64));
        block[0] = 'x';
        pooled_give(const_cast<char*>(block), 64);
        (void)block[8];
      },
      "use-after-poison");
}
#endif

}  // namespace
}  // namespace vemo
