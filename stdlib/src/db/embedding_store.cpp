#include "db/embedding_store.h"

#include <algorithm>
#include <utility>

#include "db/embedding.h"
#include "support/huge_pages.h"

namespace vemo {
namespace {

// A fresh pool of `floats` room whose pages, once large, the kernel backs with huge pages:
// filling a store of many entries then faults once per 2 MB, not once per 4 KB.
std::vector<float> fresh_pool(size_t floats) {
  std::vector<float> pool;
  pool.reserve(floats);
  if (floats * sizeof(float) >= kHugePageBytes) advise_huge_pages(pool.data(), floats * sizeof(float));
  return pool;
}

void append_to_pool(std::vector<float>& pool, const std::vector<float>& v) {
  const size_t need = pool.size() + v.size();
  if (need > pool.capacity() && pool.capacity() >= kHugePageBytes / sizeof(float)) {
    std::vector<float> bigger = fresh_pool(std::max(pool.capacity() * 2, need));
    bigger.insert(bigger.end(), pool.begin(), pool.end());
    pool.swap(bigger);
  }
  pool.insert(pool.end(), v.begin(), v.end());
}

}  // namespace

DbEntryView EmbeddingStore::view(size_t i) const {
  const Slot& s = slots_[i];
  return DbEntryView{s.id, s.text, vector_of(s)};
}

void EmbeddingStore::add(std::string id, std::string text, const std::vector<float>& vec) {
  const float squared = squared_length(vec);
  std::lock_guard lock(mutex_);
  if (auto found = first_.find(std::string_view(id)); found != first_.end()) {
    Slot& s = slots_[found->second];
    if (vec.size() != s.length) {
      // A vector of another length goes to the end; the old floats wait for a compaction.
      append_to_pool(pool_, vec);
      unused_ += s.length;
      s.offset = pool_.size() - vec.size();
      s.length = vec.size();
    } else {
      std::copy(vec.begin(), vec.end(), pool_.begin() + static_cast<ptrdiff_t>(s.offset));
    }
    s.text = std::move(text);
    s.squared_length = squared;
    if (unused_ > pool_.size() / 2) compact();
    return;
  }
  // Running out of memory half-way leaves the store as it was.
  const size_t pool_size = pool_.size();
  bool slotted = false;
  try {
    append_to_pool(pool_, vec);
    slots_.push_back(Slot{std::move(id), std::move(text), pool_size, vec.size(), squared});
    slotted = true;
    first_.emplace(slots_.back().id, slots_.size() - 1);
  } catch (...) {
    if (slotted) slots_.pop_back();
    pool_.resize(pool_size);
    throw;
  }
}

std::vector<SearchHit> EmbeddingStore::search(const std::vector<float>& query, size_t limit) const {
  const float qq = squared_length(query);
  std::lock_guard lock(mutex_);
  const size_t n = slots_.size();
  // Only (score, place) pairs are ranked; ids and texts are copied for the winners alone.
  std::vector<std::pair<float, uint32_t>> ranked(n);
  for (size_t i = 0; i < n; ++i) {
    const Slot& s = slots_[i];
    ranked[i] = {cosine_score(query, qq, vector_of(s), s.squared_length), static_cast<uint32_t>(i)};
  }
  const size_t kept = std::min(limit, n);
  // Higher first, then earlier in the store: a total order, so a partial sort gives what a
  // stable sort of the whole would.
  auto better = [](const auto& a, const auto& b) {
    return a.first > b.first || (a.first == b.first && a.second < b.second);
  };
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<ptrdiff_t>(kept), ranked.end(), better);
  std::vector<SearchHit> hits;
  hits.reserve(kept);
  for (size_t r = 0; r < kept; ++r) {
    const Slot& s = slots_[ranked[r].second];
    hits.push_back(SearchHit{s.id, s.text, ranked[r].first});
  }
  return hits;
}

void EmbeddingStore::remove(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (!first_.contains(id)) return;
  std::erase_if(slots_, [&](const Slot& s) { return s.id == id; });
  compact();
}

void EmbeddingStore::compact() {
  std::vector<float> pool = fresh_pool(pool_.size() - unused_);
  for (Slot& s : slots_) {
    const size_t offset = pool.size();
    pool.insert(pool.end(), pool_.begin() + static_cast<ptrdiff_t>(s.offset),
                pool_.begin() + static_cast<ptrdiff_t>(s.offset + s.length));
    s.offset = offset;
  }
  pool_.swap(pool);
  unused_ = 0;
  index_ids();
}

void EmbeddingStore::index_ids() {
  first_.clear();
  first_.reserve(slots_.size());
  // emplace keeps the first place of an id that a loaded file holds twice.
  for (size_t i = 0; i < slots_.size(); ++i) first_.emplace(slots_[i].id, i);
}

size_t EmbeddingStore::count() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

void EmbeddingStore::clear() {
  std::vector<Slot> slots;
  std::vector<float> pool;
  std::lock_guard lock(mutex_);
  slots.swap(slots_);
  pool.swap(pool_);
  unused_ = 0;
  first_.clear();
  // The old content is freed after the lock is let go.
}

void EmbeddingStore::replace(const std::vector<DbEntry>& entries) {
  // Built whole before the lock is taken: a failure leaves the store untouched.
  std::vector<Slot> slots;
  slots.reserve(entries.size());
  size_t floats = 0;
  for (const DbEntry& e : entries) floats += e.vec.size();
  std::vector<float> pool = fresh_pool(floats);
  for (const DbEntry& e : entries) {
    slots.push_back(Slot{e.id, e.text, pool.size(), e.vec.size(), squared_length(e.vec)});
    pool.insert(pool.end(), e.vec.begin(), e.vec.end());
  }
  std::unordered_map<std::string, size_t, IdHash, std::equal_to<>> first;
  first.reserve(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) first.emplace(slots[i].id, i);
  std::lock_guard lock(mutex_);
  slots_.swap(slots);
  pool_.swap(pool);
  first_.swap(first);
  unused_ = 0;
}

std::vector<DbEntry> EmbeddingStore::copy() const {
  std::lock_guard lock(mutex_);
  std::vector<DbEntry> out;
  out.reserve(slots_.size());
  for (const Slot& s : slots_) {
    std::span<const float> v = vector_of(s);
    out.push_back(DbEntry{s.id, s.text, std::vector<float>(v.begin(), v.end())});
  }
  return out;
}

EmbeddingStore& embedding_store() {
  // Never destroyed: task threads may still reach it while the process exits.
  static EmbeddingStore* store = new EmbeddingStore();
  return *store;
}

}  // namespace vemo
