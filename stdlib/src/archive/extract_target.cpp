#include "archive/extract_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "archive/archive_rules.h"
#include "native/confined_files.h"
#include "runtime/outcome.h"
#include "support/files.h"

namespace vemo::archive {
namespace {

ErrorText extract_error(int err) { return archive_error("extract: " + io_text(err)); }

ErrorText through_link(std::string_view name, const std::vector<std::string>& parts, size_t upto) {
  std::string link;
  for (size_t i = 0; i <= upto; ++i) {
    if (i > 0) link += '/';
    link += parts[i];
  }
  return archive_error("extract: entry '" + std::string(name) + "' leads through the symbolic link '" + link +
                       "', which is not followed");
}

bool is_link(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

Expected<ExtractTarget> ExtractTarget::open(const NativeCall& call, const std::string& destination) {
  auto made = make_dirs_confined(call, destination.empty() ? "." : destination);
  if (!made) return ErrorText{std::move(made).error()};
  if (*made < 0) return archive_error(cant_text("create", destination, path_error_text(destination, errno)));
  ExtractTarget target;
  target.root_ = UniqueFd(*made);
  return target;
}

Expected<UniqueFd> ExtractTarget::open_dirs(std::string_view name, const std::vector<std::string>& parts,
                                            size_t count) {
  UniqueFd dir(::dup(root_.get()));
  if (!dir.ok()) return extract_error(errno);
  for (size_t i = 0; i < count; ++i) {
    const std::string& part = parts[i];
    int fd = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return extract_error(errno);
      fd = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      const int err = errno;
      if ((err == ELOOP || err == ENOTDIR) && is_link(dir.get(), part)) return through_link(name, parts, i);
      return extract_error(err);
    }
    dir = UniqueFd(fd);
  }
  return dir;
}

Expected<bool> ExtractTarget::make_dir(std::string_view name, const std::vector<std::string>& parts) {
  auto dir = open_dirs(name, parts, parts.size());
  if (!dir) return error_text(std::move(dir).error());
  return true;
}

Expected<UniqueFd> ExtractTarget::create_file(std::string_view name, const std::vector<std::string>& parts) {
  if (parts.empty()) return extract_error(EISDIR);
  auto dir = open_dirs(name, parts, parts.size() - 1);
  if (!dir) return error_text(std::move(dir).error());
  const std::string& leaf = parts.back();
  // A fresh inode: whatever lay there (a link, a hard link to a file elsewhere) is left
  // untouched by the write.
  if (::unlinkat(dir->get(), leaf.c_str(), 0) != 0 && errno != ENOENT)
    return extract_error(errno == EPERM ? EISDIR : errno);
  int fd = ::openat(dir->get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return extract_error(errno);
  return UniqueFd(fd);
}

ErrorText ExtractTarget::failed(std::string error) const {
  // The message stays as it came; the entries written so far ride along.
  auto value = take_error_value(error);
  if (!value || !value->is_map()) return error_text(std::move(error));
  std::vector<Value> names;
  names.reserve(written_.size());
  for (const std::string& n : written_) names.push_back(Value::string(n));
  const ValueMap& fields = value->as_map();
  const Value* message = fields.find("message");
  std::string text = message && message->is_string() ? std::string(message->as_string()) : error;
  if (!text.starts_with("archive: ")) return error_text(std::move(error));
  return archive_error(text.substr(std::string_view("archive: ").size()), {{"written", Value::list(std::move(names))}});
}

Expected<bool> write_extracted(int fd, std::string_view data) {
  int err = write_all(fd, data);
  if (err != 0) return archive_error("extract: " + write_error_text(err));
  return true;
}

}  // namespace vemo::archive
