// The editor's in-memory history and its file ("#V2", then one escaped entry a line).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

class History {
 public:
  static constexpr size_t kCapacity = 100;

  // False when the entry is empty or equal to the newest one; the oldest entry makes
  // room when the history is full.
  bool add(std::string entry);
  const std::vector<std::string>& entries() const { return entries_; }

  // Failures leave the history as it was; the caller ignores them.
  bool load(const std::string& path);
  // Skipped (true) when nothing was added since the load, or nothing is held.
  bool save(const std::string& path);
  // The same into the file `open` gives (a descriptor, or -1), asked for only when there
  // is something to save.
  bool save(const std::function<int()>& open);

 private:
  bool insert(std::string entry);
  std::vector<std::string> entries_;
  bool changed_ = false;
};

// The entry as one line of the file, and back; `unescape_history_line` leaves a line
// with a stray backslash as it stands.
std::string escape_history_entry(std::string_view entry);
std::string unescape_history_line(std::string_view line);

}  // namespace vemo
