#include "random/os_entropy.h"

#include <sys/mman.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "support/files.h"

namespace vemo {
namespace {

Expected<bool> getrandom_all(void* out, size_t size) {
  auto* at = static_cast<unsigned char*>(out);
  while (size > 0) {
    // A large request may come back short, and a signal may interrupt it.
    const ssize_t got = ::getrandom(at, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return error_text(os_error_text(errno));
    }
    at += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// Each thread keeps one page of the kernel's bytes, so that a UUID costs a copy rather
// than a system call. The page is wiped in a forked child (MADV_WIPEONFORK), whose count
// then reads 0: parent and child never hand out the same bytes. Bytes are wiped as they
// are handed out, so the page never holds a secret already given away.
constexpr size_t kPageSize = 4096;
constexpr size_t kPooledAtMost = 256;

struct Pool {
  uint32_t left;  // unused bytes, at the end of `bytes`
  unsigned char bytes[kPageSize - sizeof(uint32_t)];
};
static_assert(sizeof(Pool) <= kPageSize);

struct PoolHolder {
  Pool* pool = nullptr;
  bool unavailable = false;  // no page or no wipe on fork: straight to the kernel
  ~PoolHolder() {
    if (pool) ::munmap(pool, kPageSize);
  }
};

Pool* thread_pool() {
  thread_local PoolHolder holder;
  if (holder.pool || holder.unavailable) return holder.pool;
  void* page = ::mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) {
    holder.unavailable = true;
    return nullptr;
  }
  if (::madvise(page, kPageSize, MADV_WIPEONFORK) != 0) {
    ::munmap(page, kPageSize);
    holder.unavailable = true;
    return nullptr;
  }
  holder.pool = static_cast<Pool*>(page);
  return holder.pool;
}

}  // namespace

Expected<bool> fill_os_random(void* out, size_t size) {
  Pool* pool = size <= kPooledAtMost ? thread_pool() : nullptr;
  if (!pool) return getrandom_all(out, size);
  if (pool->left < size) {
    auto filled = getrandom_all(pool->bytes, sizeof pool->bytes);
    if (!filled) {
      pool->left = 0;
      return filled;
    }
    pool->left = sizeof pool->bytes;
  }
  unsigned char* from = pool->bytes + sizeof pool->bytes - pool->left;
  std::memcpy(out, from, size);
  ::explicit_bzero(from, size);
  pool->left -= static_cast<uint32_t>(size);
  return true;
}

}  // namespace vemo
