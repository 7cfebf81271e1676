// Writing a tar stream of regular files in GNU format: 512-byte headers with the file's
// mode, owner ids and modification time, long names in GNU long-name entries, files with
// holes as GNU sparse entries, two zero blocks at the end.
#pragma once

#include <string>

#include "archive/byte_stream.h"

namespace vemo::archive {

class TarWriter {
 public:
  explicit TarWriter(ByteSink& sink) : sink_(sink) {}

  // Appends the file `source`, open at `fd` with O_NONBLOCK (-1 with errno set when it
  // could not be opened), under `name`. Failures are the writer's descriptions ("... when getting
  // metadata for {source}").
  Expected<bool> append_file(int fd, const std::string& source, const std::string& name);
  // The two zero blocks.
  Expected<bool> finish();

 private:
  ByteSink& sink_;
};

}  // namespace vemo::archive
