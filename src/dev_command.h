// `vemo dev <file> [args...]`: runs the script in a child process and starts it again
// whenever a watched file under the script's directory changes, until Ctrl-C.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/expected.h"

namespace vemo {

struct WatchEntry {
  std::string path;
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  bool operator==(const WatchEntry&) const = default;
};

// Returns once Ctrl-C stopped it (status 0); 1 when it could not start.
int cmd_dev(const std::string& file, const std::vector<std::string>& args);

// Starts `exe` with the arguments file, args...: the child runs the file as a script
// through the command table. It inherits the standard streams and the environment.
Expected<pid_t> spawn_dev_child(const std::string& exe, const std::string& file, const std::vector<std::string>& args);

// Appends the watched files under `dir` (unsorted): those with one of the watched
// extensions, down to depth 8, skipping hidden directories, vendor/ and target/.
void watch_snapshot(const std::string& dir, int depth, std::vector<WatchEntry>& out);

// The snapshot of `dir` in its canonical order: by path, component by component, then
// by time.
std::vector<WatchEntry> sorted_snapshot(const std::string& dir);

// The directory part of the script path as written; "." when it has none.
std::string watched_directory(const std::string& file);

}  // namespace vemo
