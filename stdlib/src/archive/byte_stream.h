// The byte streams under the tar reader and writer: a file, or gzip over a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/expected.h"
#include "support/fd_io.h"

namespace vemo::archive {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `n` bytes into `buffer`; 0 at the end. Failures are the reader's descriptions.
  virtual Expected<size_t> read(char* buffer, size_t n) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Expected<bool> write(std::string_view bytes) = 0;
  // Writes what is buffered and, for gzip, ends the member.
  virtual Expected<bool> finish() = 0;
};

// Reads an open file.
std::unique_ptr<ByteSource> fd_source(UniqueFd fd);
// Decodes gzip (one member or several in a row) read from `source` through a 32 KiB buffer.
std::unique_ptr<ByteSource> gzip_source(std::unique_ptr<ByteSource> source);

// Writes to an open file, through a gzip encoder (level 6, no name, time 0, system 255)
// when asked.
std::unique_ptr<ByteSink> file_sink(int fd, bool gzip);

}  // namespace vemo::archive
