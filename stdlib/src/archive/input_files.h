// The files a create function stores for one input path, with the names they get inside
// the archive, in the order they are stored.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "native/call.h"
#include "support/expected.h"
#include "support/fd_io.h"

namespace vemo::archive {

struct ArchiveInput {
  std::string source;  // the path, as messages name it
  std::string name;    // the name in the archive
  size_t dir = 0;      // the directory the walk found it in (InputFiles), or kNoDir for an input that is a file
  std::string entry;   // its name in that directory, bytes as the system gave them
  bool link = false;   // found as a symbolic link
};

inline constexpr size_t kNoDir = static_cast<size_t>(-1);

// The files of one input, and the way back to each. Every directory, the walk's and the
// reads', is opened from the one holding it, so a deep tree costs one step a level, not a
// walk from the top for each; under a scoped "fs:read" grant no link is followed there, and
// a link in the tree is opened by its path on the confined road, which judges where it leads.
class InputFiles {
 public:
  std::vector<ArchiveInput> files;

  // `file` open for reading with `flags`: a descriptor, -1 with errno set, or the grants'
  // refusal.
  Expected<int> open(const NativeCall& call, const ArchiveInput& file, int flags);

 private:
  friend Expected<InputFiles> collect_input_files(const NativeCall& call, const std::string& path);

  struct Dir {
    size_t parent;  // kNoDir for the input itself
    size_t depth;
    std::string relative;  // below the input, bytes as the system gave them
    std::string name;      // in the parent
    dev_t dev;
    ino_t ino;
    bool link;
  };
  std::string path_of(const Dir& dir) const;
  // Stands the cursor on `dir`, climbing and descending from where it stands: false with
  // errno set when a directory on the way cannot be opened, or the grants' refusal.
  Expected<bool> go_to(const NativeCall& call, size_t dir);
  Expected<bool> descend(const NativeCall& call, size_t child);
  bool climb();

  std::string input_;
  bool confined_ = false;
  std::vector<Dir> dirs_;  // dirs_[0] is the input itself
  UniqueFd top_;           // the input directory, held for the whole call
  size_t at_ = kNoDir;     // the directory `at_fd_` is open on
  UniqueFd at_fd_;
};

// A file is stored under its own name; a directory is walked, links followed, and its
// regular files stored under "{dir name}/{relative path}" sorted by name as bytes. Every
// directory is opened through the caller's "fs:read" grants, so a link in the tree that
// leads out of their scope fails the call with their refusal. Fails with the module's
// error ("'x' does not exist", ...).
Expected<InputFiles> collect_input_files(const NativeCall& call, const std::string& path);

}  // namespace vemo::archive
