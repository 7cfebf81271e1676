// What the tar and zip functions of std.archive share: their one form of error, how they
// read their arguments, the unpacked-size limit, the entry-name check and the entry maps
// they list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/value.h"
#include "native/call.h"
#include "support/fd_io.h"

namespace vemo::archive {

// "archive: {detail}", an error value of kind "archive" with no other fields.
ErrorText archive_error(std::string_view detail);

// Argument `index` as a path text: "{short}: missing argument {n}" when absent,
// "{short}: expected a path string, got {type}" when not a String.
Expected<std::string> path_arg(const NativeCall& call, size_t index);
// The inputs of a create function: one path or a list of paths.
Expected<std::vector<std::string>> input_paths(const NativeCall& call);
// What a create function starts from: its destination and inputs, each input checked
// against the caller's read grant, and the destination opened (created or emptied).
struct Creation {
  std::string destination;
  std::vector<std::string> inputs;
  UniqueFd file;
};
Expected<Creation> begin_creation(const NativeCall& call, std::string_view export_name);
// `path` opened through the caller's grants (native/confined_files.h) under `capability`:
// the descriptor, the grants' refusal, or the error "can't {verb} '{path}': {why}".
Expected<UniqueFd> open_archive_path(const NativeCall& call, std::string_view capability, const std::string& path,
                                     int flags, std::string_view verb);
// Whether a tar archive is gzip-compressed: a "gzip" key of the options map decides,
// else the suffixes ".tar.gz" and ".tgz" of the archive path, in any case.
bool use_gzip(const NativeCall& call, size_t options_index, std::string_view archive_path);

// VEMO_ARCHIVE_MAX_UNPACKED, or 1 GiB when unset or not a plain decimal.
uint64_t max_unpacked();

// The running total of the sizes of the files an extraction writes, against the limit.
class UnpackBudget {
 public:
  UnpackBudget() : limit_(max_unpacked()) {}
  // Adds a file's declared size; the error once the total passes the limit.
  Expected<bool> add(uint64_t size);

 private:
  uint64_t limit_;
  uint64_t total_ = 0;
};

// The entry name, refused when absolute or holding a ".." component (checked in that
// order, first offending component first) or a NUL byte; otherwise the components to
// create below the destination ("." and empty ones dropped).
Expected<std::vector<std::string>> check_entry_path(std::string_view name);

// {"name": name, "size": size, "dir": dir}
Value entry_map(std::string name, int64_t size, bool dir);

// "{description} (os error {n})".
std::string io_text(int err);

}  // namespace vemo::archive
