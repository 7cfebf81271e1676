// The cells whose contents a walk over a value is inside of, so that a cell met again
// within itself is written as a cycle instead of followed. Walks of cells nested a
// million deep ask about each one, so past a few levels the question is a hash look-up.
#pragma once

#include <cstddef>
#include <unordered_set>
#include <vector>

namespace vemo {

struct SharedCell;

class CellsInProgress {
 public:
  // Enters `cell`; false, changing nothing, when the walk is already inside it.
  bool enter(const SharedCell* cell) {
    if (contains(cell)) return false;
    order_.push_back(cell);
    if (!set_.empty()) {
      set_.insert(cell);
    } else if (order_.size() > kScanned) {
      set_.insert(order_.begin(), order_.end());
    }
    return true;
  }
  // Leaves the cell entered last.
  void leave() {
    if (!set_.empty()) set_.erase(order_.back());
    order_.pop_back();
  }

 private:
  static constexpr size_t kScanned = 16;

  bool contains(const SharedCell* cell) const {
    if (order_.size() > kScanned) return set_.count(cell) != 0;
    for (const SharedCell* c : order_)
      if (c == cell) return true;
    return false;
  }

  std::vector<const SharedCell*> order_;
  std::unordered_set<const SharedCell*> set_;  // the same cells, once there are many
};

}  // namespace vemo
