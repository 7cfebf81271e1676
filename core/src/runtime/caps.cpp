#include "runtime/caps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <functional>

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

// How strictly resolve_links reads the names before the last.
enum class Lookup {
  Lenient,  // a missing name or a file is taken as written
  System,   // as the system does: a missing name or a file with names after it fails
  Making,   // as System, except that a missing name is one a walk will make, where it may
};

// The error resolve_links gives for a missing name that may not be made.
constexpr int kMayNotMake = -1;

// Where a walk that makes missing directories may make one.
using MayMake = std::function<bool(const std::string& at)>;

// `absolute` with every symbolic link on the way replaced by its target, whether that
// exists or not, so a name is judged by where the system would take it. Names that do not
// exist are taken as written, ".." removing the name before. Empty when a link cannot be
// read or links go round, or (unless `lookup` is Lenient) when a name with more after it
// is missing or no directory; `*error` then says why (kMayNotMake for a missing name
// that `may_make` refuses).
std::optional<std::string> resolve_links(std::string_view absolute, Lookup lookup = Lookup::Lenient,
                                         int* error = nullptr, const MayMake& may_make = {}) {
  std::vector<std::string> done;
  auto fail = [error](int err) -> std::optional<std::string> {
    if (error != nullptr) *error = err;
    return std::nullopt;
  };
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
    if (::lstat(at.c_str(), &st) != 0) {
      if (lookup == Lookup::Lenient || todo.empty()) continue;
      if (lookup != Lookup::Making || errno != ENOENT) return fail(errno);
      if (may_make && may_make(at)) continue;
      return fail(kMayNotMake);
    }
    if (!S_ISLNK(st.st_mode)) {
      if (lookup != Lookup::Lenient && !todo.empty() && !S_ISDIR(st.st_mode)) return fail(ENOTDIR);
      continue;
    }
    if (++links > kMaxLinks) return fail(ELOOP);
    char target[PATH_MAX];
    ssize_t n = ::readlink(at.c_str(), target, sizeof target);
    if (n < 0) return fail(errno);
    if (n == 0 || static_cast<size_t>(n) == sizeof target) return fail(ENOENT);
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


// `resolve` of `absolute`, except that for an operation on the last name's own entry only
// the directory holding it is resolved, and the name is put back after it.
template <class Resolve>
std::optional<std::string> on_last_name(std::string_view absolute, LastLink last, const Resolve& resolve) {
  const size_t end = absolute.find_last_not_of('/');
  if (end == std::string_view::npos) return std::string("/");
  const std::string_view bare = absolute.substr(0, end + 1);
  const size_t slash = bare.rfind('/');
  const std::string_view name = bare.substr(slash + 1);
  if (last == LastLink::Followed || name == "." || name == "..") return resolve(bare);
  std::optional<std::string> dir = resolve(bare.substr(0, slash == 0 ? 1 : slash));
  if (!dir) return std::nullopt;
  return *dir == "/" ? "/" + std::string(name) : *dir + "/" + std::string(name);
}

// Where `absolute` leads as its links read as text, except that an operation on the last
// name's own entry does not follow a link there.
std::optional<std::string> judged_as_text(std::string_view absolute, LastLink last, Lookup lookup = Lookup::Lenient,
                                          int* error = nullptr, const MayMake& may_make = {}) {
  return on_last_name(absolute, last,
                      [&](std::string_view at) { return resolve_links(at, lookup, error, may_make); });
}

// Where `absolute` lies: its longest leading part that the system can canonicalise (every
// link on it resolved), then the rest as written, "." dropped and ".." removing the name
// before. A path that exists is its canonical form; one that does not yet, or whose links
// lead nowhere or go round, is placed by its nearest ancestor that exists.
std::string nearest_canonical_form(std::string_view absolute) {
  if (absolute.find('\0') != std::string_view::npos) return lexical_form(absolute);
  std::string head(absolute);
  std::vector<std::string> rest;  // the names taken off its end, the last first
  char resolved[PATH_MAX];
  while (::realpath(head.c_str(), resolved) == nullptr) {
    const size_t end = head.find_last_not_of('/');
    if (end == std::string::npos) return lexical_form(absolute);
    const size_t slash = head.rfind('/', end);
    rest.emplace_back(head.substr(slash + 1, end - slash));
    head.resize(slash == 0 ? 1 : slash);
  }
  std::vector<std::string> names;
  for (std::string_view part : path_components(resolved)) names.emplace_back(part);
  for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
    if (*it == "..") {
      if (!names.empty()) names.pop_back();
    } else if (*it != ".") {
      names.push_back(std::move(*it));
    }
  }
  return joined_path(names);
}

// Whether the grants of `capability` cover an operation on `absolute`: where the path lies,
// and where its links lead, a link to nothing yet included, when that is elsewhere. So a
// link is no way out of a scope, nor a way in for a name outside it, and links that go
// round, which lead nowhere, are judged where they lie.
bool judged_covered(const PackageContext& ctx, std::string_view capability, std::string_view absolute, LastLink last) {
  const auto lies = on_last_name(absolute, last, [](std::string_view at) {
    return std::optional<std::string>(nearest_canonical_form(at));
  });
  if (!covered(ctx, capability, lies)) return false;
  const auto leads = judged_as_text(absolute, last);
  return !leads || covered(ctx, capability, leads);
}

// The road an operation on one path takes under scoped grants: the path as the system
// reads it, one name at a time from the root, each directory opened from the one before
// without following a link. A link is read and its target walked in its place, ".." goes
// back to the directory before by name (never through the system's own "..", which a
// directory moved meanwhile would take elsewhere), and a name that is missing or no
// directory where one is needed fails as the system fails it. So the path names what it
// names for the program, and a link put in after a step cannot lead the next one out.
// The walk opens names only where a grant reaches, or on the way down to one. At a name
// outside, the rest of the path is resolved as the system reads it: when that lands in a
// scope (a link that leads in, or a path that wanders out and back), the resolved path is
// walked instead, from the root; otherwise the path is refused.
struct ConfinedWalk {
  const PackageContext& ctx;
  std::string_view capability;
  bool make_parents;
  mode_t dir_mode;

  struct Result {
    bool refused = false;
    int error = 0;
    UniqueFd dir;
    std::string name;  // with the path's trailing slashes
  };

  // Whether looking up a name at `at` stays where the grants reach or leads towards them.
  bool may_reach(const std::string& at) const {
    for (const Capability& grant : ctx.granted) {
      if (grant.name != capability || !grant.scope) continue;
      if (scope_covers(*grant.scope, at) || scope_covers(at, *grant.scope)) return true;
    }
    return false;
  }

  Result walk(const std::string& absolute, LastLink last) const {
    Result out;
    auto failed = [&out](int err) {
      out.error = err;
      out.dir.close();
      return std::move(out);
    };
    constexpr int kDir = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (absolute.find('\0') != std::string::npos) return failed(EINVAL);
    const size_t end = absolute.find_last_not_of('/');
    const std::string slashes = end == std::string::npos ? "" : absolute.substr(end + 1);
    std::vector<std::string> todo;  // the names still to walk, the next one last
    auto push_front = [&todo](std::string_view text) {
      std::vector<std::string_view> parts = path_components(text);
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.emplace_back(*it);
    };
    push_front(absolute);
    std::vector<std::string> names;  // where the walk stands
    UniqueFd at(::open("/", kDir));
    UniqueFd up;  // the directory holding `at`, while known
    if (!at.ok()) return failed(errno);
    int links = 0;
    while (!todo.empty()) {
      std::string part = std::move(todo.back());
      todo.pop_back();
      const bool more = !todo.empty();
      if (!more && last == LastLink::Kept) {
        out.name = std::move(part);
        break;
      }
      if (part == "." || part == "..") {
        // Looking a name up in a directory asks for its search permission, these two too.
        if (::faccessat(at.get(), ".", X_OK, AT_EACCESS) != 0) return failed(errno);
        if (part == "." || names.empty()) continue;
        names.pop_back();
        up.close();
        at = UniqueFd(open_dir_without_links(joined_path(names), false));
        if (!at.ok()) return failed(errno);
        continue;
      }
      names.push_back(part);
      const std::string here = joined_path(names);
      if (!may_reach(here)) {
        for (auto it = todo.rbegin(); it != todo.rend(); ++it) names.push_back(*it);
        int err = 0;
        // A directory is made only inside a scope, never on the way through one outside.
        const MayMake inside = [this](const std::string& at) { return covered(ctx, capability, at); };
        auto resolved =
            judged_as_text(joined_path(names), last, make_parents ? Lookup::Making : Lookup::System, &err, inside);
        if (!resolved && err != kMayNotMake) return failed(err == 0 ? ELOOP : err);
        if (!resolved || !covered(ctx, capability, resolved)) {
          out.refused = true;
          return out;
        }
        // Each round counts as a link followed: a tree changed under the walk again and
        // again ends it as a loop would.
        if (++links > kMaxLinks) return failed(ELOOP);
        todo.clear();
        push_front(*resolved);
        names.clear();
        up.close();
        at = UniqueFd(::open("/", kDir));
        if (!at.ok()) return failed(errno);
        continue;
      }
      names.pop_back();
      UniqueFd entry(::openat(at.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (!entry.ok() && errno == ENOENT && more && make_parents) {
        if (::mkdirat(at.get(), part.c_str(), dir_mode) != 0 && errno != EEXIST) return failed(errno);
        entry = UniqueFd(::openat(at.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      }
      if (!entry.ok()) {
        // A missing last name is one the operation may create.
        if (errno != ENOENT || more) return failed(errno);
        out.name = std::move(part);
        break;
      }
      struct stat st;
      if (::fstat(entry.get(), &st) != 0) return failed(errno);
      if (S_ISLNK(st.st_mode)) {
        if (++links > kMaxLinks) return failed(ELOOP);
        char target[PATH_MAX];
        const ssize_t n = ::readlinkat(entry.get(), "", target, sizeof target);
        if (n < 0) return failed(errno);
        if (n == 0 || static_cast<size_t>(n) == sizeof target) return failed(ENOENT);
        const std::string_view text(target, static_cast<size_t>(n));
        push_front(text);
        if (text[0] == '/') {
          names.clear();
          up.close();
          at = UniqueFd(::open("/", kDir));
          if (!at.ok()) return failed(errno);
        }
        continue;
      }
      if (!S_ISDIR(st.st_mode)) {
        if (more) return failed(ENOTDIR);
        out.name = std::move(part);
        break;
      }
      names.push_back(std::move(part));
      up = std::move(at);
      at = std::move(entry);
    }
    if (out.name.empty()) {
      // The walk ended on a directory: the operation acts on it from the one holding it.
      if (names.empty()) {
        out.name = ".";
      } else {
        out.name = std::move(names.back());
        names.pop_back();
        at = up.ok() ? std::move(up) : UniqueFd(open_dir_without_links(joined_path(names), false));
        if (!at.ok()) return failed(errno);
      }
    }
    std::string judged = joined_path(names);
    if (out.name == "..") {
      if (!names.empty()) names.pop_back();
      judged = joined_path(names);
    } else if (out.name != ".") {
      judged = judged == "/" ? "/" + out.name : judged + "/" + out.name;
    }
    if (!covered(ctx, capability, judged)) {
      out.refused = true;
      return out;
    }
    out.dir = std::move(at);
    out.name += slashes;
    return out;
  }
};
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
  if (judged_covered(*ctx, capability, absolute_path(without_wildcards(path)), LastLink::Followed)) return true;
  return refusal(*ctx, capability, operation, path);
}

Expected<ScopedTarget> scoped_target(std::string_view capability, std::string_view operation, std::string_view path,
                                     LastLink last, bool make_parents, mode_t dir_mode) {
  ScopedTarget target;
  PackageContextRef ctx = current_package_context();
  if (!ctx || holds_unscoped(*ctx, capability)) return target;
  const std::string absolute = absolute_path(path);
  // A path that leaves the scopes, read as text, is refused before anything is looked up.
  if (!judged_covered(*ctx, capability, absolute, last)) return refusal(*ctx, capability, operation, path);
  auto walked = ConfinedWalk{*ctx, capability, make_parents, dir_mode}.walk(absolute, last);
  if (walked.refused) return refusal(*ctx, capability, operation, path);
  target.confined = true;
  target.error = walked.error;
  target.dir = std::move(walked.dir);
  target.name = std::move(walked.name);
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
