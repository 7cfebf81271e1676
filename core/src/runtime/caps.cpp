#include "runtime/caps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "runtime/outcome.h"
#include "runtime/thread_state.h"
#include "support/files.h"
#include "support/path_parts.h"
#include "support/system_text.h"

namespace vemo {
namespace {

// More links than this on one path are taken for a loop, as the system takes them.
constexpr int kMaxLinks = 40;

std::string joined_path(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out;
}

// "." dropped, ".." removing the name before it, a ".." at the root staying there.
std::string lexical_form(std::string_view absolute) { return join_path(*fold_path(absolute), true); }

std::string current_directory() {
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return "/";
  return buf;
}

std::string absolute_form(std::string_view path, std::string_view base) {
  if (!path.empty() && path[0] == '/') return std::string(path);
  std::string out(base);
  if (out.empty() || out.back() != '/') out += '/';
  out += path;
  return out;
}

std::string absolute_path(std::string_view path) {
  return absolute_form(path, path.empty() || path[0] != '/' ? current_directory() : "/");
}

// `absolute` with every symbolic link on the way replaced by its target, whether that
// exists or not, so a name is judged by where the system would take it. Names that do not
// exist are taken as written, ".." removing the name before. Empty when a link cannot be
// read or links go round.
std::optional<std::string> resolve_links(std::string_view absolute) {
  std::vector<std::string> done;
  // No system call takes such a name, so its text is all there is to judge.
  if (absolute.find('\0') != std::string_view::npos) return lexical_form(absolute);
  std::vector<std::string> todo;  // the names still to walk, the next one last
  auto push_front = [&todo](std::string_view text) {
    std::vector<std::string_view> parts = path_components(text);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.emplace_back(*it);
  };
  push_front(absolute);
  int links = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.back());
    todo.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      if (!done.empty()) done.pop_back();
      continue;
    }
    done.push_back(std::move(part));
    const std::string at = joined_path(done);
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    if (++links > kMaxLinks) return std::nullopt;
    char target[PATH_MAX];
    ssize_t n = ::readlink(at.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) == sizeof target) return std::nullopt;
    done.pop_back();
    if (target[0] == '/') done.clear();
    push_front(std::string_view(target, static_cast<size_t>(n)));
  }
  return joined_path(done);
}

bool holds_unscoped(const PackageContext& ctx, std::string_view capability) {
  for (const Capability& grant : ctx.granted)
    if (grant.name == capability && !grant.scope) return true;
  return false;
}

// Whether a grant of `capability` covers `judged`; a path that could not be resolved is
// covered only by a grant without scope.
bool covered(const PackageContext& ctx, std::string_view capability, const std::optional<std::string>& judged) {
  for (const Capability& grant : ctx.granted) {
    if (grant.name != capability) continue;
    if (!grant.scope || (judged && scope_covers(*grant.scope, *judged))) return true;
  }
  return false;
}

ErrorText refusal(const PackageContext& ctx, std::string_view capability, std::string_view operation,
                  std::string_view path) {
  std::string held;
  for (const Capability& grant : ctx.granted) {
    if (grant.name != capability) continue;
    if (!held.empty()) held += ", ";
    held += capability_to_string(grant);
  }
  std::string reason = held.empty() ? "without the '" + std::string(capability) + "' capability"
                                    : "outside its granted scope (" + held + ")";
  std::string message = "package '" + ctx.name + "' attempted " + std::string(operation) + " on '" +
                        show_nul(path) + "' " + reason;
  return error_text(make_error_value("capability", std::move(message),
                                     {{"capability", Value::string(capability)},
                                      {"package", Value::string(ctx.name)},
                                      {"path", Value::string(path)}}));
}

// The part of a glob argument before its first wildcard's directory: what the pattern
// can reach. Only glob arguments have wildcards to trim.
std::string_view without_wildcards(std::string_view path) {
  size_t wild = path.find_first_of("*?[");
  if (wild == std::string_view::npos) return path;
  size_t sep = path.find_last_of("/\\", wild);
  if (sep == std::string_view::npos) return {};
  if (sep == 0) return "/";
  return path.substr(0, sep);
}

}  // namespace

std::string capability_to_string(const Capability& cap) {
  return cap.scope ? cap.name + ":" + *cap.scope : cap.name;
}

bool scope_covers(std::string_view scope, std::string_view path) {
  std::vector<std::string_view> s = path_components(scope);
  std::vector<std::string_view> p = path_components(path);
  if (s.size() > p.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] != p[i]) return false;
  return true;
}

std::string normalize_scope_arg(std::string_view path) {
  const std::string absolute = absolute_path(path);
  if (auto resolved = resolve_links(absolute)) return *resolved;
  return lexical_form(absolute);
}

Capability resolve_capability_scope(const Capability& cap, std::string_view base) {
  if (!cap.scope) return cap;
  return Capability{cap.name, normalize_scope_arg(absolute_form(*cap.scope, base))};
}

std::vector<Capability> narrow_capability_grants(const std::vector<Capability>& held, const Capability& wanted) {
  std::vector<Capability> out;
  auto add = [&](Capability c) {
    for (const Capability& have : out) {
      if (have.name != c.name) continue;
      if (!have.scope && !c.scope) return;
      if (have.scope && c.scope && path_components(*have.scope) == path_components(*c.scope)) return;
    }
    out.push_back(std::move(c));
  };
  for (const Capability& h : held) {
    if (h.name != wanted.name) continue;
    if (!h.scope) {
      add(wanted);
    } else if (!wanted.scope) {
      add(Capability{wanted.name, h.scope});
    } else if (scope_covers(*h.scope, *wanted.scope)) {
      add(wanted);
    }
  }
  return out;
}

Expected<bool> check_capability(std::string_view capability, std::string_view operation) {
  PackageContextRef ctx = current_package_context();
  if (!ctx) return true;
  for (const Capability& grant : ctx->granted) {
    if (grant.name == capability) return true;
  }
  std::string message = "package '" + ctx->name + "' attempted " + std::string(operation) + " without the '" +
                        std::string(capability) + "' capability";
  return error_text(make_error_value("capability", std::move(message),
                                     {{"capability", Value::string(capability)}, {"package", Value::string(ctx->name)}}));
}

Expected<bool> check_scoped_capability(std::string_view capability, std::string_view operation,
                                       std::string_view path) {
  PackageContextRef ctx = current_package_context();
  if (!ctx) return true;
  if (covered(*ctx, capability, resolve_links(absolute_path(without_wildcards(path))))) return true;
  return refusal(*ctx, capability, operation, path);
}

Expected<ScopedTarget> scoped_target(std::string_view capability, std::string_view operation, std::string_view path,
                                     LastLink last, bool make_parents) {
  ScopedTarget target;
  PackageContextRef ctx = current_package_context();
  if (!ctx || holds_unscoped(*ctx, capability)) return target;
  const std::string absolute = absolute_path(path);
  // Trailing slashes stay on the name, so the system answers for them as it would for
  // the path as given (no file is made under "name/", no link unlinked as "link/").
  const size_t end = absolute.find_last_not_of('/');
  const std::string_view bare = end == std::string::npos ? std::string_view("/")
                                                           : std::string_view(absolute).substr(0, end + 1);
  const std::string slashes = end == std::string::npos ? "" : absolute.substr(end + 1);
  const size_t slash = bare.rfind('/');
  std::string_view last_name = bare.substr(slash + 1);
  std::optional<std::string> dir;
  std::optional<std::string> judged;
  std::string name;
  if (last == LastLink::Kept && !last_name.empty()) {
    dir = resolve_links(bare.substr(0, slash == 0 ? 1 : slash));
    name = last_name;
    if (last_name == "." || last_name == "..") {
      judged = resolve_links(bare);
    } else if (dir) {
      judged = *dir == "/" ? "/" + name : *dir + "/" + name;
    }
  } else {
    judged = resolve_links(bare);
    if (judged) {
      const size_t cut = judged->rfind('/');
      dir = cut == 0 ? std::string("/") : judged->substr(0, cut);
      name = judged->substr(cut + 1);
    }
  }
  if (!dir || !covered(*ctx, capability, judged)) return refusal(*ctx, capability, operation, path);
  if (name.empty()) name = ".";
  target.confined = true;
  target.name = name + slashes;
  target.dir = UniqueFd(open_dir_without_links(*dir, make_parents));
  if (!target.dir.ok()) target.error = errno;
  return target;
}

bool capability_is_scoped(std::string_view capability) {
  PackageContextRef ctx = current_package_context();
  return ctx && !holds_unscoped(*ctx, capability);
}

bool grants_cover(std::string_view capability, std::string_view resolved) {
  PackageContextRef ctx = current_package_context();
  return !ctx || covered(*ctx, capability, std::string(resolved));
}

}  // namespace vemo
