#include "support/huge_pages.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"

namespace vemo {
namespace {

TEST(ThreadHeap, RecognisesOnlyTheShapeOfAThreadHeap) {
  const uintptr_t base = 0x7f0004000000;  // aligned to the heap's size
  struct Case {
    const char* maps;
    bool heap;
  };
  const Case cases[] = {
      // Opened part, then the reserved rest.
      {"7f0000000000-7f0004000000 rw-p 00000000 00:00 0 \n"
       "7f0004000000-7f0004021000 rw-p 00000000 00:00 0 \n"
       "7f0004021000-7f0008000000 ---p 00000000 00:00 0 \n"
       "7f0008000000-7f0008001000 r--p 00000000 08:01 1234  /usr/lib/libc.so.6\n",
       true},
      {"7f0004000000-7f0008000000 rw-p 00000000 00:00 0\n", true},
      {"7f0004000000-7f0004021000 rw-p 00000000 00:00 0\n"
       "7f0004021000-7f0006000000 rw-p 00000000 00:00 0\n"
       "7f0006000000-7f0008000000 ---p 00000000 00:00 0",
       true},
      // Larger than a heap, or smaller, or with a gap.
      {"7f0004000000-7f000c000000 rw-p 00000000 00:00 0\n", false},
      {"7f0004000000-7f0006000000 rw-p 00000000 00:00 0\n", false},
      {"7f0004000000-7f0004021000 rw-p 00000000 00:00 0\n"
       "7f0004022000-7f0008000000 ---p 00000000 00:00 0\n",
       false},
      // Starting before the base: not a heap of its own.
      {"7f0003000000-7f0008000000 rw-p 00000000 00:00 0\n", false},
      // Named, file-backed, shared, or closed at its start.
      {"7f0004000000-7f0008000000 rw-p 00000000 00:00 0   [heap]\n", false},
      {"7f0004000000-7f0008000000 rw-p 00000000 08:01 99  /tmp/data\n", false},
      {"7f0004000000-7f0008000000 rw-s 00000000 00:00 0\n", false},
      {"7f0004000000-7f0004021000 ---p 00000000 00:00 0\n"
       "7f0004021000-7f0008000000 rw-p 00000000 00:00 0\n",
       false},
      {"", false},
      {"garbage\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(maps_show_thread_heap(c.maps, base), c.heap) << c.maps;
  }
}

// The permissions of the mapping holding `at`, from /proc/self/maps.
std::string perms_at(uintptr_t at) {
  auto maps = read_file_bytes("/proc/self/maps");
  if (!maps) return "";
  size_t line = 0;
  while (line < maps->size()) {
    size_t eol = maps->find('\n', line);
    if (eol == std::string::npos) eol = maps->size();
    unsigned long start = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(maps->c_str() + line, "%lx-%lx %4s", &start, &end, perms) == 3 && start <= at &&
        at < end) {
      return perms;
    }
    line = eol + 1;
  }
  return "";
}

// A region of a heap's size and alignment: its first pages writable, the rest reserved.
struct FakeHeap {
  void* mapping = nullptr;
  uintptr_t base = 0;
  bool exact = false;
  FakeHeap() {
    mapping = ::mmap(nullptr, 2 * kHeapBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return;
    base = (reinterpret_cast<uintptr_t>(mapping) + kHeapBytes - 1) & ~(kHeapBytes - 1);
    ::mprotect(reinterpret_cast<void*>(base), 0x21000, PROT_READ | PROT_WRITE);
  }
  // Cuts the reserve around it away, leaving exactly a heap's shape.
  void cut_to_heap() {
    const uintptr_t first = reinterpret_cast<uintptr_t>(mapping);
    if (base > first) ::munmap(mapping, base - first);
    ::munmap(reinterpret_cast<void*>(base + kHeapBytes), first + 2 * kHeapBytes - base - kHeapBytes);
    exact = true;
  }
  ~FakeHeap() {
    if (exact) {
      ::munmap(reinterpret_cast<void*>(base), kHeapBytes);
    } else if (mapping != MAP_FAILED) {
      ::munmap(mapping, 2 * kHeapBytes);
    }
  }
};

bool strict_accounting() {
  auto mode = read_file_bytes("/proc/sys/vm/overcommit_memory");
  return mode && !mode->empty() && (*mode)[0] == '2';
}

TEST(ThreadHeap, OpensAHeapWholeAndLeavesOtherMemoryAlone) {
  FakeHeap heap;
  ASSERT_NE(heap.mapping, MAP_FAILED);
  if (strict_accounting()) GTEST_SKIP() << "strict memory accounting: heaps are left closed";
  // The reserve around it extends past the heap's room: not a heap's shape.
  ASSERT_FALSE(open_heap_at(heap.base));
  EXPECT_EQ(perms_at(heap.base + kHeapBytes - 1), "---p");

  // Cut down to exactly the heap's room, it is opened to its last byte.
  heap.cut_to_heap();
  ASSERT_TRUE(open_heap_at(heap.base));
  EXPECT_EQ(perms_at(heap.base + kHeapBytes - 1), "rw-p");
  auto* last = reinterpret_cast<volatile char*>(heap.base + kHeapBytes - 1);
  *last = 7;
  EXPECT_EQ(*last, 7);

  EXPECT_FALSE(open_heap_at(heap.base + 4096));
}

// Memory from a heap a thread has not been in yet opens that heap only on a thread that
// keeps its heaps open; memory elsewhere in a heap already seen changes nothing.
TEST(ThreadHeap, FurtherHeapsOpenOnThreadsThatKeepThemOpen) {
  if (strict_accounting()) GTEST_SKIP() << "strict memory accounting: heaps are left closed";
  for (const bool keep_open : {false, true}) {
    FakeHeap heap;
    ASSERT_NE(heap.mapping, MAP_FAILED);
    heap.cut_to_heap();
    std::string after_first, after_second;
    // A thread of its own: which heaps it has seen belongs to the thread.
    std::thread([&] {
      if (keep_open) keep_thread_heaps_open();
      note_heap_memory(reinterpret_cast<void*>(heap.base + 0x100));
      after_first = perms_at(heap.base + kHeapBytes - 1);
      // Closed again behind its back, the heap is not looked at a second time.
      ::mprotect(reinterpret_cast<void*>(heap.base + 0x21000), kHeapBytes - 0x21000, PROT_NONE);
      int on_the_stack = 0;
      note_heap_memory(&on_the_stack);
      note_heap_memory(reinterpret_cast<void*>(heap.base + 0x200));
      after_second = perms_at(heap.base + kHeapBytes - 1);
    }).join();
    EXPECT_EQ(after_first, keep_open ? "rw-p" : "---p") << "keep_open " << keep_open;
    EXPECT_EQ(after_second, "---p") << "keep_open " << keep_open;
  }
}

// A block of several MB, as a growing text asks for, comes from the heap the thread opened,
// whose pages it reuses, not from a mapping of its own faulted in page by page.
TEST(ThreadHeap, LargeBlocksComeFromTheOpenedHeap) {
  bool opened = false;
  uintptr_t small_heap = 0, large_heap = 0;
  std::thread([&] {
    open_thread_heap();
    void* small = std::malloc(64);
    small_heap = reinterpret_cast<uintptr_t>(small) & ~(kHeapBytes - 1);
    opened = perms_at(small_heap + kHeapBytes - 1) == "rw-p";
    for (const size_t mib : {1, 3, 8}) {
      void* large = ::operator new(mib << 20);
      large_heap = reinterpret_cast<uintptr_t>(large) & ~(kHeapBytes - 1);
      ::operator delete(large);
      if (large_heap != small_heap) break;
    }
    std::free(small);
  }).join();
  // The sanitizers' allocators have no thread heaps to open.
  if (!opened) GTEST_SKIP() << "no thread heap of malloc's shape here";
  EXPECT_EQ(large_heap, small_heap);
}

// Which of the `count` pages from `p` are resident, as a string of 0s and 1s.
std::string resident_pages(void* p, size_t count) {
  std::vector<unsigned char> in(count);
  if (::mincore(p, count * 4096, in.data()) != 0) return "mincore failed";
  std::string out;
  for (unsigned char c : in) out += (c & 1) ? '1' : '0';
  return out;
}

TEST(PopulatePages, BacksExactlyThePagesOfTheRange) {
  constexpr size_t kPages = 8;
  void* region = ::mmap(nullptr, kPages * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  auto* bytes = static_cast<char*>(region);
  ASSERT_EQ(resident_pages(region, kPages), "00000000");
  // From inside page 2 to inside page 5: the pages it touches, none around them.
  if (!populate_pages(bytes + 2 * 4096 + 100, 3 * 4096)) {
    ::munmap(region, kPages * 4096);
    GTEST_SKIP() << "the kernel backs no pages ahead of use";
  }
  EXPECT_EQ(resident_pages(region, kPages), "00111100");
  EXPECT_EQ(bytes[2 * 4096 + 100], 0);
  EXPECT_FALSE(populate_pages(bytes, 0));
  ::munmap(region, kPages * 4096);
}

}  // namespace
}  // namespace vemo
