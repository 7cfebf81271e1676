/*
 * Reads whole files as checked UTF-8 text and writes text out through an owned descriptor. Reading
 * goes from name conversion through open, a sizing fstat and a read to the end; validation comes
 * last, so bytes that are not UTF-8 end as an error, not as text. Writing goes create, write,
 * close, and each of the three can fail, so success is known only once close has returned.
 */
#include "format/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "native/os_text.h"
#include "support/fd_io.h"
#include "support/files.h"
#include "support/huge_pages.h"
#include "support/utf8.h"

namespace vemo {

Expected<std::string> read_text_file(const std::string& path) {
  auto name = os_path(path);
  if (!name) return ErrorText{std::move(name).error()};
  UniqueFd fd(::open(*name, O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return error_text(os_error_text(errno));
  // Sized once from the file's length: a large file read in growing steps would touch
  // twice its size in fresh pages.
  std::string bytes;
  struct stat st;
  // The length is only a hint: a failed fstat, a pipe or a size of 0 skips the reservation, and
  // the read below still runs to the end.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    bytes.reserve(static_cast<size_t>(st.st_size) + 1);
    if (bytes.capacity() >= 2 * kHugePageBytes) advise_huge_pages(bytes.data(), bytes.capacity());
  }
  if (int err = read_to_end(fd.get(), bytes); err != 0) return error_text(os_error_text(err));
  if (!utf8_valid(bytes)) return error_text("stream did not contain valid UTF-8");
  return bytes;
}

Expected<std::string> read_data_file(const std::string& path) {
  auto text = read_text_file(path);
  // Searching from position 0 tests the start alone, so the same three bytes later in the text
  // stay.
  if (text && text->rfind("\xEF\xBB\xBF", 0) == 0) text->erase(0, 3);
  return text;
}

Expected<TextFileWriter> TextFileWriter::create(const std::string& path) {
  auto name = os_path(path);
  if (!name) return ErrorText{std::move(name).error()};
  int fd = ::open(*name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return error_text(os_error_text(errno));
  return TextFileWriter(fd);
}

Expected<bool> TextFileWriter::write(std::string_view text) {
  if (int err = write_all(fd_.get(), text); err != 0) return error_text(write_error_text(err));
  return true;
}

Expected<bool> TextFileWriter::close() {
  if (int err = fd_.close(); err != 0) return error_text(os_error_text(err));
  return true;
}

Expected<bool> write_text_file(const std::string& path, std::string_view text) {
  auto file = TextFileWriter::create(path);
  if (!file) return ErrorText{std::move(file).error()};
  auto written = file->write(text);
  // The first failure is the one reported; the explicit close is skipped.
  if (!written) return written;
  return file->close();
}

}  // namespace vemo
