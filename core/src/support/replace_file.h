// Replacing a file's whole content so that a reader, or a crash, finds the old file or the
// new one and never a part of either: the one way every command and module that rewrites
// a whole file of its own writes it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "support/expected.h"

namespace vemo {

// Replaces the file `name` in the directory `dir` (a descriptor; O_PATH will do) with
// `bytes`. They go to a temporary file of this call's own beside it, which takes the old
// file's permissions (a new file gets `new_mode` less the umask), is synced, and is then
// renamed over the name; the directory is synced last. A link at `name` is replaced, not
// followed. A file the process may not write stays as it is (EACCES), as a write into it
// would fail; something that is neither a file nor a directory (a device, a pipe) cannot
// be replaced and is written in place. 0, or the error number (-1: the system took no
// bytes, see write_error_text); on a failure nothing of the attempt is left behind.
int replace_file_at(int dir, std::string_view name, std::string_view bytes, mode_t new_mode = 0666);

// The same for a path, where a link is followed to the file it names (the link stays a
// link). 0 or the error number; a path with a NUL in it is EINVAL.
int replace_file_by_path(const std::string& path, std::string_view bytes, mode_t new_mode = 0666);

// replace_file_by_path with its failure as the system's text (kNulInPathText for a NUL).
Expected<bool> replace_file(const std::string& path, std::string_view bytes, mode_t new_mode = 0666);

}  // namespace vemo
