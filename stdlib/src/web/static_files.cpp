#include "web/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "native/confined_files.h"
#include "support/ascii.h"
#include "support/fd_io.h"
#include "support/path_parts.h"

namespace vemo::web {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The path with every link resolved, or nothing.
std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// Whether every "/"-separated piece names an entry below its parent: folding the path
// changes nothing, so it holds no empty piece, no "." and no "..".
bool plain_pieces(std::string_view rest) {
  auto parts = fold_path(rest, {.parent = ParentStep::Refuse});
  return parts && !parts->empty() && join_path(*parts) == rest;
}

int open_at(int dir, const std::string& name, int flags) {
  int fd;
  do fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// `relative` (resolved, so free of links) opened one component at a time below the open
// directory: a component swapped for a link since it was resolved fails to open.
std::optional<std::string> read_below(Fd dir, std::string_view relative) {
  std::vector<std::string_view> parts = path_components(relative);
  if (parts.empty()) return std::nullopt;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    Fd next(open_at(dir.get(), std::string(parts[i]), O_PATH | O_DIRECTORY));
    if (!next.ok()) return std::nullopt;
    dir = std::move(next);
  }
  const std::string name(parts.back());
  // A device or a pipe is never opened for reading, so opening it can have no effect.
  Fd probe(open_at(dir.get(), name, O_PATH));
  struct stat before {};
  if (!probe.ok() || ::fstat(probe.get(), &before) != 0 || !S_ISREG(before.st_mode)) return std::nullopt;
  Fd file(open_at(dir.get(), name, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  struct stat now {};
  if (!file.ok() || ::fstat(file.get(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != before.st_dev ||
      now.st_ino != before.st_ino)
    return std::nullopt;
  std::string bytes;
  bytes.reserve(static_cast<size_t>(now.st_size));
  if (read_to_end(file.get(), bytes) != 0) return std::nullopt;
  return bytes;
}

struct MimeRow {
  std::string_view extension;
  std::string_view type;
};

constexpr MimeRow kMimeTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"pdf", "application/pdf"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"wasm", "application/wasm"},
};

}  // namespace

std::string_view mime_for_extension(std::string_view rest) {
  size_t dot = rest.rfind('.');
  std::string_view extension = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
  for (const MimeRow& row : kMimeTypes) {
    if (row.extension.size() != extension.size()) continue;
    bool same = true;
    for (size_t i = 0; same && i < extension.size(); ++i) same = ascii_lower(extension[i]) == row.extension[i];
    if (same) return row.type;
  }
  return "application/octet-stream";
}

std::optional<std::string> read_contained_file(std::string_view dir, std::string_view rest) {
  // A NUL would end the text the system sees early, naming another file.
  if (dir.find('\0') != std::string_view::npos || rest.find('\0') != std::string_view::npos) return std::nullopt;
  if (!plain_pieces(rest)) return std::nullopt;
  auto root = real_path(std::string(dir));
  if (!root) return std::nullopt;
  std::string joined = *root;
  if (joined.back() != '/') joined += '/';
  joined.append(rest);
  auto target = real_path(joined);
  if (!target) return std::nullopt;
  // Inside means below the directory component by component: "/srv/www" does not hold
  // "/srv/www2/x".
  std::string inside = *root;
  if (inside.back() != '/') inside += '/';
  if (target->size() <= inside.size() || target->compare(0, inside.size(), inside) != 0) return std::nullopt;
  // Under a scoped grant the directory is reached from the root without following a link,
  // and only where the grants still reach: a link put in after the router was built leads
  // nowhere. A refusal is a file not found.
  auto opened = open_confined("web.static", "fs:read", *root, O_PATH | O_DIRECTORY | O_NOFOLLOW);
  if (!opened) return std::nullopt;
  Fd top(*opened);
  if (!top.ok()) return std::nullopt;
  return read_below(std::move(top), std::string_view(*target).substr(inside.size()));
}

StaticAnswer serve_static(const StaticMount& mount, std::string_view path) {
  if (path.substr(0, mount.prefix.size()) != mount.prefix) return {};
  std::string_view rest = path.substr(mount.prefix.size());
  if (mount.prefix.empty() || mount.prefix.back() != '/') {
    if (!rest.empty()) {
      if (rest.front() != '/') return {};
      rest.remove_prefix(1);
    }
  } else if (!rest.empty() && rest.front() == '/') {
    rest.remove_prefix(1);
  }
  StaticAnswer answer;
  answer.kind = StaticAnswer::Kind::NotFound;
  auto bytes = read_contained_file(mount.dir, rest);
  if (!bytes) return answer;
  answer.kind = StaticAnswer::Kind::File;
  answer.body = std::move(*bytes);
  answer.content_type = mime_for_extension(rest);
  return answer;
}

}  // namespace vemo::web
