// Where an extraction writes: below one destination directory, reached one component at a
// time from the directory's own descriptor, so neither a name of the archive nor a link
// already lying under the destination can lead a write outside it.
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
  Expected<bool> make_dir(std::string_view name, const std::vector<std::string>& parts);
  // A new, empty regular file for the entry: an earlier file of that name is replaced, a
  // link in its place is replaced rather than followed, and a link on the way fails.
  Expected<UniqueFd> create_file(std::string_view name, const std::vector<std::string>& parts);

  // The error of a failed extraction, with the entries it left behind under "written".
  ErrorText failed(std::string error) const;
  void wrote(std::string_view name) { written_.emplace_back(name); }

 private:
  Expected<UniqueFd> open_dirs(std::string_view name, const std::vector<std::string>& parts, size_t count);

  UniqueFd root_;
  std::vector<std::string> written_;
};

// Writes all of `data` to an extracted file: "extract: ..." on failure.
Expected<bool> write_extracted(int fd, std::string_view data);

}  // namespace vemo::archive
