/*
 * Reports statements that follow a jump, and top-level names that go unused or hide a builtin, by
 * appending to the caller's findings. The usage pass works in stages over one shared state: it
 * records what the top level declares and imports, marks names used by types and patterns,
 * collects called names, reports shadowing, runs the scope walk, and last reports what is still
 * unmarked. The order matters, since a use can only be marked on an entry that exists and the
 * final report reads the marks. The state holds views and pointers into the syntax tree and the
 * imported types, so both must outlive the pass.
 */
#include "analysis/usage.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <variant>

#include "analysis/walk_state.h"
#include "parser/import_names.h"
#include "parser/visit.h"
#include "support/path_parts.h"

namespace vemo {

// The result is a view, either of the caller's alias or of a string stored in `owned_names`. That
// container is a deque because adding to its end leaves earlier strings where they are, so views
// handed out before stay valid.
std::string_view usage_binding(WalkState& state, const std::string& path, const std::optional<std::string>& alias) {
  if (alias) return *alias;
  if (!is_file_import(path) && path.find('/') != std::string::npos) {
    // A path such as team/tool is read as naming its last part, tool, whatever the loader
    // makes of it.
    const std::optional<std::string_view> last = last_path_name(path);
    return state.owned_names.emplace_back(last ? file_stem(*last) : std::string_view(path));
  }
  return state.owned_names.emplace_back(state.import_dir ? import_binding_name(path, *state.import_dir)
                                                          : import_binding_name(path));
}

namespace {

// ---- reachability ----

const char* jump_keyword(const Stmt& stmt) {
  // The keyword doubles as the test: null means the statement is not itself a jump, even if it
  // holds a `return` deeper inside.
  if (std::holds_alternative<StmtKind::Return>(stmt.kind)) return "return";
  if (std::holds_alternative<StmtKind::Break>(stmt.kind)) return "break";
  if (std::holds_alternative<StmtKind::Continue>(stmt.kind)) return "continue";
  return nullptr;
}

void unreachable_in_list(const std::vector<Stmt>& stmts, std::vector<Finding>& findings) {
  // The bound is written as `i + 1` so that an empty list does not wrap around, and so that a jump
  // in last place is never reported. The first jump ends the search: `return 1; a(); b();` gives
  // one finding, on the line of `a()`.
  for (size_t i = 0; i + 1 < stmts.size(); ++i) {
    if (const char* keyword = jump_keyword(stmts[i])) {
      findings.push_back(Finding{std::string("unreachable code after '") + keyword + "'", lint::kUnreachableCode,
                                 stmts[i + 1].span.line});
      return;
    }
  }
}

// ---- usage ----


bool has_top_level_code(const std::vector<Stmt>& stmts) {
  // Only a bare expression statement counts. Without one, check_unused gives variables and
  // functions the form None, so a file of mere definitions gets no unused report for them, while
  // its imports are still reported.
  return std::any_of(stmts.begin(), stmts.end(),
                     [](const Stmt& s) { return std::holds_alternative<StmtKind::Expr>(s.kind); });
}

void define_top_level(WalkState& s, std::string_view name, const ScopeEntry& entry) {
  s.first_def_lines.emplace(name, entry.line);
  s.top_level_defs.emplace(name, entry);
}

// Returns the least and the greatest number of arguments. The least is the position of the last
// parameter without a default: `(a, b = 1)` gives {1, 2}, but `(a, b = 1, c)` gives {3, 3}, since
// `b` cannot be left out when `c` must follow. No parameters give {0, 0}.
std::pair<uint64_t, uint64_t> fn_signature(const StmtKind::Fn& fn) {
  uint64_t min = 0;
  for (size_t i = 0; i < fn.params.size(); ++i)
    if (!fn.params[i].default_) min = i + 1;
  return {min, fn.params.size()};
}

// Gathers names called directly, as `f(...)` or as the bare right side of a pipeline; a callee
// that is not a plain identifier adds no name itself. The shadowing reports depend on this set: a
// name that hides a builtin is reported only if it is called.
void collect_called_names(const Stmt& stmt, std::unordered_set<std::string_view>& called) {
  walk_syntax(&stmt, Overloaded{
                         [&](const Stmt& s) {
                           // A destructuring is skipped together with its initializer, here and
                           // inside function bodies, so calls made there are not collected.
                           if (std::holds_alternative<StmtKind::LetDestructure>(s.kind)) return Walk::Skip;
                           if (const auto* fn = std::get_if<StmtKind::Fn>(&s.kind)) {
                             // Only the body: defaults and contracts are not searched.
                             walk_syntax(fn->body.get(), [&](const auto& node) {
                               using Node = std::decay_t<decltype(node)>;
                               // The lambda is instantiated once for each node type, so the branch
                               // is chosen at compile time and the variant lookups below compile
                               // only for the type they fit.
                               if constexpr (std::is_same_v<Node, Stmt>) {
                                 if (std::holds_alternative<StmtKind::LetDestructure>(node.kind)) return Walk::Skip;
                                 if (std::holds_alternative<StmtKind::Fn>(node.kind)) {
                                   // A nested function goes back through the outer routine, which
                                   // takes only its body. Skipping afterwards keeps this walk from
                                   // entering its defaults, or its body a second time.
                                   collect_called_names(node, called);
                                   return Walk::Skip;
                                 }
                               } else if constexpr (std::is_same_v<Node, Expr>) {
                                 if (const auto* call = std::get_if<ExprKind::Call>(&node.kind))
                                   if (const auto* id = std::get_if<ExprKind::Identifier>(&call->callee->kind))
                                     called.insert(id->name);
                                 if (const auto* pipe = std::get_if<ExprKind::Pipeline>(&node.kind))
                                   if (const auto* id = std::get_if<ExprKind::Identifier>(&pipe->right->kind))
                                     called.insert(id->name);
                               }
                               return Walk::Descend;
                             });
                             return Walk::Skip;
                           }
                           return Walk::Descend;
                         },
                         [&](const Expr& e) {
                           if (const auto* call = std::get_if<ExprKind::Call>(&e.kind))
                             if (const auto* id = std::get_if<ExprKind::Identifier>(&call->callee->kind))
                               called.insert(id->name);
                           if (const auto* pipe = std::get_if<ExprKind::Pipeline>(&e.kind))
                             if (const auto* id = std::get_if<ExprKind::Identifier>(&pipe->right->kind))
                               called.insert(id->name);
                           return Walk::Descend;
                         },
                         [](const auto&) { return Walk::Descend; },
                     });
}

// A top-level declaration with a builtin's name, held back until the called names of the whole
// file are known. `kind` is the word the message uses for it.
struct ShadowCandidate {
  std::string_view kind;
  std::string_view name;
  uint32_t line;
};

// A whole-module import, kept for the same later check against the called names; its message also
// needs the path.
struct ModuleBinding {
  std::string_view binding;
  std::string_view path;
  uint32_t line;
};

// A type an import brings, known as a declaration in the file would make it; its
// variants are names of the file when the import binds them. `by` is the import's name.
void bring_type(WalkState& s, const StmtKind::TypeDef& t, std::string_view by, bool binds_variants, uint32_t line) {
  // Names put together here have no text in the tree to point at, so the state stores them before
  // a view is taken. A type `T` becomes known as `__type__T`.
  s.add_known(s.owned_names.emplace_back("__type__" + t.name));
  // The first import to bring a name stays its owner, here and for the variants below, because
  // emplace leaves an existing entry alone.
  s.imported_by.emplace(t.name, by);
  auto& variants = s.type_variants[t.name];
  // A type brought or declared again replaces the earlier variant list instead of adding to it.
  variants.clear();
  for (const auto& [variant, fields] : t.variants) {
    s.add_known(s.owned_names.emplace_back("__variant_fields__" + variant));
    s.add_known(s.owned_names.emplace_back("__variant_field_types__" + variant));
    s.variant_types[variant] = t.name;
    // This points into the imported type itself, not at a copy, so the caller must keep the
    // imported types alive until the walk is over.
    s.declared_fields[variant] = &fields;
    s.imported_by.emplace(variant, by);
    variants.push_back(variant);
    // Variants that are not bound cannot be named on their own, but the tables above still tie
    // them to their type and their import. Those that are bound get the form None, so an unused
    // one is not reported; the import's own entry carries that message.
    if (!binds_variants) continue;
    s.add_known(variant);
    define_top_level(s, variant, unused_entry(UnusedForm::None, variant, line));
  }
}

// A pattern, struct literal or annotation that names a type or a variant uses it, and the
// import that brought it.
void use_type_names(WalkState& s, const Stmt& stmt) {
  // Needs the complete top-level tables, and runs before a local scope is opened, so that the
  // marks reach the file's own entries.
  walk_syntax(&stmt, Overloaded{
                         [&](const Pattern& p) {
                           if (const auto* e = std::get_if<Pattern::Enum>(&p)) {
                             mark_used(s, e->variant);
                             if (e->type_name) mark_used(s, *e->type_name);
                           }
                           if (const auto* st = std::get_if<Pattern::Struct>(&p); st && st->name)
                             mark_used(s, *st->name);
                           // A bare name in a pattern normally binds a new variable. It is a use
                           // only when it is a variant's name, which is why `variant_types` must
                           // be filled first.
                           if (const auto* id = std::get_if<Pattern::Identifier>(&p); id && s.variant_types.count(id->name))
                             mark_used(s, id->name);
                         },
                         [&](const Expr& e) {
                           if (const auto* literal = std::get_if<ExprKind::Struct>(&e.kind))
                             mark_used(s, literal->name);
                         },
                         [&](const TypeAnn& t) {
                           if (const auto* n = std::get_if<TypeAnn::Named>(&t)) mark_used(s, n->name);
                           if (const auto* g = std::get_if<TypeAnn::Generic>(&t)) mark_used(s, g->name);
                         },
                         [](const auto&) {},
                     });
}

}  // namespace

// Blocks are expressions, so walking each statement finds nested bodies at any depth, and each
// block is judged as a list of its own. The top-level list is no block and is checked separately
// first.
void check_unreachable(const std::vector<Stmt>& stmts, std::vector<Finding>& findings) {
  unreachable_in_list(stmts, findings);
  for (const Stmt& stmt : stmts)
    walk_syntax(&stmt, Overloaded{
                           [&](const Expr& e) {
                             if (const auto* block = std::get_if<ExprKind::Block>(&e.kind))
                               unreachable_in_list(block->stmts, findings);
                           },
                           [](const auto&) {},
                       });
}

void check_unused(const std::vector<Stmt>& stmts, std::vector<Finding>& findings,
                  const std::optional<std::string>& import_dir, const ImportedTypes* imported) {
  WalkState s;
  // Points into the caller's optional, which need only last for this call; null means the
  // directory is unknown.
  s.import_dir = import_dir ? &*import_dir : nullptr;
  s.builtins = &builtin_tables();
  s.findings = &findings;

  // Variant names declared anywhere, with how many type definitions declare each.
  std::unordered_map<std::string_view, uint32_t> variant_counts;
  // This walk covers the whole tree, while the loop that fills the tables sees only top-level
  // statements. A variant can therefore count 2 even if one of its types is declared deeper down.
  for (const Stmt& stmt : stmts)
    walk_syntax(&stmt, Overloaded{
                           [&](const Stmt& st) {
                             if (const auto* t = std::get_if<StmtKind::TypeDef>(&st.kind))
                               for (const auto& variant : t->variants) ++variant_counts[variant.first];
                           },
                           [](const auto&) {},
                       });

  static constexpr std::string_view kVariantFields = "__variant_fields__";
  // A builtin binding called `__variant_fields__X` shows that `X` is a built-in variant; the
  // length test demands a name after the prefix. This comes before the file's own types are read,
  // so that a type reusing the name replaces the built-in owner.
  for (const BuiltinBinding& b : s.builtins->bindings)
    if (b.name.size() > kVariantFields.size() && b.name.compare(0, kVariantFields.size(), kVariantFields) == 0)
      s.variant_types[std::string_view(b.name).substr(kVariantFields.size())] = kBuiltinOwner;

  const bool top_level_code = has_top_level_code(stmts);
  auto form_for = [&](UnusedForm form) { return top_level_code ? form : UnusedForm::None; };
  std::vector<ModuleBinding> module_bindings;
  for (const Stmt& stmt : stmts) {
    const uint32_t line = stmt.span.line;
    if (stmt.exported) s.add_known("__exports__");
    // Shared by each form that binds a value. Besides defining the name it enters
    // `bound_as_values`, which later removes any signature or field list recorded under that name.
    auto define_variable = [&](std::string_view name) {
      s.add_known(name);
      s.bound_as_values.insert(name);
      define_top_level(s, name, unused_entry(form_for(UnusedForm::Variable), name, line));
    };
    std::visit(Overloaded{
                   [&](const StmtKind::Let& n) { define_variable(n.name); },
                   [&](const StmtKind::Const& n) { define_variable(n.name); },
                   [&](const StmtKind::LetDestructure& n) {
                     for (const std::string& name : n.names) define_variable(name);
                   },
                   [&](const StmtKind::Assign& n) {
                     if (const auto* t = std::get_if<AssignTarget::Name>(&n.target)) define_variable(t->name);
                     if (const auto* t = std::get_if<AssignTarget::Destructure>(&n.target))
                       for (const std::string& name : t->names) define_variable(name);
                   },
                   [&](const StmtKind::Fn& n) {
                     s.add_known(n.name);
                     s.signatures[n.name] = fn_signature(n);
                     define_top_level(s, n.name, unused_entry(form_for(UnusedForm::Function), n.name, line));
                   },
                   [&](const StmtKind::TypeDef& n) {
                     // The hidden bindings a type definition makes are there to be read too.
                     s.add_known(s.owned_names.emplace_back("__type__" + n.name));
                     for (const auto& variant : n.variants) {
                       s.add_known(s.owned_names.emplace_back("__variant_fields__" + variant.first));
                       s.add_known(s.owned_names.emplace_back("__variant_field_types__" + variant.first));
                     }
                     auto& variants = s.type_variants[n.name];
                     variants.clear();
                     for (const auto& [variant, fields] : n.variants) {
                       // Assigned, not emplaced, so the file's own type takes over a variant name
                       // from the builtins or from an import above it.
                       s.variant_types[variant] = n.name;
                       s.add_known(variant);
                       define_top_level(s, variant, unused_entry(UnusedForm::None, variant, line));
                       s.declared_fields[variant] = &fields;
                       variants.push_back(variant);
                     }
                   },
                   [&](const StmtKind::Import& n) {
                     const ExportedTypes* types = nullptr;
                     // The map is keyed by the address of the statement, so it must have been
                     // built from this same list and not from a copy. With no entry, the import is
                     // handled as bringing no types.
                     if (imported)
                       if (auto found = imported->find(&stmt); found != imported->end()) types = found->second.get();
                     if (!n.items.empty()) {
                       for (const auto& [name, alias] : n.items) {
                         const std::string_view binding = alias ? std::string_view(*alias) : std::string_view(name);
                         // Types are looked up by the exported name, while everything recorded in
                         // this file uses the alias if there is one.
                         const std::vector<const StmtKind::TypeDef*> brought =
                             types ? types_selected(*types, name) : std::vector<const StmtKind::TypeDef*>{};
                         s.add_known(binding);
                         // A variant's constructor, or a type's, is checked as the file's own.
                         if (brought.empty()) s.bound_as_values.insert(binding);
                         ScopeEntry entry = unused_entry(UnusedForm::NamedImport, binding, line);
                         entry.path = n.path;
                         define_top_level(s, binding, entry);
                         // Variants are bound only if the import names the type itself. If the
                         // item selects a type under some other name, such as one of its variants,
                         // the type and its variants become known but the variants are not bound.
                         for (const StmtKind::TypeDef* t : brought) bring_type(s, *t, binding, t->name == name, line);
                       }
                       return;
                     }
                     const std::string_view binding = usage_binding(s, n.path, n.alias);
                     s.add_known(binding);
                     s.bound_as_values.insert(binding);
                     module_bindings.push_back({binding, n.path, line});
                     ScopeEntry entry = unused_entry(UnusedForm::ModuleImport, binding, line);
                     entry.path = n.path;
                     define_top_level(s, binding, entry);
                     // A whole-module import binds just the module's name. Its types are credited
                     // to that binding, so that using one counts as using the import.
                     if (types)
                       for (const StmtKind::TypeDef& t : *types) bring_type(s, t, binding, false, line);
                   },
                   [&](const StmtKind::ExportImport& n) {
                     // The module is bound here as an import binds it; being exported from a
                     // module, it is never unused.
                     const std::string_view binding = usage_binding(s, n.path, std::nullopt);
                     s.add_known(binding);
                     s.bound_as_values.insert(binding);
                     define_top_level(s, binding, unused_entry(UnusedForm::None, binding, line));
                   },
                   [](const auto&) {},
               },
               static_cast<const StmtKind::variant&>(stmt.kind));
  }
  // Done after the loop so that the order in the file does not matter: `fn f(a)` and `let f = g`
  // in either order leave `f` without a signature to check calls against.
  for (std::string_view name : s.bound_as_values) {
    s.signatures.erase(name);
    s.declared_fields.erase(name);
  }

  // A name that several type definitions declare has no one set of fields to check.
  for (const auto& [name, count] : variant_counts)
    if (count >= 2) s.declared_fields.erase(name);

  for (const Stmt& stmt : stmts) collect_written_names(stmt, s.written_names);
  for (const Stmt& stmt : stmts) use_type_names(s, stmt);

  std::vector<ShadowCandidate> shadow_candidates;
  // Fills `top_level_names`, which decides what still counts as an unshadowed builtin. Imports and
  // variants are not added here; module imports get their own check below.
  for (const Stmt& stmt : stmts) {
    const uint32_t line = stmt.span.line;
    auto candidate = [&](std::string_view kind, std::string_view name) {
      if (s.builtins->contains(name)) shadow_candidates.push_back({kind, name, line});
    };
    std::visit(Overloaded{
                   [&](const StmtKind::Let& n) {
                     s.top_level_names.insert(n.name);
                     candidate("binding", n.name);
                   },
                   [&](const StmtKind::Const& n) {
                     s.top_level_names.insert(n.name);
                     candidate("binding", n.name);
                   },
                   [&](const StmtKind::Fn& n) {
                     s.top_level_names.insert(n.name);
                     candidate("function", n.name);
                   },
                   [&](const StmtKind::LetDestructure& n) { s.top_level_names.insert(n.names.begin(), n.names.end()); },
                   [&](const StmtKind::Assign& n) {
                     if (const auto* t = std::get_if<AssignTarget::Name>(&n.target)) {
                       s.top_level_names.insert(t->name);
                       candidate("binding", t->name);
                     }
                     // Destructured names hide a builtin of the same name but are not made
                     // candidates, so they bring no shadowing report.
                     if (const auto* t = std::get_if<AssignTarget::Destructure>(&n.target))
                       s.top_level_names.insert(t->names.begin(), t->names.end());
                   },
                   [](const auto&) {},
               },
               static_cast<const StmtKind::variant&>(stmt.kind));
  }

  for (const Stmt& stmt : stmts) collect_called_names(stmt, s.called_names);

  std::unordered_set<std::string_view> shadow_seen;
  for (const ShadowCandidate& c : shadow_candidates) {
    // One report for each name, at its first declaration: a builtin's name assigned three times
    // and called gives a single finding on the first of those lines.
    if (!shadow_seen.insert(c.name).second) continue;
    if (!s.called_names.count(c.name)) continue;
    const std::string n(c.name);
    s.report(lint::kShadowsBuiltin,
             "this " + std::string(c.kind) + " '" + n + "' shadows the builtin of the same name - any '" + n +
                 "(...)' call in this file hits it rather than the builtin. Deliberate for a package whose API is "
                 "named this way; if any call here meant the builtin, reach it as `core." +
                 n + "`",
             c.line);
  }
  for (const ModuleBinding& m : module_bindings) {
    // A binding that a `let`, function or assignment also declares is no longer an unshadowed
    // builtin. It was handled by the loop above, so the clash is not reported twice.
    if (!s.is_unshadowed_builtin(m.binding) || !s.called_names.count(m.binding)) continue;
    const std::string b(m.binding), path(m.path);
    // The suggested alias must differ from the binding: `json` is cut to `jso`, while `csv`, too
    // short to cut, becomes `csv_mod`.
    const std::string alias = b.size() > 3 ? b.substr(0, 3) : b + "_mod";
    s.report(lint::kShadowsBuiltin,
             "import '" + path + "' binds '" + b + "', shadowing the builtin of the same name - '" + b +
                 "(...)' calls here hit the module; use `import " + path + " as " + alias +
                 "` or reach the builtin as `core." + b + "`",
             m.line);
  }

  // walk_scopes works in the innermost scope, so one must exist before the call. The tables filled
  // above have to be complete by now, because a function body may use names declared further down.
  s.scopes.emplace_back();
  walk_scopes(s, stmts);

  // The map has no fixed order, so the results are sorted to make the output repeatable. They are
  // gathered in a separate list so that findings already reported keep their places.
  std::vector<Finding> unused;
  for (const auto& [name, entry] : s.top_level_defs)
    if (!entry.used && entry.has_message()) unused.push_back(Finding{entry.message(), entry.code, entry.line});
  std::sort(unused.begin(), unused.end(), finding_less);
  for (Finding& f : unused) findings.push_back(std::move(f));
}

}  // namespace vemo
