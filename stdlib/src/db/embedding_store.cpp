#include "db/embedding_store.h"

#include <algorithm>
#include <utility>

#include "db/embedding.h"

namespace vemo {

void EmbeddingStore::add(std::string id, std::string text, std::vector<float> vec) {
  const float length = squared_length(vec);
  std::lock_guard lock(mutex_);
  if (auto found = first_.find(std::string_view(id)); found != first_.end()) {
    DbEntry& e = entries_[found->second];
    e.text = std::move(text);
    e.vec = std::move(vec);
    lengths_[found->second] = length;
    return;
  }
  entries_.push_back(DbEntry{std::move(id), std::move(text), std::move(vec)});
  // Running out of memory half-way leaves the store as it was.
  try {
    lengths_.push_back(length);
    first_.emplace(entries_.back().id, entries_.size() - 1);
  } catch (...) {
    entries_.pop_back();
    lengths_.resize(entries_.size());
    throw;
  }
}

void EmbeddingStore::index_ids() {
  first_.clear();
  first_.reserve(entries_.size());
  // emplace keeps the first place of an id that a loaded file holds twice.
  for (size_t i = 0; i < entries_.size(); ++i) first_.emplace(entries_[i].id, i);
}

std::vector<DbHit> EmbeddingStore::search(const std::vector<float>& query, size_t limit) const {
  const float qq = squared_length(query);
  std::lock_guard lock(mutex_);
  const size_t n = entries_.size();
  // Only (score, place) pairs are ranked; ids and texts are copied for the winners alone.
  std::vector<std::pair<float, uint32_t>> ranked(n);
  for (size_t i = 0; i < n; ++i) ranked[i] = {cosine_score(query, qq, entries_[i].vec, lengths_[i]), static_cast<uint32_t>(i)};
  const size_t kept = std::min(limit, n);
  // Higher first, then earlier in the store: a total order, so a partial sort gives what a
  // stable sort of the whole would.
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<ptrdiff_t>(kept), ranked.end(),
                    [](const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
  std::vector<DbHit> hits;
  hits.reserve(kept);
  for (size_t r = 0; r < kept; ++r) {
    const DbEntry& e = entries_[ranked[r].second];
    hits.push_back(DbHit{e.id, e.text, ranked[r].first});
  }
  return hits;
}

void EmbeddingStore::remove(std::string_view id) {
  std::lock_guard lock(mutex_);
  size_t kept = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].id == id) continue;
    if (kept != i) {
      entries_[kept] = std::move(entries_[i]);
      lengths_[kept] = lengths_[i];
    }
    ++kept;
  }
  if (kept == entries_.size()) return;
  entries_.resize(kept);
  lengths_.resize(kept);
  index_ids();
}

size_t EmbeddingStore::count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void EmbeddingStore::clear() {
  std::vector<DbEntry> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(entries_);
    lengths_.clear();
    first_.clear();
  }
}

void EmbeddingStore::replace(std::vector<DbEntry> entries) {
  std::vector<float> lengths;
  lengths.reserve(entries.size());
  for (const DbEntry& e : entries) lengths.push_back(squared_length(e.vec));
  std::lock_guard lock(mutex_);
  entries_.swap(entries);
  lengths_.swap(lengths);
  index_ids();
  // The old entries are freed after the lock is let go, when `entries` goes.
}

EmbeddingStore& embedding_store() {
  // Never destroyed: task threads may still reach it while the process exits.
  static EmbeddingStore* store = new EmbeddingStore();
  return *store;
}

}  // namespace vemo
