// Where an extraction writes: below one destination directory, reached one component at a
// time from the directory's own descriptor, so neither a name of the archive nor a tree
// deeper than the longest path leads a write astray. What already lies under the
// destination is followed, links included, as the program's own writes follow it; under a
// scoped "fs:write" grant a link there is followed only on the confined road, which keeps
// the writes inside the scope.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "native/call.h"
#include "support/expected.h"
#include "support/fd_io.h"

namespace vemo::archive {

class ExtractTarget {
 public:
  // Creates the destination with its parents through the caller's "fs:write" grants (a
  // link in the destination's own path is the caller's choice and followed, within the
  // grants) and opens it: "can't create '{}': {}", or the grants' refusal.
  static Expected<ExtractTarget> open(const NativeCall& call, const std::string& destination);

  // The directory of a checked entry name, made with its parents.
  Expected<bool> make_dir(const std::vector<std::string>& parts);
  // The regular file for the entry, created or emptied. Under a scoped grant the file at
  // the name is replaced by a new one rather than written into, so a hard link there
  // cannot carry the write to a file outside the scope.
  Expected<UniqueFd> create_file(const std::vector<std::string>& parts);

 private:
  Expected<UniqueFd> open_dirs(const std::vector<std::string>& parts, size_t count);
  // The destination joined with the first `count` parts: the path the confined road takes.
  std::string path_of(const std::vector<std::string>& parts, size_t count) const;

  UniqueFd root_;
  std::string destination_;
  std::string label_;
  bool confined_ = false;
};

// Writes all of `data` to an extracted file: "extract: ..." on failure.
Expected<bool> write_extracted(int fd, std::string_view data);

}  // namespace vemo::archive
