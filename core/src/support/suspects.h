// Objects that may be part of an unreachable reference cycle later: a ring of closures
// that outlived the call that made it is kept alive by its own references once its last
// outside holder lets go. The list holds them (one counted reference each) until it has
// grown to twice what survived the previous sweep, then hands them over to be swept, so
// each suspect costs a constant amount of sweeping on average.
#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace vemo {

template <class T>
class SuspectList {
 public:
  // Adds a suspect; when a sweep is due, returns every suspect (this one included) for
  // the caller to sweep, and the caller gives the survivors back through `keep`.
  std::vector<T> add(T suspect) {
    std::lock_guard guard(lock_);
    items_.push_back(std::move(suspect));
    if (items_.size() < threshold_) return {};
    return std::exchange(items_, {});
  }

  void keep(std::vector<T> survivors) {
    std::lock_guard guard(lock_);
    threshold_ = std::max(kMinimum, 2 * (survivors.size() + items_.size()));
    for (T& s : survivors) items_.push_back(std::move(s));
  }

  // For tests and the end of a program: every suspect, whatever the threshold.
  std::vector<T> take_all() {
    std::lock_guard guard(lock_);
    return std::exchange(items_, {});
  }

 private:
  static constexpr size_t kMinimum = 256;
  std::mutex lock_;
  std::vector<T> items_;
  size_t threshold_ = kMinimum;
};

}  // namespace vemo
