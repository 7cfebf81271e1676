// The one string-keyed map of the runtime: map values, module exports and struct fields.
// Entries live in a dense array (iteration walks it); an open-addressing index of
// (hash bits, entry number) finds them. The hash is keyed by fixed constants, so the
// same operations give the same order on every run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

uint64_t hash_text(std::string_view text);

// Memory for a map's arrays. Large ones take whole pages of their own, marked for huge
// pages: a map of a million entries otherwise faults its arrays in page by page, and
// again at every growth, which cost more than filling it.
void* map_array_allocate(size_t bytes);
void map_array_free(void* p, size_t bytes) noexcept;

template <class T>
struct MapArrayAllocator {
  using value_type = T;
  MapArrayAllocator() = default;
  template <class U>
  MapArrayAllocator(const MapArrayAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(map_array_allocate(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { map_array_free(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const MapArrayAllocator<U>&) const noexcept {
    return true;
  }
};

struct MapEntry {
  std::string key;
  Value value;
  uint64_t hash;
};

// What a map and a struct's fields share: their entries in one array, in order.
template <class Array>
class EntryArray {
 public:
  using Entry = MapEntry;
  using const_iterator = typename Array::const_iterator;

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  // Values may be changed in place; keys may not.
  Value& value_at(size_t i) { return entries_[i].value; }
  const Entry& entry_at(size_t i) const { return entries_[i]; }

  // The entries ordered bytewise by key, for texts that show keys.
  std::vector<const Entry*> sorted_entries() const;

 protected:
  Array entries_;
};

class ValueMap : public EntryArray<std::vector<MapEntry, MapArrayAllocator<MapEntry>>> {
 public:
  ValueMap() = default;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(size_t n);
  void clear() {
    entries_.clear();
    slots_.clear();
  }

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Inserts the key or replaces its value; returns the stored value.
  Value& set(std::string key, Value value);
  // The value under `key`, inserted as null when missing.
  Value& slot(std::string key);
  // The same; the key's text is copied only when it is inserted, and `added` tells.
  Value& slot(std::string_view key, bool& added);
  // Removes the key; returns whether it was present.
  bool erase(std::string_view key);

 private:
  // A slot holds the high 32 bits of the hash and the entry number plus one; 0 is empty.
  static uint32_t slot_entry(uint64_t s) { return static_cast<uint32_t>(s); }
  static uint32_t slot_tag(uint64_t s) { return static_cast<uint32_t>(s >> 32); }
  int64_t find_index(std::string_view key, uint64_t hash) const;
  void grow();
  void insert_slot(uint64_t hash, uint32_t entry);

  std::vector<uint64_t, MapArrayAllocator<uint64_t>> slots_;
};

}  // namespace vemo
