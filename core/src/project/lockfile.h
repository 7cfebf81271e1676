// vemo.lock: where every fetched package came from and which version was taken, so that
// `install` can rebuild vendor/. Written in one canonical layout, so unchanged contents
// give unchanged bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "support/expected.h"

namespace vemo {

struct LockEntry {
  std::string source;
  std::string version;
  std::map<std::string, std::string> dependencies;

  bool operator==(const LockEntry&) const = default;
};

struct Lockfile {
  uint32_t version = 1;
  // By module path, in byte-wise order.
  std::map<std::string, LockEntry> packages;

  bool operator==(const Lockfile&) const = default;
};

// A missing, unreadable or non-UTF-8 file stands for version 1 with no packages; a file
// that does not hold a lock file fails with "vemo.lock: {}".
Expected<Lockfile> read_lockfile(const std::string& path);
Expected<Lockfile> parse_lockfile_text(std::string_view text);

// Two-space pretty JSON ending in a line feed.
std::string lockfile_text(const Lockfile& lock);
// Replaces the file; the error is "vemo.lock: can't write: {}".
Expected<bool> write_lockfile(const Lockfile& lock, const std::string& path);

}  // namespace vemo
