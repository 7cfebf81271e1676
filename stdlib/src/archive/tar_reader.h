// Reading a tar stream entry by entry: ustar, GNU (long names, sparse files) and pax
// headers (per-entry path and size).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "archive/byte_stream.h"

namespace vemo::archive {

struct TarEntry {
  std::string path;      // bytes as stored, long names and pax paths applied
  char type = '0';       // the header's type byte
  uint64_t size = 0;     // bytes of data that follow the header
  uint64_t listed = 0;   // the size to report: a sparse file's expanded size
};

class TarReader {
 public:
  explicit TarReader(ByteSource& source) : source_(source) {}

  // The next entry after passing over the rest of the current one's data; none at the
  // end of the archive (a zero block, or the end of the stream between entries), after
  // which nothing more of the stream is read, however much follows.
  Expected<std::optional<TarEntry>> next();
  // Up to `n` bytes of the current entry's data; 0 once it is all read.
  Expected<size_t> read_data(char* buffer, size_t n);

 private:
  // A whole block, or false at a clean end of the stream.
  Expected<bool> read_block(char* block, bool end_allowed);
  Expected<bool> skip(uint64_t bytes);
  Expected<std::string> read_extension(uint64_t size);

  ByteSource& source_;
  uint64_t remaining_ = 0;  // data of the current entry not yet read
  uint64_t padding_ = 0;    // after it, to the next block
};

// A header field holding a number: octal text, or GNU base-256.
std::optional<uint64_t> tar_number(std::string_view field);

}  // namespace vemo::archive
