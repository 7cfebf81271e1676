/*
 * Finds out what the modules a script imports offer, and checks the script against it. An import
 * path leads to a script file, a standard module or a vendored package, and each is reduced to a
 * ModuleExports: member names, arities and declared types. check_imports builds the table of
 * module bindings, which check_members_and_arity then walks each statement against, so the first
 * must run before the second. Script files are read and parsed afresh on each request, and a file
 * that fails either step yields nothing rather than an error. resolve_import_file follows similar
 * steps but answers with a path.
 */
#include "analysis/imports.h"

#include <filesystem>
#include <set>
#include <variant>

#include "runtime/environment.h"
#include "runtime/native_registry.h"
#include "runtime/value.h"
#include "lexer/lexer.h"
#include "parser/import_names.h"
#include "parser/parser.h"
#include "parser/visit.h"
#include "project/dep_spec.h"
#include "project/manifest.h"
#include "support/files.h"

namespace vemo {
namespace fs = std::filesystem;

namespace {

// The text of a lexer or parser error is dropped here, so callers cannot tell a file with a syntax
// error from one that could not be read.
std::optional<std::vector<Stmt>> parse_text(std::string_view text) {
  Lexer lexer(text);
  auto tokens = tokenize(lexer);
  if (!tokens.ok()) return std::nullopt;
  auto parsed = parse_program(tokens.value());
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

std::optional<std::string> read_text(const fs::path& path) {
  auto text = read_text_file(path.string());
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

std::optional<ModuleExports> std_module_exports(const std::string& path) {
  auto exports = import_std_module(path);
  if (!exports.ok()) return std::nullopt;
  ModuleExports module;
  // The zero arity is a placeholder: is_script stays false for these modules, and the arity check
  // requires it to be true.
  for (const auto& entry : exports.value()) module.members[entry.key] = MemberInfo{entry.value.is(Tag::NativeFn), 0, 0};
  // With accept_any set, a name missing from the members is not reported, neither in an import
  // list nor in an access.
  module.accept_any = path == "std.defaults";
  return module;
}

// Two manifests are read: the one in `base` maps the name to a path under vendor, and the
// package's own names the entry file. A failure at the first ends the lookup.
std::optional<ModuleExports> package_exports(const std::string& name, const fs::path& base) {
  auto manifest_text = read_text(base / "vemo.json");
  if (!manifest_text) return std::nullopt;
  auto manifest = read_manifest(*manifest_text);
  if (!manifest.ok()) return std::nullopt;
  const DepSpec* spec = manifest->dependencies.find(name);
  if (!spec) return std::nullopt;
  auto dep = parse_dep_spec(*spec);
  if (!dep.ok()) return std::nullopt;
  const fs::path package = base / "vendor" / dep->path;
  auto package_text = read_text(package / "vemo.json");
  if (!package_text) return std::nullopt;
  auto package_manifest = read_manifest(*package_text);
  // A package manifest that is present but does not parse falls back to main.vemo, while an absent
  // one has already ended the lookup above.
  const std::string entry = package_manifest.ok() ? package_manifest->entrypoint : "main.vemo";
  return collect_module_exports((package / entry).string());
}

std::optional<ModuleExports> resolve_import(const std::string& path, const std::string& base_dir) {
  // The order matters: what is neither a file path nor a standard module is taken for a package
  // name.
  if (is_file_import(path)) return collect_module_exports(import_file_path(base_dir, path));
  if (is_std_module_path(path)) return std_module_exports(path);
  return package_exports(path, fs::path(base_dir));
}

// Makes a deep copy, field types included, so that the result can outlive the parsed statements it
// was read from.
StmtKind::TypeDef clone_typedef(const StmtKind::TypeDef& t) {
  StmtKind::TypeDef out{t.name, {}};
  for (const auto& [variant, fields] : t.variants) {
    std::vector<std::pair<std::string, TypeAnn>> copied;
    for (const auto& [name, type] : fields) copied.emplace_back(name, clone_type_ann(type));
    out.variants.emplace_back(variant, std::move(copied));
  }
  return out;
}

const StmtKind::TypeDef* find_type(const ExportedTypes& types, std::string_view name) {
  for (const StmtKind::TypeDef& t : types)
    if (t.name == name) return &t;
  return nullptr;
}

// The names of the types that `wanted` names, a variant standing for its type.
void add_type_names(const ExportedTypes& types, std::string_view name, std::vector<std::string>& wanted) {
  for (const StmtKind::TypeDef& t : types) {
    // The loop goes on after a match, since one name can stand for a type and for a variant of
    // another. A type pushed twice does no harm, as with_named_types drops repeats.
    if (t.name == name) wanted.push_back(t.name);
    for (const auto& variant : t.variants)
      if (variant.first == name) wanted.push_back(t.name);
  }
}

// The types that a module's exports carry, read from its statements: those it exports,
// those its re-exports pass on (read from their files in turn), and the types their fields
// name. `visited` keeps a ring of re-exports from going round.
ExportedTypes carried_types(const std::vector<Stmt>& stmts, const std::string& dir, std::set<std::string>& visited);

ExportedTypes file_types(const std::string& path, std::set<std::string>& visited) {
  // The path is marked before the file is read, so a ring of re-exports that comes back to it gets
  // an empty list and ends. An unreadable or unparsable file gives an empty list too.
  if (!visited.insert(path).second) return {};
  auto text = read_text(path);
  if (!text) return {};
  auto stmts = parse_text(*text);
  if (!stmts) return {};
  return carried_types(*stmts, fs::path(path).parent_path().string(), visited);
}

ExportedTypes carried_types(const std::vector<Stmt>& stmts, const std::string& dir, std::set<std::string>& visited) {
  ExportedTypes all;
  std::vector<std::string> wanted;
  for (const Stmt& stmt : stmts) {
    if (const auto* t = std::get_if<StmtKind::TypeDef>(&stmt.kind)) {
      // Every type of the file is gathered, exported or not, because an exported type may name a
      // private one in its fields. Only the exported ones are wanted from the start.
      all.push_back(clone_typedef(*t));
      if (stmt.exported) wanted.push_back(t->name);
      continue;
    }
    const std::string* source = nullptr;
    const ImportItems::Named* named = nullptr;
    if (const auto* r = std::get_if<StmtKind::ReExport>(&stmt.kind)) {
      source = &r->source;
      named = std::get_if<ImportItems::Named>(&r->names);
    }
    if (const auto* e = std::get_if<StmtKind::ExportImport>(&stmt.kind)) source = &e->path;
    // Only re-exports of script files pass types on; those of standard modules and packages are
    // skipped here.
    if (!source || !is_file_import(*source)) continue;
    ExportedTypes passed = file_types(import_file_path(dir, *source), visited);
    for (const StmtKind::TypeDef& t : passed) {
      // Without a name list, everything the file passes on is wanted. With one, the types are
      // still all gathered, but only the listed names become wanted, and the others come along
      // only if a field needs them.
      if (!named) wanted.push_back(t.name);
      if (!find_type(all, t.name)) all.push_back(clone_typedef(t));
    }
    if (named)
      for (const auto& item : named->items) add_type_names(passed, item.first, wanted);
  }
  // The pointers lead into `all`, which dies with this call, so the chosen types are cloned before
  // returning.
  std::vector<const StmtKind::TypeDef*> taken = with_named_types(all, std::move(wanted));
  ExportedTypes out;
  for (const StmtKind::TypeDef* t : taken) out.push_back(clone_typedef(*t));
  return out;
}

}  // namespace

// Works through `wanted` as a stack: each type taken pushes the names its fields mention. If A has
// a field of type B and B one of type A, wanting A takes A, then B, then meets A again and stops.
// The result points into `types`, which must outlive it.
std::vector<const StmtKind::TypeDef*> with_named_types(const ExportedTypes& types, std::vector<std::string> wanted) {
  std::set<std::string> taken;
  while (!wanted.empty()) {
    std::string name = std::move(wanted.back());
    wanted.pop_back();
    const StmtKind::TypeDef* t = find_type(types, name);
    // Names that are not in `types`, such as those of builtin types, are dropped here along with
    // repeats; dropping repeats is what ends the loop on recursive types.
    if (!t || !taken.insert(name).second) continue;
    for (const auto& variant : t->variants)
      for (const auto& field : variant.second)
        walk_syntax(&field.second, Overloaded{
                                       [&](const TypeAnn& a) {
                                         if (const auto* n = std::get_if<TypeAnn::Named>(&a)) wanted.push_back(n->name);
                                         if (const auto* g = std::get_if<TypeAnn::Generic>(&a)) wanted.push_back(g->name);
                                       },
                                       [](const auto&) {},
                                   });
  }
  std::vector<const StmtKind::TypeDef*> out;
  for (const StmtKind::TypeDef& t : types)
    if (taken.contains(t.name)) out.push_back(&t);
  return out;
}

std::vector<const StmtKind::TypeDef*> types_selected(const ExportedTypes& types, std::string_view name) {
  std::vector<std::string> wanted;
  add_type_names(types, name, wanted);
  return with_named_types(types, std::move(wanted));
}

// Gathers two sets in one pass over the statements, the names exported and the names whose kind is
// known, and keeps as members those in both. When a name is defined more than once, the last
// definition in the text gives its MemberInfo.
std::optional<ModuleExports> collect_module_exports(const std::string& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  auto stmts = parse_text(*text);
  if (!stmts) return std::nullopt;
  ModuleExports module;
  module.is_script = true;
  // The file's own path is marked at the start, so a re-export that leads back here does not read
  // it again.
  std::set<std::string> visited{path};
  ExportedTypes types = carried_types(*stmts, fs::path(path).parent_path().string(), visited);
  if (!types.empty()) module.types = std::make_shared<const ExportedTypes>(std::move(types));
  std::unordered_set<std::string> exported;
  std::map<std::string, MemberInfo> candidates;
  for (const Stmt& stmt : *stmts) {
    if (stmt.exported)
      for (std::string& name : defined_names(stmt)) exported.insert(std::move(name));
    std::visit(Overloaded{
                   [&](const StmtKind::Let& n) { candidates[n.name] = MemberInfo{}; },
                   [&](const StmtKind::Const& n) { candidates[n.name] = MemberInfo{}; },
                   [&](const StmtKind::Assign& n) {
                     if (const auto* t = std::get_if<AssignTarget::Name>(&n.target)) candidates[t->name] = MemberInfo{};
                   },
                   [&](const StmtKind::Fn& n) {
                     uint64_t min = 0;
                     // The minimum reaches to the last parameter without a default, not to the
                     // count of such parameters: (a, b = 1) gives 1, but (a, b = 1, c) gives 3.
                     for (size_t i = 0; i < n.params.size(); ++i)
                       if (!n.params[i].default_) min = i + 1;
                     candidates[n.name] = MemberInfo{true, min, n.params.size()};
                   },
                   [&](const StmtKind::TypeDef& n) {
                     candidates[n.name] = MemberInfo{};
                     // Variants are listed as members of their own, but with `function` false, so
                     // calls that build them are not checked for arity.
                     for (const auto& variant : n.variants) candidates[variant.first] = MemberInfo{};
                   },
                   [&](const StmtKind::ReExport& n) {
                     if (const auto* named = std::get_if<ImportItems::Named>(&n.names)) {
                       for (const auto& [name, alias] : named->items) {
                         // Importers see the alias when there is one. The source file is not
                         // consulted for the member, so its arity stays unknown and calls to it go
                         // unchecked.
                         const std::string& shown = alias ? *alias : name;
                         exported.insert(shown);
                         candidates[shown] = MemberInfo{};
                       }
                     } else {
                       // A re-export without a name list could bring any name, so the module stops
                       // reporting unknown members.
                       module.accept_any = true;
                     }
                   },
                   [&](const StmtKind::ExportImport&) { module.accept_any = true; },
                   [](const auto&) {},
               },
               static_cast<const StmtKind::variant&>(stmt.kind));
  }
  for (auto& [name, info] : candidates)
    if (exported.count(name)) module.members.emplace(name, info);
  return module;
}

std::string unknown_member_message(std::string_view name, std::string_view module,
                                   const std::map<std::string, MemberInfo>& members) {
  // The allowed distance grows with the name, a third of its length but at least 1: a name of 2
  // bytes allows 1, one of 7 allows 2. On a tie the first member in map order is kept, because a
  // later one must be strictly nearer.
  const size_t threshold = std::max<size_t>(1, name.size() / 3);
  const std::string* best = nullptr;
  size_t best_distance = 0;
  for (const auto& member : members) {
    const size_t d = edit_distance(name, member.first);
    if (d <= threshold && (!best || d < best_distance)) {
      best = &member.first;
      best_distance = d;
    }
  }
  std::string message = "'" + std::string(module) + "' has no member '" + std::string(name) + "'";
  if (best) message += " - did you mean '" + *best + "'?";
  return message;
}

std::string member_arity_message(std::string_view binding, std::string_view function, uint64_t min, uint64_t max,
                                 uint64_t count) {
  // A fixed arity reads as one number, '2', and a range as '1 to 3'.
  const std::string expected = min == max ? std::to_string(min) : std::to_string(min) + " to " + std::to_string(max);
  return "'" + std::string(binding) + "." + std::string(function) + "' takes " + expected + " argument(s), but " +
         std::to_string(count) + " were given";
}

ImportedTypes read_imported_types(const std::vector<Stmt>& stmts, const std::string& dir) {
  ImportedTypes out;
  for (const Stmt& stmt : stmts) {
    const auto* import = std::get_if<StmtKind::Import>(&stmt.kind);
    // Standard modules are passed over and imports that do not resolve are skipped without a
    // finding; reporting those is the work of check_imports.
    if (!import || imports_std_module(import->path)) continue;
    auto module = is_file_import(import->path) ? collect_module_exports(import_file_path(dir, import->path))
                                               : package_exports(import->path, fs::path(dir));
    // The key is the statement's address, so `stmts` must stay in place for as long as the table
    // is used.
    if (module && module->types) out.emplace(&stmt, module->types);
  }
  return out;
}

ModuleTable check_imports(const std::vector<Stmt>& stmts, const std::string& base_dir, std::vector<Finding>& findings,
                          ImportedTypes* imported) {
  ModuleTable table;
  for (const Stmt& stmt : stmts) {
    // The program's own `export import` is an import; its other re-exports load nothing.
    std::optional<StmtKind::Import> exported;
    if (const auto* e = std::get_if<StmtKind::ExportImport>(&stmt.kind)) exported = StmtKind::Import{e->path, {}, {}};
    const auto* import = exported ? &*exported : std::get_if<StmtKind::Import>(&stmt.kind);
    if (!import) continue;
    auto module = resolve_import(import->path, base_dir);
    if (!module) {
      // The binding gets no table entry, so accesses through it add no further findings to this
      // one.
      findings.push_back({"import '" + import->path + "' does not resolve", lint::kUnresolvedImport, stmt.span.line});
      continue;
    }
    // This comes before the branches below, so that selective imports record their types too, and
    // before the module is moved into the table.
    if (imported && module->types) imported->emplace(&stmt, module->types);
    // A selective import binds its items and not the module, so its names are checked at once and
    // nothing enters the table.
    if (!import->items.empty()) {
      if (module->accept_any) continue;
      for (const auto& item : import->items)
        if (!module->members.count(item.first))
          findings.push_back({unknown_member_message(item.first, import->path, module->members), lint::kUnknownMember,
                              stmt.span.line});
      continue;
    }
    const std::string binding = import->alias ? *import->alias : import_binding_name(import->path, base_dir);
    // When two imports share a binding, the later one replaces the earlier.
    table.insert_or_assign(binding, std::move(*module));
  }
  return table;
}

void check_members_and_arity(const Stmt& stmt, const ModuleTable& modules, std::vector<Finding>& findings) {
  // A module binding named as an identifier, with the module it stands for.
  auto module_of = [&](const Expr& object) -> std::pair<const std::string*, const ModuleExports*> {
    const auto* id = std::get_if<ExprKind::Identifier>(&object.kind);
    if (!id) return {nullptr, nullptr};
    auto found = modules.find(id->name);
    if (found == modules.end()) return {nullptr, nullptr};
    return {&found->first, &found->second};
  };
  const Expr* checked_callee = nullptr;
  walk_syntax(&stmt, Overloaded{
                         [&](const Expr& e) {
                           // The call branch has already checked this callee; without the skip, an
                           // unknown member in `m.f()` would be reported twice. One pointer is
                           // enough as long as the walk reaches the callee before another module
                           // call among the arguments.
                           if (&e == checked_callee) return Walk::Skip;
                           if (const auto* access = std::get_if<ExprKind::FieldAccess>(&e.kind)) {
                             auto [binding, module] = module_of(*access->object);
                             if (!module) return Walk::Descend;
                             if (!module->accept_any && !module->members.count(access->field))
                               findings.push_back({unknown_member_message(access->field, *binding, module->members),
                                                   lint::kUnknownMember, e.span.line});
                             // The object is a plain identifier here, so there is nothing beneath
                             // it to visit.
                             return Walk::Skip;
                           }
                           const auto* call = std::get_if<ExprKind::Call>(&e.kind);
                           if (!call) return Walk::Descend;
                           const auto* callee = std::get_if<ExprKind::FieldAccess>(&call->callee->kind);
                           if (!callee) return Walk::Descend;
                           auto [binding, module] = module_of(*callee->object);
                           if (!module) return Walk::Descend;
                           const uint32_t line = call->callee->span.line;
                           auto member = module->members.find(callee->field);
                           if (member != module->members.end()) {
                             const MemberInfo& info = member->second;
                             const uint64_t n = call->args.size();
                             // Arity is checked only for functions of script modules called
                             // without named arguments. With min 1 and max 2, a call with 3
                             // positional arguments is reported, and one with 2 is not.
                             if (info.function && module->is_script && call->named.empty() &&
                                 (n < info.min || n > info.max))
                               findings.push_back({member_arity_message(*binding, callee->field, info.min, info.max, n),
                                                   lint::kArityMismatch, line});
                           } else if (!module->accept_any) {
                             findings.push_back({unknown_member_message(callee->field, *binding, module->members),
                                                 lint::kUnknownMember, line});
                           }
                           // The walk still descends, because the arguments may hold module
                           // accesses of their own.
                           checked_callee = call->callee.get();
                           return Walk::Descend;
                         },
                         [](const auto&) { return Walk::Descend; },
                     });
}

std::optional<std::string> resolve_import_file(std::string_view document, const std::string& document_path,
                                               std::string_view name) {
  auto stmts = parse_text(document);
  if (!stmts) return std::nullopt;
  const fs::path doc(document_path);
  // A bare file name has no parent, and a root is its own parent; neither gives a directory to
  // resolve from.
  if (!doc.has_parent_path() || doc.parent_path() == doc) return std::nullopt;
  const fs::path dir = doc.parent_path();
  const StmtKind::Import* import = nullptr;
  for (const Stmt& stmt : *stmts) {
    const auto* candidate = std::get_if<StmtKind::Import>(&stmt.kind);
    // Selective imports bind no module name, so they cannot be what `name` refers to. The binding
    // is worked out as in check_imports, and the first match is taken.
    if (!candidate || !candidate->items.empty()) continue;
    const std::string binding =
        candidate->alias ? *candidate->alias : import_binding_name(candidate->path, dir.string());
    if (binding == name) {
      import = candidate;
      break;
    }
  }
  if (!import) return std::nullopt;
  const std::string& path = import->path;
  if (is_file_import(path)) {
    const std::string target = import_file_path(dir.string(), path);
    std::error_code ec;
    // An error while testing for the file counts as its absence.
    if (!fs::exists(target, ec) || ec) return std::nullopt;
    return target;
  }
  // A standard module has no file to point to.
  if (is_std_module_path(path)) return std::nullopt;
  auto manifest_text = read_text(dir / "vemo.json");
  if (!manifest_text) return std::nullopt;
  auto manifest = read_manifest(*manifest_text);
  if (!manifest.ok()) return std::nullopt;
  const DepSpec* spec = manifest->dependencies.find(path);
  if (!spec) return std::nullopt;
  auto dep = parse_dep_spec(*spec);
  if (!dep.ok()) return std::nullopt;
  const fs::path package = dir / "vendor" / dep->path;
  // Here a missing package manifest falls back to main.vemo just as an unparsable one does, unlike
  // in package_exports. The path is returned without testing that the file exists.
  if (auto text = read_text(package / "vemo.json"))
    if (auto package_manifest = read_manifest(*text); package_manifest.ok())
      return (package / package_manifest->entrypoint).string();
  return (package / "main.vemo").string();
}

}  // namespace vemo
