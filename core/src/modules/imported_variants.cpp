#include "modules/imported_variants.h"

#include <optional>
#include <variant>

#include "modules/import.h"
#include "modules/import_paths.h"
#include "modules/package_import.h"
#include "modules/module_loader.h"
#include "parser/ast.h"
#include "parser/visit.h"

namespace vemo {
namespace {

struct Scan {
  std::unordered_set<std::string> variants;
  std::unordered_set<std::string> read;  // module keys, each read once
};

// The paths that the imports and re-exports of `program` name, anywhere in it; with
// `variants`, the variants its `type`s declare go there.
std::vector<std::string> read_program(const std::vector<Stmt>& program, std::unordered_set<std::string>* variants) {
  std::vector<std::string> paths;
  for (const Stmt& stmt : program) {
    walk_syntax(&stmt, Overloaded{
                           [&](const Stmt& s) {
                             const auto* t = std::get_if<StmtKind::TypeDef>(&s.kind);
                             if (t && variants)
                               for (const auto& variant : t->variants) variants->insert(variant.first);
                             if (const auto* i = std::get_if<StmtKind::Import>(&s.kind)) paths.push_back(i->path);
                             if (const auto* r = std::get_if<StmtKind::ReExport>(&s.kind)) paths.push_back(r->source);
                             if (const auto* e = std::get_if<StmtKind::ExportImport>(&s.kind)) paths.push_back(e->path);
                           },
                           [](const auto&) {},
                       });
  }
  return paths;
}

void scan_program(Scan& scan, const std::vector<Stmt>& program, const std::string& dir);

// The module a path names, as the import of it would find it; none for a standard module.
std::optional<std::string> module_key(const std::string& path, const std::string& dir) {
  std::optional<std::string> file;
  switch (import_path_kind(path)) {
    case ImportPathKind::File: file = import_file_path(dir, path); break;
    case ImportPathKind::Package: file = package_entry_file(path, dir); break;
    case ImportPathKind::Std: return std::nullopt;
  }
  if (!file) return std::nullopt;
  auto key = resolve_module_path(*file);
  if (!key) return std::nullopt;
  return std::move(key).value();
}

void scan_module(Scan& scan, const std::string& path, const std::string& dir) {
  std::optional<std::string> key = module_key(path, dir);
  if (!key || !scan.read.insert(*key).second) return;
  // Read plainly, not through a package's confined road: what the file declares decides
  // nothing here, the running program answers each name.
  auto text = read_module_source(*key);
  if (!text) return;
  auto parsed = parse_module(*text);
  if (!parsed) return;
  scan_program(scan, parsed.value(), module_parent_dir(*key).value_or(""));
}

void scan_program(Scan& scan, const std::vector<Stmt>& program, const std::string& dir) {
  for (const std::string& path : read_program(program, &scan.variants)) scan_module(scan, path, dir);
}

}  // namespace

std::unordered_set<std::string> variants_imports_may_bring(const std::vector<Stmt>& program,
                                                           const std::optional<std::string>& module_file) {
  Scan scan;
  const std::vector<std::string> paths = read_program(program, nullptr);
  if (paths.empty()) return {};
  const std::string dir = compiled_importer_dir(module_file);
  for (const std::string& path : paths) scan_module(scan, path, dir);
  return std::move(scan.variants);
}

}  // namespace vemo
