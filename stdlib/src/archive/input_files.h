// The files a create function stores for one input path, with the names they get inside
// the archive, in the order they are stored.
#pragma once

#include <string>
#include <vector>

#include "native/call.h"
#include "support/expected.h"

namespace vemo::archive {

struct ArchiveInput {
  std::string source;  // the path to read
  std::string name;    // the name in the archive
};

// A file is stored under its own name; a directory is walked, links followed, and its
// regular files stored under "{dir name}/{relative path}" sorted by name as bytes. Every
// directory is opened through the caller's "fs:read" grants, so a link in the tree that
// leads out of their scope fails the call with their refusal. Fails with the module's
// error ("'x' does not exist", ...).
Expected<std::vector<ArchiveInput>> collect_input_files(const NativeCall& call, const std::string& path);

}  // namespace vemo::archive
