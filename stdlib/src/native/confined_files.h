// Files and directories a module opens for a script, whole files read and written, all
// through `open_within_grants` (runtime/confined_open.h): under a scoped grant the entry is
// reached through its directory without following any link, so a link put in after the
// grant was checked cannot lead the access out of the scope. A refusal of the grants
// passes through as it is; any other failure is the system's description, worded by the
// caller's `FileFailure`.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "native/call.h"
#include "runtime/confined_open.h"
#include "support/expected.h"
#include "support/fd_io.h"

namespace vemo {

// "can't <verb> '<path>': <why>": what every module says of a file it could not have, a
// NUL in the path shown as \0.
std::string cant_text(std::string_view verb, std::string_view path, std::string_view why);

// An error of kind "fs" carrying the path as the script gave it:
// "<label>: can't <verb> '<path>': <why>".
ErrorText fs_error(const NativeCall& call, std::string_view verb, std::string_view path, std::string_view why);

// How a module words the system's reason: the verb ("read", "write", "open") and the reason.
using FileFailure = std::function<ErrorText(std::string_view verb, std::string_view why)>;

// `fs_error` of the call and path.
FileFailure fs_failure(const NativeCall& call, std::string_view path);
// The same text as a plain error, with no kind.
FileFailure plain_failure(const NativeCall& call, std::string_view path);

// Opens `path` for `capability` ("fs:read" or "fs:write") under the call's label: a
// descriptor, -1 with errno set, or the grants' refusal. A path with a NUL in it is EINVAL,
// which `path_error_text` words. O_DIRECTORY opens a directory to list.
Expected<int> open_confined(const NativeCall& call, std::string_view capability, const std::string& path, int flags,
                            mode_t mode = 0666);

// The same for what a call made and later runs without one (a router serving a file):
// `label` names the operation in a refusal, and the grants in force are the running
// code's, which the caller sets to those of the package that made it.
Expected<int> open_confined(std::string_view label, std::string_view capability, const std::string& path, int flags,
                            mode_t mode = 0666);

// The directory `path` for "fs:write", made with its missing parents, as a descriptor to
// create entries in: -1 with errno set, or the grants' refusal.
Expected<int> make_dirs_confined(const NativeCall& call, const std::string& path);

enum class FileForm {
  Bytes,  // as they are
  Text,   // UTF-8, else "stream did not contain valid UTF-8"
};

Expected<std::string> read_file(const NativeCall& call, const std::string& path, FileForm form,
                                const FileFailure& failure);

enum class WriteMode {
  Replace,  // created or truncated; a failure to open is one to "write"
  Append,   // created if missing; a failure to open is one to "open"
};

// A file written piece by piece, each failure worded as one to "write". Closing reports
// what the close finds: a failed close can lose what was written.
class FileWriter {
 public:
  static Expected<FileWriter> open(const NativeCall& call, const std::string& path, WriteMode mode,
                                   FileFailure failure);
  Expected<bool> write(std::string_view data);
  Expected<bool> close();

 private:
  FileWriter(int fd, FileFailure failure) : fd_(fd), failure_(std::move(failure)) {}
  UniqueFd fd_;
  FileFailure failure_;
};

// The whole of `data` to the file at once.
Expected<bool> write_file(const NativeCall& call, const std::string& path, std::string_view data, WriteMode mode,
                          const FileFailure& failure);

}  // namespace vemo
