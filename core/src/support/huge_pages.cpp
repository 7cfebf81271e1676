#include "support/huge_pages.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/files.h"

namespace vemo {
namespace {

// Left in small pages: a short script's whole heap, which a huge page would only inflate.
constexpr uintptr_t kSmallPagesBytes = kHugePageBytes;

// Of the first thread's heap, how much is backed ahead of use: about what a short
// script's run allocates.
constexpr uintptr_t kMainHeapPopulatedBytes = uintptr_t{256} << 10;

// Under strict accounting every writable page counts against a limit whether touched or not.
// Its first byte is all that is read: every start asks, and a whole read of a file costs
// a start two more system calls.
bool strict_overcommit() {
  const int fd = ::open("/proc/sys/vm/overcommit_memory", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char mode = 0;
  const bool read_one = ::read(fd, &mode, 1) == 1;
  ::close(fd);
  return read_one && mode == '2';
}

uintptr_t parse_hex(std::string_view text, size_t& at) {
  uintptr_t n = 0;
  for (; at < text.size(); ++at) {
    char c = text[at];
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) break;
    n = n * 16 + static_cast<uintptr_t>(digit);
  }
  return n;
}

}  // namespace

void advise_huge_pages(void* p, size_t bytes) {
  const auto at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t start = (at + kHugePageBytes - 1) & ~(uintptr_t{kHugePageBytes} - 1);
  const uintptr_t end = (at + bytes) & ~(uintptr_t{kHugePageBytes} - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

bool populate_pages(void* p, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t start = at & ~(page - 1);
  return bytes > 0 && ::madvise(reinterpret_cast<void*>(start), at + bytes - start, MADV_POPULATE_WRITE) == 0;
#else
  (void)p;
  (void)bytes;
  return false;
#endif
}

bool maps_show_thread_heap(std::string_view maps, uintptr_t base) {
  std::string_view rest = maps;
  uintptr_t covered = base;
  bool first = true;
  while (!rest.empty() && covered < base + kHeapBytes) {
    size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    size_t at = 0;
    uintptr_t start = parse_hex(line, at);
    if (at >= line.size() || line[at] != '-') return false;
    ++at;
    uintptr_t end = parse_hex(line, at);
    if (end <= covered) continue;
    if (start != covered) return false;
    // perms offset device inode [path]: anonymous private memory has inode 0 and no path.
    std::string_view field[5];
    size_t count = 0;
    while (at < line.size() && count < 5) {
      size_t from = line.find_first_not_of(' ', at);
      if (from == std::string_view::npos) break;
      size_t to = std::min(line.find(' ', from), line.size());
      field[count++] = line.substr(from, to - from);
      at = to;
    }
    if (count != 4 || field[0].size() != 4 || field[0][3] != 'p' || field[3] != "0") return false;
    if (first && field[0].substr(0, 2) != "rw") return false;
    first = false;
    covered = end;
  }
  return covered == base + kHeapBytes;
}

bool open_heap_at(uintptr_t base) {
  if (base % kHeapBytes != 0 || strict_overcommit()) return false;
  auto maps = read_file_bytes("/proc/self/maps");
  if (!maps || !maps_show_thread_heap(*maps, base)) return false;
  if (::mprotect(reinterpret_cast<void*>(base), kHeapBytes, PROT_READ | PROT_WRITE) != 0) {
    return false;
  }
  advise_huge_pages(reinterpret_cast<void*>(base + kSmallPagesBytes), kHeapBytes - kSmallPagesBytes);
  return true;
}

namespace {

// The heaps of a thread that keeps them open, each looked at once. A thread that somehow
// runs through more leaves the rest as malloc opens them.
struct SeenHeaps {
  bool keep_open = false;
  // The first thread's heap grows past `main_from` on huge pages.
  uintptr_t main_from = 0;
  size_t count = 0;
  uintptr_t bases[64] = {};

  // True the first time `base` is asked about.
  bool first_look(uintptr_t base) {
    for (size_t i = 0; i < count; ++i) {
      if (bases[i] == base) return false;
    }
    if (count == std::size(bases)) return false;
    bases[count++] = base;
    return true;
  }
};

thread_local constinit SeenHeaps seen_heaps;

}  // namespace

namespace heap_detail {

thread_local constinit uintptr_t noted_block = 0;

void block_changed(uintptr_t block) {
  noted_block = block;
  if (!seen_heaps.keep_open || !seen_heaps.first_look(block)) return;
  if (seen_heaps.main_from == 0) {
    open_heap_at(block);
    return;
  }
  // Memory of a later growth of the first thread's heap, which the kernel maps without
  // the advice given to the region before it.
  const uintptr_t from = std::max(block, seen_heaps.main_from);
  const uintptr_t end = std::min(block + kHeapBytes, reinterpret_cast<uintptr_t>(::sbrk(0)));
  if (end > from) advise_huge_pages(reinterpret_cast<void*>(from), end - from);
}

}  // namespace heap_detail

void keep_thread_heaps_open() { seen_heaps.keep_open = true; }

void open_main_heap() {
#if !defined(__SANITIZE_ADDRESS__)
  if (strict_overcommit()) return;
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapBytes / 2));
  ::mallopt(M_TOP_PAD, static_cast<int>(kHeapBytes));
  // Above the pad, or each block freed at the top would give memory back at once.
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kHeapBytes));
  // Grown now, just past the free room at its top, the heap gets its first heap's worth
  // in one step, advised as a whole. The block asked for ends where malloc writes the
  // new top's header, below the huge pages: a page touched there would keep its 2 MB in
  // small pages.
  const struct mallinfo2 before = ::mallinfo2();
  const uintptr_t start = reinterpret_cast<uintptr_t>(::sbrk(0)) - before.arena;
  void* grow = std::malloc(before.keepcost + 4096);
  // Written, so that the compiler keeps the pair of calls.
  if (grow != nullptr) *static_cast<volatile char*>(grow) = 0;
  std::free(grow);
  const auto end = reinterpret_cast<uintptr_t>(::sbrk(0));
  // The huge page boundary nearest to the end of the heap's first 2 MB.
  const uintptr_t from = (start + kSmallPagesBytes + kHugePageBytes / 2) & ~(uintptr_t{kHugePageBytes} - 1);
  if (end > from) advise_huge_pages(reinterpret_cast<void*>(from), end - from);
  // The first touch of each page is a fault of its own, tens of microseconds each on a
  // virtual machine; this is about the heap a short script's run fills.
  const uintptr_t top = end - ::mallinfo2().keepcost;
  const uintptr_t until = std::min({top + kMainHeapPopulatedBytes, from, end});
  if (until > top) populate_pages(reinterpret_cast<void*>(top), until - top);
  for (uintptr_t block = from & ~(kHeapBytes - 1); block < end; block += kHeapBytes) seen_heaps.first_look(block);
  seen_heaps.main_from = from;
  keep_thread_heaps_open();
#endif
}

void open_thread_heap() {
  void* probe = std::malloc(1);
  if (probe == nullptr) return;
  const uintptr_t base = reinterpret_cast<uintptr_t>(probe) & ~(kHeapBytes - 1);
  const bool opened = open_heap_at(base);
  std::free(probe);
  if (!opened) return;
  // malloc maps every request above its threshold alone and raises the threshold only to
  // the size of a block freed, which a value growing by copies always outgrows: each step
  // of a growing text or list would fault in fresh small pages. Blocks up to half a heap
  // come from the open heaps instead, and a freed one at a heap's top stays for the next.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapBytes / 2));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapBytes));
  seen_heaps.first_look(base);
  heap_detail::noted_block = base;
  keep_thread_heaps_open();
}

}  // namespace vemo
