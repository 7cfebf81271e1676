// Whole-file reads and the texts of failed system calls, shared by the `read_file`
// builtin, the driver that reads a script and the project files, so all fail alike (a
// directory included). Sources and project files are read only as regular files.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "support/expected.h"

namespace vemo {

// "{description} (os error {code})" for a system error number.
std::string os_error_text(int err);

// The system's words for a failed call on `path`: kNulInPathText for a path with a NUL in
// it (no call could take it), else os_error_text(err).
std::string path_error_text(std::string_view path, int err);

// "Couldn't read file '{path}': {why}", a NUL in the path shown as \0.
std::string read_failure_text(std::string_view path, std::string_view why);

// Appends everything `fd` gives until its end, sized at once from a regular file's length
// (a large file read in growing steps would be copied several times over and touch twice
// its pages): 0 or the error number.
int read_whole_fd(int fd, std::string& out);

// The file's bytes, unchanged. A failure is the system's text (os_error_text), or the
// refusal of a path with a NUL inside.
Expected<std::string> read_file_bytes(const std::string& path);

// Why a source is refused when its name leads to a pipe, a device or a socket: such a
// thing could wait for a writer forever or never end.
inline constexpr std::string_view kNotRegularFileText = "not a regular file";

// The bytes of the regular file `fd` names, for a descriptor opened with O_NONBLOCK: a
// directory is refused with the system's EISDIR text, anything else that is not a
// regular file with kNotRegularFileText, before a byte is read.
Expected<std::string> read_regular_fd(int fd);

// The bytes of the regular file at `path` (links followed), refused as read_regular_fd
// refuses: the one road by which a source or a project file is read, so a name that leads
// to a pipe or a device fails at once rather than wait or fill the memory.
Expected<std::string> read_regular_file(const std::string& path);

// Why bytes that are not UTF-8 cannot be read as text.
inline constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";

// The regular file's bytes when they are UTF-8 text: a file read as text is refused whole
// (kNotUtf8Text), so no byte of it is ever read as something else.
Expected<std::string> read_text_file(const std::string& path);

// A script's text, failing with the read_failure_text of the path.
Expected<std::string> read_script_file(const std::string& path);

// mkdir -p, each directory made with `mode`: 0, or the error number of the step that
// failed (an existing entry that is no directory fails).
int make_directories(const std::string& path, mode_t mode);

// The directory `absolute` names, reached from the root one name at a time without
// following a link: a link anywhere on the way fails it (ENOTDIR), so a path found free of
// links cannot be bent elsewhere afterwards. With `create`, missing directories are made.
// An O_PATH descriptor, or -1 with errno set ("." and ".." are refused with EINVAL).
int open_dir_without_links(std::string_view absolute, bool create);

}  // namespace vemo
