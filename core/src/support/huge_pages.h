// Memory the kernel backs with huge pages: a thread's malloc heap opened ahead of use, and
// large fresh buffers, so filling them takes a fault per 2 MB instead of one per 4 KB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vemo {

inline constexpr size_t kHugePageBytes = size_t{2} << 20;

// Asks for huge pages for the whole huge pages inside [p, p + bytes), memory not yet
// touched that is about to be filled.
void advise_huge_pages(void* p, size_t bytes);

// Has the kernel back the pages of [p, p + bytes) now, in one call, where touching them
// would fault each one in alone; whether it did (kernels before 5.14 cannot).
bool populate_pages(void* p, size_t bytes);

// malloc gives each thread other than the first a heap of its own, reserved whole but
// opened one page per system call as it grows, each page then faulted in alone. This
// opens the calling thread's heap at once and lets the kernel back all but its first
// 2 MB with huge pages, so a script building many values pays a fault per 2 MB instead.
// Blocks up to half a heap's size are then taken from the heaps rather than mapped alone,
// in every thread. Does nothing unless the heap has exactly the expected shape, or when
// the system keeps strict account of writable memory.
void open_thread_heap();

// The first thread's heap is one region that malloc extends at its end as it needs. This
// has it grow a heap's size at a time, with all but about its first 2 MB on huge pages,
// and blocks up to half a heap's size taken from it: what
// open_thread_heap gives a script on a thread of its own. The next 256 KB of its free
// room are backed at once. Call it on the first thread.
void open_main_heap();

// The room malloc reserves for each thread heap on 64-bit systems, aligned to its size.
inline constexpr uintptr_t kHeapBytes = uintptr_t{64} << 20;

// True when, in the text of /proc/self/maps, [base, base + kHeapBytes) is covered exactly
// by adjoining anonymous private mappings, the first one writable: a thread heap's shape.
bool maps_show_thread_heap(std::string_view maps, uintptr_t base);

// Opens the heap at `base` as open_thread_heap does, if the memory there has a thread
// heap's shape; whether it did.
bool open_heap_at(uintptr_t base);

// Once its first heap is full, malloc gives the thread further heaps, again opened a page
// at a time. A thread that opened its heap (or called keep_thread_heaps_open) has each
// further one opened too, the first time note_heap_memory sees memory from it.
void keep_thread_heaps_open();

namespace heap_detail {
// The heap-sized block that the calling thread's last noted memory lies in.
extern thread_local constinit uintptr_t noted_block;
void block_changed(uintptr_t block);
}  // namespace heap_detail

// `p` is memory the calling thread just took from malloc. Cheap enough to call for each
// node of a large structure: only a change of heap costs more than a compare.
inline void note_heap_memory(const void* p) {
  const uintptr_t block = reinterpret_cast<uintptr_t>(p) & ~(kHeapBytes - 1);
  if (block != heap_detail::noted_block) [[unlikely]] heap_detail::block_changed(block);
}

}  // namespace vemo
