#include "native/confined_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "runtime/caps.h"
#include "native/os_text.h"
#include "support/files.h"
#include "support/huge_pages.h"
#include "support/utf8.h"

namespace vemo {

std::string cant_text(std::string_view verb, std::string_view path, std::string_view why) {
  std::string out = "can't ";
  out += verb;
  out += " '";
  out += path;
  out += "': ";
  out += why;
  return out;
}

ErrorText fs_error(const NativeCall& call, std::string_view verb, std::string_view path, std::string_view why) {
  return call.fail_kind("fs", cant_text(verb, path, why), {{"path", Value::string(path)}});
}

FileFailure fs_failure(const NativeCall& call, std::string_view path) {
  return [&call, path = std::string(path)](std::string_view verb, std::string_view why) {
    return fs_error(call, verb, path, why);
  };
}

FileFailure plain_failure(const NativeCall& call, std::string_view path) {
  return [&call, path = std::string(path)](std::string_view verb, std::string_view why) {
    return call.fail(cant_text(verb, path, why));
  };
}

namespace {

std::atomic<ConfinedOpenHook> g_open_hook{nullptr};

}  // namespace

void set_confined_open_hook(ConfinedOpenHook hook) { g_open_hook.store(hook, std::memory_order_relaxed); }

Expected<int> open_confined(const NativeCall& call, std::string_view capability, const std::string& path, int flags,
                            mode_t mode) {
  auto name = os_path(path);
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  auto target = scoped_target(capability, call.label(), path, LastLink::Followed);
  if (!target) return ErrorText{std::move(target).error()};
  if (!target->confined) return ::open(*name, flags | O_CLOEXEC, mode);
  if (target->error != 0) {
    errno = target->error;
    return -1;
  }
  if (ConfinedOpenHook hook = g_open_hook.load(std::memory_order_relaxed)) hook(target->dir.get(), target->name.c_str());
  return ::openat(target->dir.get(), target->name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

namespace {

// The system's words for a path it cannot take, as os_path gives them.
std::string open_error_text(const std::string& path, int err) {
  if (auto name = os_path(path); !name) return std::move(name).error();
  return os_error_text(err);
}

}  // namespace

Expected<std::string> read_file(const NativeCall& call, const std::string& path, FileForm form,
                                const FileFailure& failure) {
  auto opened = open_confined(call, "fs:read", path, O_RDONLY);
  if (!opened) return ErrorText{std::move(opened).error()};
  UniqueFd fd(*opened);
  if (!fd.ok()) return failure("read", open_error_text(path, errno));
  // Sized once from the file's length: a large file read in growing steps would touch
  // twice its size in fresh pages.
  std::string bytes;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    bytes.reserve(static_cast<size_t>(st.st_size) + 1);
    if (bytes.capacity() >= 2 * kHugePageBytes) advise_huge_pages(bytes.data(), bytes.capacity());
  }
  if (int err = read_to_end(fd.get(), bytes); err != 0) return failure("read", os_error_text(err));
  if (form == FileForm::Bytes) return bytes;
  if (!utf8_valid(bytes)) return failure("read", "stream did not contain valid UTF-8");
  if (form == FileForm::Data && bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  return bytes;
}

Expected<FileWriter> FileWriter::open(const NativeCall& call, const std::string& path, WriteMode mode,
                                      FileFailure failure) {
  const int flags = O_WRONLY | O_CREAT | (mode == WriteMode::Append ? O_APPEND : O_TRUNC);
  auto opened = open_confined(call, "fs:write", path, flags);
  if (!opened) return ErrorText{std::move(opened).error()};
  if (*opened < 0) return failure(mode == WriteMode::Append ? "open" : "write", open_error_text(path, errno));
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
  if (!written) return written;
  return file->close();
}

}  // namespace vemo
