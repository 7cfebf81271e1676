// Blocks of up to 256 bytes for the runtime's small payloads, kept in per-thread lists
// by size: a script making and dropping many short texts takes and gives back a block
// in a few instructions, where malloc spends a couple of hundred on each.
//
// A block may be given back on any thread, by the size it was taken with. Memory held in
// the lists is reused for blocks of its size only; a thread's list past a few thousand
// blocks, and a finished thread's lists, go to a store every thread draws from, so a
// thread freeing what another makes does not grow without bound.
//
// The address sanitizer's build gives every block to malloc instead, so that its
// quarantine and leak check still watch each payload; the lists are tested there
// through the pooled_ functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// All but the link, which the leak check must read to see the blocks behind it.
#define VEMO_POISON_BLOCK(p, n) ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(p) + 8, (n) - 8)
#define VEMO_UNPOISON_BLOCK(p, n) ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<char*>(p) + 8, (n) - 8)
#else
#define VEMO_POISON_BLOCK(p, n) ((void)(p), (void)(n))
#define VEMO_UNPOISON_BLOCK(p, n) ((void)(p), (void)(n))
#endif

namespace vemo {

inline constexpr size_t kSmallBlockMax = 256;

namespace small_blocks_detail {

inline constexpr size_t kClasses = kSmallBlockMax / 16;

struct FreeBlock {
  FreeBlock* next;
};

// Plain data with a constant start, so that reaching it costs no guard.
struct Cache {
  FreeBlock* heads[kClasses];
  // Blocks in each list; at the limit the list goes to the shared store. Until the thread
  // first takes or gives a block, and once it is ending, the counts stand at the limit
  // or past it, so that giving takes the slow way.
  uint32_t counts[kClasses];
  // Fresh memory, carved from the front.
  char* fresh;
  char* fresh_end;
};
inline constexpr uint32_t kListLimit = 4096;

extern thread_local constinit Cache t_cache;

void* take_slow(size_t index);
void give_slow(void* block, size_t index);

}  // namespace small_blocks_detail

// The block size that a request of `bytes` (1 to kSmallBlockMax) gets: a multiple of 16.
constexpr size_t small_block_size(size_t bytes) { return (bytes + 15) & ~size_t{15}; }

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSmallBlocksPooled = false;
#else
inline constexpr bool kSmallBlocksPooled = true;
#endif

// A block from the lists, as take_small_block gives one.
[[gnu::always_inline]] inline void* pooled_take(size_t bytes) {
  using namespace small_blocks_detail;
  const size_t size = small_block_size(bytes);
  const size_t index = size / 16 - 1;
  Cache& c = t_cache;
  if (FreeBlock* b = c.heads[index]) [[likely]] {
    VEMO_UNPOISON_BLOCK(b, size);
    c.heads[index] = b->next;
    --c.counts[index];
    return b;
  }
  if (static_cast<size_t>(c.fresh_end - c.fresh) >= size) [[likely]] {
    void* p = c.fresh;
    c.fresh += size;
    return p;
  }
  return take_slow(index);
}

// Gives back a block that pooled_take gave for the same `bytes`.
[[gnu::always_inline]] inline void pooled_give(void* block, size_t bytes) {
  using namespace small_blocks_detail;
  const size_t size = small_block_size(bytes);
  const size_t index = size / 16 - 1;
  Cache& c = t_cache;
  if (c.counts[index] >= kListLimit - 1) [[unlikely]] return give_slow(block, index);
  auto* b = static_cast<FreeBlock*>(block);
  b->next = c.heads[index];
  c.heads[index] = b;
  ++c.counts[index];
  VEMO_POISON_BLOCK(b, size);
}

// A block of small_block_size(bytes) bytes; throws std::bad_alloc when memory is out.
[[gnu::always_inline]] inline void* take_small_block(size_t bytes) {
  if constexpr (kSmallBlocksPooled) return pooled_take(bytes);
  return ::operator new(small_block_size(bytes));
}

// Gives back a block taken with the same `bytes`.
[[gnu::always_inline]] inline void give_small_block(void* block, size_t bytes) {
  if constexpr (kSmallBlocksPooled) return pooled_give(block, bytes);
  ::operator delete(block);
}

}  // namespace vemo
