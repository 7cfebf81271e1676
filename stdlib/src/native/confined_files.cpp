/*
 * Opens files under the grants in force and turns what goes wrong into script errors. An open ends
 * in one of three ways: a refusal, passed on unchanged; a negative descriptor, whose errno is
 * worded by the caller's `FileFailure`; or a usable descriptor, handed to a `UniqueFd`. Whole-file
 * writes run open, write and close in that order and stop at the first error.
 */
#include "native/confined_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "support/files.h"
#include "support/system_text.h"
#include "support/utf8.h"

namespace vemo {

std::string cant_text(std::string_view verb, std::string_view path, std::string_view why) {
  std::string out = "can't ";
  out += verb;
  out += " '";
  out += show_nul(path);
  out += "': ";
  out += why;
  return out;
}

ErrorText fs_error(const NativeCall& call, std::string_view verb, std::string_view path, std::string_view why) {
  // The message escapes a NUL in the path, while the `path` field is given the path unescaped.
  return call.fail_kind("fs", cant_text(verb, path, why), {{"path", Value::string(path)}});
}

FileFailure fs_failure(const NativeCall& call, std::string_view path) {
  // The path is copied but `call` is captured by reference, so the returned function must not
  // outlive the call.
  return [&call, path = std::string(path)](std::string_view verb, std::string_view why) {
    return fs_error(call, verb, path, why);
  };
}

FileFailure plain_failure(const NativeCall& call, std::string_view path) {
  return [&call, path = std::string(path)](std::string_view verb, std::string_view why) {
    return call.fail(cant_text(verb, path, why));
  };
}

Expected<int> open_confined(const NativeCall& call, std::string_view capability, const std::string& path, int flags,
                            mode_t mode) {
  return open_confined(call.label(), capability, path, flags, mode);
}

Expected<int> open_confined(std::string_view label, std::string_view capability, const std::string& path, int flags,
                            mode_t mode) {
  return open_within_grants(capability, label, path, flags, mode);
}

Expected<int> make_dirs_confined(const NativeCall& call, const std::string& path) {
  return make_dirs_within_grants("fs:write", call.label(), path);
}

Expected<std::string> read_file(const NativeCall& call, const std::string& path, FileForm form,
                                const FileFailure& failure) {
  auto opened = open_confined(call, "fs:read", path, O_RDONLY);
  if (!opened) return ErrorText{std::move(opened).error()};
  UniqueFd fd(*opened);
  // The reason is still in errno here, so nothing that may change errno belongs between the open
  // and this check.
  if (!fd.ok()) return failure("read", path_error_text(path, errno));
  std::string bytes;
  if (int err = read_whole_fd(fd.get(), bytes); err != 0) return failure("read", os_error_text(err));
  if (form == FileForm::Bytes) return bytes;
  // Checked once the whole file is in memory: one invalid sequence fails the read, and no partial
  // text is returned.
  if (!utf8_valid(bytes)) return failure("read", kNotUtf8Text);
  return bytes;
}

Expected<FileWriter> FileWriter::open(const NativeCall& call, const std::string& path, WriteMode mode,
                                      FileFailure failure) {
  // Replace empties an existing file at the open, before any data is written, so a write that
  // fails later does not bring the old contents back.
  const int flags = O_WRONLY | O_CREAT | (mode == WriteMode::Append ? O_APPEND : O_TRUNC);
  auto opened = open_confined(call, "fs:write", path, flags);
  if (!opened) return ErrorText{std::move(opened).error()};
  if (*opened < 0) return failure(mode == WriteMode::Append ? "open" : "write", path_error_text(path, errno));
  return FileWriter(*opened, std::move(failure));
}

Expected<bool> FileWriter::write(std::string_view data) {
  if (int err = write_all(fd_.get(), data); err != 0) return failure_("write", write_error_text(err));
  return true;
}

Expected<bool> FileWriter::close() {
  if (int err = fd_.close(); err != 0) return failure_("write", os_error_text(err));
  return true;
}

Expected<bool> write_file(const NativeCall& call, const std::string& path, std::string_view data, WriteMode mode,
                          const FileFailure& failure) {
  auto file = FileWriter::open(call, path, mode, failure);
  if (!file) return ErrorText{std::move(file).error()};
  auto written = file->write(data);
  // Returning here skips the explicit close, so the caller gets the write's error and not one from
  // closing.
  if (!written) return written;
  return file->close();
}

}  // namespace vemo
