/*
 * Computes a package's content hash by walking its directory tree and hashing each regular file
 * into a line of text. package_tree_hash collects the lines through hash_tree_lines, sorts them
 * and hashes the result. The walk works on directory descriptors rather than paths, while a
 * textual prefix is carried along to name the files. The first directory or file that cannot be
 * opened or read ends the whole walk with an error.
 */
#include "project/tree_hash.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "support/files.h"
#include "support/path_parts.h"
#include "support/system_text.h"
#include "support/utf8.h"

namespace vemo {
namespace {

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t size) { EVP_DigestUpdate(ctx_, data, size); }

  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Finalizing ends the digest, so hex may be called once per object and no update may follow.
    EVP_DigestFinal_ex(ctx_, digest, &size);
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (unsigned int i = 0; i < size; ++i) {
      // High half first: byte 0x3F becomes "3f".
      out += digits[digest[i] >> 4];
      out += digits[digest[i] & 0xF];
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

ErrorText tree_hash_error(int err) { return error_text("tree_hash: " + os_error_text(err)); }

// Components of a path, without empty and "." ones.
std::vector<std::string_view> components(std::string_view path) {
  auto parts = path_components(path);
  std::erase(parts, std::string_view("."));
  return parts;
}

// What goes before an entry's name in its line: `dir` relative to `root` with a final
// "/", or the whole of `dir` when it does not lie under `root`.
std::string relative_prefix(const std::string& root, const std::string& dir) {
  auto root_parts = components(root);
  auto dir_parts = components(dir);
  // "/a" and "a" have equal components but name different places, so both paths must be absolute
  // or both relative.
  bool same_anchor = root.starts_with('/') == dir.starts_with('/');
  std::string prefix;
  if (same_anchor && root_parts.size() <= dir_parts.size() &&
      std::equal(root_parts.begin(), root_parts.end(), dir_parts.begin())) {
    // Root "pkg" with dir "./pkg/src" gives "src/"; equal paths give an empty prefix.
    for (size_t i = root_parts.size(); i < dir_parts.size(); ++i) {
      prefix += dir_parts[i];
      prefix += '/';
    }
    return prefix;
  }
  prefix = dir;
  if (!prefix.ends_with('/')) prefix += '/';
  return prefix;
}

class TreeWalk {
 public:
  // The 64 KiB read buffer serves every file of the walk; `lines` is held by reference and must
  // outlive this object.
  explicit TreeWalk(std::vector<std::string>& lines) : lines_(lines), buf_(1 << 16) {}

  // Takes ownership of `dir_fd`. Every entry is opened relative to its directory and
  // without following a link, so a link swapped in during the walk fails the open
  // instead of leading out of the tree.
  Expected<bool> walk(int dir_fd, const std::string& prefix) {
    // On success the stream owns the descriptor and closedir closes it; on failure it is still
    // ours to close.
    DIR* dir = ::fdopendir(dir_fd);
    if (!dir) {
      int err = errno;
      ::close(dir_fd);
      return tree_hash_error(err);
    }
    auto result = walk_entries(dir, prefix);
    ::closedir(dir);
    return result;
  }

 private:
  Expected<bool> walk_entries(DIR* dir, const std::string& prefix) {
    // Borrowed from `dir`: valid until closedir and not to be closed here.
    int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      // An entry that is gone again since readdir named it is left out.
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISREG(st.st_mode)) {
        auto added = add_file(fd, entry->d_name, prefix);
        if (!added) return added;
      } else if (S_ISDIR(st.st_mode)) {
        int sub = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) return tree_hash_error(errno);
        // The recursion keeps one directory open per level of depth.
        auto walked = walk(sub, prefix + entry->d_name + "/");
        if (!walked) return walked;
      }
    }
    return true;
  }

  Expected<bool> add_file(int dir_fd, const char* name, const std::string& prefix) {
    // Non-blocking, so a pipe swapped in for the file cannot stall the walk.
    int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return tree_hash_error(errno);
    struct stat st;
    // Looks at the opened file itself, since the name may have come to mean something else after
    // the walk's fstatat.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return true;
    }
    Sha256 digest;
    for (;;) {
      ssize_t n = ::read(fd, buf_.data(), buf_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int err = errno;
        ::close(fd);
        return tree_hash_error(err);
      }
      if (n == 0) break;
      digest.update(buf_.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    std::string path = prefix + name;
    // The hashed name is text with "/" separators, so a "\" inside a file name is hashed as "/".
    if (!utf8_valid(path)) path = lossy_text(path);
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string line = digest.hex();
    line += "  ";
    line += path;
    line += '\n';
    lines_.push_back(std::move(line));
    return true;
  }

  std::vector<std::string>& lines_;
  std::vector<char> buf_;
};

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes.data(), bytes.size());
  return digest.hex();
}

Expected<bool> hash_tree_lines(const std::string& root, const std::string& dir, std::vector<std::string>& lines) {
  auto name = system_path(dir);
  if (!name) return error_text("tree_hash: " + name.error());
  // No O_NOFOLLOW here: `dir` itself may be a link, unlike anything below it.
  int fd = ::open(*name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return tree_hash_error(errno);
  return TreeWalk(lines).walk(fd, relative_prefix(root, dir));
}

Expected<std::string> package_tree_hash(const std::string& dir) {
  std::vector<std::string> lines;
  auto walked = hash_tree_lines(dir, dir, lines);
  if (!walked) return ErrorText{std::move(walked).error()};
  // readdir gives no fixed order. Sorting whole lines orders them by file hash first, then by
  // path, so the result does not depend on the file system.
  std::sort(lines.begin(), lines.end());
  Sha256 digest;
  for (const std::string& line : lines) digest.update(line.data(), line.size());
  return digest.hex();
}

}  // namespace vemo
