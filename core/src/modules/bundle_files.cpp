/*
 * Keeps one process-wide table from normalised path to file bytes. It is built in full, published
 * once through an atomic pointer and not changed after that, so readers need no lock; lookups
 * before that find nothing.
 */
#include "modules/bundle_files.h"

#include <atomic>
#include <map>

#include "support/path_parts.h"
#include "support/utf8.h"

namespace vemo {
namespace {

using BundleTable = std::map<std::string, std::string, std::less<>>;

// Set once and never freed: threads may read it until the process ends.
std::atomic<const BundleTable*> installed_table{nullptr};

const BundleTable* table() { return installed_table.load(std::memory_order_acquire); }

}  // namespace

std::string normalize_bundle_path(std::string_view path) {
  return join_path(*fold_path(path), !path.empty() && path[0] == '/');
}

bool under_bundle_root(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  // The first component other than "." decides, so "/./__vemo_bundle__/a" counts as under the
  // root.
  for (std::string_view c : path_components(path))
    if (c != ".") return c == kBundleRoot.substr(1);
  return false;
}

bool install_bundle_files(std::vector<std::pair<std::string, std::string>> files) {
  auto* fresh = new BundleTable;
  for (auto& [path, bytes] : files) (*fresh)[normalize_bundle_path(path)] = std::move(bytes);
  const BundleTable* expected = nullptr;
  // Of several callers only one finds the pointer null; the others free their own table, which no
  // reader has seen.
  if (installed_table.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
  delete fresh;
  return false;
}

bool bundle_has_file(std::string_view normalized) {
  const BundleTable* t = table();
  return t && !t->empty() && t->find(normalized) != t->end();
}

std::optional<std::string_view> bundled_bytes(std::string_view path) {
  const BundleTable* t = table();
  if (!t) return std::nullopt;
  auto it = t->find(normalize_bundle_path(path));
  if (it == t->end()) return std::nullopt;
  // The view points into the table and stays valid because an installed table is never freed.
  return std::string_view(it->second);
}

std::optional<std::string> read_bundled_source(std::string_view path) {
  auto bytes = bundled_bytes(path);
  if (!bytes || !utf8_valid(*bytes)) return std::nullopt;
  return std::string(*bytes);
}

}  // namespace vemo
