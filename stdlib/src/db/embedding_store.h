// The process-wide embedding store: texts under ids with their vectors, in the order the
// ids were first added, shared by every thread behind one lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "native/search_hits.h"

namespace vemo {

struct DbEntry {
  std::string id;
  std::string text;
  std::vector<float> vec;
};

// An entry as the store holds it, valid while the store is locked.
struct DbEntryView {
  std::string_view id;
  std::string_view text;
  std::span<const float> vec;
};

class EmbeddingStore {
 public:
  // The entries of a locked store, in store order.
  class Entries {
   public:
    size_t size() const { return store_.slots_.size(); }
    DbEntryView operator[](size_t i) const { return store_.view(i); }

   private:
    friend class EmbeddingStore;
    explicit Entries(const EmbeddingStore& store) : store_(store) {}
    const EmbeddingStore& store_;
  };

  // Replaces the text and vector of the first entry with this id, or appends one.
  void add(std::string id, std::string text, const std::vector<float>& vec);
  // The `limit` best entries by cosine score, best first; equal scores in store order.
  std::vector<SearchHit> search(const std::vector<float>& query, size_t limit) const;
  // Removes every entry with this id.
  void remove(std::string_view id);
  size_t count() const;
  void clear();
  // The whole content at once: a load never leaves part of a file behind.
  void replace(const std::vector<DbEntry>& entries);
  // Runs `f` on the entries with the store locked, so that nothing changes while a file
  // is written from them.
  template <class F>
  auto with_entries(F&& f) const {
    std::lock_guard lock(mutex_);
    return f(Entries(*this));
  }
  // A copy of every entry.
  std::vector<DbEntry> copy() const;

 private:
  // Vectors live end to end in one pool of floats, so a search reads memory in order
  // and the store makes no allocation per entry.
  struct Slot {
    std::string id;
    std::string text;
    size_t offset = 0;
    size_t length = 0;
    float squared_length = 0.0f;
  };
  struct IdHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  DbEntryView view(size_t i) const;
  std::span<const float> vector_of(const Slot& s) const { return {pool_.data() + s.offset, s.length}; }
  // Rebuilds the pool without the floats no entry uses, and the places of the ids.
  void compact();
  void index_ids();

  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
  std::vector<float> pool_;
  // Floats of the pool that belonged to vectors since replaced by ones of another length.
  size_t unused_ = 0;
  // The place of the first entry with each id, so an add need not scan the store.
  std::unordered_map<std::string, size_t, IdHash, std::equal_to<>> first_;
};

EmbeddingStore& embedding_store();

}  // namespace vemo
