/*
 * Decides whether code inside a package may perform an operation, by matching the grants of the
 * thread's current package context against a capability name and, for scoped checks, a path. Grant
 * scopes and requested paths go through the same normalisation, so both sides are compared as
 * absolute component lists. No context means unrestricted code, and every check then passes. A
 * refusal parks a structured "capability" error and returns its message. Narrowing uses the same
 * cover test to work out which grants can be passed on.
 */
#include "interpreter/caps.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "interpreter/outcome.h"
#include "interpreter/thread_state.h"
#include "support/path_parts.h"

namespace vemo {
namespace {


// No components means the root, so the result is always an absolute path.
std::string joined_path(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out;
}

// "." dropped, ".." removing the component before it, on top of `base`.
void apply_lexically(std::vector<std::string>& base, std::string_view rest) {
  for (std::string_view c : path_components(rest)) {
    if (c == ".") continue;
    if (c == "..") {
      // At the root ".." has nothing to remove and stays at the root.
      if (!base.empty()) base.pop_back();
      continue;
    }
    base.emplace_back(c);
  }
}

std::optional<std::string> canonical(const std::string& path) {
  // c_str() would end at an embedded NUL, and realpath would then judge a shorter path than the
  // one given.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  char buf[PATH_MAX];
  if (!realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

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

// The part of a glob argument before its first wildcard's directory: what the pattern
// can reach. Only glob arguments have wildcards to trim.
std::string_view without_wildcards(std::string_view path) {
  size_t wild = path.find_first_of("*?[");
  if (wild == std::string_view::npos) return path;
  // For "/data/logs/a*.txt" the wildcard is at 12 and the last separator before it at 10, which
  // leaves "/data/logs".
  size_t sep = path.find_last_of("/\\", wild);
  // A wildcard in the first component of a relative pattern leaves an empty text, which
  // normalize_scope_arg turns into the current directory.
  if (sep == std::string_view::npos) return {};
  if (sep == 0) return "/";
  return path.substr(0, sep);
}

}  // namespace

std::string capability_to_string(const Capability& cap) {
  return cap.scope ? cap.name + ":" + *cap.scope : cap.name;
}

// Whole components are compared, so "/data" covers "/data/x" but not "/database". Both arguments
// must already be normalised, because ".." is compared here as ordinary text.
bool scope_covers(std::string_view scope, std::string_view path) {
  std::vector<std::string_view> s = path_components(scope);
  std::vector<std::string_view> p = path_components(path);
  // A shorter path lies above or beside the scope. Leaving here also keeps p[i] in range below.
  if (s.size() > p.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] != p[i]) return false;
  return true;
}

std::string normalize_scope_arg(std::string_view path) {
  std::string absolute = absolute_form(path, path.empty() || path[0] != '/' ? current_directory() : "/");
  if (auto c = canonical(absolute)) return *c;
  // Walk up to the nearest ancestor that exists; the rest is applied to it textually.
  std::string ancestor = absolute;
  // With only "/srv/data" existing, "/srv/data/new/../x" climbs until "/srv/data" resolves, then
  // applies "/new/../x" to it and gives "/srv/data/x".
  while (true) {
    size_t slash = ancestor.find_last_of('/');
    if (slash == std::string::npos) break;
    std::string parent = slash == 0 ? std::string("/") : ancestor.substr(0, slash);
    if (auto c = canonical(parent)) {
      std::vector<std::string> parts;
      for (std::string_view comp : path_components(*c)) parts.emplace_back(comp);
      // `parent` is an unchanged prefix of `absolute`, so its own length marks where the rest
      // starts. The canonical text may have another length.
      apply_lexically(parts, std::string_view(absolute).substr(parent.size()));
      return joined_path(parts);
    }
    // The root is its own parent here, so without this stop the loop would never end.
    if (parent == "/") break;
    ancestor = parent;
  }
  std::vector<std::string> parts;
  apply_lexically(parts, absolute);
  return joined_path(parts);
}

Capability resolve_capability_scope(const Capability& cap, std::string_view base) {
  if (!cap.scope) return cap;
  return Capability{cap.name, normalize_scope_arg(absolute_form(*cap.scope, base))};
}

// If "/data" is held, asking for "/data/in" gives "/data/in", asking without a scope gives
// "/data", and asking for "/etc" gives nothing. The result is never wider than a held grant.
std::vector<Capability> narrow_capability_grants(const std::vector<Capability>& held, const Capability& wanted) {
  std::vector<Capability> out;
  // Several held grants can yield the same result: "/data" and "/data/in" both cover "/data/in",
  // which is then listed once.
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
  // The value is parked under this exact message. error_outcome finds it again by comparing texts,
  // so rewording the message on the way would lose the kind and the package.
  return error_text(make_error_value("capability", std::move(message),
                                     {{"capability", Value::string(capability)}, {"package", Value::string(ctx->name)}}));
}

Expected<bool> check_scoped_capability(std::string_view capability, std::string_view operation,
                                       std::string_view path) {
  PackageContextRef ctx = current_package_context();
  if (!ctx) return true;
  const std::string judged = normalize_scope_arg(without_wildcards(path));
  // Collects the grants that have the right name but do not cover the path. If it stays empty, the
  // refusal says the capability is missing rather than out of scope.
  std::string held;
  for (const Capability& grant : ctx->granted) {
    if (grant.name != capability) continue;
    if (!grant.scope || scope_covers(*grant.scope, judged)) return true;
    if (!held.empty()) held += ", ";
    held += capability_to_string(grant);
  }
  std::string reason = held.empty() ? "without the '" + std::string(capability) + "' capability"
                                    : "outside its granted scope (" + held + ")";
  std::string message = "package '" + ctx->name + "' attempted " + std::string(operation) + " on '" +
                        std::string(path) + "' " + reason;
  return error_text(make_error_value("capability", std::move(message),
                                     {{"capability", Value::string(capability)},
                                      {"package", Value::string(ctx->name)},
                                      {"path", Value::string(path)}}));
}

}  // namespace vemo
