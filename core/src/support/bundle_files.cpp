#include "support/bundle_files.h"

#include <atomic>
#include <map>

#include "support/path_parts.h"
#include "support/utf8.h"

namespace vemo {
namespace {

using PathMap = std::map<std::string, std::string, std::less<>>;

struct BundleTable {
  PathMap files;  // path -> contents
  PathMap links;  // path -> the absolute path it leads to
};

// As many links on one path as the system follows before it gives up.
constexpr int kMaxLinkHops = 40;

// Set once and never freed: threads may read it until the process ends.
std::atomic<const BundleTable*> installed_table{nullptr};

const BundleTable* table() { return installed_table.load(std::memory_order_acquire); }

// The names of an absolute path, the first one last, as a stack to take them from.
void push_names(std::vector<std::string>& stack, std::string_view path) {
  const std::vector<std::string_view> names = path_components(path);
  for (auto it = names.rbegin(); it != names.rend(); ++it) stack.emplace_back(*it);
}

}  // namespace

std::string normalize_bundle_path(std::string_view path) {
  return join_path(*fold_path(path), !path.empty() && path[0] == '/');
}

bool under_bundle_root(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  for (std::string_view c : path_components(path))
    if (c != ".") return c == kBundleRoot.substr(1);
  return false;
}

bool install_bundle_files(BundleEntries files, BundleEntries links) {
  auto* fresh = new BundleTable;
  for (auto& [path, bytes] : files) fresh->files[normalize_bundle_path(path)] = std::move(bytes);
  for (auto& [path, target] : links) fresh->links[normalize_bundle_path(path)] = normalize_bundle_path(target);
  const BundleTable* expected = nullptr;
  if (installed_table.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
  delete fresh;
  return false;
}

std::optional<std::string> bundle_real_path(std::string_view path) {
  const BundleTable* t = table();
  std::string at = normalize_bundle_path(path);
  if (!t || t->links.empty() || !at.starts_with('/')) return at;
  std::vector<std::string> names;
  push_names(names, at);
  at.clear();
  int hops = 0;
  while (!names.empty()) {
    std::string next = at + "/" + names.back();
    names.pop_back();
    auto link = t->links.find(next);
    if (link == t->links.end()) {
      at = std::move(next);
      continue;
    }
    if (++hops > kMaxLinkHops) return std::nullopt;
    // The target is absolute: its names replace the link's, from the root.
    push_names(names, link->second);
    at.clear();
  }
  return at.empty() ? std::string("/") : at;
}

std::optional<std::string> bundle_file_path(std::string_view path) {
  const BundleTable* t = table();
  if (!t) return std::nullopt;
  auto real = bundle_real_path(path);
  if (!real || !t->files.contains(*real)) return std::nullopt;
  return real;
}

std::optional<std::string_view> bundled_bytes(std::string_view path) {
  auto file = bundle_file_path(path);
  if (!file) return std::nullopt;
  return std::string_view(table()->files.find(*file)->second);
}

std::optional<std::string> read_bundled_source(std::string_view path) {
  auto bytes = bundled_bytes(path);
  if (!bytes || !utf8_valid(*bytes)) return std::nullopt;
  return std::string(*bytes);
}

}  // namespace vemo
