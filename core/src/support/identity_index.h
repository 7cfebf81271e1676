// Positions of objects by their identity (their address), for walks over a graph of
// objects that must visit each once. Most walks meet a handful: those stay in a short
// table searched in order, which takes no allocation; past it, a hash table.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <unordered_map>
#include <utility>

namespace vemo {

class IdentityIndex {
 public:
  // The position of `p`, entered as the next one (`size()` before the call) when it is
  // new; the flag says whether it was.
  std::pair<size_t, bool> insert(const void* p) {
    if (std::optional<size_t> at = find(p)) return {*at, false};
    const size_t at = size_;
    if (size_ < kInline) {
      few_[size_] = p;
    } else {
      if (size_ == kInline) {
        for (size_t i = 0; i < kInline; ++i) many_.emplace(few_[i], i);
      }
      many_.emplace(p, at);
    }
    ++size_;
    return {at, true};
  }

  std::optional<size_t> find(const void* p) const {
    if (size_ <= kInline) {
      for (size_t i = 0; i < size_; ++i) {
        if (few_[i] == p) return i;
      }
      return std::nullopt;
    }
    auto it = many_.find(p);
    if (it == many_.end()) return std::nullopt;
    return it->second;
  }

  bool contains(const void* p) const { return find(p).has_value(); }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kInline = 16;
  std::array<const void*, kInline> few_;  // the first `size_` are set
  size_t size_ = 0;
  std::unordered_map<const void*, size_t> many_;
};

}  // namespace vemo
