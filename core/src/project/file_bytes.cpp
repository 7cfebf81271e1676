/*
 * Replaces a file's content in place: opens it with truncation, writes all the bytes and closes
 * it, turning the first failing step into an error text.
 */
#include "project/file_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/fd_io.h"
#include "support/system_text.h"

namespace vemo::project_files {

Expected<bool> replace_file_bytes(const std::string& path, std::string_view bytes) {
  auto name = system_path(path);
  if (!name) return error_text(std::move(name).error());
  UniqueFd fd(::open(*name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.ok()) return error_text(os_error_text(errno));
  if (int err = write_all(fd.get(), bytes); err != 0) return error_text(write_error_text(err));
  // Closed by hand because some file systems report a failed write only here.
  if (int err = fd.close(); err != 0) return error_text(os_error_text(err));
  return true;
}

}  // namespace vemo::project_files
