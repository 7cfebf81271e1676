// The process-wide embedding store: texts under ids with their vectors, in the order the
// ids were first added, shared by every thread behind one lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/expected.h"

namespace vemo {

struct DbEntry {
  std::string id;
  std::string text;
  std::vector<float> vec;
};

struct DbHit {
  std::string id;
  std::string text;
  float score = 0.0f;
};

class EmbeddingStore {
 public:
  // Replaces the text and vector of the first entry with this id, or appends one.
  void add(std::string id, std::string text, std::vector<float> vec);
  // The `limit` best entries by cosine score, best first; equal scores in store order.
  std::vector<DbHit> search(const std::vector<float>& query, size_t limit) const;
  // Removes every entry with this id.
  void remove(std::string_view id);
  size_t count() const;
  void clear();
  // The whole content at once: a load never leaves part of a file behind.
  void replace(std::vector<DbEntry> entries);
  // Runs `f` on the entries with the store locked, so that nothing changes while a file
  // is written from them.
  template <class F>
  auto with_entries(F&& f) const {
    std::lock_guard lock(mutex_);
    return f(static_cast<const std::vector<DbEntry>&>(entries_));
  }

 private:
  void index_ids();

  struct IdHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  mutable std::mutex mutex_;
  std::vector<DbEntry> entries_;
  // Each entry's squared length, computed once when its vector arrives.
  std::vector<float> lengths_;
  // The place of the first entry with each id, so an add need not scan the store.
  std::unordered_map<std::string, size_t, IdHash, std::equal_to<>> first_;
};

EmbeddingStore& embedding_store();

}  // namespace vemo
