// Reading a ZIP archive held in memory or in an open file: the central directory, then each
// entry's content, inflated and checked against its CRC-32. Stored and deflated entries only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.h"

namespace vemo {

struct ZipEntryInfo {
  std::string name;  // as stored
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;  // declared uncompressed size
  uint64_t local_offset = 0;
  uint16_t made_by = 0;  // the system in the high byte, the format's version in the low
  uint32_t external_attributes = 0;
};

// Whether the entry is a symbolic link made on Unix: its data is then the link's target.
bool zip_entry_is_link(const ZipEntryInfo& entry);

class ZipReader {
 public:
  // The archive must outlive the reader. Fails with the reason the bytes are no archive.
  static Expected<ZipReader> open(std::string_view archive);
  // The same over a file, read as it is needed rather than mapped, so a file that another
  // process cuts short or rewrites meanwhile gives a reason ("i/o error: ..."), not a fault.
  // The descriptor must stay open as long as the reader.
  static Expected<ZipReader> open_file(int fd);

  const std::vector<ZipEntryInfo>& entries() const { return entries_; }

  // Checks that the entry can be read at all (method, encryption, its local header)
  // without inflating it.
  Expected<bool> check(const ZipEntryInfo& entry) const;
  // The whole content. More output than the declared size is a corrupt stream, so a
  // lying header cannot make the reader allocate more than it declared.
  Expected<std::string> read(const ZipEntryInfo& entry) const;
  // The content in pieces of at most 8192 bytes, handed to `sink` as they are inflated;
  // a failure of the sink ends the read with its text. The CRC-32 is checked once the data
  // ends ("Invalid checksum"), after the last piece went to the sink; never more than the
  // declared size reaches it.
  using ChunkSink = std::function<Expected<bool>(std::string_view)>;
  Expected<bool> read_to(const ZipEntryInfo& entry, const ChunkSink& sink) const;

 private:
  struct Span {
    uint64_t at, size;
  };
  Expected<ZipReader> index() &&;
  // `n` bytes at `at`: a view of the archive in memory, or read from the file into
  // `scratch`. Fails when the file no longer holds them.
  Expected<std::string_view> bytes_at(uint64_t at, size_t n, std::string& scratch) const;
  Expected<Span> compressed_data(const ZipEntryInfo& entry) const;

  std::string_view archive_;
  int fd_ = -1;
  uint64_t size_ = 0;
  std::vector<ZipEntryInfo> entries_;
};

// Whether a stored name is absolute: it begins with "/" or "\", or with a drive letter and
// ":".
bool zip_absolute_name(std::string_view name);

// The stored name as a path that stays inside the archive's top: none when it holds a
// NUL byte, is absolute or carries a drive or share prefix, or climbs above the top with
// "..". Both "/" and "\" separate; the answer joins the kept components with "/".
std::optional<std::string> zip_enclosed_name(std::string_view name);

// The components of `name` from `from` on, "." and empty ones dropped and ".." folded into
// the one before, joined with "/"; none when a ".." climbs above `from`.
std::optional<std::string> zip_folded_components(std::string_view name, size_t from);

}  // namespace vemo
