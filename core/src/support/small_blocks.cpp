#include "support/small_blocks.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "support/huge_pages.h"

namespace vemo {
namespace small_blocks_detail {

namespace {
constexpr Cache unarmed_cache() {
  Cache c{};
  for (uint32_t& count : c.counts) count = kListLimit;
  return c;
}
}  // namespace

thread_local constinit Cache t_cache = unarmed_cache();

namespace {

constexpr uint32_t kClosed = UINT32_MAX / 2;
constexpr size_t kFirstChunk = size_t{16} << 10;
constexpr size_t kLargestChunk = size_t{1} << 20;

struct Batch {
  FreeBlock* head;
  uint32_t count;
};

struct Region {
  char* begin;
  char* end;
};

// What threads hand over: full lists, the lists and fresh memory of finished threads,
// and the blocks finished threads give back afterwards.
struct Store {
  std::mutex lock;
  std::vector<Batch> batches[kClasses];
  std::atomic<uint32_t> waiting[kClasses];
  std::vector<Region> regions;
  std::atomic<size_t> region_count{0};
  // Every chunk, each one's first word naming the one before: nothing is freed, and a
  // leak checker sees the memory held.
  std::atomic<void*> chunks{nullptr};
};

Store& store() {
  // Never destroyed: threads may give blocks back while static destructors run.
  static Store* s = new Store;
  return *s;
}

void hand_over(size_t index, FreeBlock* head, uint32_t count) {
  Store& s = store();
  std::lock_guard guard(s.lock);
  s.batches[index].push_back(Batch{head, count});
  s.waiting[index].fetch_add(1, std::memory_order_relaxed);
}

// Hands the cache's lists and fresh memory to the store when the thread ends; after that
// the thread's blocks come from malloc and go to the store.
struct Drain {
  bool armed = false;
  ~Drain() {
    Cache& c = t_cache;
    for (size_t i = 0; i < kClasses; ++i) {
      if (c.heads[i]) hand_over(i, c.heads[i], c.counts[i]);
      c.heads[i] = nullptr;
      c.counts[i] = kClosed;
    }
    if (c.fresh_end - c.fresh >= static_cast<ptrdiff_t>(kSmallBlockMax)) {
      Store& s = store();
      std::lock_guard guard(s.lock);
      s.regions.push_back(Region{c.fresh, c.fresh_end});
      s.region_count.fetch_add(1, std::memory_order_relaxed);
    }
    c.fresh = c.fresh_end = nullptr;
  }
};
thread_local Drain t_drain;
thread_local size_t t_next_chunk = kFirstChunk;

bool closed(const Cache& c) { return c.counts[0] >= kClosed; }

// The thread's first block, taken or given: its lists open, and are handed over when it ends.
void arm(Cache& c) {
  if (t_drain.armed) return;
  t_drain.armed = true;
  for (uint32_t& count : c.counts) count = 0;
}

// Fresh memory left too short for the block asked for is cut into blocks of its own size.
void keep_rest(Cache& c) {
  const size_t rest = static_cast<size_t>(c.fresh_end - c.fresh);
  if (rest >= 16) {
    const size_t index = rest / 16 - 1;
    auto* b = reinterpret_cast<FreeBlock*>(c.fresh);
    b->next = c.heads[index];
    c.heads[index] = b;
    ++c.counts[index];
  }
  c.fresh = c.fresh_end = nullptr;
}

bool take_batch(Cache& c, size_t index) {
  Store& s = store();
  if (s.waiting[index].load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard guard(s.lock);
  if (s.batches[index].empty()) return false;
  const Batch batch = s.batches[index].back();
  s.batches[index].pop_back();
  s.waiting[index].fetch_sub(1, std::memory_order_relaxed);
  c.heads[index] = batch.head;
  c.counts[index] = batch.count;
  return true;
}

bool take_region(Cache& c) {
  Store& s = store();
  if (s.region_count.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard guard(s.lock);
  if (s.regions.empty()) return false;
  keep_rest(c);
  c.fresh = s.regions.back().begin;
  c.fresh_end = s.regions.back().end;
  s.regions.pop_back();
  s.region_count.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

void new_chunk(Cache& c) {
  const size_t bytes = t_next_chunk;
  char* chunk = static_cast<char*>(::operator new(bytes));
  note_heap_memory(chunk);
  t_next_chunk = std::min(bytes * 2, kLargestChunk);
  keep_rest(c);
  Store& s = store();
  void* before = s.chunks.exchange(chunk, std::memory_order_relaxed);
  *reinterpret_cast<void**>(chunk) = before;
  c.fresh = chunk + 16;
  c.fresh_end = chunk + bytes;
}

}  // namespace

void* take_slow(size_t index) {
  Cache& c = t_cache;
  const size_t size = (index + 1) * 16;
  if (closed(c)) return ::operator new(size);
  arm(c);
  if (!take_batch(c, index) && !take_region(c)) new_chunk(c);
  // The list or the fresh memory now has the block.
  return pooled_take(size);
}

void give_slow(void* block, size_t index) {
  Cache& c = t_cache;
  auto* b = static_cast<FreeBlock*>(block);
  const size_t size = (index + 1) * 16;
  if (closed(c)) {
    Store& s = store();
    std::lock_guard guard(s.lock);
    std::vector<Batch>& batches = s.batches[index];
    if (batches.empty() || batches.back().count >= kListLimit) {
      batches.push_back(Batch{nullptr, 0});
      s.waiting[index].fetch_add(1, std::memory_order_relaxed);
    }
    b->next = batches.back().head;
    batches.back().head = b;
    ++batches.back().count;
    VEMO_POISON_BLOCK(b, size);
    return;
  }
  arm(c);
  if (c.counts[index] < kListLimit - 1) return pooled_give(block, size);
  // A full list goes to the store with this block.
  b->next = c.heads[index];
  VEMO_POISON_BLOCK(b, size);
  hand_over(index, b, c.counts[index] + 1);
  c.heads[index] = nullptr;
  c.counts[index] = 0;
}

}  // namespace small_blocks_detail
}  // namespace vemo
