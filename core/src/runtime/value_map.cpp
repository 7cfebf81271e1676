/*
 * Implements a string-keyed hash map over two arrays: `entries_` holds keys, values and full
 * hashes without gaps, and `slots_` is a power-of-two table that points into it. A slot packs the
 * upper 32 hash bits with the entry's index plus one, so zero means free. The low hash bits pick
 * the home slot, and collisions probe linearly. Every probe ends at a match or a free slot, so the
 * table must never fill up. Allocation for large arrays and a key-sorted view of the entries are
 * here as well.
 */
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "runtime/value.h"
#include "support/huge_pages.h"

namespace vemo {
namespace {

// Multiplies to 128 bits and folds the halves together with xor, so the high bits of the product
// also reach the result: 2^63 times 2 has low half 0 and high half 1, giving 1.
inline uint64_t mum(uint64_t a, uint64_t b) {
  unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

constexpr uint64_t kSeed = 0xa0761d6478bd642full;
constexpr uint64_t kMulA = 0xe7037ed1a0b428dbull;
constexpr uint64_t kMulB = 0x8ebc6af09c88c6e3ull;

// Below this an array comes from the heap like any other.
constexpr size_t kLargeArray = size_t{4} << 20;

// Rounds up to a multiple of the huge page size; the mask needs that size to be a power of two.
size_t whole_huge_pages(size_t bytes) { return (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1); }

}  // namespace

// The array must be freed with the same `bytes`, since the size alone tells `map_array_free`
// whether it came from the heap or from `mmap`, and how much to unmap.
void* map_array_allocate(size_t bytes) {
  if (bytes < kLargeArray) return ::operator new(bytes);
  const size_t len = whole_huge_pages(bytes);
  // Mapped one huge page longer, then trimmed to a huge-page boundary at both ends.
  void* raw = mmap(nullptr, len + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto base = reinterpret_cast<uintptr_t>(raw);
  // The next boundary at or after `base`. If `base` lies a quarter page past one, three quarters
  // are trimmed in front and one quarter behind; if it is already aligned, the whole spare page
  // goes from the end.
  const uintptr_t start = (base + kHugePageBytes - 1) & ~(uintptr_t{kHugePageBytes} - 1);
  if (start > base) munmap(raw, start - base);
  if (const size_t after = base + len + kHugePageBytes - (start + len); after > 0)
    munmap(reinterpret_cast<void*>(start + len), after);
  advise_huge_pages(reinterpret_cast<void*>(start), len);
  return reinterpret_cast<void*>(start);
}

void map_array_free(void* p, size_t bytes) noexcept {
  if (bytes < kLargeArray) {
    ::operator delete(p, bytes);
    return;
  }
  munmap(p, whole_huge_pages(bytes));
}

namespace {

// Inlined into the map's own lookups; `hash_text` is the same for everyone else.
[[gnu::always_inline]] inline uint64_t hash_bytes(std::string_view text) {
  const char* p = text.data();
  size_t n = text.size();
  // Mixing in the length gives texts of different lengths different starting states.
  uint64_t h = kSeed ^ (n * kMulB);
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = mum(h ^ w, kMulA);
    p += 8;
    n -= 8;
  }
  // The last 0 to 7 bytes in the low bytes, little-endian, and their count in the top
  // byte, read with two overlapping loads instead of a byte at a time.
  uint64_t tail = static_cast<uint64_t>(n) << 56;
  if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    // With 6 bytes left, `lo` takes bytes 0-3 and `hi` bytes 2-5, shifted by 16 bits. Bytes 2 and
    // 3 land on the same positions in both, so the or leaves them unchanged.
    tail |= uint64_t{lo} | (uint64_t{hi} << (8 * (n - 4)));
  } else if (n > 0) {
    auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<uint8_t>(p[i])) << (8 * i); };
    // Covers 1 to 3 bytes without a loop: for 3 the indexes are 0, 1 and 2, for 2 they are 0, 1
    // and 1, and for 1 all are 0.
    tail |= byte(0) | byte(n / 2) | byte(n - 1);
  }
  h = mum(h ^ tail, kMulB);
  return mum(h, kMulA ^ kSeed);
}

}  // namespace

uint64_t hash_text(std::string_view text) { return hash_bytes(text); }

void ValueMap::reserve(size_t n) {
  entries_.reserve(n);
  // Sized so that `n` entries fit without `grow`: 5 need 8 slots, 6 need 10 and so get 16. The
  // table never shrinks here.
  size_t want = 8;
  while (want < n + n / 2 + 1) want <<= 1;
  if (want > slots_.size()) {
    // A new size changes the mask and with it the home slots, so the table is cleared and refilled
    // from the stored hashes without hashing any key again.
    slots_.assign(want, 0);
    for (uint32_t i = 0; i < entries_.size(); ++i) insert_slot(entries_[i].hash, i);
  }
}

int64_t ValueMap::find_index(std::string_view key, uint64_t hash) const {
  if (slots_.empty()) return -1;
  size_t mask = slots_.size() - 1;
  uint32_t tag = static_cast<uint32_t>(hash >> 32);
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    uint64_t s = slots_[i];
    if (s == 0) return -1;
    // Comparing the upper hash bits first avoids touching the entry for most collisions; the full
    // hash and the key then decide.
    if (slot_tag(s) == tag) {
      const Entry& e = entries_[slot_entry(s) - 1];
      if (e.hash == hash && e.key == key) return slot_entry(s) - 1;
    }
  }
}

const Value* ValueMap::find(std::string_view key) const {
  int64_t i = find_index(key, hash_bytes(key));
  return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].value;
}

Value* ValueMap::find(std::string_view key) {
  int64_t i = find_index(key, hash_bytes(key));
  return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].value;
}

// Doesn't look for duplicates: the caller must know that the entry has no slot yet and that a free
// one exists.
void ValueMap::insert_slot(uint64_t hash, uint32_t entry) {
  size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = (hash & 0xffffffff00000000ull) | (static_cast<uint64_t>(entry) + 1);
}

void ValueMap::grow() {
  size_t cap = slots_.empty() ? 8 : slots_.size() * 2;
  slots_.assign(cap, 0);
  for (uint32_t i = 0; i < entries_.size(); ++i) insert_slot(entries_[i].hash, i);
}

Value& ValueMap::set(std::string key, Value value) {
  // The reference points into `entries_`, so a later insertion or erase may invalidate it.
  Value& v = slot(std::move(key));
  v = std::move(value);
  return v;
}

Value& ValueMap::slot(std::string key) {
  uint64_t hash = hash_bytes(key);
  int64_t i = find_index(key, hash);
  if (i >= 0) return entries_[static_cast<size_t>(i)].value;
  // Keep the load at most 2/3 so probe runs stay short.
  if ((entries_.size() + 1) * 3 > slots_.size() * 2) grow();
  // Has to come after `grow`, which gives every entry in `entries_` a slot; appended earlier, the
  // new entry would get two.
  entries_.emplace_back(std::move(key), Value(), hash);
  insert_slot(hash, static_cast<uint32_t>(entries_.size() - 1));
  return entries_.back().value;
}

// Makes a string of the key only when it is new. `added` tells the caller whether the value is a
// fresh default or an existing one.
Value& ValueMap::slot(std::string_view key, bool& added) {
  uint64_t hash = hash_bytes(key);
  int64_t i = find_index(key, hash);
  added = i < 0;
  if (!added) return entries_[static_cast<size_t>(i)].value;
  if ((entries_.size() + 1) * 3 > slots_.size() * 2) grow();
  entries_.emplace_back(std::string(key), Value(), hash);
  insert_slot(hash, static_cast<uint32_t>(entries_.size() - 1));
  return entries_.back().value;
}

bool ValueMap::erase(std::string_view key) {
  if (slots_.empty()) return false;
  uint64_t hash = hash_bytes(key);
  size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  uint32_t tag = static_cast<uint32_t>(hash >> 32);
  for (;; i = (i + 1) & mask) {
    uint64_t s = slots_[i];
    if (s == 0) return false;
    if (slot_tag(s) == tag) {
      const Entry& e = entries_[slot_entry(s) - 1];
      if (e.hash == hash && e.key == key) break;
    }
  }
  uint32_t removed = slot_entry(slots_[i]) - 1;
  // Backward-shift deletion keeps every probe run unbroken without tombstones.
  size_t hole = i;
  for (size_t j = (hole + 1) & mask; slots_[j] != 0; j = (j + 1) & mask) {
    size_t home = entries_[slot_entry(slots_[j]) - 1].hash & mask;
    // An entry may move back only if its home isn't cyclically after the hole and up to `j`, or
    // lookups would start past it. With hole 2 and j 4, home 3 stays and home 2 moves. The second
    // form handles wraparound: with hole 6 and j 1, home 7 stays and home 5 moves.
    bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
    if (movable) {
      slots_[hole] = slots_[j];
      hole = j;
    }
  }
  slots_[hole] = 0;
  // Fill the entry's place with the last entry and repoint that entry's slot.
  uint32_t last = static_cast<uint32_t>(entries_.size() - 1);
  // Done after the shift, which still reads hashes through the old indexes. Moving the last entry
  // avoids shifting the rest, but means that erasing changes the order of entries.
  if (removed != last) {
    entries_[removed] = std::move(entries_[last]);
    uint64_t h = entries_[removed].hash;
    for (size_t j = h & mask;; j = (j + 1) & mask) {
      // Matched by index rather than key, as each entry has exactly one slot; probing from its
      // home is sure to reach it.
      if (slot_entry(slots_[j]) == last + 1) {
        slots_[j] = (h & 0xffffffff00000000ull) | (static_cast<uint64_t>(removed) + 1);
        break;
      }
    }
  }
  entries_.pop_back();
  return true;
}

template <class Array>
std::vector<const MapEntry*> EntryArray<Array>::sorted_entries() const {
  // Sorts pointers and leaves the entries in place, so the result holds only until the array next
  // changes.
  std::vector<const Entry*> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(&e);
  std::sort(out.begin(), out.end(), [](const Entry* a, const Entry* b) {
    return std::string_view(a->key) < std::string_view(b->key);
  });
  return out;
}

// The template's body is defined here, so the array types that use it are instantiated explicitly
// for other sources to link against.
template class EntryArray<std::vector<MapEntry, MapArrayAllocator<MapEntry>>>;
template class EntryArray<std::vector<MapEntry>>;

}  // namespace vemo
