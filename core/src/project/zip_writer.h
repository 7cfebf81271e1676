// Archives with every choice that could vary fixed (order, method, times, modes), so the
// same entries always give the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "support/expected.h"

namespace vemo {

class Deflater;

struct ZipEntry {
  std::string name;  // "/" between directories, no leading "/"
  std::string data;
  bool link = false;  // a symbolic link, whose data is its target
};

// Writes an archive entry by entry through a sink, holding only the current entry. Each
// entry is deflated at level 6, dated 1980-01-01 00:00:00, of mode 0100644 (a link's
// 0120777), made on Unix, with no extra fields and no comments; no directory entries, no
// ZIP64. Failures are the
// writer's descriptions ("invalid Zip archive: Duplicate filename: a", "Large file option
// has not been set", "i/o error: ...").
class ZipWriter {
 public:
  // Takes the archive's bytes in order; answers 0 or an error number.
  using Sink = std::function<int(std::string_view)>;

  explicit ZipWriter(Sink sink);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Starts an entry, refusing a name an earlier entry has. An entry started and never
  // given its data is stored empty.
  Expected<bool> start(const std::string& name, bool link = false);
  // The whole data of the started entry.
  Expected<bool> write(std::string_view data);
  // Writes the pending entry, the central directory and its end record.
  Expected<bool> finish();

 private:
  Expected<bool> emit(std::string_view data);
  Expected<bool> put(std::string_view bytes);

  Sink sink_;
  std::unique_ptr<Deflater> deflater_;  // reused from entry to entry
  std::string packed_, header_, central_;
  std::unordered_set<std::string> names_;
  std::string pending_;
  bool pending_link_ = false;
  bool has_pending_ = false;
  uint64_t offset_ = 0;
  uint32_t count_ = 0;
};

// The whole archive in memory; a failure reads "zip: " and the writer's description.
Expected<std::string> build_zip(const std::vector<ZipEntry>& entries);

}  // namespace vemo
