/*
 * Makes the directories and files of an extraction beneath a destination that stays open as a
 * descriptor. ExtractTarget::open comes first and fixes that descriptor and whether the write
 * grant is scoped; make_dir and create_file then walk down from it through open_dirs. Without a
 * scope the kernel follows links as usual, while under one a link is detected and resolved through
 * the grants. Parts must already have passed check_entry_path, since the walk itself does not look
 * for "..".
 */
#include "archive/extract_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "archive/archive_rules.h"
#include "native/confined_files.h"
#include "runtime/caps.h"
#include "support/files.h"

namespace vemo::archive {
namespace {

ErrorText extract_error(int err) { return archive_error("extract: " + io_text(err)); }

// Examines the name itself, not what it points to; a missing name or a failed lookup counts as no
// link.
bool is_link(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

Expected<ExtractTarget> ExtractTarget::open(const NativeCall& call, const std::string& destination) {
  // An empty destination means the current directory, though the error below still shows the text
  // the caller gave.
  const std::string dest = destination.empty() ? "." : destination;
  auto made = make_dirs_confined(call, dest);
  if (!made) return ErrorText{std::move(made).error()};
  if (*made < 0) return archive_error(cant_text("create", destination, path_error_text(destination, errno)));
  ExtractTarget target;
  target.root_ = UniqueFd(*made);
  target.destination_ = dest;
  target.label_ = std::string(call.label());
  target.confined_ = capability_is_scoped("fs:write");
  return target;
}

std::string ExtractTarget::path_of(const std::vector<std::string>& parts, size_t count) const {
  std::string out = destination_;
  for (size_t i = 0; i < count; ++i) {
    // A destination that already ends in a slash gets no second one: "/" with "a" gives "/a".
    if (!out.ends_with('/')) out += '/';
    out += parts[i];
  }
  return out;
}

Expected<UniqueFd> ExtractTarget::open_dirs(const std::vector<std::string>& parts, size_t count) {
  // The walk starts on a duplicate because replacing `dir` closes what it held, and root_ must
  // stay open for later entries. With a count of 0 the duplicate is the result.
  UniqueFd dir(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
  if (!dir.ok()) return extract_error(errno);
  const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (confined_ ? O_NOFOLLOW : 0);
  for (size_t i = 0; i < count; ++i) {
    const std::string& part = parts[i];
    int fd = ::openat(dir.get(), part.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
      // EEXIST is tolerated because another process may have made the directory since the first
      // open; the second open decides whether it is usable.
      if (::mkdirat(dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return extract_error(errno);
      fd = ::openat(dir.get(), part.c_str(), flags);
    }
    if (fd < 0) {
      // Saved first because is_link makes a system call that can overwrite errno.
      const int err = errno;
      // A link under a scoped grant: the rest is made on the confined road, which follows
      // it only where it leads within the grants.
      if (confined_ && (err == ELOOP || err == ENOTDIR) && is_link(dir.get(), part)) {
        // Takes the path of all `count` parts, not just this one, so its descriptor is the final
        // directory and the loop ends here.
        auto made = make_dirs_within_grants("fs:write", label_, path_of(parts, count));
        if (!made) return ErrorText{std::move(made).error()};
        if (*made < 0) return extract_error(errno);
        return UniqueFd(*made);
      }
      return extract_error(err);
    }
    dir = UniqueFd(fd);
  }
  return dir;
}

Expected<bool> ExtractTarget::make_dir(const std::vector<std::string>& parts) {
  auto dir = open_dirs(parts, parts.size());
  if (!dir) return error_text(std::move(dir).error());
  return true;
}

Expected<UniqueFd> ExtractTarget::create_file(const std::vector<std::string>& parts) {
  // An entry such as "." leaves no file name and means the destination itself, hence the directory
  // error.
  if (parts.empty()) return extract_error(EISDIR);
  auto dir = open_dirs(parts, parts.size() - 1);
  if (!dir) return error_text(std::move(dir).error());
  std::string leaf = parts.back();
  if (!confined_) {
    // A link at the name is followed here, and an existing file is emptied in place.
    const int fd = ::openat(dir->get(), leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return extract_error(errno);
    return UniqueFd(fd);
  }
  UniqueFd at = std::move(*dir);
  if (is_link(at.get(), leaf)) {
    // Directory and name both switch to where the link leads, so the steps below replace its
    // target and leave the link standing.
    auto target = scoped_target("fs:write", label_, path_of(parts, parts.size()), LastLink::Followed);
    if (!target) return ErrorText{std::move(target).error()};
    if (target->error != 0) return extract_error(target->error);
    at = std::move(target->dir);
    leaf = std::move(target->name);
  }
  // A fresh inode: whatever lay there (a hard link to a file elsewhere) is left untouched.
  if (::unlinkat(at.get(), leaf.c_str(), 0) != 0 && errno != ENOENT)
    return extract_error(errno == EPERM ? EISDIR : errno);
  // O_EXCL makes this fail if something appears at the name after the unlink, instead of writing
  // into it.
  const int fd = ::openat(at.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return extract_error(errno);
  return UniqueFd(fd);
}

// The descriptor is only borrowed; closing it stays with the caller.
Expected<bool> write_extracted(int fd, std::string_view data) {
  int err = write_all(fd, data);
  if (err != 0) return archive_error("extract: " + write_error_text(err));
  return true;
}

}  // namespace vemo::archive
